#!/usr/bin/env python3
"""The update pill end to end: the test build installed with `cmake --install` into a prefix of
the test's own, or per user from its release archive, and run from its bundle, in a desktop with a
window manager and a compositor, against the release server inside the stand-in, which publishes
the releases made by the release command.

Run by ctest inside tests/support/with-display.sh --compositor (environment: see
harness/scenarios.py, and TEVRIN_E2E_UPDATE_KEY, TEVRIN_E2E_BUILD, TEVRIN_E2E_CMAKE,
TEVRIN_E2E_RELEASES).
"""

import hashlib
import os
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

import desktop  # noqa: E402
from desktop import near, pixel  # noqa: E402
from releases import ReleaseServer, release_archive, release_folder  # noqa: E402
from scenarios import APP, AppTestCase, run  # noqa: E402
from tray import Tray  # noqa: E402

KEY = os.environ.get("TEVRIN_E2E_UPDATE_KEY", "")
BUILD = os.environ.get("TEVRIN_E2E_BUILD", "")
CMAKE = os.environ.get("TEVRIN_E2E_CMAKE", "cmake")
PILL = "Mise à jour Tevrin"
BUNDLE = os.environ.get("TEVRIN_E2E_BUNDLE", "lib/tevrin/Tevrin")  # under the install prefix
EXECUTABLE = os.path.join(BUNDLE, "Contents/MacOS/tevrin_desktop")
DARK = {"GTK_THEME": "Adwaita:dark"}  # the pill's edges stand out against the light page
DARK_ACCENT = (0x3b, 0x82, 0xf6)
DARK_ERROR = (0xf8, 0x71, 0x71)  # the failure label


def frame_of(window):
    """(x, y, width, height) of a window with its window manager's frame."""
    x, y, w, h = desktop.window_geometry(window)
    out = subprocess.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], capture_output=True, text=True,
                         timeout=10).stdout
    left, right, top, bottom = (int(v) for v in out.split("=")[1].split(",")) if "=" in out else (0, 0, 0, 0)
    return x - left, y - top, w + left + right, h + top + bottom


def pill_controls(pill):
    """Where to click on the dark pill: {"label", "restart", "notes", "close"} → (x, y); None
    while no dark pill with its restart button is painted."""
    x, y, w, _ = desktop.window_geometry(pill)
    screen = desktop.grab_screen()
    row = y + 8 + 21  # the pill's middle
    dark = [px for px in range(x, x + w) if sum(pixel(screen, px, row)) < 200]
    accent = [px for px in range(x, x + w) if near(pixel(screen, px, row), DARK_ACCENT, 40)]
    if not dark or not accent:
        return None
    left, right = dark[0], dark[-1]
    restart_end = accent[0]
    while restart_end + 1 in accent:
        restart_end += 1
    close = right - 9 - 12
    return {"label": (left + 25, row), "restart": ((accent[0] + restart_end) // 2, row),
            "notes": ((restart_end + close - 12) // 2, row), "close": (close, row)}


def click_on(pill, control):
    controls = pill_controls(pill)
    if not controls:
        raise AssertionError("no dark pill with its restart button on the screen")
    desktop.click(*controls[control])


def key(name):
    subprocess.run(["xdotool", "key", name], check=True, timeout=10)


def activate(window):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], timeout=10)


def processes_running(executable):
    """Pids of the processes whose executable is this path."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == executable:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


class PillWaits:
    """Waits on the pill of the running session."""

    def wait_pill(self, timeout=desktop.MACHINE_WAIT):
        found = self.session.wait(lambda: desktop.find_windows(PILL), timeout)
        self.assertTrue(found, "the pill did not show")
        return found[0]

    def wait_pill_hidden(self, timeout=desktop.MACHINE_WAIT):
        self.assertTrue(self.session.wait(lambda: not desktop.find_windows(PILL), timeout), "the pill stayed")

    def wait_painted(self, pill):
        self.assertTrue(self.session.wait(lambda: pill_controls(pill), desktop.MACHINE_WAIT, 0.3), "the pill is not painted")
        time.sleep(0.3)  # the entrance animation

    def restart_into_the_new_bundle(self, s, pill, executable):
        """Restart pressed on the pill: the old process ends and a new one runs from executable,
        which is then the release's program (reporting its version); the new process's pid."""
        self.wait_painted(pill)
        click_on(pill, "restart")
        try:
            status = s.program.process.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("the old process did not end:\n" + s.program.output()[-3000:])
        self.assertEqual(status, 0)
        new = desktop.wait_for(
            lambda: [p for p in processes_running(executable) if p != s.program.pid], desktop.MACHINE_WAIT)
        self.assertTrue(new, "no new process runs from the bundle")
        with open(f"/proc/{new[0]}/exe", "rb") as f:
            running = hashlib.sha256(f.read()).hexdigest()
        with tarfile.open(release_archive("1.4.0")[0]) as tar:
            released = hashlib.sha256(tar.extractfile("Tevrin/Contents/MacOS/tevrin_desktop").read()).hexdigest()
        self.assertEqual(running, released, "the new process is not the release's program")
        reported = subprocess.run([executable, "--version"], capture_output=True, text=True, timeout=60).stdout
        self.assertTrue(reported.startswith("Tevrin 1.4.0 "), reported)
        return new[0]


class UpdatePill(PillWaits, AppTestCase):

    def setUp(self):
        root = desktop.test_root()
        self.releases = ReleaseServer(self.services.standin, KEY, os.path.join(root, "releases"))
        self.prefix = os.path.join(root, f"prefix-{time.monotonic_ns()}")
        subprocess.run([CMAKE, "--install", BUILD, "--component", "tevrin_e2e_bundle", "--prefix", self.prefix],
                       check=True, capture_output=True, timeout=120)
        self.executable = os.path.join(self.prefix, EXECUTABLE)
        self.addCleanup(self.stop_new_instances)

    def stop_new_instances(self):
        for pid in processes_running(self.executable):
            try:
                os.killpg(pid, 9)
            except OSError:
                pass

    def start_with_update(self, package=None, **env):
        """The application started with release 1.4.0 published; package: bytes that the manifest
        names instead of the release's archive (signed as they are)."""
        if package is None:
            self.releases.publish_release(release_folder("1.4.0"))
        else:
            self.releases.publish("1.4.0", package, notes="Correctifs & <b>nouveautés</b>")
        s = self.start(self.executable, **env)
        return s, self.wait_pill()

    def assert_over_main(self, pill):
        main = self.session.main_window()
        fx, fy, fw, _ = frame_of(main)
        x, y, w, h = desktop.window_geometry(pill)
        self.assertEqual((w, h), (480, 66))
        self.assertLessEqual(abs(x - (fx + (fw - 480) / 2)), 1, f"pill at {x}, main frame {fx}+{fw}")
        self.assertEqual(y, fy + 10)
        state = subprocess.run(["xprop", "-id", str(pill), "_NET_WM_STATE", "_NET_FRAME_EXTENTS"],
                               capture_output=True, text=True, timeout=10).stdout
        for wanted in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"):
            self.assertIn(wanted, state)

    def test_pill_shows_over_the_main_window_in_light_and_dark(self):
        for appearance in ("light", "dark"):
            with self.subTest(appearance):
                env = DARK if appearance == "dark" else {}
                _, pill = self.start_with_update(**env)
                self.assert_over_main(pill)
                x, y, w, h = desktop.window_geometry(pill)

                # Just inside the pill's flat top edge, above the buttons: its background.
                def background():
                    colour = pixel(desktop.grab_screen(), x + w // 2 - 30, y + 8 + 3)
                    dark = sum(colour) < 150
                    return colour if dark == (appearance == "dark") and (dark or min(colour) > 230) else None
                self.assertTrue(self.session.wait(background, desktop.MACHINE_WAIT), f"no {appearance} pill painted")
                time.sleep(0.3)  # the entrance animation
                desktop.screenshot(f"update-pill-{appearance}")
                # The window's corner is transparent: the same as the main window's title bar beside it.
                screen = desktop.grab_screen()
                corner, beside = pixel(screen, x + 2, y + 2), pixel(screen, x - 3, y + 2)
                self.assertTrue(near(corner, beside, 12),
                                f"window corner {corner}, beside it {beside}: not transparent")

    def test_pill_follows_the_main_window_and_hides_with_it(self):
        s, pill = self.start_with_update()
        main = s.main_window()
        subprocess.run(["xdotool", "windowmove", "--sync", str(main), "120", "90"], timeout=10)
        self.assertTrue(s.wait(lambda: abs(desktop.window_geometry(pill)[1] - (frame_of(main)[1] + 10)) <= 1,
                               desktop.MACHINE_WAIT),
                        "the pill did not follow")
        self.assert_over_main(pill)
        # Another application takes the focus: the pill goes 140 ms later.
        other = subprocess.Popen(["xmessage", "-name", "autre", "Autre application"])
        self.addCleanup(other.kill)
        others = s.wait(lambda: desktop.find_windows("autre"), desktop.MACHINE_WAIT)
        self.assertTrue(others)
        activate(others[0])
        self.wait_pill_hidden()
        # The main window's focus brings it back (not dismissed); closing the main window hides it.
        activate(main)
        pill = self.wait_pill()
        desktop.close_window(main)
        self.wait_pill_hidden()
        self.assertTrue(s.program.running())

    def test_close_button_and_escape_dismiss(self):
        s, pill = self.start_with_update(**DARK)
        tray = Tray(s.program.pid)
        self.wait_painted(pill)
        click_on(pill, "close")
        self.wait_pill_hidden()
        activate(s.main_window())
        time.sleep(1)
        self.assertFalse(desktop.find_windows(PILL), "a dismissed pill came back on focus")
        tray.choose_check_update()  # forced: shown again
        pill = self.wait_pill()
        self.wait_painted(pill)
        click_on(pill, "label")  # the focus, nothing else
        time.sleep(0.5)
        self.assertTrue(desktop.find_windows(PILL))
        key("Escape")
        self.wait_pill_hidden()

    def test_the_tray_brings_the_pill_over_a_minimised_main_window_with_the_focus(self):
        s, pill = self.start_with_update(**DARK)
        tray = Tray(s.program.pid)
        main = s.main_window()
        self.wait_painted(pill)
        desktop.minimize(main)
        self.assertTrue(s.wait(lambda: desktop.is_minimized(main), desktop.MACHINE_WAIT), "the main window stayed")
        self.wait_pill_hidden()  # the focus has left both windows
        tray.choose_check_update()
        pill = self.wait_pill()
        self.assertFalse(desktop.is_minimized(main))
        self.assertTrue(s.wait(lambda: desktop.active_window() == pill, desktop.MACHINE_WAIT),
                        f"the focus is on {desktop.active_window()}, not on the pill {pill}")
        self.wait_painted(pill)
        key("Escape")  # at once: no click on the pill first
        self.wait_pill_hidden()

    def test_notes_button_opens_the_notes_in_the_main_window(self):
        s, pill = self.start_with_update(**DARK)
        self.wait_painted(pill)
        mark = time.monotonic()
        click_on(pill, "notes")
        self.assertIsNotNone(s.wait_page(APP + "/nouveautes", since=mark), "no release notes in the main window")

    def assert_failure_shown(self, pill):
        def failure_shown():
            x, y, w, h = desktop.window_geometry(pill)
            screen = desktop.grab_screen()
            red = sum(1 for px in range(x, x + w) for py in range(y + 8, y + 50, 2)
                      if near(pixel(screen, px, py), DARK_ERROR, 40))
            return red >= 20
        self.assertTrue(self.session.wait(failure_shown, desktop.MACHINE_WAIT), "no failure text in the error colour")

    def test_a_package_that_does_not_unpack_shows_the_failure_and_stays_ready(self):
        s, pill = self.start_with_update(package=os.urandom(20000), **DARK)
        tray = Tray(s.program.pid)
        self.assertTrue(tray.wait_label("Mettre à jour vers 1.4.0…", desktop.MACHINE_WAIT))
        self.wait_painted(pill)
        click_on(pill, "restart")
        self.assert_failure_shown(pill)
        desktop.screenshot("update-pill-failure")
        self.assertTrue(s.program.running())
        self.assertEqual(tray.check_update_label(), "Mettre à jour vers 1.4.0…")
        self.assertTrue(desktop.find_windows(PILL), "the pill is not hidden by a failure")
        reported = subprocess.run([self.executable, "--version"], capture_output=True, text=True, timeout=60).stdout
        self.assertTrue(reported.startswith("Tevrin 1.2.0 "), reported)

    def test_a_package_managers_installation_is_never_replaced(self):
        # The mark that packages put in the bundle they install.
        subprocess.run([CMAKE, "--install", BUILD, "--component", "tevrin_package_managed", "--prefix", self.prefix],
                       check=True, capture_output=True, timeout=120)
        bundle = os.path.join(self.prefix, BUNDLE)

        def state():
            return sorted((os.path.relpath(os.path.join(folder, name), self.prefix), os.stat(os.path.join(folder, name)).st_mtime_ns)
                          for folder, _, names in os.walk(self.prefix) for name in names)
        before = state()
        s, pill = self.start_with_update(**DARK)
        tray = Tray(s.program.pid)
        self.wait_painted(pill)
        click_on(pill, "restart")
        self.assert_failure_shown(pill)
        self.assertTrue(s.program.running())
        self.assertEqual(tray.check_update_label(), "Mettre à jour vers 1.4.0…", "the update is no longer ready")
        self.assertEqual(state(), before)
        self.assertEqual(os.listdir(os.path.dirname(bundle)), ["Tevrin"])

    def test_restart_installs_the_release_and_runs_the_new_bundle(self):
        s, pill = self.start_with_update(**DARK)
        bundle = os.path.join(self.prefix, BUNDLE)
        old_bundle = os.stat(bundle).st_ino
        restarted = time.monotonic()
        self.restart_into_the_new_bundle(s, pill, self.executable)
        self.assertNotEqual(os.stat(bundle).st_ino, old_bundle)
        self.assertEqual(sorted(os.listdir(os.path.dirname(bundle))), ["Tevrin"], "the old bundle is left over")
        self.assertTrue(desktop.wait_for(lambda: desktop.find_windows("Tevrin"), desktop.MACHINE_WAIT),
                        "the new instance shows no window")
        # Its start page reaches the command bridge: it hands over to the dashboard.
        self.assertTrue(desktop.wait_for(lambda: [e for e in s.requests("/dashboard") if e["t"] > restarted],
                                         desktop.MACHINE_WAIT), "the new instance did not open the dashboard")


def tree(top):
    """Every file and folder under top, relative to it."""
    return {os.path.relpath(os.path.join(folder, name), top)
            for folder, folders, files in os.walk(top) for name in folders + files}


class UserInstallation(PillWaits, AppTestCase):
    """The release archive installed for one user with the installer it carries."""

    def setUp(self):
        self.releases = ReleaseServer(self.services.standin, KEY, os.path.join(desktop.test_root(), "releases"))

    def test_installed_for_one_user_a_link_handed_over_an_update_without_administrator_and_removed(self):
        root = desktop.test_root()
        tag = time.monotonic_ns()
        home = os.path.join(root, f"user-{tag}")
        env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local/share"),
               "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache")}
        for folder in env.values():
            os.makedirs(folder, exist_ok=True)
        before = tree(home)
        unpacked = os.path.join(root, f"unpacked-{tag}")
        with tarfile.open(release_archive("1.2.0")[0]) as tar:
            tar.extractall(unpacked)
        user_env = dict(os.environ, **env)
        installer = os.path.join(unpacked, "Tevrin/Contents/Resources/user-install.sh")
        done = subprocess.run([installer], env=user_env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        executable = os.path.join(home, ".local/lib/tevrin/Tevrin/Contents/MacOS/tevrin_desktop")
        self.addCleanup(lambda: [os.killpg(pid, 9) for pid in processes_running(executable)])
        entry = os.path.join(env["XDG_DATA_HOME"], "applications/com.pomvak.tevrin.desktop")
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=60)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        with open(entry, encoding="utf-8") as f:
            self.assertIn(f'Exec="{executable}" %u\n', f.read())
        handler = subprocess.run(["gio", "mime", "x-scheme-handler/tevrin"], env=user_env, capture_output=True,
                                 text=True, timeout=60).stdout
        self.assertIn("“x-scheme-handler/tevrin”: com.pomvak.tevrin.desktop", handler)

        self.releases.publish_release(release_folder("1.4.0"))
        s = self.start(executable, **env, **DARK)
        self.wait_pill()
        # Closed, the main window hides with its pill; the link, opened as a browser would, brings
        # it back through a second launch that hands over to the running program.
        desktop.close_window(s.main_window())
        self.wait_pill_hidden()
        self.assertTrue(s.wait(lambda: not desktop.find_windows("Tevrin"), desktop.MACHINE_WAIT))
        opened = subprocess.run(["gio", "open", "tevrin://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"],
                                env=s.environment, capture_output=True, text=True, timeout=60)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        self.assertTrue(s.main_window(), "the link did not bring the main window back")

        # The update replaces the bundle in the user's folder: no administrator is asked.
        self.restart_into_the_new_bundle(s, self.wait_pill(), executable)
        for pid in processes_running(executable):
            os.killpg(pid, 9)

        installed = tree(home)
        done = subprocess.run([os.path.join(home, ".local/lib/tevrin/Tevrin/Contents/Resources/user-install.sh"),
                               "--uninstall"], env=user_env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        after = tree(home)
        self.assertLessEqual(before, after)
        # What is left is the program's own data (settings, web data), none of the installation.
        left = after - before
        self.assertEqual({p for p in left if p.startswith((".local/lib", ".local/share/applications", ".local/share/icons"))},
                         set())
        self.assertEqual(left, {p for p in installed - before if not p.startswith((".local/lib", ".local/share/applications",
                                                                                   ".local/share/icons"))})


def main():
    reason = ReleaseServer.unavailable(KEY)
    if not reason and not BUILD or not os.path.isdir(BUILD):
        reason = "no build folder to install from (TEVRIN_E2E_BUILD)"
    return run(sys.modules[__name__], sys.argv[1:], unavailable=reason)


if __name__ == "__main__":
    sys.exit(main())
