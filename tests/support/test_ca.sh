#!/usr/bin/env bash
# A throw-away certificate authority for tests that need real HTTPS with names of their own. It is
# trusted only inside the tests' private mount namespace (isolate.sh with TEVRIN_TEST_CA), never by
# the machine.
#   test_ca.sh DIR NAME...   make DIR/ca.{crt,key} and DIR/server.{crt,key}, valid for each NAME
#                            (a host name, or IP:address), unless DIR holds ones still good for a day
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 DIR NAME..." >&2; exit 2; }
dir=$1; shift
mkdir -p "$dir"
cd "$dir"
if openssl x509 -in ca.crt -noout -checkend 86400 >/dev/null 2>&1 && [ -s server.crt ] && [ -s server.key ]; then
  exit 0
fi
san="" first=""
for name in "$@"; do
  case "$name" in IP:*) entry=$name ;; *) entry="DNS:$name"; first=${first:-$name} ;; esac
  san+="${san:+,}$entry"
done
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 \
  -subj "/CN=Tevrin test CA $(basename "$dir")" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=${first:-localhost}" 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san" >server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.crt 2>/dev/null
rm -f server.csr server.ext ca.srl
