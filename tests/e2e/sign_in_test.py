#!/usr/bin/env python3
"""The browser sign-in, end to end, with the real binary (test build) in a private desktop against
the stand-in of the web service: the start in the main window (cancelled navigation, browser URL
with the challenge, waiting page with the verifier cookie), and the finish through a second launch
with a "tevrin://auth" link (redeem URL with the same verifier, window brought forward).

Run by ctest inside tests/support/with-display.sh (environment: see harness/scenarios.py).
Arguments: substrings of the test names to run (all when none).
"""

import base64
import glob
import hashlib
import os
import re
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

import desktop  # noqa: E402
from scenarios import APP, BINARY, AppTestCase, run  # noqa: E402

APP_HOST = urllib.parse.urlsplit(APP).hostname  # the update checks ask another host meanwhile
SIGN_IN_START = APP + "/fr/connexion-app?lancer=google"
WAITING = APP + "/fr/connexion-app?provider=google&attente=1"
BROWSER_URL = re.compile(r"https://app\.tevrin\.test/fr/connexion-app\?provider=google&challenge=([A-Za-z0-9_-]{43})")
REDEEM = "/api/auth/desktop-handoff/redeem"
VERIFIER_COOKIE = "__Host-tevrin-desktop-verifier"
CODE = "Zz9yXw8vUt7sRq6pOn5mLk4jIh3gFe2D"  # 32 ASCII letters and digits
ACCEPTANCE_WINDOW_S = 600
# Requests that pages make on their own, whatever the window shows.
DRIVER_PATHS = {"/driver.js", "/api/test/report", "/api/test/next"}


def elf_machine(path):
    """The machine field of an ELF file's header, or None."""
    try:
        with open(path, "rb") as f:
            header = f.read(20)
    except OSError:
        return None
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    return int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")


def faketime_library(binary):
    """libfaketime for the program's machine (Debian puts one per architecture under
    /usr/lib/<multiarch>/faketime), or None. It moves the program's clocks, the wall clock and the
    monotonic one, by the offset written in a file that it rereads every second."""
    machine = elf_machine(binary)
    for library in sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")):
        if machine is not None and elf_machine(library) == machine:
            return library
    return None


def s256(verifier):
    """The challenge of a verifier: base64url, without padding, of the SHA-256 of its text."""
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=").decode()


def cookie_value(header, name):
    for part in (header or "").split(";"):
        key, _, value = part.strip().partition("=")
        if key == name:
            return value
    return None


def redeem_href(code):
    return f"{APP}{REDEEM}?code={code}&source=desktop"


class BrowserSignIn(AppTestCase):

    def start_sign_in(self):
        """Sends the main window to the sign-in start; the verifier and challenge that came of it."""
        s = self.session
        mark = time.monotonic()
        opened_before = len(s.opened())
        s.standin.run_in_page(f"setTimeout(() => location.assign({SIGN_IN_START!r}), 0); return true;")
        waiting = s.wait_page(WAITING, since=mark)
        self.assertIsNotNone(waiting, "the waiting page did not load in the main window")
        # Cancelled: the recognised URL itself never reached the web service.
        self.assertEqual([e["query"] for e in s.requests() if "lancer=" in e["query"]], [])

        opened = s.wait(lambda: s.opened()[opened_before:], desktop.MACHINE_WAIT)
        self.assertIsNotNone(opened, "the system opener was not asked for the browser sign-in URL")
        self.assertEqual(len(opened), 1, opened)
        browser_url = BROWSER_URL.fullmatch(opened[0])
        self.assertIsNotNone(browser_url, f"not a browser sign-in URL with a challenge: {opened[0]}")
        challenge = browser_url.group(1)

        # The first request for the waiting page already carries the cookie.
        request = [e for e in s.requests("/fr/connexion-app") if e["t"] >= mark][0]
        self.assertEqual(request["query"], "provider=google&attente=1")
        verifier = cookie_value(request["cookie"], VERIFIER_COOKIE)
        self.assertIsNotNone(verifier, f"no verifier cookie with the waiting page: {request['cookie']!r}")
        self.assertRegex(verifier, r"^[A-Za-z0-9_-]{43}$")
        self.assertEqual(s256(verifier), challenge, "the challenge is not the S256 of the verifier")
        # HTTP-only: the page cannot read it.
        seen = s.run_in_page("return document.cookie;")
        self.assertIsNotNone(seen, "the waiting page did not answer")
        self.assertNotIn(VERIFIER_COOKIE, seen["value"])
        return verifier, challenge, waiting

    def assert_no_verifier_anywhere(self, verifier):
        """No URL that the opener got or the stand-in saw holds the verifier, nor the program's
        output, nor any file under the program's home and data folders."""
        s = self.session
        encoded = urllib.parse.quote(verifier, safe="")
        urls = s.opener.opened() + [f"{e['host']}{e['path']}?{e.get('query', '')}" for e in s.log.entries()]
        self.assertEqual([u for u in urls if verifier in u or encoded in u], [])
        self.assertNotIn(verifier, s.program.output())
        holding = []
        for folder, _, files in os.walk(s.home):
            for name in files:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        if verifier.encode() in f.read():
                            holding.append(os.path.relpath(path, s.home))
                except OSError:
                    pass
        self.assertEqual(holding, [], "files holding the verifier")

    def assert_forward(self, window):
        """Shown, not minimised, and the focused window."""
        forward = desktop.wait_for(lambda: desktop.is_mapped(window) and not desktop.is_minimized(window)
                                   and desktop.active_window() == window, 10)
        self.assertTrue(forward, f"the main window did not come forward: mapped {desktop.is_mapped(window)}, "
                        f"minimised {desktop.is_minimized(window)}, active {desktop.active_window()} "
                        f"(main window {window})")

    def test_second_launch_link_redeems_code_with_the_verifier_and_brings_window_forward(self):
        s = self.start()
        self.on_dashboard()
        window = s.main_window()
        self.assertIsNotNone(window, "no visible window titled Tevrin")
        verifier, challenge, _ = self.start_sign_in()

        # The same link twice within the acceptance window loads the redeem URL twice.
        put_away = [("hidden", desktop.close_window, lambda: not desktop.is_mapped(window)),
                    ("minimised", desktop.minimize, lambda: desktop.is_minimized(window))]
        for state, action, done in put_away:
            with self.subTest(window=state):
                action(window)
                self.assertTrue(desktop.wait_for(done, desktop.MACHINE_WAIT), f"the main window was not {state}")
                mark = time.monotonic()
                status, output = s.launch_again(f"tevrin://auth?code={CODE}")
                self.assertEqual(status, 0, f"the second launch ended with {status}: {output}")

                page = s.wait_page(redeem_href(CODE), since=mark)
                self.assertIsNotNone(page, "the redeem URL did not load in the main window")
                redeems = [e for e in s.requests(REDEEM) if e["t"] >= mark]
                self.assertEqual([e["query"] for e in redeems], [f"code={CODE}&source=desktop"])
                sent = cookie_value(redeems[0]["cookie"], VERIFIER_COOKIE)
                self.assertEqual(sent, verifier, "the redeem request did not carry the verifier of the start")
                self.assertEqual(s256(sent), challenge)
                self.assert_forward(window)
        self.assertEqual(len(s.opened()), 1, "the finish opened something in the browser")
        self.assert_no_verifier_anywhere(verifier)

    def test_malformed_or_early_links_change_nothing(self):
        s = self.start()
        dashboard = self.on_dashboard()
        # Before any start since launch, even a well-formed link is dropped.
        status, output = s.launch_again(f"tevrin://auth?code={CODE}")
        self.assertEqual(status, 0, output)
        time.sleep(2)
        self.assertEqual(s.requests(REDEEM), [])
        still = s.run_in_page("return location.href;")
        self.assertEqual((still["page"], still["value"]), (dashboard["page"], dashboard["href"]))

        verifier, _, _ = self.start_sign_in()
        mark = time.monotonic()
        links = [  # why each is dropped, link
            ("code of 31 characters", f"tevrin://auth?code={CODE[:31]}"),
            ("code of 33 characters", f"tevrin://auth?code={CODE}A"),
            ("code with a dash", f"tevrin://auth?code={CODE[:31]}-"),
            ("code with an underscore", f"tevrin://auth?code=_{CODE[1:]}"),
            ("code with a non-ASCII letter", f"tevrin://auth?code={CODE[:30]}%C3%A9"),
            ("first code malformed", f"tevrin://auth?code={CODE[:31]}&code={CODE}"),
            ("empty code", "tevrin://auth?code="),
            ("no code pair", f"tevrin://auth?state={CODE}"),
            ("code in the fragment", f"tevrin://auth#code={CODE}"),
            ("host in capitals", f"tevrin://AUTH?code={CODE}"),
            ("another host", f"tevrin://login?code={CODE}"),
            ("no host", f"tevrin:auth?code={CODE}"),
        ]
        for why, link in links:
            with self.subTest(link=why):
                status, output = s.launch_again(link)
                self.assertEqual(status, 0, f"{link}: the second launch ended with {status}: {output}")
        # Links reach the main thread in the order of the launches: once a later valid link has
        # been redeemed, every one above has been handled. This batch's first link is bad too;
        # the second is accepted with its scheme in capitals and a path after the host.
        valid = "Q1w2E3r4T5y6U7i8O9p0AaSsDdFfGgHh"
        status, output = s.launch_again(f"tevrin://auth?code={CODE[:31]}", f"TEVRIN://auth/fin?code={valid}")
        self.assertEqual(status, 0, output)
        self.assertIsNotNone(s.wait_page(redeem_href(valid), since=mark), "the valid link after them was not redeemed")

        # Between the waiting page and that redeem the window loaded nothing, and the browser got nothing.
        loads = [(e["path"], e["query"]) for e in s.requests(host=APP_HOST)
                 if e["t"] >= mark and e["path"] not in DRIVER_PATHS]
        self.assertEqual(loads, [(REDEEM, f"code={valid}&source=desktop")])
        self.assertEqual(len(s.opened()), 1)
        self.assertTrue(s.program.running())
        self.assert_no_verifier_anywhere(verifier)

    def test_link_after_the_acceptance_window_is_dropped(self):
        faketime = faketime_library(BINARY)
        if not faketime:
            self.skipTest("no libfaketime for the program's architecture (Debian package libfaketime):"
                          " the program's clock cannot be moved on")
        offset = os.path.join(desktop.test_root(), "clock-offset")
        with open(offset, "w") as f:
            f.write("+0\n")
        s = self.start(LD_PRELOAD=faketime, FAKETIME_TIMESTAMP_FILE=offset, FAKETIME_CACHE_DURATION="1")
        self.on_dashboard()
        self.start_sign_in()

        with open(offset, "w") as f:
            f.write(f"+{ACCEPTANCE_WINDOW_S + 1}\n")
        time.sleep(2.5)  # the program rereads the offset every second
        mark = time.monotonic()
        status, output = s.launch_again(f"tevrin://auth?code={CODE}")
        self.assertEqual(status, 0, output)
        time.sleep(2)
        self.assertEqual(s.requests(REDEEM), [], "a link more than 600 s after the start was redeemed")
        still = s.run_in_page("return location.href;")
        self.assertIsNotNone(still, "the waiting page stopped answering")
        self.assertEqual(still["value"], WAITING)

        # A new start opens the window again, with a new verifier.
        verifier, challenge, _ = self.start_sign_in()
        status, output = s.launch_again(f"tevrin://auth?code={CODE}")
        self.assertEqual(status, 0, output)
        self.assertIsNotNone(s.wait_page(redeem_href(CODE), since=mark), "a link after a new start was not redeemed")
        redeem = s.requests(REDEEM)
        self.assertEqual(len(redeem), 1)
        self.assertEqual(cookie_value(redeem[0]["cookie"], VERIFIER_COOKIE), verifier)


if __name__ == "__main__":
    sys.exit(run(sys.modules[__name__], sys.argv[1:]))
