#!/usr/bin/env bash
# Runs a command with a /tmp of its own, so that the single-instance socket of the real program
# (a fixed path under /tmp) meets no other test's instance. Needs a private mount namespace;
# where none can be made the command runs as it is.
#   private-tmp.sh COMMAND [ARG...]
if [ -z "${TEVRIN_PRIVATE_TMP:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private env TEVRIN_PRIVATE_TMP=1 bash -c \
    'mount -t tmpfs -o mode=1777 tmpfs /tmp && exec "$@"' private-tmp "$@"
fi
TEVRIN_PRIVATE_TMP=0 exec "$@"
