#!/usr/bin/env python3
"""The main road, end to end: the real binary (test build, hosts under .tevrin.test) in a private
desktop, against the stand-in of the web service.

Run by ctest inside tests/support/with-display.sh (environment: see harness/scenarios.py).
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

import desktop  # noqa: E402
from scenarios import APP, AppTestCase, run  # noqa: E402

READ_ONLY_FLAG = {"defined": True, "value": "desktop", "writable": False, "configurable": False,
                  "enumerable": False, "after": "desktop", "deleted": False, "redefined": False}


# What the program says once when the web processes run outside the engine's sandbox.
UNSANDBOXED = "the web content runs without the engine's sandbox"
# A machine as .ci/run's check without namespaces has it: no user namespaces, no CAP_SYS_ADMIN.
NO_NAMESPACES = ("bwrap", "--dev-bind", "/", "/", "--unshare-user", "--uid", "0", "--gid", "0", "--disable-userns",
                 "--cap-add", "ALL", "--cap-drop", "CAP_SYS_ADMIN", "--die-with-parent", "--")


def namespace(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


class MainRoad(AppTestCase):
    """Each test starts the application afresh and stops it at the end."""

    # The start page.
    def test_start_page_probes_compiled_origin_and_opens_dashboard_on_override(self):
        self.services.standin.stall("/api/health")
        s = self.start(TEVRIN_DESKTOP_ORIGIN="https://other.tevrin.test")
        probe = s.wait_request("/api/health")
        self.assertIsNotNone(probe, "the start page sent no probe")
        self.assertEqual(probe["host"], "app.tevrin.test")
        self.assertIsNotNone(self.start_page_state(desktop.MACHINE_WAIT, "connecting"), "the connecting state did not show")
        desktop.screenshot("start-page-connecting-light")
        self.services.standin.unstall("/api/health")
        page = self.on_dashboard_after_probe("https://other.tevrin.test")
        self.assertEqual(page["flag"], READ_ONLY_FLAG)
        self.assertEqual(s.requests("/dashboard", "app.tevrin.test"), [])

    def test_invalid_override_falls_back_to_compiled_origin(self):
        for value in ["ftp://other.tevrin.test", "other.tevrin.test", "https://", "javascript:alert(1)"]:
            with self.subTest(value=value):
                s = self.start(TEVRIN_DESKTOP_ORIGIN=value)
                self.on_dashboard(APP)
                self.assertEqual(s.requests("/dashboard", "other.tevrin.test"), [])

    def test_unanswered_probe_shows_unreachable_within_time_limit(self):
        self.services.standin.stall("/api/health")
        s = self.start()
        probe = self.probe_tunnel()
        self.assertIsNotNone(probe, "the start page sent no probe")
        state = self.start_page_state(desktop.MACHINE_WAIT, "unreachable")
        self.assertIsNotNone(state, "the unreachable state did not show")
        # The page gives up 8000 ms after sending the probe (held to the page's own clock by the
        # engine test of the start page); the tunnel comes a little after the probe is sent, the
        # screen a little after the page shows the state.
        shown = state[2] - probe["t"]
        self.assertGreater(shown, 7.0)
        self.assertLess(shown, 8.0 + 22.0)

    def test_server_down_shows_unreachable_and_retry_succeeds_once_up(self):
        self.services.standin.go_down()
        s = self.start()
        probe = self.probe_tunnel()
        self.assertIsNotNone(probe, "the start page sent no probe")
        self.assertTrue(probe.get("down"), "the probe reached the origin")
        # That it shows without waiting for the page's time limit is held to the page's own clock by
        # the engine test of the start page.
        state = self.start_page_state(desktop.MACHINE_WAIT, "unreachable")
        self.assertIsNotNone(state, "the unreachable state did not show")
        desktop.screenshot("start-page-unreachable-light")
        self.services.standin.go_up()
        self.assertEqual(s.requests("/api/health"), [])
        desktop.click(*state[1])
        self.assertIsNotNone(s.wait_request("/api/health"), "Réessayer sent no probe")
        self.on_dashboard()

    # The page flag.
    def test_page_flag_only_in_top_frame_of_window_origin(self):
        s = self.start()
        self.assertEqual(self.on_dashboard()["flag"], READ_ONLY_FLAG)
        mark = time.monotonic()
        top = s.navigate(APP + "/rules/flag")
        self.assertIsNotNone(top, "the flag page did not load")
        self.assertEqual(top["flag"], READ_ONLY_FLAG)
        frame = s.wait(lambda: [r for r in s.reports("loaded", mark) if not r["top"]], desktop.MACHINE_WAIT)
        self.assertIsNotNone(frame, "the same-origin frame did not report")
        self.assertEqual(frame[0]["flag"], {"defined": False, "type": "undefined"})
        # The bot-challenge host's pages stay in the window, without the flag.
        other = s.navigate("https://challenge.tevrin.test/rules/flag")
        self.assertIsNotNone(other, "the bot-challenge page did not load in the window")
        self.assertEqual(other["flag"], {"defined": False, "type": "undefined"})

    # Where links and frames go.
    def test_links_outside_the_window(self):
        s = self.start()
        self.on_dashboard()
        page = s.navigate(APP + "/rules/links")
        self.assertIsNotNone(page, "the links page did not load")
        cases = [  # element, what the opener gets (None: nothing)
            ("other-origin", "https://elsewhere.tevrin.test/landed?from=link"),
            ("mailto", "mailto:support@tevrin.test?subject=Bonjour"),
            ("tel", "tel:+33123456789"),
            ("file", None),
        ]
        for element, opened in cases:
            with self.subTest(link=element):
                before = len(s.opened())
                s.click_element(element)
                if opened:
                    got = s.wait(lambda: s.opened()[before:], desktop.MACHINE_WAIT)
                    self.assertEqual(got, [opened])
                else:
                    time.sleep(1.5)
                    self.assertEqual(s.opened()[before:], [])
                # Still the same page in the window.
                result = s.run_in_page("return location.href;")
                self.assertIsNotNone(result, "the page stopped answering")
                self.assertEqual((result["page"], result["value"]), (page["page"], APP + "/rules/links"))
        # The engine may open a connection to the other host while the navigation is being
        # decided, but no request is made there.
        self.assertEqual(s.requests(host="elsewhere.tevrin.test"), [])

    def test_sign_in_link_is_cancelled(self):
        s = self.start()
        self.on_dashboard()
        page = s.navigate(APP + "/rules/links")
        self.assertIsNotNone(page, "the links page did not load")
        s.click_element("signin")
        time.sleep(2)
        self.assertEqual([e for e in s.requests() if "lancer=" in e["query"]], [])
        self.assertEqual([u for u in s.opened() if "lancer=" in u], [])

    def test_sign_in_start_opens_browser_and_waiting_page_with_verifier_cookie(self):
        s = self.start()
        self.on_dashboard()
        self.assertIsNotNone(s.navigate(APP + "/rules/links"), "the links page did not load")
        s.click_element("signin")
        waiting = s.wait_page(APP + "/fr/connexion-app?provider=google&attente=1")
        self.assertIsNotNone(waiting, "the waiting page did not load in the window")
        request = s.requests("/fr/connexion-app")[0]
        self.assertRegex(request["cookie"] or "", r"(^|; )__Host-tevrin-desktop-verifier=[A-Za-z0-9_-]{43}($|;)")
        self.assertEqual(len(s.opened()), 1)
        self.assertRegex(s.opened()[0], r"^https://app\.tevrin\.test/fr/connexion-app\?provider=google&challenge=[A-Za-z0-9_-]{43}$")

    def test_cross_origin_frame_goes_to_opener(self):
        s = self.start()
        self.on_dashboard()
        self.assertIsNotNone(s.navigate(APP + "/rules/frame"), "the frame page did not load")
        got = s.wait(lambda: s.opened(), desktop.MACHINE_WAIT)
        self.assertEqual(got, ["https://elsewhere.tevrin.test/framed?from=iframe"])
        time.sleep(1)
        self.assertEqual(s.requests(host="elsewhere.tevrin.test"), [])

    # The command bridge.
    def test_open_app_from_dashboard_is_refused(self):
        s = self.start()
        dashboard = self.on_dashboard()
        self.assertEqual(dashboard["internals"], "object", "no platform internals object on the dashboard")
        result = s.run_in_page("return await tevrinCallOpenApp();")
        self.assertIsNotNone(result, "the dashboard did not answer")
        self.assertEqual(result["value"], {"error": "Command open_app not allowed by ACL"})
        # Nothing changed: still the same dashboard.
        time.sleep(1)
        self.assertEqual(len(s.requests("/dashboard")), 1)
        self.assertEqual(s.run_in_page("return 1;")["page"], dashboard["page"])
        # A frame of the dashboard's own origin has no way in either: no bridge object, or a
        # refusal. A call left unanswered would hide one that got through.
        result = s.run_in_page(
            "const f = document.createElement('iframe'); f.src = '/messages';"
            "await new Promise((ok) => { f.onload = ok; document.body.append(f); });"
            "const i = f.contentWindow.__NATIVE_INTERNALS__;"
            "if (!i || typeof i.invoke !== 'function') return 'no bridge';"
            "try { return await Promise.race([i.invoke('open_app', {}),"
            " new Promise((ok) => setTimeout(() => ok('no answer'), 2000))]); }"
            " catch (e) { return String(e && e.message !== undefined ? e.message : e); }")
        self.assertIsNotNone(result, "the dashboard did not answer")
        self.assertIn(result["value"], ["no bridge", "Command open_app not allowed by ACL"])
        self.assertEqual(len(s.requests("/dashboard")), 1)
        self.assertTrue(s.program.running())

    # The main window.
    # The web processes.
    def test_web_processes_run_in_the_engines_sandbox(self):
        s = self.start()
        page = self.on_dashboard()
        # The web process extension loads in the sandbox: the page flag comes from it.
        self.assertEqual(page["flag"], READ_ONLY_FLAG)
        secret = os.path.join(s.environment["HOME"], "secret.txt")
        with open(secret, "w") as f:
            f.write("à ne pas lire")
        web = s.wait(s.web_processes, desktop.MACHINE_WAIT)
        self.assertTrue(web, "no web process")
        program = s.program.pid
        self.assertTrue(os.path.exists(f"/proc/{program}/root{secret}"))
        for pid in web:
            for kind in ("pid", "net", "mnt"):
                self.assertNotEqual(namespace(pid, kind), namespace(program, kind), f"{kind} namespace of {pid}")
            self.assertFalse(os.path.exists(f"/proc/{pid}/root{secret}"), f"web process {pid} sees the home")
        self.assertNotIn(UNSANDBOXED, s.program.output())

    def test_without_namespaces_the_web_runs_unsandboxed_and_says_so_once(self):
        if subprocess.run([*NO_NAMESPACES, "true"], capture_output=True).returncode != 0:
            self.skipTest("bwrap cannot make a sandbox without namespaces here")
        s = self.start(wrapper=NO_NAMESPACES)
        page = self.on_dashboard()
        self.assertEqual(page["flag"], READ_ONLY_FLAG)
        self.assertEqual(s.run_in_page("return typeof window.__NATIVE_INTERNALS__.invoke;")["value"], "function")
        web = s.wait(s.web_processes, desktop.MACHINE_WAIT)
        self.assertTrue(web, "no web process")
        for pid in web:
            self.assertEqual(namespace(pid, "pid"), namespace(s.program.pid, "pid"))
        said = [line for line in s.program.output().splitlines() if UNSANDBOXED in line]
        self.assertEqual(len(said), 1, said)

    def test_close_button_hides_main_window_and_process_stays(self):
        s = self.start()
        self.on_dashboard()
        window = s.main_window()
        self.assertTrue(desktop.is_mapped(window))
        desktop.close_window(window)
        self.assertTrue(desktop.wait_for(lambda: not desktop.is_mapped(window), desktop.MACHINE_WAIT), "the window is still shown")
        time.sleep(2)
        self.assertTrue(s.program.running(), "the application ended")
        self.assertFalse(desktop.is_mapped(window))


if __name__ == "__main__":
    sys.exit(run(sys.modules[__name__], sys.argv[1:]))
