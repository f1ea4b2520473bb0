# What the shell tests share: counting checks, waiting for something the machine does (a process
# coming up, a line in a log, a process ending), and the closing line with the status. Sourced;
# ends nothing by itself.
passed=0 failed=0 skipped=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
pass() { passed=$((passed + 1)); }
skip() { echo "SKIPPED: $*"; skipped=$((skipped + 1)); }
# The longest wait for the machine, in seconds: many times what it takes on an idle machine, since
# every core may be busy with other work. Waits end as soon as what they wait for holds.
WAIT_LIMIT=60
# until_ok COMMAND [ARG...]: whether COMMAND succeeds within WAIT_LIMIT.
until_ok() {
  local end=$((SECONDS + WAIT_LIMIT))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
# wait_for FILE TEXT: whether TEXT appears in FILE within WAIT_LIMIT.
wait_for() { until_ok grep -qF -- "$2" "$1"; }
# wait_ended PID: the exit status of this shell's child PID; one that has not ended within
# WAIT_LIMIT is killed, and the status is 124.
ended() { ! kill -0 "$1"; }
wait_ended() {
  if ! until_ok ended "$1"; then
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
