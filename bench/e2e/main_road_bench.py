#!/usr/bin/env python3
"""Start-up time and memory of the desktop shell (test build) against a minimal WebKitGTK program
doing the same work, in one run, side by side. Runs inside tests/support/with-display.sh, which
trusts the stand-in's test CA in its private namespace only.

The same work on both sides: the start page (the shell's own, from its page table; the minimal
program's, the same file read from disk) probes the product origin and hands the window over to
the dashboard. Both reach the web-service stand-in through its proxy.
- first frame: when the start page's badge first shows in the window (`first_frame`, which reads
  the window's pixels), in runs where the stand-in holds the probe so that the page stays;
- dashboard: the dashboard's "load" event, which its script reports to the stand-in, timestamped
  on the same monotonic clock, in runs where the probe is answered at once;
- memory: proportional set size (PSS, from /proc/PID/smaps_rollup) summed over the process and all
  its descendants (the engine's web and network processes), after the dashboard has settled.
Times are from just before the process is spawned. Each program is warmed up once; then the runs
alternate which program goes first. Medians and the spread (lowest to highest) are printed.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "harness"))

import desktop  # noqa: E402
from app import Program  # noqa: E402
from standin import ConnectProxy, Log, StandIn  # noqa: E402

APP = "https://app.tevrin.test"
DASHBOARD = APP + "/dashboard?source=desktop"
HEALTH = "/api/health"
AIMS = {"first_frame": 1.05, "dashboard": 1.10, "pss": 1.05}


def start_page_file():
    """The start page as the build fills it in, for the minimal program to open from disk."""
    with open(os.path.join(ROOT, "dist", "index.html"), encoding="utf-8") as f:
        page = f.read().replace("__TEVRIN_PRODUCT_ORIGIN__", APP)
    path = os.path.join(desktop.test_root(), "start.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    return path


def spawn(proxy, argv, name):
    env = dict(os.environ)
    env.pop("TEVRIN_DESKTOP_ORIGIN", None)
    env.update(proxy.environment())
    env["GTK_THEME"] = "Adwaita"
    return Program(argv, env, os.path.join(desktop.test_root(), name + ".log"))


def first_frame_run(standin, proxy, argv, first_frame, name):
    """Start to the start page's first frame, in ms. The probe is held meanwhile: answered at
    once, it can hand over to the dashboard before the start page is ever painted."""
    standin.stall(HEALTH)
    program = spawn(proxy, argv, name)
    try:
        seen = subprocess.run([first_frame, str(program.pid), "30"], capture_output=True, text=True, timeout=40)
        if seen.returncode != 0:
            raise RuntimeError(f"{name}: the start page's first frame was not seen:\n{program.output()[-2000:]}")
        return (float(seen.stdout) - program.started_at) * 1000
    finally:
        standin.unstall(HEALTH)
        program.stop()
        time.sleep(0.5)


def dashboard_run(log, proxy, argv, name, settle):
    """Start to the dashboard's load, in ms, and then the memory of the process tree, in MiB."""
    program = spawn(proxy, argv, name)
    start = program.started_at
    try:
        def dashboard_load():
            found = [e for e in log.entries(start) if e["path"] == "/api/test/report" and e.get("body")
                     and e["body"].get("kind") == "load" and e["body"].get("href") == DASHBOARD]
            return found[0] if found else None
        loaded = desktop.wait_for(dashboard_load, 30, interval=0.02)
        if not loaded:
            raise RuntimeError(f"{name}: the dashboard did not load:\n{program.output()[-2000:]}")
        time.sleep(settle)
        return (loaded["t"] - start) * 1000, program.pss_kib() / 1024
    finally:
        program.stop()
        time.sleep(0.5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shell", required=True)
    ap.add_argument("--minimal", required=True)
    ap.add_argument("--first-frame", required=True)
    ap.add_argument("--tls", required=True)
    ap.add_argument("--runs", type=int, default=6)
    ap.add_argument("--settle", type=float, default=2.0)
    args = ap.parse_args()
    if os.environ.get("TEVRIN_TEST_TRUST") != os.path.join(args.tls, "ca.crt"):
        print("skipped: the stand-in's test CA is not trusted here (run through with-display.sh)")
        return 0

    log = Log(os.path.join(desktop.test_root(), "requests.jsonl"))
    standin = StandIn(log, os.path.join(args.tls, "server.crt"), os.path.join(args.tls, "server.key"))
    proxy = ConnectProxy(log, standin)
    programs = {"shell": [args.shell], "minimal": [args.minimal, "file://" + start_page_file()]}
    runs = {name: {"first_frame": [], "dashboard": [], "pss": []} for name in programs}
    try:
        for name, argv in programs.items():
            dashboard_run(log, proxy, argv, f"warm-up-{name}", 0)
        order = list(programs)
        for i in range(args.runs):
            for name in order if i % 2 == 0 else list(reversed(order)):
                runs[name]["first_frame"].append(
                    first_frame_run(standin, proxy, programs[name], args.first_frame, f"{name}-frame-{i}"))
            for name in list(reversed(order)) if i % 2 == 0 else order:
                loaded, pss = dashboard_run(log, proxy, programs[name], f"{name}-dashboard-{i}", args.settle)
                runs[name]["dashboard"].append(loaded)
                runs[name]["pss"].append(pss)
    finally:
        proxy.close()
        standin.close()

    rows = [
        ("start to first frame (ms)", "first_frame"),
        ("start to dashboard (ms)", "dashboard"),
        ("PSS of the process tree (MiB)", "pss"),
    ]
    print(f"\n{args.runs} runs each, alternating which program starts first; median [lowest-highest]")
    print(f"{'':31}{'shell':>22}{'minimal':>22}{'ratio':>7}{'aim':>6}")
    for label, key in rows:
        cells = []
        for name in programs:
            values = runs[name][key]
            cells.append((statistics.median(values), min(values), max(values)))
        ratio = cells[0][0] / cells[1][0]
        text = "".join(f"{m:10.1f} [{lo:.0f}-{hi:.0f}]".rjust(22) for m, lo, hi in cells)
        print(f"{label:31}{text}{ratio:7.2f}{AIMS[key]:6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
