"""Raw peers of the single-instance socket, for the guard tests.

  peer.py send PATH PYTHON-BYTES-LITERAL   send the bytes over a fresh connection, then close;
                                           prints "connected", then "closed" if the listener hung up
  peer.py connect PATH                     print "connected" or the errno name
  peer.py stale PATH                       leave a socket file that nobody accepts on
  peer.py listen PATH SECONDS              listen (mode 0777), print "listening", then what came
"""
import errno
import os
import socket
import sys


def main():
    command, path = sys.argv[1], sys.argv[2]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if command == "send":
        sock.connect(path)
        print("connected", flush=True)
        try:
            sock.sendall(eval(sys.argv[3]))  # a bytes literal written by the test itself
        except (BrokenPipeError, ConnectionResetError):
            # A listener that refuses the peer may hang up before the bytes are written.
            print("closed", flush=True)
        sock.close()
    elif command == "connect":
        try:
            sock.connect(path)
            print("connected")
        except OSError as error:
            print(errno.errorcode.get(error.errno, str(error.errno)))
    elif command == "stale":
        sock.bind(path)
    elif command == "listen":
        os.umask(0)
        sock.bind(path)
        sock.listen(4)
        sock.settimeout(float(sys.argv[3]))
        print("listening", flush=True)
        try:
            connection, _ = sock.accept()
            print("got %d bytes" % len(connection.recv(65536)), flush=True)
        except socket.timeout:
            print("nothing", flush=True)


main()
