#!/usr/bin/env bash
# Runs a command with a /tmp of its own, so that the single-instance socket of the real program
# (a fixed path under /tmp) meets no instance outside the test. Needs a private mount namespace,
# and the source and build trees outside /tmp (a fresh /tmp would hide them); otherwise the
# command runs as it is, and the tests that start instances rely on their ctest resource lock.
#   private-tmp.sh COMMAND [ARG...]
here=$(cd "$(dirname "$0")" && pwd)
case "$here $PWD" in */tmp/*|/tmp*) TEVRIN_PRIVATE_TMP=0 exec "$@" ;; esac
if [ -z "${TEVRIN_PRIVATE_TMP:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private env TEVRIN_PRIVATE_TMP=1 bash -c \
    'mount -t tmpfs -o mode=1777 tmpfs /tmp && exec "$@"' private-tmp "$@"
fi
TEVRIN_PRIVATE_TMP=0 exec "$@"
