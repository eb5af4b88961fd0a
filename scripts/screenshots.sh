#!/bin/sh
# Makes the README's screenshots on a private X server (Xvfb): maint's main
# window and the Verify Guarantor/Aging dialog, on a fresh demo practice, and
# its health report rendered by headless Chromium.
# They land in docs/screens/.
#
#   CUSPORA_BUILD_DIR  a build whose programs to use (default: build/release,
#                      built here)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

if [ -z "${CUSPORA_SHOTS_DISPLAY:-}" ]; then
  if [ -z "${CUSPORA_BUILD_DIR:-}" ]; then
    scripts/install-deps.sh
    cmake --preset release >/dev/null
    cmake --build --preset release --target maint cspdb cspwin_shot CspDocUtils
  fi
  # Again, on a display of its own.
  export CUSPORA_SHOTS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

bin="${CUSPORA_BUILD_DIR:-$root/build/release}/bin"
out="$root/docs/screens"
mkdir -p "$out"
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
umask 077
tr -dc 'a-z0-9' </dev/urandom | head -c 12 >"$work/admin.password"
"$bin/cspdb" demo "$work/data" --admin admin --password-file "$work/admin.password" >/dev/null

# GTK keeps its allocations until the end: no leak report for these runs.
export ASAN_OPTIONS=detect_leaks=0 XDG_RUNTIME_DIR="$work"
"$bin/maint" --front-end gtk --data "$work/data" --export "$work/export" \
  --user admin --password-file "$work/admin.password" &
pid=$!

window() {
  xdotool search --sync --onlyvisible --name "^$1\$" | tail -n 1
}
main=$(window "Cuspora Maintenance Utility")
sleep 1
"$bin/cspwin-shot" "$main" "$out/maint-main.png"

xdotool windowfocus --sync "$main" key --delay 150 alt+r g
dialog=$(window "Verify Guarantor/Aging")
sleep 1
"$bin/cspwin-shot" "$dialog" "$out/verify-guarantor-aging.png"
xdotool windowfocus --sync "$dialog" key Escape
sleep 1
xdotool windowfocus --sync "$main" key ctrl+w
wait "$pid"
pid=""
# The health report of the demo practice, rendered by headless Chromium.
"$bin/cspdb" health "$work/data" --export "$work/export" >/dev/null
page=$(ls "$work"/export/health-*.html | head -n 1)
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
  --user-data-dir="$work/chromium" --window-size=1100,1500 \
  --screenshot="$out/health-report.png" "file://$page" 2>/dev/null
echo "Screenshots in $out: maint-main.png, verify-guarantor-aging.png, health-report.png"
