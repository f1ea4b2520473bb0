"""The Debian package of this build (scripts/package_deb.py): its fields, with dependencies that
dpkg-shlibdeps read from the binaries, and its files; then installed with dpkg into a private root
(never the machine's), started, handed a tevrin: link through the desktop's scheme handler, and
removed, leaving nothing.

Runs inside tests/support/with-display.sh (a private desktop and /tmp).
  deb_test.py BUILD BUNDLE APP_ID
"""
import configparser
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "harness"))

import desktop  # noqa: E402
from support import command, run_tests  # noqa: E402

BUILD, BUNDLE, APP_ID = sys.argv[1:4]
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGE = "tevrin-desktop"
# Nothing leaves the machine: every request of the program goes to a closed port on loopback.
NO_NETWORK = {name: "http://127.0.0.1:9" for name in ("https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY")}


def dpkg(root, *argv):
    """dpkg on the private root only: its own database, log and files; no maintainer script is chrooted."""
    return command("dpkg", f"--instdir={root}", f"--admindir={root}/var/lib/dpkg", f"--log={root}/dpkg.log",
                   "--force-not-root", "--force-script-chrootless", *argv)


def tree(root):
    """Every path under root, relative to it, but dpkg's own database and log."""
    found = set()
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.relpath(os.path.join(folder, name), root)
            if not (path == "dpkg.log" or path.startswith("var")):
                found.add(path)
    return found


class DebianPackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        made = command(sys.executable, os.path.join(TOP, "scripts", "package_deb.py"), "--build-dir", BUILD,
                       "--out", os.path.join(cls.work, "out"))
        if made.returncode != 0:
            raise AssertionError("package_deb.py failed:\n" + made.stderr)
        cls.deb = made.stdout.strip()
        cls.version = command(os.path.join(BUILD, "src", "tevrin_desktop"), "--version").stdout.split()[1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        return command("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_fields_and_dependencies_read_from_the_binaries(self):
        self.assertEqual(self.field("Package"), PACKAGE)
        self.assertEqual(self.field("Version"), self.version.replace("-", "~", 1) + "-1")
        self.assertEqual(self.field("Architecture"), command("dpkg", "--print-architecture").stdout.strip())
        depends = self.field("Depends")
        # The update channel's module brings the last three.
        for library in ("libc6", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libayatana-appindicator3-1", "libsodium23",
                        "libcurl4", "libarchive13"):
            self.assertIn(library, depends)

    def test_files(self):
        listing = command("dpkg-deb", "-c", self.deb).stdout
        bundle = f"./usr/{BUNDLE}"
        for path in (f"{bundle}/Contents/MacOS/tevrin_desktop", f"{bundle}/Contents/MacOS/libtevrin_update_channel.so",
                     f"{bundle}/Contents/Resources/package-manager",
                     f"./usr/share/applications/{APP_ID}.desktop", f"./usr/share/metainfo/{APP_ID}.metainfo.xml",
                     f"./usr/share/icons/hicolor/256x256/apps/{APP_ID}.png"):
            self.assertIn(f" {path}\n", listing)
        self.assertRegex(listing, rf" {bundle}/Contents/MacOS/web-extensions/[^/\n]+\.so\n")
        self.assertRegex(listing, r" \./usr/bin/tevrin_desktop -> \.\./[^\n]*/Contents/MacOS/tevrin_desktop\n")

    def test_installed_started_handed_a_link_and_removed(self):
        root = os.path.join(self.work, "root")
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(root, "var/lib/dpkg", folder))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        before = tree(root)
        # Its dependencies are the machine's, which this private database does not list.
        installed = dpkg(root, "--force-depends", "-i", self.deb)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        share = os.path.join(root, "usr/share")
        self.assertTrue(os.path.exists(os.path.join(root, "usr", BUNDLE, "Contents/Resources/package-manager")))
        # What the desktop-file-utils trigger does on a real system: the scheme handlers' cache.
        applications = os.path.join(share, "applications")
        subprocess.run(["update-desktop-database", applications], check=True, timeout=60)

        env = dict(os.environ, PATH=os.path.join(root, "usr/bin") + ":" + os.environ["PATH"],
                   XDG_DATA_DIRS=share + ":/usr/share", **NO_NETWORK)
        handler = command("gio", "mime", "x-scheme-handler/tevrin", env=env).stdout
        self.assertIn(f"Default application for “x-scheme-handler/tevrin”: {APP_ID}.desktop", handler)
        program = subprocess.Popen([os.path.join(root, "usr/bin/tevrin_desktop")], env=env, start_new_session=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            windows = desktop.wait_for(lambda: desktop.find_windows("Tevrin"), desktop.MACHINE_WAIT)
            self.assertTrue(windows, "the installed program shows no window")
            main = windows[0]
            entry = configparser.RawConfigParser(delimiters=("=",))
            entry.optionxform = str
            entry.read(os.path.join(applications, f"{APP_ID}.desktop"), encoding="utf-8")
            wm_class = command("xprop", "-id", main, "WM_CLASS").stdout.strip()
            wanted = entry["Desktop Entry"]["StartupWMClass"]
            self.assertEqual(wm_class, f'WM_CLASS(STRING) = "{wanted}", "{wanted}"')

            # Closed, the main window hides; the link, opened as a browser would, brings it back
            # through a second launch that hands over to the running program.
            desktop.close_window(main)
            self.assertTrue(desktop.wait_for(lambda: not desktop.find_windows("Tevrin"), desktop.MACHINE_WAIT))
            opened = command("gio", "open", "tevrin://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", env=env)
            self.assertEqual(opened.returncode, 0, opened.stderr)
            self.assertTrue(desktop.wait_for(lambda: desktop.find_windows("Tevrin"), desktop.MACHINE_WAIT),
                            "the link did not reach the running program")
            self.assertIsNone(program.poll())
        finally:
            try:
                os.killpg(program.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            program.wait(30)

        os.unlink(os.path.join(applications, "mimeinfo.cache"))  # the trigger's, made above
        removed = dpkg(root, "--purge", PACKAGE)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual(tree(root), before, "the removal left files behind")


if __name__ == "__main__":
    run_tests(None if shutil.which("dpkg-shlibdeps") else "dpkg-shlibdeps (dpkg-dev) is missing")
