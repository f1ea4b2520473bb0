#!/usr/bin/env python3
"""Loopback HTTP(S) server for the update channel's tests.

Prints its port on the first line of stdout. Before each request it rereads the routes file:
{"/path": {"status": 200, "body": "text", "body_file": "path", "headers": {...}, "stall": seconds,
           "repeat": times the body is sent (-1: until the client leaves), "delay": seconds between,
           "chunked": true, "content_length": announced length, or null for none (ends by closing)}}
and appends one JSON line per request ({"path", "headers"}) to the log file.
"""
import argparse
import json
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            with open(args.log, "a") as log:
                log.write(json.dumps({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
            try:
                with open(args.routes) as f:
                    routes = json.load(f)
            except FileNotFoundError:
                routes = {}
            route = routes.get(self.path, {"status": 404, "body": "not found"})
            if route.get("stall"):
                self.send_response(200)
                self.send_header("Content-Length", "100")
                self.end_headers()
                self.wfile.flush()
                time.sleep(route["stall"])
                return
            body = b""
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            elif "body" in route:
                body = route["body"].encode()
            status = route.get("status", 200)
            repeat = route.get("repeat", 1)
            chunked = route.get("chunked", False)
            self.send_response(status)
            for k, v in route.get("headers", {}).items():
                self.send_header(k, v)
            if "content_length" in route and route["content_length"] is None:
                self.send_header("Connection", "close")
                self.close_connection = True
            elif "content_length" in route:
                self.send_header("Content-Length", str(route["content_length"]))
                self.close_connection = True
            elif chunked:
                self.send_header("Transfer-Encoding", "chunked")
            elif status != 204:
                self.send_header("Content-Length", str(len(body) * repeat))
            self.end_headers()
            if status == 204:
                return
            try:
                sent = 0
                while repeat < 0 or sent < repeat:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(body), body) if chunked else body)
                    self.wfile.flush()
                    sent += 1
                    if route.get("delay"):
                        time.sleep(route["delay"])
                if chunked:
                    self.wfile.write(b"0\r\n\r\n")
            except (OSError, ssl.SSLError):
                self.close_connection = True  # the client left

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
