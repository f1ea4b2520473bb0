"""The test desktop around the application: the test opener, window queries and screenshots.

Runs inside tests/support/with-display.sh, which gives the display, the session bus and the
private HOME/XDG folders (TEVRIN_TEST_ROOT).
"""

import os
import shutil
import subprocess
import time

OPENER_ID = "tevrin-test-opener.desktop"
SCHEMES = ["http", "https", "mailto", "tel"]


def test_root():
    return os.environ["TEVRIN_TEST_ROOT"]


class TestOpener:
    """Default handler of the URL schemes in the test's own desktop: records each URL it is given."""

    def __init__(self):
        root = test_root()
        self.record = os.path.join(root, "opened.txt")
        self.script = os.path.join(root, "record-url.sh")
        with open(self.script, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$1" >> "' + self.record + '"\n')
        os.chmod(self.script, 0o755)
        self.register(os.environ)
        open(self.record, "a").close()

    def register(self, env):
        """Make it the default handler in the desktop of env's XDG_DATA_HOME and XDG_CONFIG_HOME."""
        script = self.script
        applications = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        mime_types = "".join(f"x-scheme-handler/{s};" for s in SCHEMES)
        with open(os.path.join(applications, OPENER_ID), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Tevrin test opener\n"
                    f"Exec={script} %u\nMimeType={mime_types}\nNoDisplay=true\n")
        defaults = "".join(f"x-scheme-handler/{s}={OPENER_ID}\n" for s in SCHEMES)
        with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + defaults)

    def opened(self):
        with open(self.record) as f:
            return [line.rstrip("\n") for line in f]


def screenshot(name):
    """Whole screen to the artefacts folder; returns the file's path (or None without `import`)."""
    folder = os.environ.get("TEVRIN_E2E_ARTIFACTS") or os.path.join(test_root(), "artifacts")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    if shutil.which("import") is None:
        return None
    subprocess.run(["import", "-window", "root", path], check=True, timeout=20,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def grab_screen():
    """The whole screen as (width, height, rgb bytes)."""
    data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], check=True,
                          capture_output=True, timeout=20).stdout
    # Binary PPM: "P6", width, height, maximum value, one blank, then the pixels.
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:]


def find_windows(name, visible_only=True):
    """X window ids whose title is exactly name."""
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", f"^{name}$"]
    out = subprocess.run(args, capture_output=True, text=True, timeout=10).stdout
    return [int(w) for w in out.split()]


def window_geometry(window):
    """(x, y, width, height) of a window's client area on the screen."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                         timeout=10).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def is_mapped(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                         timeout=10).stdout
    return "Map State: IsViewable" in out


def is_minimized(window):
    """Iconified by the window manager (its _NET_WM_STATE holds _NET_WM_STATE_HIDDEN)."""
    out = subprocess.run(["xprop", "-id", str(window), "_NET_WM_STATE"], capture_output=True, text=True,
                         timeout=10).stdout
    return "_NET_WM_STATE_HIDDEN" in out


def minimize(window):
    subprocess.run(["xdotool", "windowminimize", str(window)], check=True, timeout=10)


def active_window():
    """The window that the window manager says has the focus, or None."""
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True, timeout=10).stdout
    return int(out) if out.strip().isdigit() else None


def click(x, y):
    # No --sync: it waits for a pointer motion, which never comes when the pointer is there already.
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.1", "click", "1"], check=True,
                   timeout=10)


def activate(window):
    """Bring the window to the front and give it the focus, through the window manager."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=True, timeout=MACHINE_WAIT)


def close_window(window):
    """Ask the window manager to close the window, as its close button does."""
    subprocess.run(["wmctrl", "-i", "-c", hex(window)], check=True, timeout=10)


# The longest wait for the machine (a window showing, a page loading, a process answering), in
# seconds: many times what it takes on an idle machine, since every core may be busy with other
# work. Waits end as soon as what they wait for holds.
MACHINE_WAIT = 60


def wait_for(predicate, timeout, interval=0.1):
    """The predicate's first true value within timeout seconds, else None."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def pixel(screen, x, y):
    """The (r, g, b) of a screen grab (`grab_screen`) at x, y."""
    width, _, data = screen
    at = (y * width + x) * 3
    return tuple(data[at:at + 3])


def near(colour, wanted, tolerance):
    """Whether each channel of colour is within tolerance of wanted's."""
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


# The start page in light mode: the badge's blue gradient, the retry button's dark pill, and the
# same pill at 60 % opacity over the page's background while it is disabled.
BADGE_BLUES = [(0x3c, 0x74, 0xe2), (0x29, 0x5d, 0xc9), (0x17, 0x47, 0xb0)]
BUTTON = (0x15, 0x17, 0x1a)
BUTTON_DISABLED = (111, 113, 114)


def start_page_state(region, screen=None):
    """What the light start page shows in a screen region (x, y, width, height): "connecting"
    (no button), "unreachable" (enabled button), "retrying" (disabled button), or None when the
    start page is not there. Also the button's middle on the screen, if one shows. The screen is
    grabbed now unless a grab (`grab_screen`) is given."""
    width, _, pixels = screen or grab_screen()
    # The page's content is a small centred column: look only around the middle.
    x, y, w, h = region
    rw, rh = min(w, 480), min(h, 440)
    rx, ry = x + (w - rw) // 2, y + (h - rh) // 2
    badge = 0
    runs = {BUTTON: [], BUTTON_DISABLED: []}
    for y in range(ry, ry + rh, 2):
        row = pixels[(y * width + rx) * 3:(y * width + rx + rw) * 3]
        for colour in runs:
            length = 0
            for x in range(rw):
                px = row[x * 3:x * 3 + 3]
                if near(px, colour, 10):
                    length += 1
                    continue
                if length >= 80:
                    runs[colour].append((rx + x - length, y, length))
                length = 0
            if length >= 80:
                runs[colour].append((rx + rw - length, y, length))
        for x in range(0, rw, 2):
            px = row[x * 3:x * 3 + 3]
            if any(near(px, blue, 24) for blue in BADGE_BLUES):
                badge += 1
    if badge < 150:
        return None, None
    for colour, state in ((BUTTON, "unreachable"), (BUTTON_DISABLED, "retrying")):
        found = runs[colour]
        if len(found) >= 5:
            x = sum(start + length // 2 for start, _, length in found) // len(found)
            y = sum(row for _, row, _ in found) // len(found)
            return state, (x, y)
    return "connecting", None
