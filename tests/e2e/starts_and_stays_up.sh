#!/usr/bin/env bash
# The real binary builds its context, runs its event loop and stays up; without a display it
# says so and ends with status 101.
set -uo pipefail
binary=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$binary" 2>&1 >/dev/null); status=$?
[ "$status" = 101 ] || fail "without a display: status $status, expected 101"
[ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || fail "without a display: expected one line, got: $err"
case "$err" in "démarrage de l'application Tevrin: "*display*) ;; *) fail "unexpected message: $err" ;; esac

"$binary" >"$TEVRIN_TEST_ROOT/app.log" 2>&1 &
pid=$!
sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
  cat "$TEVRIN_TEST_ROOT/app.log" >&2; fail "the application ended on its own"
fi
kill "$pid"; wait "$pid" 2>/dev/null
echo "1 passed, 0 failed"
