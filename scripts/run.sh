#!/usr/bin/env bash
# Installs what is needed, builds, and starts the application.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: Tevrin needs a graphical session (DISPLAY or WAYLAND_DISPLAY) to show its windows." >&2
  echo "The application is built at build/src/tevrin_desktop; run it from a desktop session." >&2
  exit 1
fi
exec "$top/build/src/tevrin_desktop"
