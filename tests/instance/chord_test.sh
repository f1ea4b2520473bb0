#!/usr/bin/env bash
# The global chord Super+Shift+Space: pressed and released reach the handler on the main thread
# once per press; a second grab of the same chord by another process fails.
#   chord_test.sh INSTANCE_HOST
set -uo pipefail
host=$1
log="$TEVRIN_TEST_ROOT/chord.log"
. "$(dirname "$0")/checks.sh"

INSTANCE_HOST_IDENTIFIER="test.chord-a-$$" "$host" >"$log" 2>&1 &
first=$!
trap 'kill $first 2>/dev/null' EXIT
wait_for "$log" ready && grep -qx "chord registered" "$log" && pass || fail "chord not registered: $(cat "$log")"
# The first key that xdotool sends after the host connected announces a new keymap (the server
# switches to xdotool's keyboard), and the chord's grab is taken again then: that happens now, not
# while the first chord goes by.
xdotool key shift
wait_for "$log" "keymap changed" || fail "no new keymap announced: $(cat "$log")"

xdotool key super+shift+space
wait_for "$log" "shortcut released key=Space main-thread=1" && pass || fail "no release: $(cat "$log")"
[ "$(grep -c '^shortcut' "$log")" = 2 ] && [ "$(grep '^shortcut' "$log" | head -n1)" = "shortcut pressed key=Space main-thread=1" ] \
  && pass || fail "expected one press then one release: $(cat "$log")"

# Held down with the key repeating: one press, then one release when it is let go.
xdotool keydown super+shift+space; sleep 0.8; xdotool keyup space; xdotool keyup shift+super
released_twice() { [ "$(grep -c '^shortcut released' "$log")" = 2 ]; }
until_ok released_twice && sleep 0.3  # and nothing more comes
[ "$(grep -c '^shortcut pressed' "$log")" = 2 ] && [ "$(grep -c '^shortcut released' "$log")" = 2 ] \
  && pass || fail "held chord: $(cat "$log")"

# Space alone, or with Shift only, is not the chord.
xdotool key space shift+space; sleep 0.3
[ "$(grep -c '^shortcut' "$log")" = 4 ] && pass || fail "other keys reached the handler: $(cat "$log")"

INSTANCE_HOST_IDENTIFIER="test.chord-b-$$" "$host" >"$log.second" 2>&1 &
second=$!
wait_for "$log.second" ready
grep -q "^chord refused: " "$log.second" && pass || fail "a second grab did not fail: $(cat "$log.second")"
kill "$second"

finish
