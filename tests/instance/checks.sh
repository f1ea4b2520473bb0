# What the shell tests of this folder share: counting checks, waiting for a log line or for a
# process to end, and the closing line with the status. Sourced; ends nothing by itself.
passed=0 failed=0 skipped=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
pass() { passed=$((passed + 1)); }
skip() { echo "SKIPPED: $*"; skipped=$((skipped + 1)); }
# wait_for FILE TEXT: whether TEXT appears in FILE within about 10 s.
wait_for() {
  for _ in $(seq 200); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
# wait_ended PID: the exit status of this shell's child PID; one that has not ended within 10 s is
# killed, and the status is 124.
wait_ended() {
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then
    kill -9 "$1"; wait "$1" 2>/dev/null
    return 124
  fi
  wait "$1"
}
# The closing line; status 1 when a check failed, else 77 (a skip for ctest) when one was skipped.
finish() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" = 0 ] || return 1
  [ "$skipped" = 0 ] || return 77
}
