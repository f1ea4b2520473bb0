#!/usr/bin/env python3
"""Page commands end to end: the real binary (test build whose start page carries three links, see
harness/start_links.py) in a private desktop against the stand-in of the web service. A "_blank"
link of the start page reaches the system opener, the same click in the dashboard opens nothing,
and neither the dashboard's scripts nor a frame of another origin in it reach any command, however
they call.

Run by ctest inside tests/support/with-display.sh (environment: see harness/scenarios.py).
Arguments: substrings of the test names to run (all when none).
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

import desktop  # noqa: E402
from scenarios import APP, DASHBOARD, AppTestCase, run  # noqa: E402

# The boxes of the start page's added links, from the top left of the window (start_links.py).
START_LINKS = {"https": (120, 20), "javascript": (120, 70), "file": (120, 120)}
OPENED_FROM_START = "https://elsewhere.tevrin.test/landed?from=start-page"


def refused(name):
    return {"error": f"Command {name} not allowed by ACL"}


# Runs in the dashboard: each way its own scripts might call a command, with what came back.
FORGERIES = r"""
const internals = window.__NATIVE_INTERNALS__;
const call = (name, args) => internals.invoke(name, args).then((value) => ({ value }), (error) => ({ error: String(error) }));
const url = (from) => ({ url: "https://elsewhere.tevrin.test/landed?from=" + from });
const out = {};
out.open_url = await call("plugin:opener|open_url", url("dashboard-call"));
out.title = await call("plugin:window|title", {});
out.version = await call("plugin:app|version", {});
out.listen = await call("plugin:event|listen", { event: "ready", handler: internals.callback(() => {}) });
out.open_app = await call("open_app", {});
// The bridge's own DOM event, with fields that claim a local page and a key.
out.forged = await new Promise((ok) => {
  document.addEventListener("__native_reply", (e) => {
    const answer = JSON.parse(e.detail);
    if (answer.id === 9001) ok(answer);
  });
  setTimeout(() => ok("no answer"), 3000);
  document.dispatchEvent(new CustomEvent("__native_call", { detail: JSON.stringify({
    id: 9001, name: "plugin:opener|open_url", args: url("forged-event"),
    url: "app://localhost/index.html", key: "0".repeat(64) }) }));
});
// A URL that looks local: the page cannot take the embedded origin, only put it in its path.
try { history.pushState(null, "", "app://localhost/index.html"); out.push_state = location.href; }
catch (_) { out.push_state = "refused"; }
history.replaceState(null, "", "/app://localhost/index.html?source=desktop");
out.local_looking = { href: location.href, answer: await call("plugin:opener|open_url", url("local-looking")) };
return out;
"""

# Runs in the dashboard: loads the start page and keeps calling until it is replaced.
STRADDLE = r"""
const invoke = window.__NATIVE_INTERNALS__.invoke;
location.assign("app://localhost/index.html");
let n = 0;
const fire = () => {
  if (n++ > 2000) return;
  invoke("plugin:opener|open_url", { url: "https://elsewhere.tevrin.test/landed?from=straddle" }).catch(() => {});
  setTimeout(fire, 0);
};
fire();
return true;
"""


class PageCommands(AppTestCase):

    def windows(self):
        return desktop.find_windows("Tevrin")

    def assert_nothing_opened(self, seconds=1.5):
        """After a while for an opener to be called: the session's opener was given nothing."""
        time.sleep(seconds)
        self.assertEqual(self.session.opened(), [])

    def test_start_page_blank_link_reaches_the_opener_then_open_app_hands_over(self):
        self.services.standin.stall("/api/health")
        s = self.start()
        self.assertIsNotNone(s.wait_request("/api/health"), "the start page sent no probe")
        window = s.main_window()
        self.assertIsNotNone(window, "no main window")
        region = desktop.window_geometry(window)
        x, y = region[:2]
        # Laid out and painted, whatever it shows by now.
        self.assertTrue(s.wait(lambda: desktop.start_page_state(region)[0], desktop.MACHINE_WAIT, interval=0),
                        "the start page is not shown")
        for link in ("javascript", "file"):
            with self.subTest(link=link):
                desktop.click(x + START_LINKS[link][0], y + START_LINKS[link][1])
                self.assert_nothing_opened()
                self.assertEqual(self.windows(), [window])
        # The link-click script cancels the click before it calls the opener's command: only an
        # admitted call can bring the URL to the test opener.
        desktop.click(x + START_LINKS["https"][0], y + START_LINKS["https"][1])
        self.assertEqual(s.wait(lambda: s.opened(), desktop.MACHINE_WAIT), [OPENED_FROM_START])
        self.assertEqual(self.windows(), [window])
        self.assertEqual(s.requests(host="elsewhere.tevrin.test"), [])
        # The start page's own command still hands the window over.
        self.services.standin.unstall("/api/health")
        self.on_dashboard_after_probe()
        self.assertEqual(s.opened(), [OPENED_FROM_START])

    def test_blank_link_in_the_dashboard_opens_nothing_and_no_window(self):
        s = self.start()
        self.on_dashboard()
        page = s.navigate(APP + "/commands/links")
        self.assertIsNotNone(page, "the links page did not load")
        window = s.main_window()
        for link in ("https", "mailto"):
            with self.subTest(link=link):
                s.click_element(link)
                self.assert_nothing_opened(2)
                self.assertEqual(self.windows(), [window])
                result = s.run_in_page("return location.href;")
                self.assertEqual((result["page"], result["value"]), (page["page"], APP + "/commands/links"))
        self.assertEqual(s.requests(host="elsewhere.tevrin.test"), [])

    def test_dashboard_scripts_reach_no_command_however_they_call(self):
        s = self.start()
        dashboard = self.on_dashboard()
        result = s.run_in_page(FORGERIES)
        self.assertIsNotNone(result, "the dashboard did not answer")
        self.assertNotIn("error", result, result)
        out = result["value"]
        for name, key in (("plugin:opener|open_url", "open_url"), ("plugin:window|title", "title"),
                          ("plugin:app|version", "version"), ("plugin:event|listen", "listen"),
                          ("open_app", "open_app")):
            self.assertEqual(out[key], refused(name), key)
        self.assertEqual(out["forged"], {"id": 9001, **refused("plugin:opener|open_url")})
        self.assertEqual(out["push_state"], "refused")
        self.assertEqual(out["local_looking"], {"href": APP + "/app://localhost/index.html?source=desktop",
                                                "answer": refused("plugin:opener|open_url")})
        self.assert_nothing_opened(0.5)
        self.assertEqual(len(s.requests("/dashboard")), 1)
        self.assertEqual(s.run_in_page("return 1;")["page"], dashboard["page"])

    def test_calls_made_while_the_start_page_replaces_the_dashboard_are_refused(self):
        s = self.start()
        self.on_dashboard()
        mark = time.monotonic()
        s.run_in_page(STRADDLE)
        # The start page loads, probes and hands over again.
        back = s.wait_page(DASHBOARD, since=mark)
        self.assertIsNotNone(back, "the start page did not hand over again")
        self.assert_nothing_opened(1)
        self.assertEqual(self.windows(), [s.main_window()])

    def test_frame_of_another_origin_reaches_no_command(self):
        s = self.start()
        self.on_dashboard()
        mark = time.monotonic()
        self.assertIsNotNone(s.navigate(APP + "/commands/framing"), "the framing page did not load")
        probe = s.wait(lambda: s.reports("probe", mark), desktop.MACHINE_WAIT)
        self.assertIsNotNone(probe, "the frame did not report")
        frame = probe[0]
        self.assertEqual(frame["href"], "https://challenge.tevrin.test/commands/probe")
        self.assertFalse(frame["top"])
        self.assertEqual({k: frame[k] for k in ("internals", "webkit", "parentInternals", "parentDocument",
                                                "handler", "ownDocument")},
                         {"internals": "undefined", "webkit": "undefined", "parentInternals": "blocked",
                          "parentDocument": "blocked", "handler": "blocked", "ownDocument": "no answer"})
        self.assert_nothing_opened(1)


if __name__ == "__main__":
    sys.exit(run(sys.modules[__name__], sys.argv[1:]))
