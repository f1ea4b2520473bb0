"""One run of the application against the stand-in, and what the tests ask of it.

What the window shows is read from the stand-in's request log (pages report what they saw) and,
for the embedded start page, from the screen's pixels.
"""

import os
import subprocess
import time

import desktop
from app import Program
from standin import ConnectProxy, Log, StandIn

def unavailable_reason(tls_dir):
    """Why the end-to-end tests cannot run here, or None."""
    if not tls_dir or not os.path.exists(os.path.join(tls_dir, "server.crt")):
        return "the stand-in's test CA is missing (run through ctest, which makes it first)"
    if os.environ.get("TEVRIN_TEST_TRUST") != os.path.join(tls_dir, "ca.crt"):
        return "the stand-in's test CA is not trusted here (tests/support/isolate.sh could not trust it)"
    return None


class Services:
    """Stand-in, proxy and test opener, shared by the tests of one file."""

    def __init__(self, tls_dir):
        root = desktop.test_root()
        self.log = Log(os.path.join(root, "requests.jsonl"))
        self.standin = StandIn(self.log, os.path.join(tls_dir, "server.crt"), os.path.join(tls_dir, "server.key"))
        self.proxy = ConnectProxy(self.log, self.standin)
        self.opener = desktop.TestOpener()

    def close(self):
        self.proxy.close()
        self.standin.close()


class Session:
    """The application started once, and queries about everything since that start."""

    def __init__(self, services, binary, name, env=None, wrapper=()):
        self.services = services
        self.log = services.log
        self.standin = services.standin
        self.opener = services.opener
        self.opened_before = len(self.opener.opened())
        environment = dict(os.environ)
        environment.pop("TEVRIN_DESKTOP_ORIGIN", None)
        environment.update(services.proxy.environment())
        environment["GTK_THEME"] = "Adwaita"  # light
        # A home of its own: no cookies, web data or saved window state from an earlier run.
        home = os.path.join(desktop.test_root(), "sessions", f"{name}-{time.monotonic_ns()}")
        self.home = home
        for key, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                            ("XDG_CACHE_HOME", "cache")):
            environment[key] = os.path.join(home, folder)
            os.makedirs(environment[key])
        services.opener.register(environment)
        environment.update(env or {})
        self.binary = binary
        self.environment = environment
        self.since = time.monotonic()
        self.program = Program([*wrapper, binary], environment, os.path.join(desktop.test_root(), f"{name}.log"))

    def stop(self):
        self.program.stop()

    def launch_again(self, *args, timeout=desktop.MACHINE_WAIT):
        """A second launch of the binary with args, as the desktop would start it: (exit status,
        output). It hands its arguments to the running instance and ends."""
        result = subprocess.run([self.binary, *args], env=self.environment, capture_output=True, text=True,
                                timeout=timeout, start_new_session=True)
        return result.returncode, result.stdout + result.stderr

    def web_processes(self):
        """The engine's web processes of this run (pids)."""
        found = []
        for pid in self.program.process_tree():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if argv and argv[0].endswith(b"/WebKitWebProcess"):
                found.append(pid)
        return found

    # What reached the stand-in.
    def requests(self, path=None, host=None):
        return [e for e in self.log.entries(self.since)
                if e["via"] == "https" and (path is None or e["path"] == path)
                and (host is None or e["host"] == host)]

    def proxied(self):
        return [e for e in self.log.entries(self.since) if e["via"] == "proxy"]

    def reports(self, kind=None, since=None):
        return [e["body"] for e in self.log.entries(since or self.since)
                if e["path"] == "/api/test/report" and e.get("body")
                and (kind is None or e["body"].get("kind") == kind)]

    def wait(self, predicate, timeout, interval=0.1):
        """Like desktop.wait_for, but gives up at once when the application has ended."""
        def check():
            value = predicate()
            if not value and not self.program.running():
                raise AssertionError("the application ended:\n" + self.program.output()[-3000:])
            return value
        return desktop.wait_for(check, timeout, interval)

    def wait_request(self, path, host=None, timeout=desktop.MACHINE_WAIT):
        found = self.wait(lambda: self.requests(path, host), timeout)
        return found[0] if found else None

    def wait_page(self, href, timeout=desktop.MACHINE_WAIT, since=None):
        """The "loaded" report of the top-frame page at href."""
        def loaded():
            pages = [r for r in self.reports("loaded", since) if r["top"] and r["href"] == href]
            return pages[-1] if pages else None
        return self.wait(loaded, timeout)

    def opened(self):
        """URLs that the test opener was given since the start."""
        return self.opener.opened()[self.opened_before:]

    # Driving the page in the window.
    def run_in_page(self, script, timeout=desktop.MACHINE_WAIT):
        """Run an async function body in the current top-frame page; its "result" report."""
        mark = time.monotonic()
        self.standin.run_in_page(script)
        found = self.wait(lambda: self.reports("result", mark), timeout)
        return found[0] if found else None

    def navigate(self, url, timeout=desktop.MACHINE_WAIT):
        mark = time.monotonic()
        self.standin.run_in_page(f"setTimeout(() => location.assign({url!r}), 0); return true;")
        return self.wait_page(url, timeout, since=mark)

    def main_window(self, timeout=desktop.MACHINE_WAIT):
        found = self.wait(lambda: desktop.find_windows("Tevrin"), timeout)
        return found[0] if found else None

    def click_element(self, element_id):
        """A real mouse click in the middle of an element of the current page."""
        result = self.run_in_page(
            f"const r = document.getElementById({element_id!r}).getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];")
        if not result or "value" not in result:
            raise AssertionError(f"element {element_id} not found: {result}")
        x, y, _, _ = desktop.window_geometry(self.main_window())
        desktop.click(x + round(result["value"][0]), y + round(result["value"][1]))
