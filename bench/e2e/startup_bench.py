#!/usr/bin/env python3
"""Start-up, memory and idle CPU of the desktop shell (test build) against the least WebKitGTK
program that does the same visible work (`minimal_webview`: one window showing the same start-page
bytes from a custom scheme, whose probe then hands the window over to the dashboard), measured the
same way for both, in alternating pairs. Runs inside tests/support/with-display.sh, which trusts the
stand-in's test CA in its private namespace only; `cmake --build BUILD --target bench_e2e` does all.

Three comparisons, each of --pairs pairs (one run of each program per pair, which one goes first
alternating from pair to pair):
- "same engine settings": the shell with GPU compositing forced on, as the minimal program has it,
  and the minimal program's web process in the engine's sandbox when the shell's is (the sandbox is
  an engine setting: its cost is the engine's, not the shell's own start-up);
- "as shipped": the shell deciding by itself (on this machine, without a GPU: no compositing)
  against the minimal program unchanged;
- "both without compositing": the shell and the minimal program both painting without GPU
  compositing, the sandbox as in the first (memory).

Figures, from just before the process is spawned:
- first frame: when the start page's badge first shows in the window (`first_frame` reads the
  window's pixels), in a run where the stand-in holds the start page's probe so that the page stays;
- dashboard request: when the stand-in receives the request for "/dashboard" (its own log, on the
  same monotonic clock), in a run where the probe is answered at once;
- memory: RSS and PSS summed over the process and all its descendants (the engine's web and
  network processes), 2 s after the dashboard's load;
- idle CPU: CPU time of the same processes over 4 s with the window shown, then minimised, then
  unmapped (hidden), once the shell's first update check (6 s after start) is over.
Each figure is printed as the ratio shell / minimal of each pair: median and quartiles, with the
medians of the two programs beside it; then both programs' start-up traces (TEVRIN_STARTUP_TRACE)
step by step, to show where the time goes.
"""

import argparse
import os
import re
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
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# When the shell's first update check is surely over, in seconds after the spawn.
IDLE_FROM = 9.0
IDLE_WINDOW = 4.0
SETTLE = 2.0

# (title, the shell's environment, the minimal program's options, whether the minimal program
# gets the engine's sandbox when the shell has it)
COMPARISONS = {
    "same": ("same engine settings (GPU compositing on, engine sandbox as the shell has it, in both)",
             {"TEVRIN_GPU_COMPOSITING": "on"}, [], True),
    "shipped": ("as shipped (the shell decides; the minimal program unchanged)", {}, [], False),
    "software": ("both without GPU compositing (engine sandbox as the shell has it, in both)",
                 {"TEVRIN_GPU_COMPOSITING": "off"}, ["--no-compositing"], True),
}
SANDBOX_MISSING = "the web content runs without the engine's sandbox"
# (label, key, unit, goal as a ratio per comparison)
FIGURES = [
    ("start to first frame", "first_frame", "ms", {"same": 1.0, "shipped": 0.6}),
    ("start to the page's probe request", "probe", "ms", {}),
    ("start to dashboard request", "dashboard", "ms", {"same": 0.95}),
    ("RSS after the dashboard", "rss", "MiB", {"same": 1.0, "software": 1.0}),
    ("PSS after the dashboard", "pss", "MiB", {"same": 1.0, "shipped": 0.65, "software": 1.0}),
    ("idle CPU, shown", "cpu_shown", "% core", {}),
    ("idle CPU, minimised", "cpu_minimised", "% core", {}),
    ("idle CPU, hidden", "cpu_hidden", "% core", {}),
]


def start_page_file():
    """The start page as the build fills it in, for the minimal program to serve."""
    with open(os.path.join(ROOT, "dist", "index.html"), encoding="utf-8") as f:
        page = f.read().replace("__TEVRIN_PRODUCT_ORIGIN__", APP)
    path = os.path.join(desktop.test_root(), "start.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    return path


class Bench:
    def __init__(self, args):
        self.args = args
        self.log = Log(os.path.join(desktop.test_root(), "requests.jsonl"))
        self.standin = StandIn(self.log, os.path.join(args.tls, "server.crt"), os.path.join(args.tls, "server.key"))
        self.proxy = ConnectProxy(self.log, self.standin)
        self.page = start_page_file()
        self.count = 0
        self.sandbox = False  # whether the shell runs its web content in the engine's sandbox here

    def close(self):
        self.proxy.close()
        self.standin.close()

    def spawn(self, argv, extra_env):
        env = dict(os.environ)
        env.pop("TEVRIN_DESKTOP_ORIGIN", None)
        env.pop("TEVRIN_GPU_COMPOSITING", None)
        env.update(self.proxy.environment())
        env["GTK_THEME"] = "Adwaita"
        env["TEVRIN_STARTUP_TRACE"] = "1"
        env.update(extra_env)
        self.count += 1
        return Program(argv, env, os.path.join(desktop.test_root(), f"run-{self.count}.log"))

    def first_frame(self, argv, env):
        """Start to the start page's first frame, in ms, and the shell's trace of that start. The
        probe is held meanwhile: answered at once, it can hand over before the page is painted."""
        self.standin.stall(HEALTH)
        program = self.spawn(argv, env)
        try:
            seen = subprocess.run([self.args.first_frame, str(program.pid), "60"], capture_output=True, text=True,
                                  timeout=70)
            if seen.returncode != 0:
                raise RuntimeError(f"the start page's first frame was not seen:\n{program.output()[-2000:]}")
            return (float(seen.stdout) - program.started_at) * 1000, trace_of(program, "`main` loaded")
        finally:
            self.standin.unstall(HEALTH)
            program.stop()

    def dashboard(self, argv, env):
        """Start to the dashboard's request, in ms; then memory and idle CPU."""
        program = self.spawn(argv, env)
        start = program.started_at
        try:
            def seen(path, kind=None):
                def find():
                    for e in self.log.entries(start):
                        if e["path"] != path or e.get("host") != "app.tevrin.test":
                            continue
                        if kind is None or (e.get("body") and e["body"].get("kind") == kind
                                            and e["body"].get("href") == DASHBOARD):
                            return e
                    return None
                return find
            requested = desktop.wait_for(seen("/dashboard"), 60, interval=0.01)
            loaded = requested and desktop.wait_for(seen("/api/test/report", "load"), 60, interval=0.05)
            if not loaded:
                raise RuntimeError(f"the dashboard did not load:\n{program.output()[-2000:]}")
            probed = seen(HEALTH)()
            figures = {"dashboard": (requested["t"] - start) * 1000, "probe": (probed["t"] - start) * 1000,
                       "dashboard_trace": trace_of(program, "`main` committed " + DASHBOARD)}
            time.sleep(SETTLE)
            figures["rss"], figures["pss"] = (kib / 1024 for kib in memory_kib(program))
            window = main_window(program.pid)
            time.sleep(max(0.0, start + IDLE_FROM - time.monotonic()))
            figures["cpu_shown"] = cpu_percent(program)
            if window:
                subprocess.run(["xdotool", "windowminimize", str(window)], timeout=10)
                time.sleep(0.3)
                figures["cpu_minimised"] = cpu_percent(program)
                subprocess.run(["xdotool", "windowunmap", str(window)], timeout=10)
                time.sleep(0.3)
                figures["cpu_hidden"] = cpu_percent(program)
            return figures
        finally:
            program.stop()

    def pair(self, comparison, index):
        _, shell_env, minimal_args, same_sandbox = COMPARISONS[comparison]
        if same_sandbox and self.sandbox:
            minimal_args = [*minimal_args, "--sandbox"]
        programs = [("shell", [self.args.shell], shell_env),
                    ("minimal", [self.args.minimal, *minimal_args, self.page], {})]
        if index % 2:
            programs.reverse()
        results = {}
        for name, argv, env in programs:
            frame, trace = self.first_frame(argv, env)
            time.sleep(0.3)
            figures = self.dashboard(argv, env)
            time.sleep(0.3)
            figures["first_frame"] = frame
            figures["frame_trace"] = trace
            results[name] = figures
        return results


def process_tree(program):
    return program.process_tree() if program.running() else []


def memory_kib(program):
    """RSS and PSS of the process tree, in KiB."""
    rss = pss = 0
    for pid in process_tree(program):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def cpu_ticks(program):
    ticks = {}
    for pid in process_tree(program):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[pid] = int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError):
            pass
    return ticks


def cpu_percent(program):
    """CPU time of the process tree over IDLE_WINDOW, as a percentage of one core."""
    before, t0 = cpu_ticks(program), time.monotonic()
    time.sleep(IDLE_WINDOW)
    after, t1 = cpu_ticks(program), time.monotonic()
    used = sum(after[pid] - before.get(pid, 0) for pid in after)
    return used / CLOCK_TICKS / (t1 - t0) * 100


def main_window(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True,
                         timeout=10).stdout.split()
    return int(out[0]) if out else None


TRACE = re.compile(r": trace: (\d+\.\d+) \+[\d.]+ ms (.*)$")


def trace_of(program, until):
    """A program's start-up trace, as (ms from the spawn, step) up to the first step that starts
    with `until`; a step seen again is numbered. The minimal program traces the steps it shares."""
    steps, seen = [], {}
    for line in program.output().splitlines():
        found = TRACE.search(line)
        if not found:
            continue
        # The start page's address differs between the two programs.
        step = found.group(2).replace("app://localhost/index.html", "the start page")
        step = step.replace("page://start/index.html", "the start page").replace(DASHBOARD, "the dashboard")
        seen[step] = seen.get(step, 0) + 1
        steps.append(((float(found.group(1)) - program.started_at) * 1000,
                      step if seen[step] == 1 else f"{step} #{seen[step]}"))
        if found.group(2).startswith(until):
            break
    return steps


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0], values[0]
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q2, q3


def report(comparison, pairs):
    title = COMPARISONS[comparison][0]
    print(f"\n{title}: {len(pairs)} pairs; ratio shell / minimal of each pair, median [quartiles]")
    print(f"{'':34}{'ratio':>22}{'goal':>7}{'shell':>12}{'minimal':>12}")
    for label, key, unit, goals in FIGURES:
        ratios, shell, minimal = [], [], []
        for pair in pairs:
            s, m = pair["shell"].get(key), pair["minimal"].get(key)
            if s is None or m is None:
                continue
            shell.append(s)
            minimal.append(m)
            if m > 0:
                ratios.append(s / m)
        if not ratios:
            continue
        q1, q2, q3 = quartiles(ratios)
        goal = f"{goals[comparison]:.2f}" if comparison in goals else ""
        print(f"{label + ' (' + unit + ')':34}{f'{q2:.2f} [{q1:.2f}-{q3:.2f}]':>22}{goal:>7}"
              f"{statistics.median(shell):12.1f}{statistics.median(minimal):12.1f}")
    for key, runs in (("frame_trace", "first-frame runs"), ("dashboard_trace", "dashboard runs")):
        steps = {}
        for pair in pairs:
            for column, name in enumerate(("shell", "minimal")):
                for at, step in pair[name].get(key, []):
                    steps.setdefault(step, ([], []))[column].append(at)
        if not steps:
            continue
        print(f"  start-up traces in the {runs}, median ms from the spawn:{'shell':>14}{'minimal':>10}")
        for step, (shell, minimal) in sorted(steps.items(), key=lambda item: statistics.median(item[1][0] or item[1][1])):
            cells = "".join(f"{statistics.median(times):10.1f}" if times else " " * 10 for times in (shell, minimal))
            print(f"    {step[:62]:62}{cells}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shell", required=True)
    ap.add_argument("--minimal", required=True)
    ap.add_argument("--first-frame", required=True)
    ap.add_argument("--tls", required=True)
    ap.add_argument("--pairs", type=int, default=20)
    ap.add_argument("--only", choices=list(COMPARISONS), action="append",
                    help="run only this comparison (may be given more than once)")
    args = ap.parse_args()
    if os.environ.get("TEVRIN_TEST_TRUST") != os.path.join(args.tls, "ca.crt"):
        print("skipped: the stand-in's test CA is not trusted here (run through with-display.sh)")
        return 0

    bench = Bench(args)
    try:
        # Warm-up, so that the first pair does not pay for cold caches.
        for argv in ([args.shell], [args.minimal, bench.page]):
            bench.first_frame(argv, {})
        bench.sandbox = SANDBOX_MISSING not in open(os.path.join(desktop.test_root(), "run-1.log")).read()
        print(f"the shell's web content {'runs' if bench.sandbox else 'does not run'} in the engine's sandbox here")
        for comparison in args.only or list(COMPARISONS):
            pairs = []
            for i in range(args.pairs):
                pairs.append(bench.pair(comparison, i))
                print(f"  {comparison}: pair {i + 1}/{args.pairs}", file=sys.stderr, flush=True)
            report(comparison, pairs)
            sys.stdout.flush()
    finally:
        bench.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
