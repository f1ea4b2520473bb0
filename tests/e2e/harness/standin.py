"""Stand-in of the web service on loopback, and the proxy through which the application reaches it.

The application is built with hosts under ".tevrin.test". It reaches them through `ConnectProxy`
(set as https_proxy in its environment), which tunnels CONNECTs for those names to `StandIn`,
an HTTPS server whose certificate a test CA signed for each name. Everything else is refused and
recorded. Every request is appended to a log file as one JSON line:

  {"t": monotonic seconds, "via": "https"|"proxy", "host", "method", "path", "query", "cookie",
   "body": decoded JSON of a page report or null}

`files` serves fixed answers by path (the release server's manifest and packages, `answer_with`).
Pages report to "/api/test/report" what they saw (kind "loaded", "load", "result", ...); the top
frame of each page fetches "/api/test/next" for scripts that the test queues (`run_in_page`).
"""

import html
import json
import os
import sys
import socket
import socketserver
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from socket_relay import read_head, relay  # noqa: E402

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
DOMAIN = ".tevrin.test"

# path → page file; pages show their path and query.
ROUTES = {
    "/dashboard": "dashboard.html",
    "/messages": "plain.html",
    "/todos": "plain.html",
    "/nouveautes": "plain.html",
    "/landed": "plain.html",
    "/framed": "plain.html",
    "/connexion-app": "signin.html",
    "/fr/connexion-app": "signin.html",
    "/en/connexion-app": "signin.html",
    "/rules/links": "links.html",
    "/rules/frame": "frame.html",
    "/rules/flag": "flag.html",
    "/rules/flag-frame": "flag-frame.html",
    "/rules/open-app": "open-app.html",
    "/commands/links": "blank-links.html",
    "/commands/framing": "framing.html",
    "/commands/probe": "probe.html",
    "/commands/busting": "busting.html",
    "/commands/buster": "buster.html",
}


class Log:
    """The request log: a JSON-lines file, appended under a lock."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        open(path, "a").close()

    def write(self, **entry):
        entry.setdefault("t", time.monotonic())
        with self.lock, open(self.path, "a") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def entries(self, since=0.0):
        with self.lock, open(self.path) as f:
            lines = f.readlines()
        return [e for e in map(json.loads, lines) if e["t"] >= since]


class StandIn:
    """The HTTPS stand-in; `go_down`/`go_up` make it unreachable and back, `stall` holds a path."""

    def __init__(self, log, cert, key):
        self.log = log
        self.down = threading.Event()
        # path → (status, body, content type): fixed answers, given before the stand-in's own.
        self.files = {}
        self.stalls = {}  # path → Event set when the stall is lifted
        # Scripts for the current top-frame page; both guarded by `pages`.
        self.scripts = []
        self.current_page = None
        self.pages = threading.Condition()
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.server = _TlsServer(("127.0.0.1", 0), _handler(self), self.context, self.down)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        for lifted in list(self.stalls.values()):
            lifted.set()
        self.server.shutdown()
        self.server.server_close()

    def go_down(self):
        self.down.set()

    def go_up(self):
        self.down.clear()

    def stall(self, path):
        """Requests for path get no answer until `unstall` (or at most 60 s)."""
        self.stalls[path] = threading.Event()

    def unstall(self, path):
        lifted = self.stalls.pop(path, None)
        if lifted:
            lifted.set()

    def answer_with(self, status, path):
        """Requests for path get that HTTP status (with a short text) until `reset`."""
        self.files[path] = (status, "erreur", "text/plain; charset=utf-8")

    def reset(self):
        """Back to the usual answers: up, nothing held, no fixed answers."""
        self.go_up()
        for path in list(self.stalls):
            self.unstall(path)
        self.files.clear()

    def run_in_page(self, script):
        """Queue a script body for the current top-frame page; its outcome comes as a "result" report."""
        with self.pages:
            self.scripts.append(script)
            self.pages.notify_all()

    def _page_loaded(self, page):
        with self.pages:
            self.current_page = page
            # Scripts queued for an earlier page are void.
            self.scripts.clear()
            self.pages.notify_all()

    def _take_script(self, page, timeout):
        """The next script if page is the current one, waiting up to timeout seconds."""
        with self.pages:
            if self.pages.wait_for(lambda: page == self.current_page and self.scripts, timeout):
                return self.scripts.pop(0)
        return None


class _TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context, down):
        super().__init__(address, handler)
        self.context = context
        self.down = down

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, not in the accept loop.
        if self.down.is_set():
            request.close()
            return
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def _render(name, path, query):
    with open(os.path.join(PAGES, name), encoding="utf-8") as f:
        text = f.read()
    return text.replace("{path}", html.escape(path)).replace("{query}", html.escape(query))


def _handler(standin):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self._serve(None)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            try:
                body = json.loads(raw) if raw else None
            except ValueError:
                body = {"unreadable": raw.decode("utf-8", "replace")}
            self._serve(body)

        def _serve(self, body):
            url = urllib.parse.urlsplit(self.path)
            path, query = url.path, url.query
            host = (self.headers.get("Host") or "").split(":")[0]
            # A page that takes queued scripts is known before its report is in the log.
            if path == "/api/test/report" and body and body.get("kind") == "loaded" and body.get("top"):
                standin._page_loaded(body.get("page"))
            if path != "/api/test/next":
                standin.log.write(via="https", host=host, method=self.command, path=path, query=query,
                                  cookie=self.headers.get("Cookie"), body=body)
            if path in standin.stalls:
                standin.stalls[path].wait(60)
            if path in standin.files:
                return self._send(*standin.files[path])
            if path == "/api/test/report":
                return self._send(204, "", "text/plain")
            if path == "/api/test/next":
                return self._next_script(urllib.parse.parse_qs(query).get("page", [""])[0])
            if path == "/api/health":
                return self._send(200, '{"ok":true}', "application/json")
            if path == "/api/auth/desktop-handoff/redeem":
                return self._send(200, _render("plain.html", path, query), "text/html; charset=utf-8")
            if path == "/driver.js":
                with open(os.path.join(PAGES, "driver.js"), encoding="utf-8") as f:
                    return self._send(200, f.read(), "text/javascript; charset=utf-8")
            if path in ROUTES:
                return self._send(200, _render(ROUTES[path], path, query), "text/html; charset=utf-8")
            return self._send(404, "introuvable", "text/plain; charset=utf-8")

        def _next_script(self, page):
            # Long poll: a script only for the latest top-frame page, else nothing after a while.
            script = standin._take_script(page, 2)
            if script is not None:
                standin.log.write(via="https", host="", method="GET", path="/api/test/next", query="page=" + page,
                                  cookie=None, body={"kind": "delivered", "script": script[:200]})
                return self._send(200, script, "text/plain; charset=utf-8")
            return self._send(204, "", "text/plain")

        def _send(self, status, text, content_type):
            data = text if isinstance(text, bytes) else text.encode("utf-8")
            try:
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Cache-Control", "no-store")
                if status != 204:
                    self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if status != 204:
                    self.wfile.write(data)
            except OSError:
                pass

    return Handler


class ConnectProxy:
    """HTTP proxy on loopback that tunnels CONNECTs for the test names to the stand-in only."""

    def __init__(self, log, standin):
        self.log = log
        self.standin = standin
        self.server = _ProxyServer(("127.0.0.1", 0), _proxy_handler(self))
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def environment(self):
        proxy = f"http://127.0.0.1:{self.port}"
        return {"https_proxy": proxy, "http_proxy": proxy, "HTTPS_PROXY": proxy, "HTTP_PROXY": proxy,
                "no_proxy": "127.0.0.1,::1", "NO_PROXY": "127.0.0.1,::1"}


class _ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def _proxy_handler(proxy):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            head = read_head(self.request)
            if head is None:
                return
            first = head.split(b"\r\n", 1)[0].decode("latin-1")
            method, target = (first.split(" ") + ["", ""])[:2]
            host, _, port = target.rpartition(":") if method == "CONNECT" else (urllib.parse.urlsplit(target).hostname or "", "", "")
            if method != "CONNECT" or not host.endswith(DOMAIN) or port != "443":
                proxy.log.write(via="proxy", host=host, method=method, path=target, refused=True)
                self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            if proxy.standin.down.is_set():
                # As if the host refused the connection: the tunnel opens and closes at once, so
                # the client sees a network error (a 502 from the proxy would count as an answer).
                proxy.log.write(via="proxy", host=host, method=method, path=target, down=True)
                self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                return
            proxy.log.write(via="proxy", host=host, method=method, path=target)
            try:
                upstream = socket.create_connection(("127.0.0.1", proxy.standin.port))
            except OSError:
                self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            with upstream:
                relay(self.request, upstream, 120)

    return Handler


# Names the stand-in's certificate covers.
HOSTS = ["app.tevrin.test", "other.tevrin.test", "elsewhere.tevrin.test", "challenge.tevrin.test",
         "downloads.tevrin.test"]


def main():
    """Run the stand-in and its proxy until interrupted: python3 standin.py TLS_DIR LOG."""
    tls, log_path = sys.argv[1], sys.argv[2]
    log = Log(log_path)
    standin = StandIn(log, os.path.join(tls, "server.crt"), os.path.join(tls, "server.key"))
    proxy = ConnectProxy(log, standin)
    print(json.dumps({"standin": standin.port, "proxy": proxy.port}), flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
