#!/usr/bin/env bash
# The real program, with a window manager, on a screen smaller than the one its window state was
# saved on (1920x1080): a main window saved too large for this screen comes back within it (or at
# its minimum size, title bar on the screen), and is saved so at exit; one that fits comes back
# exactly as it was saved. Run it through with-display.sh --screen WIDTHxHEIGHT.
#   small_screen_test.sh TEVRIN_DESKTOP
set -uo pipefail
binary=$1
root=$TEVRIN_TEST_ROOT
state_file="$XDG_CONFIG_HOME/com.pomvak.tevrin/.window-state.json"
. "$(dirname "$0")/checks.sh"
app=""
trap 'kill $app 2>/dev/null' EXIT
read -r screen_width screen_height <<<"$(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')"
# The main window's minimum inner size.
min_width=960 min_height=640

# save WIDTH HEIGHT X Y: the file as a larger screen left it, the main window shown there
save() {
  mkdir -p "$(dirname "$state_file")"
  printf '{"main": {"width": %d, "height": %d, "x": %d, "y": %d, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}}' \
    "$@" >"$state_file"
}

window=""
find_window() { window=$(xdotool search --onlyvisible --pid "$app" --name '^Tevrin$' 2>/dev/null | head -n1); [ -n "$window" ]; }
# The window as the window manager shows it: "X Y WIDTH HEIGHT" of its frame, then the inner
# "WIDTH HEIGHT".
outer() {
  local info extents left right top bottom x y width height
  info=$(xwininfo -id "$window") || return 1
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
  [ -n "$extents" ] || return 1
  IFS=, read -r left right top bottom <<<"$extents"
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  width=$(sed -n 's/^ *Width: *//p' <<<"$info")
  height=$(sed -n 's/^ *Height: *//p' <<<"$info")
  echo "$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom)) $width $height"
}
# is_at X Y WIDTH HEIGHT: the frame is there, that large
is_at() { [ "$(outer | cut -d' ' -f1-4)" = "$*" ]; }
# within_reach: the frame on the screen, as large as the screen allows; where the screen is
# smaller than the minimum size, the minimum size with the title bar at the top
within_reach() {
  local x y width height inner_width inner_height
  read -r x y width height inner_width inner_height <<<"$(outer)" || return 1
  [ "$inner_width" -ge "$min_width" ] && [ "$inner_height" -ge "$min_height" ] || return 1
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] || return 1
  { [ $((x + width)) -le "$screen_width" ] || { [ "$x" = 0 ] && [ "$inner_width" = "$min_width" ]; }; } || return 1
  { [ $((y + height)) -le "$screen_height" ] || { [ "$y" = 0 ] && [ "$inner_height" = "$min_height" ]; }; } || return 1
  # No room left: it was cut to the screen, not merely placed on it.
  [ "$width" -ge "$screen_width" ] || [ "$height" -ge "$screen_height" ]
}
start_app() {
  "$binary" >>"$root/app.log" 2>&1 &
  app=$!
  until_ok find_window || { cat "$root/app.log" >&2; fail "the program did not come up"; return 1; }
}
# Ends the program as a logout does (the window state is written); `kept` is then the saved main
# window, "WIDTH HEIGHT X Y".
kept=""
end_app() {
  kill "$app"
  wait_ended "$app"; local status=$?
  app=""
  [ "$status" = 0 ] || fail "the program ended with $status"
  kept=$(/usr/bin/python3 -c 'import json, sys; m = json.load(open(sys.argv[1]))["main"]; print(m["width"], m["height"], m["x"], m["y"])' \
    "$state_file")
}

# --- too large for this screen, on it or off it: within reach, and saved so
for saved in "1360 880 2 40" "1800 1000 2500 1500" "1000 900 200 100"; do
  # shellcheck disable=SC2086
  save $saved
  start_app || continue
  if until_ok within_reach; then pass; else fail "saved as $saved on a ${screen_width}x${screen_height} screen: at $(outer)"; fi
  shown=$(outer | cut -d' ' -f1-4)
  read -r x y width height <<<"$shown"
  end_app
  [ "$kept" = "$width $height $x $y" ] && pass || fail "saved as $saved, shown at $shown, saved again as $kept"
done

# --- a saved window that fits this screen comes back exactly as it was
fitting="$((min_width + 80)) $((min_height + 60)) 40 10"
if [ "$((min_width + 120))" -le "$screen_width" ] && [ "$((min_height + 70))" -le "$screen_height" ]; then
  # shellcheck disable=SC2086
  save $fitting
  read -r width height x y <<<"$fitting"
  if start_app; then
    until_ok is_at "$x" "$y" "$width" "$height" && pass || fail "saved as $fitting, restored at $(outer)"
    end_app
    [ "$kept" = "$fitting" ] && pass || fail "saved as $fitting, saved again as $kept"
  fi
fi

finish
