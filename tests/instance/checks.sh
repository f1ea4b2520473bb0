# What the shell tests of this folder share: counting checks and waiting for a log line.
# Sourced; ends nothing by itself.
passed=0 failed=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
pass() { passed=$((passed + 1)); }
# wait_for FILE TEXT: whether TEXT appears in FILE within about 10 s.
wait_for() {
  for _ in $(seq 200); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
