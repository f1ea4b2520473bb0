#!/usr/bin/env bash
# The real program's start-up trace, and the variable that forces GPU compositing either way. With
# TEVRIN_STARTUP_TRACE=1 each step is one line, in start-up order, at growing times; on this
# display (Xvfb, whose only GL renderer is a software one) the windows paint without GPU
# compositing unless TEVRIN_GPU_COMPOSITING=on; without the trace variable there is no such line.
#   trace_test.sh TEVRIN_DESKTOP
set -uo pipefail
binary=$1
root=$TEVRIN_TEST_ROOT
. "$(dirname "$0")/checks.sh"
app=""
trap '[ -n "$app" ] && kill "$app" 2>/dev/null' EXIT
# The start page's probe needs no answer: the page is loaded before the probe ends either way.
loaded='`main` loaded app://localhost/index.html'

# start LOG [NAME=VALUE...]: the program with those variables, its output in LOG.
start() {
  local log=$1; shift
  env "$@" "$binary" >"$log" 2>&1 &
  app=$!
}
stop() { kill "$app"; wait_ended "$app"; app=""; }
shown() { xdotool search --onlyvisible --pid "$app" --name '^Tevrin$' >/dev/null 2>&1; }

# steps LOG FIRST...: the trace's steps begin, in this order, with these texts (others may come
# between), and the times grow.
steps() {
  /usr/bin/python3 - "$@" <<'PY'
import re, sys
log, wanted = sys.argv[1], sys.argv[2:]
lines = [re.match(r"\S+: trace: (\d+\.\d+) \+(\d+\.\d) ms (.*)$", l) for l in open(log, errors="replace")]
trace = [(float(m[1]), float(m[2]), m[3]) for m in lines if m]
times = [t for t, _, _ in trace]
assert times == sorted(times), trace
assert all(abs((t - times[0]) * 1000 - since) < 0.2 for t, since, _ in trace), trace
at = 0
for step in wanted:
    while at < len(trace) and not trace[at][2].startswith(step):
        at += 1
    assert at < len(trace), f"no {step!r} in order in: " + "\n".join(s for _, _, s in trace)
    at += 1
PY
}

start "$root/traced.log" TEVRIN_STARTUP_TRACE=1
wait_for "$root/traced.log" "$loaded" && pass || fail "the start page did not load: $(tail -n5 "$root/traced.log")"
stop
steps "$root/traced.log" "start-up begins" "context built" "single instance claimed" "display open" \
  "GPU compositing off (renderer: Mesa driver swrast (the X server offers no direct rendering))" \
  "service started: single instance" "service started: deep links" "service started: updater" \
  "service started: window state" "service started: system opener" "service started: global shortcut" \
  "engine context made" "engine sandbox decided" "page scheme registered" "set-up begins" "main window built" "tray built" "chord registered" "set-up done" \
  '`main` committed app://localhost/index.html' "$loaded" \
  && pass || fail "trace out of order"

start "$root/forced.log" TEVRIN_STARTUP_TRACE=1 TEVRIN_GPU_COMPOSITING=on
wait_for "$root/forced.log" "$loaded" && pass || fail "the start page did not load with compositing forced on"
stop
grep -qF "GPU compositing on (TEVRIN_GPU_COMPOSITING=on)" "$root/forced.log" && pass \
  || fail "compositing not forced on: $(grep -F 'trace:' "$root/forced.log" | grep -F compositing)"

start "$root/quiet.log"
until_ok shown && pass || fail "the window did not show without the trace"
sleep 1
stop
! grep -qF ": trace: " "$root/quiet.log" && pass || fail "trace lines without the variable: $(head -n3 "$root/quiet.log")"

finish
