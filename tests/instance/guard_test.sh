#!/usr/bin/env bash
# The single-instance guard and launch deep links between real processes of the GTK backend.
#   guard_test.sh INSTANCE_HOST
set -uo pipefail
host=$1
here=$(cd "$(dirname "$0")" && pwd)
peer() { /usr/bin/python3 "$here/peer.py" "$@"; }
# The other user cannot read this tree where it was cloned under a private folder: its peer runs
# from a copy in a folder of its own that anyone may read, and from there.
foreign_dir=$(mktemp -d /tmp/tevrin-foreign-peer.XXXXXX)
cp "$here/peer.py" "$foreign_dir/"
chmod 755 "$foreign_dir"
chmod 644 "$foreign_dir/peer.py"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
foreign_peer() { (cd "$foreign_dir" && as_nobody /usr/bin/python3 peer.py "$@"); }
# Root can act as another user; in a user namespace that maps only its own user, no one can.
others=1
as_nobody true 2>/dev/null || others=0

work="$TEVRIN_TEST_ROOT/instance"
mkdir -p "$work/elsewhere"
export INSTANCE_HOST_IDENTIFIER="test.instance-$$"
sock="/tmp/test_instance_$$_si.sock"
. "$(dirname "$0")/checks.sh"
first=""
trap '[ -n "$first" ] && kill "$first" 2>/dev/null; rm -f "$sock"; rm -rf "$foreign_dir"' EXIT

count() { grep -cF -- "$2" "$1"; }
start_first() {
  local log=$1; shift
  "$host" "$@" >"$log" 2>"$log.err" &
  first=$!
  wait_for "$log" "ready" || { cat "$log.err" >&2; fail "the first instance did not come up"; }
}
quit_first() {
  timeout 20 "$host" --quit-host >/dev/null 2>&1
  local pid=$first
  first=""
  wait_ended "$pid"
}

# --- a second launch hands over and ends with status 0
start_first "$work/a.log"
out=$(cd "$work/elsewhere" && timeout 20 "$host" "tevrin://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345" extra 2>&1); status=$?
[ "$status" = 0 ] && [ -z "$out" ] && pass || fail "second launch: status $status, output '$out'"
wait_for "$work/a.log" "second-instance main-thread=0 cwd=$work/elsewhere args=$host|tevrin://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345|extra" \
  && pass || fail "the hand-off did not reach the callback on a task: $(cat "$work/a.log")"
wait_for "$work/a.log" 'deep-link main-thread=1 ["tevrin://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"]' \
  && pass || fail "the launch's link did not arrive as one batch on the main thread"

# --- a launch without a link brings no deep-link event
timeout 20 "$host" /todos >/dev/null 2>&1
wait_for "$work/a.log" "args=$host|/todos" && [ "$(count "$work/a.log" deep-link)" = 1 ] \
  && pass || fail "a launch without a link: $(cat "$work/a.log")"

# --- the sender replaces bytes that are not UTF-8
timeout 20 "$host" "$(printf 'caf\xe9')" >/dev/null 2>&1
wait_for "$work/a.log" "args=$host|$(printf 'caf\xef\xbf\xbd')" && pass || fail "invalid UTF-8 not replaced"

# --- what no launch sends is dropped without a call; the listener goes on
before=$(count "$work/a.log" second-instance)
for message in "b'/home/u\\x00prog'" "b'/home/u\\x00\\x00'" "b''" "b'/home/u\\x00\\x00prog\\x00caf\\xe9'" \
               "b'/h\\xffme\\x00\\x00prog'"; do
  peer send "$sock" "$message" >/dev/null
done
peer send "$sock" "b'/after\\x00\\x00prog\\x00good'" >/dev/null
wait_for "$work/a.log" "cwd=/after args=prog|good" && [ "$(count "$work/a.log" second-instance)" = $((before + 1)) ] \
  && pass || fail "malformed messages: $(cat "$work/a.log")"

# --- only this user can connect
[ "$(stat -c '%F %a %U' "$sock")" = "socket 600 $(id -un)" ] && pass || fail "socket file: $(stat -c '%F %a %U' "$sock")"
if [ "$others" = 1 ]; then
  [ "$(foreign_peer connect "$sock")" = EACCES ] && pass || fail "another user could connect"

  # --- with the file's mode loosened, the running listener still refuses a peer of another user and
  # delivers nothing; the next hand-off of this user goes through
  chmod 666 "$sock"
  before=$(count "$work/a.log" second-instance) links=$(count "$work/a.log" deep-link)
  foreign_out=$(foreign_peer send "$sock" "b'/foreign\\x00\\x00prog\\x00tevrin://auth?code=FOREIGNFOREIGNFOREIGNFOREIGN0123'" 2>&1)
  # Reaching the listener is what counts; it may hang up before the bytes go out.
  [ "$(head -n1 <<<"$foreign_out")" = connected ] && pass || fail "the other user's peer could not connect: $foreign_out"
  peer send "$sock" "b'/own\\x00\\x00prog\\x00after-foreign'" >/dev/null
  wait_for "$work/a.log" "cwd=/own args=prog|after-foreign" && ! grep -q FOREIGN "$work/a.log" \
    && [ "$(count "$work/a.log" second-instance)" = $((before + 1)) ] && [ "$(count "$work/a.log" deep-link)" = "$links" ] \
    && pass || fail "a peer of another user was heard: $(cat "$work/a.log")"
  chmod 600 "$sock"
else
  skip "cannot act as another user here: peers and sockets of another user not tried"
fi

# --- quitting ends with status 0 and removes the socket
quit_first; status=$?
[ "$status" = 0 ] && [ ! -e "$sock" ] && pass || fail "quit: status $status, socket left: $(ls -l "$sock" 2>&1)"

# --- a stale socket file is removed and the launch becomes the first
peer stale "$sock"
[ -S "$sock" ] || fail "no stale socket made"
start_first "$work/b.log"
timeout 20 "$host" again >/dev/null 2>&1; status=$?
[ "$status" = 0 ] && wait_for "$work/b.log" "args=$host|again" && pass || fail "after a stale socket: $(cat "$work/b.log")"
quit_first

# --- the first launch's own link arrives after set-up, as one batch
start_first "$work/c.log" "tevrin://auth?code=FIRST" "tevrin://auth?code=SECOND"
wait_for "$work/c.log" 'deep-link main-thread=1 ["tevrin://auth?code=FIRST","tevrin://auth?code=SECOND"]' \
  && [ "$(grep -n -m1 '^deep-link' "$work/c.log" | cut -d: -f1)" -gt "$(grep -nx ready "$work/c.log" | cut -d: -f1)" ] \
  && pass || fail "first launch's links: $(cat "$work/c.log")"
quit_first

# --- a socket of another user at the path: the launch keeps its arguments and runs on its own
if [ "$others" = 1 ]; then
  foreign_peer listen "$sock" 3 >"$work/foreign.log" &
  foreign=$!
  wait_for "$work/foreign.log" listening || fail "no foreign listener"
  start_first "$work/d.log" "tevrin://auth?code=SECRET"
  wait "$foreign"
  [ "$(tail -n1 "$work/foreign.log")" = nothing ] && pass || fail "the foreign listener got: $(cat "$work/foreign.log")"
  [ "$(stat -c %U "$sock")" = nobody ] && pass || fail "the foreign socket was replaced"
  kill "$first"; wait "$first" 2>/dev/null; first=""
fi

finish
