#!/usr/bin/env bash
# The tray icon on the session bus as a tray host sees it: its properties and image, the menu with
# its accelerator, choices reaching the menu hook on the main thread, relabelling from another
# thread, a middle click reported as a click, and the image folder removed at exit.
#   tray_test.sh INSTANCE_HOST
set -uo pipefail
host=$1
log="$TEVRIN_TEST_ROOT/tray.log"
export INSTANCE_HOST_IDENTIFIER="test.tray-$$"
. "$(dirname "$0")/checks.sh"

"$host" >"$log" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null' EXIT
wait_for "$log" ready || fail "the host did not come up: $(cat "$log")"
bus=""
for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
  [ "$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
      sed -n 's/.*uint32 \([0-9]*\).*/\1/p')" = "$app" ] && bus=$name
done
item=/org/ayatana/NotificationItem/host_tray
property() {
  gdbus call --session --dest "$bus" --object-path $item --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem "$1" | sed -n "s/^(<'\(.*\)'>,)$/\1/p"
}
layout() { gdbus call --session --dest "$bus" --object-path $item/Menu --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'; }

[ "$(property Id)" = host-tray ] && [ "$(property Title)" = "Hôte" ] && [ "$(property Status)" = Active ] \
  && pass || fail "properties: Id=$(property Id) Title=$(property Title) Status=$(property Status)"
icon="$(property IconThemePath)/$(property IconName).png"
folder=$(property IconThemePath)
case "$folder" in "$XDG_RUNTIME_DIR"/*) ;; *) fail "image folder outside the runtime folder: $folder" ;; esac
[ "$(stat -c %a "$folder")" = 700 ] && [ "$(identify -format '%wx%h %[channels]' "$icon" 2>/dev/null)" = "32x32 srgba" ] \
  && pass || fail "image: $(ls -ld "$folder"; identify "$icon" 2>&1)"

menu=$(layout)
printf '%s' "$menu" | grep -q "'shortcut': <\[\['Shift', 'Super', 'space'\]\]>, 'label': <'Un'>" \
  && printf '%s' "$menu" | grep -q "'type': <'separator'>" && printf '%s' "$menu" | grep -q "'label': <'Deux'>" \
  && pass || fail "menu: $menu"

id_of() { layout | grep -o "<([0-9]*, {[^}]*'label': <'$1'>" | grep -o '^<([0-9]*' | tr -d '<('; }
gdbus call --session --dest "$bus" --object-path $item/Menu --method com.canonical.dbusmenu.Event -- \
  "$(id_of Deux)" clicked '<"">' 0 >/dev/null
wait_for "$log" "menu two main-thread=1" && pass || fail "choice: $(cat "$log")"

INSTANCE_HOST_IDENTIFIER="test.tray-$$" "$host" --relabel "Recherche…" >/dev/null 2>&1
wait_for "$log" "relabelled Recherche…" && layout | grep -q "'label': <'Recherche…'>" \
  && pass || fail "relabel from the listener's thread: $(cat "$log"); $(layout)"

# A middle click (secondary activate) is reported as such and chooses nothing.
gdbus call --session --dest "$bus" --object-path $item --method org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null
wait_for "$log" "click middle up tray=host-tray" && [ "$(grep -c '^menu' "$log")" = 1 ] \
  && [ "$(grep '^click' "$log" | paste -sd,)" = "click middle down tray=host-tray,click middle up tray=host-tray" ] \
  && pass || fail "middle click: $(cat "$log")"

INSTANCE_HOST_IDENTIFIER="test.tray-$$" timeout 20 "$host" --quit-host >/dev/null 2>&1
wait_ended "$app"; status=$?
[ "$status" = 0 ] && [ ! -e "$folder" ] && pass || fail "exit: status $status, image folder left: $(ls -ld "$folder" 2>&1)"

finish
