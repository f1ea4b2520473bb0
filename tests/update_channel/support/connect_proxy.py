#!/usr/bin/env python3
"""Loopback forward proxy that records each request's first line (CONNECT host:port or GET url).

Prints its port on the first line of stdout; appends the request lines to the log file.
"""
import os
import socket
import socketserver
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from socket_relay import read_head, relay  # noqa: E402


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        head = read_head(self.request)
        if head is None:
            return
        head, rest = head.split(b"\r\n\r\n", 1)
        first = head.split(b"\r\n", 1)[0].decode()
        with open(self.server.log, "a") as log:
            log.write(first + "\n")
        method, target, _ = first.split(" ", 2)
        if method == "CONNECT":
            host, port = target.rsplit(":", 1)
            upstream = socket.create_connection((host, int(port)))
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        else:
            hostport = target.split("/")[2]
            host, _, port = hostport.partition(":")
            upstream = socket.create_connection((host, int(port or 80)))
            path = "/" + target.split("/", 3)[3] if target.count("/") >= 3 else "/"
            lines = head.split(b"\r\n")
            lines[0] = f"{method} {path} HTTP/1.1".encode()
            upstream.sendall(b"\r\n".join(lines) + b"\r\n\r\n" + rest)
        with upstream:
            relay(self.request, upstream, 30)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.log = sys.argv[1]
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
