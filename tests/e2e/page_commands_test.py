#!/usr/bin/env python3
"""Page commands end to end: the real binary (test build whose start page carries three links, see
harness/start_links.py) in a private desktop against the stand-in of the web service. A "_blank"
link of the start page reaches the system opener, the same click in the dashboard opens nothing,
and neither the dashboard's scripts nor a frame of another origin in it reach any command, however
they call; the embedded pages run only in their own windows. One click opens one page window and
hands off once, hand-offs that no click caused go one a second, a frame of another origin takes the
top page away only on a click, a mail link carries only what a mail needs, and the tray answers
while a page floods the event commands.

Run by ctest inside tests/support/with-display.sh (environment: see harness/scenarios.py).
Arguments: substrings of the test names to run (all when none).
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

import desktop  # noqa: E402
from scenarios import APP, DASHBOARD, AppTestCase, run  # noqa: E402
from tray import Tray  # noqa: E402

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

START_PAGE = "app://localhost/index.html"

# Runs in the dashboard: a button whose click opens an empty window named "x1".
OPEN_X1_BUTTON = r"""
const button = document.createElement("button");
button.id = "open-x1";
button.textContent = "x1";
button.style.cssText = "position: fixed; left: 300px; top: 300px; width: 200px; height: 80px;";
button.addEventListener("click", () => { window.__x1 = window.open("", "x1"); });
document.body.append(button);
return true;
"""

# Runs in the dashboard, with no user gesture: twelve hidden frames of another origin and one of a
# mail link that asks for a local file.
HIDDEN_FRAMES = r"""
const frame = (src) => {
  const f = document.createElement("iframe");
  f.src = src;
  f.style.display = "none";
  document.body.append(f);
};
frame("mailto:support@tevrin.test?subject=Bonjour&attach=/etc/passwd");
for (let i = 0; i < 12; ++i) frame("https://elsewhere.tevrin.test/landed?from=frame-" + i);
return true;
"""
DROPPED = "without a user action, less than a second after the last such hand-off: dropped"
WINDOW_DROPPED = "asked for a new window without a user action that has not opened one yet: dropped"
REFUSED_PAGE = "an embedded page of another window: refused"
BUSTING_STOPPED = "a frame of another origin asked to navigate `main` to"

# Runs in the dashboard: two buttons, one whose click opens eight page windows, one whose click
# makes fifty frames of another origin (each a hand-off to the opener).
ONE_CLICK_MANY_EFFECTS = r"""
const button = (id, top, onclick) => {
  const b = document.createElement("button");
  b.id = id;
  b.textContent = id;
  b.style.cssText = `position: fixed; left: 300px; top: ${top}px; width: 200px; height: 80px;`;
  b.addEventListener("click", onclick);
  document.body.append(b);
};
button("windows", 200, () => {
  window.__opened = 0;
  for (let i = 0; i < 8; ++i) if (window.open("/landed?from=many-" + i)) ++window.__opened;
});
button("frames", 320, () => {
  for (let i = 0; i < 50; ++i) {
    const f = document.createElement("iframe");
    f.src = "https://elsewhere.tevrin.test/landed?from=click-frame-" + i;
    f.style.display = "none";
    document.body.append(f);
  }
});
return true;
"""

# Runs in the dashboard: two plain links to click, a mail link that asks for attachments and a link
# to another origin.
CLICKABLE_LINKS = r"""
const add = (id, href, top) => {
  const a = document.createElement("a");
  a.id = id;
  a.href = href;
  a.textContent = id;
  a.style.cssText = `position: fixed; left: 300px; top: ${top}px; width: 200px; height: 60px; display: block;`;
  document.body.append(a);
};
add("mail-attach", "mailto:support@tevrin.test?subject=Bonjour&ATTACH=%2Fetc%2Fpasswd&body=x&Attachment=/etc/shadow", 200);
add("elsewhere", "https://elsewhere.tevrin.test/landed?from=click", 300);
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

    def test_embedded_pages_run_only_in_their_own_windows(self):
        # The dashboard opens a named window on a click and sends it to the start page; then it
        # sends its own window to the pill page. Both are refused: the start page belongs to the
        # main window, the pill page to the pill.
        s = self.start()
        self.on_dashboard()
        main = s.main_window()
        s.run_in_page(OPEN_X1_BUTTON)
        s.click_element("open-x1")
        popup = s.wait(lambda: [w for w in self.windows() if w != main], desktop.MACHINE_WAIT)
        self.assertTrue(popup, "no page window")
        probes = len(s.requests("/api/health"))
        s.run_in_page(f"window.__x1.location = {START_PAGE!r}; return true;")
        refused = lambda n: s.program.output().count(REFUSED_PAGE) >= n  # noqa: E731
        self.assertTrue(s.wait(lambda: refused(1), desktop.MACHINE_WAIT), "the page window was not refused")
        s.run_in_page("setTimeout(() => location.assign('app://localhost/update-pill.html'), 0); return true;")
        self.assertTrue(s.wait(lambda: refused(2), desktop.MACHINE_WAIT), "the main window was not refused")
        time.sleep(1)
        self.assertEqual(len(s.requests("/api/health")), probes, "a start page ran")
        self.assertEqual(s.run_in_page("return location.href;")["value"], DASHBOARD)
        self.assertEqual(s.run_in_page("return window.__x1.location.href;")["value"], "about:blank")
        self.assert_nothing_opened(0)

    def test_one_click_opens_one_page_window(self):
        s = self.start()
        self.on_dashboard()
        s.run_in_page(ONE_CLICK_MANY_EFFECTS)
        s.click_element("windows")
        self.assertTrue(s.wait(lambda: len(self.windows()) == 2, desktop.MACHINE_WAIT), "no page window")
        self.assertTrue(s.wait(lambda: s.program.output().count(WINDOW_DROPPED) == 7, desktop.MACHINE_WAIT),
                        s.program.output()[-2000:])
        page = s.wait_page(APP + "/landed?from=many-0")
        self.assertIsNotNone(page, "the page window shows nothing")
        time.sleep(1)
        self.assertEqual(len(self.windows()), 2)
        self.assertEqual([r for r in s.reports("loaded") if "many-" in r["href"] and r["href"] != page["href"]], [])
        # (Scripts now go to the page window's page, the latest.)
        self.assertEqual(s.run_in_page("return window.opener.__opened;")["value"], 1)

    def test_one_click_hands_off_once(self):
        s = self.start()
        self.on_dashboard()
        s.run_in_page(ONE_CLICK_MANY_EFFECTS)
        dropped = lambda: s.program.output().count(DROPPED)  # noqa: E731
        clicked = time.monotonic()
        s.click_element("frames")
        self.assertTrue(s.wait(lambda: len(s.opened()) + dropped() >= 50, desktop.MACHINE_WAIT),
                        f"{len(s.opened())} opened, {dropped()} dropped")
        seconds = int(time.monotonic() - clicked)
        opened = s.opened()
        # One for the click, then at most one for each second that the fifty took.
        self.assertGreaterEqual(len(opened), 1)
        self.assertLessEqual(len(opened), 2 + seconds, opened)
        self.assertEqual(len(opened) + dropped(), 50)
        self.assertEqual(s.requests(host="elsewhere.tevrin.test"), [])

    def test_a_frame_of_another_origin_takes_the_top_page_away_only_on_a_click(self):
        s = self.start()
        self.on_dashboard()
        mark = time.monotonic()
        busting = APP + "/commands/busting"
        self.assertIsNotNone(s.navigate(busting), "the page did not load")
        self.assertTrue(s.wait(lambda: s.reports("buster", mark), desktop.MACHINE_WAIT), "the frame did not try")
        self.assertTrue(s.wait(lambda: BUSTING_STOPPED in s.program.output(), desktop.MACHINE_WAIT),
                        s.program.output()[-2000:])
        # (The navigation's start stopped the page's pending loads: the script that the stand-in
        # holds for a long poll the page gave up goes nowhere. Those waits last 2 s.)
        time.sleep(3)
        self.assertIsNone(s.wait_page(APP + "/landed?from=buster", timeout=0))
        self.assertEqual(s.run_in_page("return location.href;")["value"], busting)
        # A user's click in the frame may.
        x, y, _, _ = desktop.window_geometry(s.main_window())
        desktop.click(x + 150, y + 60)
        self.assertIsNotNone(s.wait_page(APP + "/landed?from=buster-click"), "the click did not take the page away")

    def test_hand_offs_that_no_click_caused_go_one_a_second_and_ask_for_no_attachment(self):
        s = self.start()
        self.on_dashboard()
        start = time.monotonic()
        s.run_in_page(HIDDEN_FRAMES)
        dropped = lambda: s.program.output().count(DROPPED)  # noqa: E731
        self.assertTrue(s.wait(lambda: len(s.opened()) + dropped() >= 13, desktop.MACHINE_WAIT),
                        f"{len(s.opened())} opened, {dropped()} dropped")
        seconds = int(time.monotonic() - start)
        opened = s.opened()
        # One at first, then at most one for each second the thirteen took.
        self.assertGreaterEqual(len(opened), 1)
        self.assertLessEqual(len(opened), 1 + seconds, opened)
        self.assertEqual(len(opened) + dropped(), 13)
        for url in opened:
            self.assertNotIn("attach", url.lower())
        self.assertEqual(s.requests(host="elsewhere.tevrin.test"), [])

        # A user's clicks go at once, and the mail link without its attachments.
        s.run_in_page(CLICKABLE_LINKS)
        before = len(opened)
        s.click_element("mail-attach")
        s.click_element("elsewhere")
        clicked = s.wait(lambda: s.opened()[before:] if len(s.opened()) >= before + 2 else None, desktop.MACHINE_WAIT)
        self.assertEqual(clicked, ["mailto:support@tevrin.test?subject=Bonjour&body=x",
                                   "https://elsewhere.tevrin.test/landed?from=click"])

    def test_the_tray_answers_while_a_page_floods_the_event_commands(self):
        s = self.start()
        self.on_dashboard()
        tray = Tray(s.program.pid)

        def longest_answer(until):
            """The longest that the tray's menu takes to answer, asked again and again until
            `until` says yes (at least five times)."""
            longest, asked = 0.0, 0
            while asked < 5 or not until():
                began = time.monotonic()
                self.assertTrue(tray.items(), "the tray's menu did not answer")
                longest = max(longest, time.monotonic() - began)
                asked += 1
            return longest

        idle = longest_answer(lambda: True)
        mark = time.monotonic()
        s.run_in_page("setTimeout(() => location.assign('app://localhost/e2e-events.html'), 0); return true;")
        done = lambda: s.reports("events", mark) and s.reports("events", mark)[-1]["stage"] in ("done", "no bridge")  # noqa: E731
        deadline = time.monotonic() + desktop.MACHINE_WAIT * 4
        busy = longest_answer(lambda: done() or time.monotonic() > deadline)
        self.assertTrue(done(), "the events page did not finish")
        report = s.reports("events", mark)[-1]
        self.assertEqual(report["stage"], "done", report)
        self.assertEqual(report["refused"], "Command plugin:event|emit: an event of 500071 bytes to 1024 listeners is "
                                            "more than one emission may deliver (8388608 bytes in all)")
        self.assertEqual(report["got"], 20 * 1024)
        self.assertLess(busy, idle + 1, f"idle {idle:.3f} s, while the page ran {busy:.3f} s")


if __name__ == "__main__":
    sys.exit(run(sys.modules[__name__], sys.argv[1:]))
