"""What a scenario file of the end-to-end tests shares: a test case that starts the application
afresh for each test, and the runner that skips when the tests cannot run here.

Environment (set by ctest): TEVRIN_E2E_BINARY, TEVRIN_E2E_TLS (the test CA's folder),
TEVRIN_E2E_ARTIFACTS (screenshots). The runner ends with "N passed, N failed, N skipped" and
exit status 1 when a test failed, else 77 when the tests cannot run here or one of them was
skipped (ctest then says Skipped, never Passed), else 0.
"""

import os
import sys
import time
import unittest

import desktop
from session import Services, Session, unavailable_reason

BINARY = os.environ.get("TEVRIN_E2E_BINARY", "")
TLS = os.environ.get("TEVRIN_E2E_TLS", "")
APP = "https://app.tevrin.test"
DASHBOARD = APP + "/dashboard?source=desktop"


class AppTestCase(unittest.TestCase):
    """Each test starts the application with `start` and it is stopped at the end. The services
    (stand-in, proxy, test opener) are shared by the tests of one file: `services` is set by run."""

    services = None

    def start(self, binary=None, wrapper=(), **env):
        if hasattr(self, "session"):
            self.session.stop()
        else:
            self.addCleanup(self.finish)
        self.session = Session(self.services, binary or BINARY, self.id().rsplit(".", 1)[1], env, wrapper)
        return self.session

    def finish(self):
        result = self._outcome.result
        failed = any(test is self or getattr(test, "test_case", None) is self
                     for test, _ in result.failures + result.errors)
        if failed or not self.session.program.running():
            desktop.screenshot("failed-" + self.id().rsplit(".", 1)[1])
            print("application output:\n" + self.session.program.output()[-4000:])
        self.services.standin.reset()
        self.session.stop()

    def on_dashboard(self, origin=APP):
        page = self.session.wait_page(origin + "/dashboard?source=desktop")
        self.assertIsNotNone(page, f"no dashboard on {origin}; application output:\n"
                             + self.session.program.output()[-3000:])
        return page

    def on_dashboard_after_probe(self, origin=APP):
        """The dashboard of origin once a held probe is let through. When the page gave the probe
        up first (it waits 8000 ms, and a loaded machine may take that long to let it through), its
        retry button tries again."""
        s = self.session
        region = desktop.window_geometry(s.main_window())

        def handed_over_or_unreachable():
            if s.wait_page(origin + "/dashboard?source=desktop", timeout=0):
                return "dashboard", None
            state, button = desktop.start_page_state(region)
            return (state, button) if state == "unreachable" else None
        step = s.wait(handed_over_or_unreachable, desktop.MACHINE_WAIT, interval=0)
        self.assertIsNotNone(step, "neither the dashboard nor the retry button came")
        if step[0] == "unreachable":
            desktop.click(*step[1])
        return self.on_dashboard(origin)

    def probe_tunnel(self):
        """The first sign of the start page's probe outside the program: the proxy's tunnel to the
        product origin (the probe is sent a little before), or None."""
        s = self.session
        found = s.wait(lambda: [e for e in s.proxied() if e["host"] == APP.split("//")[1]], desktop.MACHINE_WAIT)
        return found[0] if found else None

    def start_page_state(self, timeout, wanted):
        """The start page's state in the main window (desktop.start_page_state) once it is wanted:
        (state, the button's middle or None, when the screen grab that showed it was taken; reading
        its pixels takes a while), or None."""
        window = self.session.main_window()
        self.assertIsNotNone(window, "no visible window titled Tevrin")
        region = desktop.window_geometry(window)

        def seen():
            screen = desktop.grab_screen()
            taken = time.monotonic()
            state, button = desktop.start_page_state(region, screen)
            return (state, button, taken) if state == wanted else None
        return self.session.wait(seen, timeout, interval=0)


def missing_platform_piece():
    """The start-up error of a build whose platform lacks a piece the tests need, or None. No build
    setting leaves a piece out, so this is always a failure."""
    services = Services(TLS)
    try:
        session = Session(services, BINARY, "preflight")
        try:
            desktop.wait_for(lambda: not session.program.running() or session.requests("/api/health"),
                             desktop.MACHINE_WAIT)
        finally:
            session.stop()
        output = session.program.output()
        return output.strip() if "not available in this build" in output else None
    finally:
        services.close()


def run(module, patterns, unavailable=None):
    """Run the test cases of module (those whose names hold one of patterns, or all); exit status.
    unavailable: why the scenario file cannot run here besides the shared reasons, or None."""
    reason = unavailable_reason(TLS) or unavailable
    if reason:
        print(f"SKIPPED: {reason}")
        print("0 passed, 0 failed, all skipped")
        return 77
    if not os.access(BINARY, os.X_OK):
        print(f"no test binary at {BINARY!r} (TEVRIN_E2E_BINARY)")
        return 1
    missing = missing_platform_piece()
    if missing:
        print(f"FAIL: the application cannot start: {missing}")
        print("0 passed, 1 failed")
        return 1
    AppTestCase.services = Services(TLS)
    try:
        loader = unittest.TestLoader()
        loader.testNamePatterns = [f"*{pattern}*" for pattern in patterns] or None
        runner = unittest.TextTestRunner(stream=sys.stdout, verbosity=2)
        result = runner.run(loader.loadTestsFromModule(module))
    finally:
        AppTestCase.services.close()
    # A test with failing subtests counts once.
    failed = len({getattr(test, "test_case", test).id() for test, _ in result.failures + result.errors})
    skipped = len(result.skipped)
    print(f"{result.testsRun - failed - skipped} passed, {failed} failed, {skipped} skipped")
    for test, reason in result.skipped:
        print(f"SKIPPED: {test.id().rsplit('.', 1)[1]}: {reason}")
    if not result.wasSuccessful():
        return 1
    return 77 if skipped else 0
