#!/usr/bin/env python3
"""The start page's probe of the product origin, end to end: each way the origin can answer, and
what the main window then shows.

Run by ctest inside tests/support/with-display.sh (environment: see harness/scenarios.py).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

import desktop  # noqa: E402
from scenarios import AppTestCase, run  # noqa: E402

HEALTH = "/api/health"


class StartPage(AppTestCase):

    def test_probe_outcomes(self):
        standin = self.services.standin
        cases = [  # how the origin answers, what the window shows, when (seconds after the probe)
            ("200", lambda: None, "dashboard", None),
            ("500", lambda: standin.answer_with(500, HEALTH), "dashboard", None),
            # At once, without waiting for the time limit (held to the page's own clock by the
            # engine test of the start page).
            ("network error", standin.go_down, "unreachable", None),
            # The page gives up 8000 ms after it sends the probe (the engine test of the start page
            # holds that to the page's own clock); the probe's tunnel reaches the proxy a little
            # after it is sent, and the screen shows the state a little after the page does.
            ("no answer", lambda: standin.stall(HEALTH), "unreachable", (7.0, 8.0 + 22.0)),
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
                attempt = self.probe_tunnel()
                self.assertIsNotNone(attempt, "the start page sent no probe")
                shown = self.start_page_state(desktop.MACHINE_WAIT, "unreachable")
                self.assertIsNotNone(shown, "the unreachable state did not show")
                if within:
                    self.assertGreater(shown[2] - attempt["t"], within[0])
                    self.assertLess(shown[2] - attempt["t"], within[1])
                self.assertEqual(s.requests("/dashboard"), [])


if __name__ == "__main__":
    sys.exit(run(sys.modules[__name__], sys.argv[1:]))
