"""What the test proxies share: reading a request head and relaying bytes both ways."""

import select


def read_head(sock):
    """The bytes up to and including the blank line that ends the head (plus what followed it in
    the same reads), or None when the peer closes first."""
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        head += chunk
    return head


def relay(a, b, idle_seconds):
    """Copies bytes between the two sockets until one closes or both stay idle that long."""
    while True:
        readable, _, _ = select.select([a, b], [], [], idle_seconds)
        if not readable:
            return
        for s in readable:
            try:
                data = s.recv(65536)
            except OSError:
                return
            if not data:
                return
            (b if s is a else a).sendall(data)
