#!/usr/bin/env bash
# test_ca.sh DIR: the update channel tests' certificates: a test CA with a loopback server certificate
# (tests/support/test_ca.sh), one signed by the CA for another host, and one the CA never signed.
set -euo pipefail
dir=$1
"$(dirname "$0")/../../support/test_ca.sh" "$dir" localhost IP:127.0.0.1
cd "$dir"
[ -s other.crt ] && [ -s selfsigned.crt ] && [ other.crt -nt ca.crt ] && exit 0
openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj "/CN=elsewhere.invalid" 2>/dev/null
printf 'subjectAltName=DNS:elsewhere.invalid\nextendedKeyUsage=serverAuth\n' >other.ext
openssl x509 -req -in other.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
  -extfile other.ext -out other.crt 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.crt -days 2 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
rm -f other.csr other.ext ca.srl
