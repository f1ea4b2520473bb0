#!/usr/bin/env python3
"""The start page's probe of the product origin, end to end: each way the origin can answer, and
what the main window then shows.

Run by ctest inside tests/support/with-display.sh (environment: see harness/scenarios.py).
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

import desktop  # noqa: E402
from scenarios import AppTestCase, run  # noqa: E402

HEALTH = "/api/health"


class StartPage(AppTestCase):

    def unreachable_shown(self, timeout):
        """When a screen grab first showed the unreachable state (the time the grab was taken:
        reading its pixels takes a while), or None."""
        window = self.session.main_window()
        self.assertIsNotNone(window, "no visible window titled Tevrin")
        region = desktop.window_geometry(window)

        def grab():
            screen = desktop.grab_screen()
            taken = time.monotonic()
            return taken if desktop.start_page_state(region, screen)[0] == "unreachable" else None
        return self.session.wait(grab, timeout, interval=0)

    def test_probe_outcomes(self):
        standin = self.services.standin
        cases = [  # how the origin answers, what the window shows, when (seconds after the probe)
            ("200", lambda: None, "dashboard", None),
            ("500", lambda: standin.answer_with(500, HEALTH), "dashboard", None),
            # Before the time limit: the page does not wait for it.
            ("network error", standin.go_down, "unreachable", (0.0, 8.0)),
            # The page gives up 8000 ms after sending the probe (which reaches the stand-in a little later).
            ("no answer", lambda: standin.stall(HEALTH), "unreachable", (7.0, 8.0 + 2.5)),
        ]
        for name, answer, shows, within in cases:
            with self.subTest(origin=name):
                standin.reset()
                answer()
                s = self.start()
                if shows == "dashboard":
                    self.on_dashboard()
                    probes = s.requests(HEALTH)
                    self.assertEqual([p["host"] for p in probes], ["app.tevrin.test"])
                    continue
                # The attempt: a request that the stand-in holds, or a tunnel the proxy closes.
                attempt = s.wait(lambda: s.requests(HEALTH) or [e for e in s.proxied() if e.get("down")], 20)
                self.assertIsNotNone(attempt, "the start page sent no probe")
                shown = self.unreachable_shown(12)
                self.assertIsNotNone(shown, "the unreachable state did not show")
                self.assertGreater(shown - attempt[0]["t"], within[0])
                self.assertLess(shown - attempt[0]["t"], within[1])
                self.assertEqual(s.requests("/dashboard"), [])


if __name__ == "__main__":
    sys.exit(run(sys.modules[__name__], sys.argv[1:]))
