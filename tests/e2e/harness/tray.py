"""The application's tray menu as a tray host sees it on the session bus (the status-notifier item's
dbusmenu): its labels, a choice of an item, and every label it is given while a watch runs."""

import os
import re
import subprocess
import time

import desktop

MENU_PATH = "/org/ayatana/NotificationItem/tevrin_tray/Menu"
CHECK_UPDATE = 5  # the item's place in the menu: open, ask, team, tasks, separator, check-update


def _gdbus(*args, timeout=10):
    return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True,
                          timeout=timeout).stdout


def bus_name_of(pid):
    """The unique bus name that the process owns, or None."""
    names = re.findall(r"'(:[0-9.]+)'", _gdbus("--dest", "org.freedesktop.DBus", "--object-path",
                                              "/org/freedesktop/DBus", "--method",
                                              "org.freedesktop.DBus.ListNames"))
    for name in names:
        out = _gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                     "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        if re.search(rf"uint32 {pid}\b", out):
            return name
    return None


def _layout(bus):
    """The menu's whole layout as gdbus prints it."""
    return _gdbus("--dest", bus, "--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.GetLayout", "--",
                  "0", "-1", "[]")


def _bus_with_menu(pid):
    """The process's bus name once it publishes the menu, else None."""
    bus = bus_name_of(pid)
    return bus if bus and "label" in _layout(bus) else None


LABEL = re.compile(r"'label': <'((?:[^'\\]|\\.)*)'>")


class Tray:
    def __init__(self, pid, timeout=desktop.MACHINE_WAIT):
        # The menu is published once the item is; both come with the application's set-up.
        self.bus = desktop.wait_for(lambda: _bus_with_menu(pid), timeout)
        if not self.bus:
            raise AssertionError(f"no tray menu of process {pid} on the session bus")
        self.watcher = None

    def items(self):
        """(dbusmenu id, label or None) of the top-level entries, in menu order."""
        entries = []
        for match in re.finditer(r"<\((\d+), \{([^}]*)\}", _layout(self.bus)):
            label = LABEL.search(match.group(2))
            entries.append((int(match.group(1)), label.group(1) if label else None))
        return entries

    def check_update_label(self):
        items = self.items()
        return items[CHECK_UPDATE][1] if len(items) > CHECK_UPDATE else None

    def choose_check_update(self):
        item = self.items()[CHECK_UPDATE][0]
        _gdbus("--dest", self.bus, "--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.Event", "--",
               str(item), "clicked", '<"">', "0")

    def wait_label(self, label, timeout):
        return desktop.wait_for(lambda: self.check_update_label() == label, timeout, 0.05)

    # Every relabelling, as the menu's signals announce it.
    def watch(self):
        path = os.path.join(desktop.test_root(), f"tray-signals-{time.monotonic_ns()}.txt")
        self.watcher = (subprocess.Popen(["gdbus", "monitor", "--session", "--dest", self.bus, "--object-path",
                                          MENU_PATH], stdout=open(path, "w"), stderr=subprocess.DEVNULL), path)
        # The monitor looks the owner up after it subscribes: once it has said so, nothing is missed.
        if not desktop.wait_for(lambda: "is owned by" in self._watched(), desktop.MACHINE_WAIT):
            raise AssertionError("the tray's menu could not be watched")

    def _watched(self):
        with open(self.watcher[1], encoding="utf-8", errors="replace") as f:
            return f.read()

    def labels_seen(self, ending):
        """Every label that the menu announced since `watch`, once the last one is `ending` (the
        monitor may write an announcement after the menu already shows it), else all so far."""
        def seen():
            labels = []
            for line in self._watched().splitlines():
                if "ItemsPropertiesUpdated" in line or "LayoutUpdated" in line:
                    labels.extend(LABEL.findall(line))
            return labels
        return desktop.wait_for(lambda: seen()[-1:] == [ending] and seen(), desktop.MACHINE_WAIT) or seen()

    def stop_watching(self):
        if self.watcher:
            self.watcher[0].kill()
            self.watcher[0].wait()
            self.watcher = None
