#!/usr/bin/env bash
# Runs a command in a mount namespace of its own, so that a test neither meets nor changes the
# machine:
# - /tmp is a fresh, empty tmpfs: the real program's single-instance socket (a fixed path under
#   /tmp) meets no instance outside the test, and whatever the test leaves there, even when it is
#   killed at its time-out, goes with the namespace. Folders under /tmp that the command needs
#   (its working folder, this tree, absolute paths among its arguments) are bound back in place.
# - With TEVRIN_TEST_CA naming a CA certificate file, the system trust file is replaced, inside the
#   namespace only, by the system's trust plus that CA; TEVRIN_TEST_TRUST then names the CA, so
#   that tests know it is trusted.
# Without root a user namespace gives the mount rights. Where no namespace can be made, the command
# does not run: status 77, which ctest reports as a skip. With --where-possible it then runs as it
# is, without TEVRIN_ISOLATED: a test program whose tests mostly run anywhere (parsers, a
# temporary folder of their own) passes those, and its tests that need the namespace (a server
# trusted through the test CA, a mount) see that it is missing and skip.
#   isolate.sh [--where-possible] COMMAND [ARG...]
set -uo pipefail
where_possible=0
if [ "${1:-}" = "--where-possible" ]; then where_possible=1; shift; fi
[ -z "${TEVRIN_ISOLATED:-}" ] || exec "$@"
# Listing a test program's tests runs none of them: CMake does it while building, which must not
# depend on what the machine allows.
for arg in "$@"; do
  [ "$arg" != "--gtest_list_tests" ] || exec "$@"
done
here=$(cd "$(dirname "$0")" && pwd)
trust_file=/etc/ssl/certs/ca-certificates.crt

if [ "${1:-}" = "--inside" ]; then
  shift
  # The top-level entries of the old /tmp to bring back, reached through a descriptor once the
  # new /tmp hides them (mount must not canonicalise the path, or it would name the new /tmp).
  keep=()
  for path in "$PWD" "$here" "$@"; do
    case "$path" in /tmp/?*) rest=${path#/tmp/}; keep+=("${rest%%/*}") ;; esac
  done
  exec 8</tmp
  mount -t tmpfs -o mode=1777 tmpfs /tmp || { echo "isolate.sh: cannot mount a private /tmp" >&2; exit 77; }
  for name in "${keep[@]}"; do
    old=/proc/self/fd/8/$name
    [ -e "/tmp/$name" ] && continue
    if [ -d "$old" ]; then mkdir "/tmp/$name"; elif [ -e "$old" ]; then : >"/tmp/$name"; else continue; fi
    mount --no-canonicalize --bind "$old" "/tmp/$name" || { echo "isolate.sh: cannot keep /tmp/$name" >&2; exit 1; }
  done
  exec 8<&-
  cd "$PWD" 2>/dev/null || true
  if [ -n "${TEVRIN_TEST_CA:-}" ] && [ -s "$TEVRIN_TEST_CA" ]; then
    bundle=/tmp/.tevrin-trust.pem
    cat "$trust_file" "$TEVRIN_TEST_CA" >"$bundle"
    mount --bind "$bundle" "$trust_file" || { echo "isolate.sh: cannot trust the test CA" >&2; exit 1; }
    export TEVRIN_TEST_TRUST=$TEVRIN_TEST_CA
  fi
  export TEVRIN_ISOLATED=1
  exec "$@"
fi

for namespace in "--mount" "--user --map-root-user --mount"; do
  # shellcheck disable=SC2086
  if unshare $namespace --propagation private true 2>/dev/null; then
    exec unshare $namespace --propagation private bash "$here/isolate.sh" --inside "$@"
  fi
done
[ "$where_possible" = 0 ] || exec "$@"
echo "SKIPPED: no private mount namespace here (root or user namespaces needed); a test must not share /tmp or the trust store with the machine" >&2
exit 77
