#!/usr/bin/env bash
# The real program in a private desktop (with a window manager): tray items chosen through the
# tray's D-Bus menu, the global chord, closing that only hides, a second launch, "quit", and the
# window-state file read back at the next start. Run it through with-display.sh, which gives it a
# /tmp of its own: the single-instance socket has a fixed path.
#   app_test.sh TEVRIN_DESKTOP
set -uo pipefail
binary=$1
root=$TEVRIN_TEST_ROOT
state_file="$XDG_CONFIG_HOME/com.pomvak.tevrin/.window-state.json"
socket=/tmp/com_pomvak_tevrin_si.sock
. "$(dirname "$0")/checks.sh"
app="" server=""
trap 'kill $app $server 2>/dev/null' EXIT

# The product origin is a local server whose log tells which pages the main window asked for.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m http.server --bind 127.0.0.1 "$port" --directory "$root" 2>"$root/origin.log" >/dev/null &
server=$!
export TEVRIN_DESKTOP_ORIGIN="http://127.0.0.1:$port"
requested() { grep -qF "\"GET $1 HTTP" "$root/origin.log"; }

# The main window's X id, found once it is shown. A search walks every window of the display and
# fails as a whole when one of them goes away meanwhile (the program makes and drops windows while
# it starts): it counts only when it finds the window. Then only that window is asked about.
window=""
find_window() { window=$(xdotool search --onlyvisible --pid "$app" --name '^Tevrin$' 2>/dev/null | head -n1); [ -n "$window" ]; }
map_state() { xwininfo -id "$window" 2>/dev/null | sed -n 's/^ *Map State: //p'; }
is_shown() { [ "$(map_state)" = IsViewable ]; }
is_hidden() { [ "$(map_state)" = IsUnMapped ]; }
geometry() { xdotool getwindowgeometry "$1" | sed -n 's/^ *Position: \([0-9-]*,[0-9-]*\).*/\1/p; s/^ *Geometry: //p' | paste -sd' '; }

bus_name() {
  local name
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    [ "$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
        sed -n 's/.*uint32 \([0-9]*\).*/\1/p')" = "$app" ] && { echo "$name"; return; }
  done
}
menu_path=/org/ayatana/NotificationItem/tevrin_tray/Menu
# choose LABEL: the tray menu item with that label, as a tray host clicks it
choose() {
  local bus layout id
  bus=$(bus_name)
  layout=$(gdbus call --session --dest "$bus" --object-path $menu_path --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
  id=$(printf '%s' "$layout" | grep -o "<([0-9]*, {[^}]*'label': <'$1'>" | grep -o '^<([0-9]*' | tr -d '<(')
  [ -n "$id" ] || { echo "no item $1 in: $layout" >&2; return 1; }
  gdbus call --session --dest "$bus" --object-path $menu_path --method com.canonical.dbusmenu.Event -- "$id" clicked '<"">' 0 >/dev/null
}
close_window() { timeout 10 xdotool windowactivate --sync "$window" 2>/dev/null; xdotool key alt+F4; until_ok is_hidden; }
start_app() {
  "$binary" >>"$root/app.log" 2>&1 &
  app=$!
  until_ok find_window && until_ok bus_name_ready || { cat "$root/app.log" >&2; fail "the program did not come up"; }
}
bus_name_ready() { [ -n "$(bus_name)" ]; }
# The program's exit status once it has ended; one that has not ended in time is killed (124).
wait_app() {
  local pid=$app
  app=""
  wait_ended "$pid"
}
# "Quitter Tevrin", then the program's exit status. The program may end before it answers the
# tray's call, so only its ending counts.
quit_app() {
  choose "Quitter Tevrin"
  wait_app; local status=$?
  [ "$status" != 124 ] || fail "\"Quitter Tevrin\" did not end the program"
  return "$status"
}
stop_app() { kill "$app"; wait_app; }
# A second launch, which hands over and ends (124: it did not end within 20 s).
launch_again() { timeout 20 "$binary" "$@"; }

# A pill entry left in the file by an older version: the program never writes it back.
mkdir -p "$(dirname "$state_file")"
printf '{"update-pill": {"width": 420, "height": 90, "x": 10, "y": 10, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": false, "fullscreen": false}}' >"$state_file"

start_app
[ -S "$socket" ] && pass || fail "no single-instance socket"

# --- each tray item does what its row says
choose "Mes tâches" && until_ok requested /todos && pass || fail "\"tasks\" did not load /todos"
choose "Équipe" && until_ok requested /messages && pass || fail "\"team\" did not load /messages"

# --- closing only hides; "open", the chord and a second launch bring the window back
close_window && kill -0 "$app" && pass || fail "closing did not hide the window or ended the program"
choose "Ouvrir Tevrin" && until_ok is_shown && pass || fail "\"open\" did not bring the window back"

close_window
xdotool key super+shift+space
until_ok is_shown && until_ok requested '/dashboard?source=desktop' && pass || fail "the chord did not bring the dashboard back"

close_window
launch_again "tevrin://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345" >"$root/second.log" 2>&1; status=$?
[ "$status" = 0 ] && pass || fail "second launch ended with $status: $(cat "$root/second.log")"
until_ok is_shown && pass || fail "a second launch did not bring the window forward"

# --- a second launch's link reaches the running program as a deep link and finishes a sign-in
# started in its main window ("/messages" on the local origin starts one at once)
mkdir -p "$root/messages"
printf '<!doctype html><script>location.href = "/fr/connexion-app?lancer=google";</script>\n' >"$root/messages/index.html"
choose "Équipe" && until_ok requested '/fr/connexion-app?provider=google&attente=1' \
  || fail "no sign-in started in the main window: $(tail -n5 "$root/origin.log")"
code=Zz9yXw8vUt7sRq6pOn5mLk4jIh3gFe2D
launch_again "tevrin://auth?code=$code" >/dev/null 2>&1; status=$?
until_ok requested "/api/auth/desktop-handoff/redeem?code=$code&source=desktop" && [ "$status" = 0 ] \
  && pass || fail "the second launch's link did not finish the sign-in (status $status): $(tail -n5 "$root/origin.log")"
sleep 1
[ "$(grep -c "desktop-handoff/redeem" "$root/origin.log")" = 1 ] && pass || fail "the link was delivered more than once"

# --- "quit" ends with status 0 after the window state is written; the socket goes
timeout 10 xdotool windowmove --sync "$window" 150 120
timeout 10 xdotool windowsize --sync "$window" 1100 720
sleep 0.5
before=$(geometry "$window")
quit_app; status=$?
[ "$status" = 0 ] && pass || fail "quit ended with status $status"
[ ! -e "$socket" ] && pass || fail "the socket file is left after quit"
/usr/bin/python3 - "$state_file" <<'PY' && pass || fail "window-state file: $(cat "$state_file" 2>&1)"
import json, sys
text = open(sys.argv[1]).read()
saved = json.loads(text)
assert "update-pill" not in saved, saved
main = saved["main"]
assert list(main) == ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"], main
assert 1100 <= main["width"] <= 1140 and 720 <= main["height"] <= 780, main  # the frame counts
assert 120 <= main["x"] <= 170 and 90 <= main["y"] <= 140, main
assert main["visible"] and main["decorated"] and not main["maximized"] and not main["fullscreen"], main
assert text.startswith('{\n  "main": {\n    "width": '), text
PY

# --- the next start opens where the window was
start_app
after=$(geometry "$window")
[ "${after%% *}" = "${before%% *}" ] && pass || fail "position not restored: before $before, after $after"
[ "${after#* }" = "${before#* }" ] && pass || fail "size not restored: before $before, after $after"

# --- closed (hidden) at exit: saved as not visible with its place, and still shown at the next start
close_window
quit_app
grep -q '"visible": false' "$state_file" && pass || fail "hidden window saved as visible: $(cat "$state_file")"
start_app
is_shown && pass || fail "a window saved hidden was not shown"
after=$(geometry "$window")
[ "$after" = "$before" ] && pass || fail "a window closed before quit lost its place: before $before, after $after"
stop_app

# --- a broken file is read as empty and rewritten at the next exit
printf '{"main": {"width": -5' >"$state_file"
start_app
quit_app
/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))["main"]' "$state_file" && pass || fail "broken file not rewritten"

# --- values out of range never make an invisible or zero-sized window
printf '{"main": {"width": 0, "height": 0, "x": 90000, "y": -90000, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}}' >"$state_file"
start_app
read -r position size <<<"$(geometry "$window")"
x=${position%,*} y=${position#*,} width=${size%x*} height=${size#*x}
[ "$x" -ge 0 ] && [ "$x" -lt 1920 ] && [ "$y" -ge 0 ] && [ "$y" -lt 1080 ] && [ "$width" -ge 960 ] && [ "$height" -ge 640 ] \
  && pass || fail "out-of-range state gave the window $position $size"
stop_app

finish
