#!/usr/bin/env bash
# How the real program ends and how launches meet: a signal (logout, kill, Ctrl+C) does the exit
# work of a quit; a set-up that fails leaves nothing behind; an installation without its web
# process extension does not start; a second launch hands over without opening the display; of
# launches made at once only one becomes the running instance.
# Run it through with-display.sh (a /tmp of its own, and the right to mount there).
#   exits_test.sh TEVRIN_DESKTOP INSTANCE_HOST
set -uo pipefail
# Job control: background jobs keep SIGINT (a plain script starts them with it ignored).
set -m
binary=$1 host=$2
root=$TEVRIN_TEST_ROOT
state_file="$XDG_CONFIG_HOME/com.pomvak.tevrin/.window-state.json"
socket=/tmp/com_pomvak_tevrin_si.sock
. "$(dirname "$0")/../instance/checks.sh"
app="" first="" launched=()
trap 'kill $app $first "${launched[@]}" 2>/dev/null' EXIT
window_of() { xdotool search --onlyvisible --pid "$1" --name '^Tevrin$' | head -n1; }
shown() { [ -n "$(window_of "$app")" ]; }
tray_files() { ls -A "$XDG_RUNTIME_DIR" | grep '^tevrin-tray-'; }
up() { shown && [ -S "$socket" ] && [ -n "$(tray_files)" ]; }
start_app() {
  "$binary" >>"$root/app.log" 2>&1 &
  app=$!
  until_ok up || { cat "$root/app.log" >&2; fail "the program did not come up"; }
}

# --- a signal ends the program as "quit" does: window state written, socket and tray image gone
for signal in TERM INT HUP; do
  rm -f "$state_file"
  start_app
  # A launch without a display reaches the running instance all the same, and leaves nothing in
  # its runtime folder (the engine's folders come only with the set-up of a running instance).
  second_run="$root/second-run"
  mkdir -p -m 700 "$second_run"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$second_run" "$binary" "tevrin://auth?code=nodisplay" \
    >"$root/second.log" 2>&1; status=$?
  [ "$status" = 0 ] && pass || fail "a launch without a display ended with $status: $(cat "$root/second.log")"
  [ -z "$(ls -A "$second_run")" ] && pass || fail "a launch that handed over left: $(ls -A "$second_run")"
  xdotool windowmove --sync "$(window_of "$app")" 210 160
  sleep 0.5
  kill -s "$signal" "$app"
  wait "$app"; status=$?
  app=""
  [ "$status" = 0 ] && pass || fail "SIG$signal: status $status"
  [ ! -e "$socket" ] && [ -z "$(tray_files)" ] && pass || fail "SIG$signal left: $(ls -A /tmp "$XDG_RUNTIME_DIR")"
  /usr/bin/python3 - "$state_file" <<'PY' && pass || fail "SIG$signal: window state: $(cat "$state_file" 2>&1)"
import json, sys
main = json.load(open(sys.argv[1]))["main"]
assert main["visible"] and 180 <= main["x"] <= 230 and 130 <= main["y"] <= 180, main  # the frame counts
PY
done

# --- a signal that the launcher made the program ignore (nohup) stays ignored; an ignored SIGCHLD,
# which would hide how the program's children end, is set back to the default
(trap '' HUP CHLD && exec "$binary" >>"$root/app.log" 2>&1) &
app=$!
until_ok up || fail "the program did not come up under nohup"
ignored=$(awk '/^SigIgn:/ { print $2 }' "/proc/$app/status")
(( (16#$ignored >> ($(kill -l CHLD) - 1)) & 1 )) && fail "SIGCHLD stayed ignored (SigIgn $ignored)" || pass
kill -s HUP "$app"
sleep 1
kill -0 "$app" 2>/dev/null && pass || fail "an ignored SIGHUP ended the program"
kill "$app"; wait "$app"; app=""

# --- a set-up that fails (here the tray image cannot be written: a runtime folder with room for one
# folder only) ends with status 1 and removes the socket and the tray's folder
full="$root/full-run"
mkdir -p "$full"
if mount -t tmpfs -o nr_inodes=2,mode=700 tmpfs "$full"; then
  err=$(XDG_RUNTIME_DIR=$full "$binary" 2>&1 >/dev/null); status=$?
  [ "$status" = 1 ] && pass || fail "failed set-up: status $status: $err"
  case "$err" in "Failed to setup app: cannot write the tray image"*) pass ;; *) fail "failed set-up said: $err" ;; esac
  [ ! -e "$socket" ] && [ -z "$(ls -A "$full")" ] && pass || fail "failed set-up left: $(ls -A /tmp "$full")"
  umount "$full"
else
  fail "cannot mount a small runtime folder"
fi

# --- an installation without its web process extension fails at start-up, naming the folder,
# and leaves no socket or tray image
bare="$root/bare"
mkdir -p "$bare"
cp "$binary" "$bare/"
err=$("$bare/$(basename "$binary")" 2>&1 >/dev/null); status=$?
[ "$status" = 101 ] && pass || fail "without the extension: status $status: $err"
[ "$err" = "démarrage de l'application Tevrin: no web process extension: the folder $bare/web-extensions is missing" ] \
  && pass || fail "without the extension it said: $err"
[ ! -e "$socket" ] && [ -z "$(tray_files)" ] \
  && pass || fail "without the extension it left: $(ls -A /tmp "$XDG_RUNTIME_DIR")"

# --- a burst of launches while an instance runs: none needs a display, every one is heard
export INSTANCE_HOST_IDENTIFIER="test.exits-$$"
"$host" >"$root/host.log" 2>"$root/host.err" &
first=$!
wait_for "$root/host.log" ready || fail "the instance host did not come up: $(cat "$root/host.err")"
for i in $(seq 60); do
  env -u DISPLAY -u WAYLAND_DISPLAY "$host" "tevrin://auth?code=burst$i" >/dev/null 2>&1 &
  launched+=($!)
done
refused=0
for pid in "${launched[@]}"; do wait "$pid" || refused=$((refused + 1)); done
launched=()
[ "$refused" = 0 ] && pass || fail "$refused of 60 launches did not hand over"
heard() { [ "$(grep -c '^second-instance .*|tevrin://auth?code=burst' "$root/host.log")" = 60 ]; }
until_ok heard && pass || fail "the instance heard $(grep -c 'code=burst' "$root/host.log") of 60 launches"
kill "$first"; wait "$first"; status=$?
first=""
[ "$status" = 0 ] && pass || fail "the instance host ended with $status"
unset INSTANCE_HOST_IDENTIFIER

# --- launches at once with no instance running: one stays, the others hand over to it
for i in $(seq 12); do
  "$binary" >"$root/cold-$i.log" 2>&1 &
  launched+=($!)
done
alive() { local n=0 pid; for pid in "${launched[@]}"; do kill -0 "$pid" 2>/dev/null && n=$((n + 1)); done; echo "$n"; }
one_left() { [ "$(alive)" = 1 ]; }
until_ok one_left && pass || fail "$(alive) of 12 launches at once still run"
for pid in "${launched[@]}"; do
  if kill -0 "$pid" 2>/dev/null; then app=$pid; continue; fi
  wait "$pid"; status=$?
  [ "$status" = 0 ] || fail "a launch among those at once ended with $status: $(cat "$root"/cold-*.log)"
done
launched=()
until_ok shown && [ "$(xdotool search --onlyvisible --name '^Tevrin$' | wc -l)" = 1 ] \
  && pass || fail "launches at once made $(xdotool search --onlyvisible --name '^Tevrin$' | wc -l) windows"
[ -n "$app" ] && kill "$app" && wait "$app"; app=""

finish
