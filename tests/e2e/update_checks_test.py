#!/usr/bin/env python3
"""Update checks end to end: the real binary (test build with the test update key) against the
release server inside the stand-in; the tray label read from the menu on the session bus.

Run by ctest inside tests/support/with-display.sh (environment: see harness/scenarios.py, and
TEVRIN_E2E_UPDATE_KEY, the test build's minisign secret key, and TEVRIN_E2E_RELEASES, the releases
made by the release command).
"""

import hashlib
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

import desktop  # noqa: E402
from releases import DOWNLOAD_HOST, MANIFEST, ReleaseServer, bundle_archive, release_archive, release_folder  # noqa: E402
from scenarios import BINARY, AppTestCase, run  # noqa: E402
from tray import Tray  # noqa: E402

KEY = os.environ.get("TEVRIN_E2E_UPDATE_KEY", "")
INITIAL = "Vérifier les mises à jour"
SEARCHING = "Recherche de mise à jour…"
FAILED = "Vérification impossible"
BACKGROUND_CHECK_ENDED = "background update check ended: "
# The package of the hostile answers, which no release command would make: signed here.
PACKAGE = bundle_archive({"Contents/MacOS/tevrin_desktop": (b"#!/bin/sh\nexit 0\n" + os.urandom(4096), 0o755)})


class UpdateChecks(AppTestCase):

    def setUp(self):
        self.releases = ReleaseServer(self.services.standin, KEY, os.path.join(desktop.test_root(), "releases"))

    def finish(self):
        if getattr(self, "tray", None):
            self.tray.stop_watching()
        super().finish()

    def start_with_tray(self):
        # The program's debug lines say when each check ended.
        s = self.start(G_MESSAGES_DEBUG=os.path.basename(BINARY))
        self.tray = Tray(s.program.pid)
        return s

    def first_check(self, s):
        """The background check 6 s after set-up: its manifest request (or refused tunnel), once the
        check has ended. A tray check asked for before then would change nothing, as the program's
        rule says of two checks at once."""
        def asked():
            return s.requests(MANIFEST, DOWNLOAD_HOST) or [
                e for e in s.proxied() if e["host"] == DOWNLOAD_HOST]
        found = s.wait(asked, desktop.MACHINE_WAIT)
        self.assertTrue(found, "no update check")
        self.assertTrue(s.wait(lambda: BACKGROUND_CHECK_ENDED in s.program.output(), desktop.MACHINE_WAIT),
                        "the background check did not end")
        return found[0]

    def assert_tray_check_shows(self, outcome):
        """A tray check's labels, read from the menu's announcements: the outcome lasts 4 s, which a
        busy machine may let pass between two looks at the menu."""
        self.tray.watch()
        self.tray.choose_check_update()
        self.assertEqual(self.tray.labels_seen(ending=INITIAL), [SEARCHING, outcome, INITIAL])
        self.assertEqual(self.tray.check_update_label(), INITIAL, "the initial label did not come back")

    def test_newer_release_is_downloaded_six_seconds_after_start_and_labelled(self):
        manifest = self.releases.publish_release(release_folder("1.4.0"))
        [package_path] = [urllib.parse.urlsplit(e["url"]).path for e in manifest["platforms"].values()]
        s = self.start_with_tray()
        self.assertEqual(self.tray.check_update_label(), INITIAL)
        asked = self.first_check(s)
        self.assertGreaterEqual(asked["t"] - s.since, 5.5, "checked before the 6 s had passed")
        self.assertIsNotNone(s.wait_request(package_path, DOWNLOAD_HOST))
        self.assertTrue(self.tray.wait_label("Mettre à jour vers 1.4.0…", desktop.MACHINE_WAIT),
                        f"label now {self.tray.check_update_label()!r}")
        self.assertEqual(len(s.requests(MANIFEST)), 1)
        self.assert_package_not_on_disk(s, release_archive("1.4.0")[1])

    def assert_package_not_on_disk(self, s, package):
        digest = hashlib.sha256(package).hexdigest()
        releases = [os.path.realpath(f) for f in (self.releases.folder, release_folder("1.4.0"))]
        for top in (s.home, "/tmp"):
            for folder, _, files in os.walk(top):
                if any(os.path.realpath(folder).startswith(r) for r in releases):
                    continue
                for name in files:
                    path = os.path.join(folder, name)
                    try:
                        if os.path.getsize(path) != len(package):
                            continue
                        with open(path, "rb") as f:
                            self.assertNotEqual(hashlib.sha256(f.read()).hexdigest(), digest, path)
                    except OSError:
                        pass

    def test_tray_check_with_the_server_down(self):
        self.services.standin.go_down()
        s = self.start_with_tray()
        self.first_check(s)
        self.assertEqual(self.tray.check_update_label(), INITIAL, "a background failure changes no label")
        self.assert_tray_check_shows(FAILED)

    def test_tray_check_when_up_to_date(self):
        self.releases.publish_release(release_folder("1.2.0"))
        s = self.start_with_tray()
        self.first_check(s)
        self.assertEqual(self.tray.check_update_label(), INITIAL)
        self.assert_tray_check_shows("Tevrin 1.2.0 est à jour")
        self.assertEqual([e for e in s.requests(host=DOWNLOAD_HOST) if e["path"] != MANIFEST], [])

    def test_hostile_answers_are_failed_checks(self):
        s = self.start_with_tray()
        self.first_check(s)
        cases = {
            "package altered after signing": lambda: self.releases.publish(
                "1.4.0", PACKAGE + b"\0", signed=PACKAGE),
            "signature of another package": lambda: self.releases.publish(
                "1.4.0", PACKAGE, signed=PACKAGE[:-1]),
            "not JSON": lambda: self.releases.serve_manifest_bytes(b"<html>\xff\xfe</html>"),
            "no entry for this platform": lambda: self.releases.serve_manifest_bytes(
                b'{"version":"1.4.0","platforms":{"windows-x86_64":{"url":"https://x.test/p","signature":"s"}}}'),
            "package missing": lambda: (self.releases.publish("1.4.0", PACKAGE),
                                        self.services.standin.files.pop("/packages/tevrin-1.4.0.tar.gz")),
        }
        for name, serve in cases.items():
            with self.subTest(name):
                self.releases.withdraw()
                serve()
                self.tray.stop_watching()
                self.assert_tray_check_shows(FAILED)
                self.assertTrue(s.program.running())


def main():
    return run(sys.modules[__name__], sys.argv[1:], unavailable=ReleaseServer.unavailable(KEY))


if __name__ == "__main__":
    sys.exit(main())
