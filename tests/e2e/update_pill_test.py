#!/usr/bin/env python3
"""The update pill end to end: the test build installed with `cmake --install` into a prefix of
the test's own and run from its bundle, in a desktop with a window manager and a compositor,
against the release server inside the stand-in.

Run by ctest inside tests/support/with-display.sh --compositor (environment: see
harness/scenarios.py, and TEVRIN_E2E_UPDATE_KEY, TEVRIN_E2E_BUILD, TEVRIN_E2E_CMAKE).
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

import desktop  # noqa: E402
from desktop import near, pixel  # noqa: E402
from releases import ReleaseServer, bundle_archive  # noqa: E402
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


class UpdatePill(AppTestCase):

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
        self.releases.publish("1.4.0", package or bundle_archive({"Contents/MacOS/tevrin_desktop": (b"x", 0o755)}),
                              notes="Correctifs & <b>nouveautés</b>")
        s = self.start(self.executable, **env)
        return s, self.wait_pill()

    def wait_pill(self, timeout=desktop.MACHINE_WAIT):
        found = self.session.wait(lambda: desktop.find_windows(PILL), timeout)
        self.assertTrue(found, "the pill did not show")
        return found[0]

    def wait_pill_hidden(self, timeout=desktop.MACHINE_WAIT):
        self.assertTrue(self.session.wait(lambda: not desktop.find_windows(PILL), timeout), "the pill stayed")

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

    def wait_painted(self, pill):
        self.assertTrue(self.session.wait(lambda: pill_controls(pill), desktop.MACHINE_WAIT, 0.3), "the pill is not painted")
        time.sleep(0.3)  # the entrance animation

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

    def test_a_package_that_does_not_unpack_shows_the_failure_and_stays_ready(self):
        s, pill = self.start_with_update(package=os.urandom(20000), **DARK)
        tray = Tray(s.program.pid)
        self.assertTrue(tray.wait_label("Mettre à jour vers 1.4.0…", desktop.MACHINE_WAIT))
        self.wait_painted(pill)
        click_on(pill, "restart")

        def failure_shown():
            x, y, w, h = desktop.window_geometry(pill)
            screen = desktop.grab_screen()
            red = sum(1 for px in range(x, x + w) for py in range(y + 8, y + 50, 2)
                      if near(pixel(screen, px, py), DARK_ERROR, 40))
            return red >= 20
        self.assertTrue(s.wait(failure_shown, desktop.MACHINE_WAIT), "no failure text in the error colour")
        desktop.screenshot("update-pill-failure")
        self.assertTrue(s.program.running())
        self.assertEqual(tray.check_update_label(), "Mettre à jour vers 1.4.0…")
        self.assertTrue(desktop.find_windows(PILL), "the pill is not hidden by a failure")
        with open(self.executable, "rb") as f:
            self.assertNotIn(b"TEVRIN-PACKAGED", f.read()[-64:])

    def test_restart_installs_the_package_and_runs_the_new_bundle(self):
        marker = f"TEVRIN-PACKAGED-{time.monotonic_ns()}".encode()
        with open(self.executable, "rb") as f:
            binary = f.read()
        files = {"Contents/MacOS/tevrin_desktop": (binary + marker, 0o755),
                 "Contents/Resources/packaged.txt": (marker, 0o644)}
        # As in every release, the bundle's web process extension goes with the program.
        extensions = os.path.join(os.path.dirname(self.executable), "web-extensions")
        for name in os.listdir(extensions):
            with open(os.path.join(extensions, name), "rb") as f:
                files["Contents/MacOS/web-extensions/" + name] = (f.read(), 0o755)
        package = bundle_archive(files)
        s, pill = self.start_with_update(package=package, **DARK)
        bundle = os.path.join(self.prefix, BUNDLE)
        old_bundle = os.stat(bundle).st_ino
        self.wait_painted(pill)
        click_on(pill, "restart")
        restarted = time.monotonic()
        try:
            status = s.program.process.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("the old process did not end:\n" + s.program.output()[-3000:])
        self.assertEqual(status, 0)
        new = desktop.wait_for(
            lambda: [p for p in processes_running(self.executable) if p != s.program.pid], desktop.MACHINE_WAIT)
        self.assertTrue(new, "no new process runs from the bundle")
        with open(f"/proc/{new[0]}/exe", "rb") as f:
            self.assertTrue(f.read().endswith(marker), "the new process is not the packaged build")
        with open(os.path.join(bundle, "Contents/Resources/packaged.txt"), "rb") as f:
            self.assertEqual(f.read(), marker)
        self.assertNotEqual(os.stat(bundle).st_ino, old_bundle)
        self.assertEqual(sorted(os.listdir(os.path.dirname(bundle))), ["Tevrin"], "the old bundle is left over")
        self.assertTrue(desktop.wait_for(lambda: desktop.find_windows("Tevrin"), desktop.MACHINE_WAIT),
                        "the new instance shows no window")
        # Its start page reaches the command bridge: it hands over to the dashboard.
        self.assertTrue(desktop.wait_for(lambda: [e for e in s.requests("/dashboard") if e["t"] > restarted],
                                         desktop.MACHINE_WAIT), "the new instance did not open the dashboard")


def main():
    reason = None
    if not ReleaseServer.available(KEY):
        reason = "no test update key (minisign missing at configure time)"
    elif not BUILD or not os.path.isdir(BUILD):
        reason = "no build folder to install from (TEVRIN_E2E_BUILD)"
    return run(sys.modules[__name__], sys.argv[1:], unavailable=reason)


if __name__ == "__main__":
    sys.exit(main())
