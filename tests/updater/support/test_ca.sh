#!/usr/bin/env bash
# install DIR: makes a test CA and a loopback server certificate in DIR and adds the CA to the
# system trust store (root only). remove: takes it out again.
set -euo pipefail
anchor=/usr/local/share/ca-certificates/tevrin-updater-test-ca.crt
case "$1" in
  install)
    dir=$2
    if [ "$(id -u)" -ne 0 ]; then echo "not root: the test CA is not installed, HTTPS tests will skip"; exit 0; fi
    mkdir -p "$dir"
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 \
      -subj "/CN=Tevrin updater test CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.crt 2>/dev/null
    # Signed by the CA but for another host; and one the CA never signed.
    openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj "/CN=elsewhere.invalid" 2>/dev/null
    printf 'subjectAltName=DNS:elsewhere.invalid\nextendedKeyUsage=serverAuth\n' > other.ext
    openssl x509 -req -in other.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
      -extfile other.ext -out other.crt 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.crt -days 2 \
      -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
    mkdir -p "$(dirname "$anchor")"
    cp ca.crt "$anchor"
    update-ca-certificates >/dev/null 2>&1
    echo "test CA installed as $anchor"
    ;;
  remove)
    if [ "$(id -u)" -ne 0 ]; then exit 0; fi
    rm -f "$anchor"
    update-ca-certificates >/dev/null 2>&1
    echo "test CA removed"
    ;;
esac
