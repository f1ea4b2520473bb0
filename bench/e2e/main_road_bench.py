#!/usr/bin/env python3
"""Start-up time and memory of the desktop shell (test build) against a minimal WebKitGTK program,
in one run, side by side. Runs inside tests/support/with-display.sh, which trusts the stand-in's
test CA in its private namespace only.

How it measures, without any switch in the shell: both programs reach the web-service stand-in
through its proxy, and the stand-in timestamps every request on the monotonic clock.
- shell, start page loaded: the start page's probe of "/api/health" arrives (the probe is sent by
  the page's one script, at the end of its body, so the page has been parsed and its script run);
- shell, dashboard loaded: the dashboard's "load" event, which its script reports to the stand-in;
- minimal program, page loaded: the same dashboard page's "load" report.
Times are from just before the process is spawned. Memory: proportional set size (PSS, from
/proc/PID/smaps_rollup) summed over the process and all its descendants (the engine's web and
network processes), two seconds after the dashboard's load.
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "harness"))

import desktop  # noqa: E402
from app import Program  # noqa: E402
from standin import ConnectProxy, Log, StandIn  # noqa: E402

DASHBOARD = "https://app.tevrin.test/dashboard?source=desktop"


def one_run(log, proxy, argv, name, settle):
    env = dict(os.environ)
    env.pop("TEVRIN_DESKTOP_ORIGIN", None)
    env.update(proxy.environment())
    env["GTK_THEME"] = "Adwaita"
    program = Program(argv, env, os.path.join(desktop.test_root(), name + ".log"))
    start = program.started_at
    try:
        def dashboard_load():
            found = [e for e in log.entries(start) if e["path"] == "/api/test/report" and e.get("body")
                     and e["body"].get("kind") == "load" and e["body"].get("href") == DASHBOARD]
            return found[0] if found else None
        loaded = desktop.wait_for(dashboard_load, 30, interval=0.02)
        if not loaded:
            raise RuntimeError(f"{name}: the dashboard did not load:\n{program.output()[-2000:]}")
        probe = [e for e in log.entries(start) if e["path"] == "/api/health"]
        time.sleep(settle)
        return {"first_page": (probe[0]["t"] - start) * 1000 if probe else None,
                "dashboard": (loaded["t"] - start) * 1000, "pss": program.pss_kib() / 1024}
    finally:
        program.stop()
        time.sleep(0.5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shell", required=True)
    ap.add_argument("--minimal", required=True)
    ap.add_argument("--tls", required=True)
    ap.add_argument("--support", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--settle", type=float, default=2.0)
    args = ap.parse_args()
    if os.environ.get("TEVRIN_TEST_TRUST") != os.path.join(args.tls, "ca.crt"):
        print("skipped: the stand-in's test CA is not trusted here (run through with-display.sh)")
        return 0

    log = Log(os.path.join(desktop.test_root(), "requests.jsonl"))
    standin = StandIn(log, os.path.join(args.tls, "server.crt"), os.path.join(args.tls, "server.key"))
    proxy = ConnectProxy(log, standin)
    try:
        # Warm the system's caches once, then alternate the two programs.
        one_run(log, proxy, [args.minimal, DASHBOARD], "warm-up", 0)
        shell, minimal = [], []
        for i in range(args.runs):
            shell.append(one_run(log, proxy, [args.shell], f"shell-{i}", args.settle))
            minimal.append(one_run(log, proxy, [args.minimal, DASHBOARD], f"minimal-{i}", args.settle))
    finally:
        proxy.close()
        standin.close()

    def median(runs, key):
        values = [r[key] for r in runs if r[key] is not None]
        return statistics.median(values) if values else float("nan")

    rows = [
        ("start page loaded (ms)", median(shell, "first_page"), median(minimal, "dashboard")),
        ("dashboard loaded (ms)", median(shell, "dashboard"), median(minimal, "dashboard")),
        ("PSS of the process tree (MiB)", median(shell, "pss"), median(minimal, "pss")),
    ]
    print(f"\nmedians of {args.runs} runs; the minimal program shows the dashboard as its one page")
    print(f"{'':32}{'shell':>10}{'minimal':>10}{'ratio':>8}")
    for label, a, b in rows:
        print(f"{label:32}{a:10.1f}{b:10.1f}{a / b:8.2f}")
    print("aim: ratio at most 1.10")
    return 0


if __name__ == "__main__":
    sys.exit(main())
