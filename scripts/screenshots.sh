#!/bin/sh
# Makes the documentation's screenshots in docs/screens/:
#   maint-main.png, verify-guarantor-aging.png   maint on a fresh demo
#   maint-runs.png                               practice (GTK); the last
#                                                with its panel of runs
#   terminal/maint-runs.txt                      that panel in the terminal
#   gtk/<file>-<dialog>.png                      every dialog of maint's and
#                                                Plandock's resource files
#                                                in the GTK front end
#   terminal/<file>-<dialog>.txt                 the same dialogs in the
#                                                terminal front end (100 x 30)
#   health-report.png                            the demo's health report
#                                                (headless Chromium)
# The GTK pictures are taken on a private X server (Xvfb), the terminal
# screens in a private tmux server. The dialogs show their template's texts;
# texts a program fills in at run time are empty.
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
    cmake --build --preset release --target maint cspdb cspwin_shot cspwin_dialog CspDocUtils
  fi
  # Again, on a display of its own.
  export CUSPORA_SHOTS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

bin="${CUSPORA_BUILD_DIR:-$root/build/release}/bin"
out="$root/docs/screens"
mkdir -p "$out/gtk" "$out/terminal"
work=$(mktemp -d)
pid=""
tmux_socket="cuspora-shots-$$"
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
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
# The panel of runs after a run of Verify Guarantor/Aging (OK twice: its
# dialog, then its question) and the cancelled one before it.
xdotool windowfocus --sync "$main" key --delay 150 alt+r g
dialog=$(window "Verify Guarantor/Aging")
xdotool windowfocus --sync "$dialog" key Return
sleep 1
xdotool key Return
sleep 2
"$bin/cspwin-shot" "$main" "$out/maint-runs.png"
xdotool windowfocus --sync "$main" key ctrl+w
wait "$pid"
pid=""

# The same in the terminal front end (100 x 30).
tmux -L "$tmux_socket" -f /dev/null new-session -d -s main -x 100 -y 30 \
  "TERM=xterm exec '$bin/maint' --front-end terminal --data '$work/data' --export '$work/export' --user admin --password-file '$work/admin.password'"
sleep 2
tmux -L "$tmux_socket" send-keys -t main M-r g
sleep 1
tmux -L "$tmux_socket" send-keys -t main Enter
sleep 1
tmux -L "$tmux_socket" send-keys -t main Enter
sleep 2
tmux -L "$tmux_socket" capture-pane -p -t main >"$out/terminal/maint-runs.txt"
tmux -L "$tmux_socket" send-keys -t main C-w
sleep 1
tmux -L "$tmux_socket" kill-server 2>/dev/null || true
# The health report of the demo practice, rendered by headless Chromium.
"$bin/cspdb" health "$work/data" --export "$work/export" >/dev/null
page=$(ls "$work"/export/health-*.html | head -n 1)
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
  --user-data-dir="$work/chromium" --window-size=1100,1500 \
  --screenshot="$out/health-report.png" "file://$page" 2>/dev/null

# Every dialog template, in both front ends.
count=0
for rc in resources/maint/*.rc resources/import/*.rc; do
  file=$(basename "$rc" .rc)
  # Numbered dialogs are named "#101".
  for name in $(awk '$1 == "dialog" { print ($2 ~ /^[0-9]+$/ ? "#" $2 : $2) }' "$rc"); do
    shot="$file-$(echo "$name" | tr -d '#' | tr 'A-Z' 'a-z')"
    "$bin/cspwin-dialog" --front-end gtk "$rc" "$name" &
    pid=$!
    # The dialog's window is the program's only one (some have no caption).
    id=""
    for _ in $(seq 100); do
      id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -n 1) || true
      [ -n "$id" ] && break
      sleep 0.1
    done
    if [ -n "$id" ]; then
      sleep 0.5
      "$bin/cspwin-shot" "$id" "$out/gtk/$shot.png"
    else
      echo "no window for $rc $name" >&2
    fi
    # Escape closes it; a dialog without Cancel may stay, so it is ended.
    [ -n "$id" ] && xdotool key --window "$id" Escape 2>/dev/null || true
    for _ in $(seq 20); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""

    tmux -L "$tmux_socket" -f /dev/null new-session -d -s shot -x 100 -y 30 \
      "TERM=xterm exec '$bin/cspwin-dialog' --front-end terminal '$rc' '$name'"
    sleep 1
    tmux -L "$tmux_socket" capture-pane -p -t shot >"$out/terminal/$shot.txt"
    shown=$(tmux -L "$tmux_socket" display -p -t shot '#{pane_pid}' 2>/dev/null) || true
    tmux -L "$tmux_socket" send-keys -t shot Escape 2>/dev/null || true
    sleep 0.3
    tmux -L "$tmux_socket" kill-server 2>/dev/null || true
    if [ -n "$shown" ]; then kill -9 "$shown" 2>/dev/null || true; fi
    count=$((count + 1))
  done
done
echo "Screenshots in $out: maint-main.png, verify-guarantor-aging.png, health-report.png and $count dialogs" \
  "in gtk/ and terminal/"
