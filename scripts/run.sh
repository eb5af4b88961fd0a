#!/bin/sh
# The run command: installs what the build needs, builds the tools, creates
# the demo practice database when there is none and starts maint on it: in a
# window when there is a display, else in the terminal. Arguments after the
# script's name go to maint.
#
#   CUSPORA_DEMO_DIR   where the demo database lives (default: demo/ here)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake --preset release >/dev/null
# Only the programs the demo runs (and the library they load): the tests,
# benchmarks and fuzz targets are the test command's business.
cmake --build --preset release --target maint Plandock cspdb cspsend CspDocUtils

bin="$root/build/release/bin"
demo="${CUSPORA_DEMO_DIR:-$root/demo}"
data="$demo/data"

for tool in cspdb maint; do
  if [ ! -x "$bin/$tool" ]; then
    echo "run: $tool is not built yet; nothing to start." >&2
    exit 1
  fi
done

if [ ! -e "$data/catalog.cdb" ]; then
  mkdir -p "$demo"
  umask 077
  if [ ! -f "$demo/admin.password" ]; then
    # A fresh random password for the demo's administrator, readable by
    # this user only.
    tr -dc 'a-z0-9' </dev/urandom | head -c 12 > "$demo/admin.password"
  fi
  echo "Creating the demo practice database in $data"
  "$bin/cspdb" demo "$data" --admin admin --password-file "$demo/admin.password"
fi

# The demo's administrator signs in from the password file; without these
# two options maint shows its Sign In dialog.
exec "$bin/maint" --data "$data" --export "$demo/export" \
  --user admin --password-file "$demo/admin.password" "$@"
