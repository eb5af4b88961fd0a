#!/bin/sh
# Every "today" and "now" of maint and Plandock comes from the utility
# library (CSP_SysDate, CSP_SysTime, csp::Now), which CUSPORA_TODAY fixes so
# that runs can be reproduced. Fails, naming the lines, when program code
# reads the C library's or the system's clock itself. Monotonic clocks (for
# pacing a progress dialog) are not dates and are allowed.
set -u
root=${1:?usage: one_clock.sh SOURCE_DIR}
cd "$root" || exit 2
found=0
for dir in shell framework utilities viewer cdt2005 import; do
  [ -d "$dir" ] || continue
  hits=$(find "$dir" -name tests -prune -o \( -name '*.cpp' -o -name '*.h' \) -print |
    xargs -r grep -nE '(^|[^A-Za-z0-9_:.>])(std::)?(time|localtime|localtime_r|gmtime|gmtime_r|ctime|mktime|gettimeofday)[[:space:]]*\(|system_clock|CLOCK_REALTIME' |
    grep -vE '^[^:]+:[0-9]+:[[:space:]]*//')
  if [ -n "$hits" ]; then
    echo "$hits"
    found=1
  fi
done
if [ "$found" -ne 0 ]; then
  echo "These lines read the clock directly; take today and now from CSP_SysDate," >&2
  echo "CSP_SysTime or csp::Now (platform/csp/include/csp_clock.h) instead." >&2
  exit 1
fi
echo "No program code reads the clock directly."
