#!/usr/bin/env bash
# A throw-away certificate authority for tests that need real HTTPS with names of their own.
#   test_ca.sh install NAME DIR HOST...  make DIR/ca.{crt,key} and DIR/server.{crt,key} (valid for
#                                        each HOST) unless DIR holds them already, and trust the
#                                        CA system-wide as NAME (root only)
#   test_ca.sh remove NAME               stop trusting it
# Safe to run concurrently: changes to the system store are serialised with a lock, and a CA that
# is installed already is not installed again (refreshing the store takes seconds). Without root
# nothing is installed and the tests that need it say so and skip.
set -euo pipefail
anchors=/usr/local/share/ca-certificates
lock=/tmp/tevrin-test-ca.lock

refresh_store() {
  exec 9>"$lock"
  flock 9
  "$@"
  update-ca-certificates >/dev/null 2>&1
}

make_ca() {
  local dir=$1; shift
  local san="" host
  for host in "$@"; do san+="${san:+,}DNS:$host"; done
  (
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 \
      -subj "/CN=Tevrin test CA $(basename "$dir")" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$1" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san" >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.crt 2>/dev/null
    rm -f server.csr server.ext ca.srl
  )
}

case "${1:-}" in
  install)
    [ $# -ge 4 ] || { echo "usage: $0 install NAME DIR HOST..." >&2; exit 2; }
    name=$2 dir=$3; shift 3
    if [ "$(id -u)" -ne 0 ]; then echo "not root: test CA $name not installed; tests that need it skip"; exit 0; fi
    mkdir -p "$dir"
    # Reuse a CA that is still good for a day.
    if ! openssl x509 -in "$dir/ca.crt" -noout -checkend 86400 >/dev/null 2>&1 || [ ! -s "$dir/server.crt" ]; then
      make_ca "$dir" "$@"
    fi
    if cmp -s "$dir/ca.crt" "$anchors/$name.crt"; then echo "test CA $name already trusted"; exit 0; fi
    mkdir -p "$anchors"
    refresh_store cp "$dir/ca.crt" "$anchors/$name.crt"
    echo "test CA $name trusted ($anchors/$name.crt)"
    ;;
  remove)
    [ $# -eq 2 ] || { echo "usage: $0 remove NAME" >&2; exit 2; }
    name=$2
    if [ "$(id -u)" -ne 0 ] || [ ! -e "$anchors/$name.crt" ]; then exit 0; fi
    refresh_store rm -f "$anchors/$name.crt"
    echo "test CA $name removed"
    ;;
  *)
    echo "usage: $0 install NAME DIR HOST... | remove NAME" >&2
    exit 2
    ;;
esac
