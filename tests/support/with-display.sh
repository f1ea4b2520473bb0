#!/usr/bin/env bash
# Runs a command in a private desktop: its own Xvfb display, session bus, window manager and home
# folder, all removed afterwards. The command's exit status is kept. --compositor adds a compositing
# manager (xcompmgr, no shadows), without which windows cannot be transparent; --screen gives the
# screen another size than 1920x1080.
#   with-display.sh [--no-wm] [--compositor] [--screen WIDTHxHEIGHT] COMMAND [ARG...]
set -uo pipefail
# A mount namespace of its own: a private /tmp, and the test CA trusted there only (isolate.sh).
if [ -z "${TEVRIN_ISOLATED:-}" ]; then exec "$(dirname "$0")/isolate.sh" "$0" "$@"; fi
wm=1 compositor=0 screen=1920x1080
while [ $# -gt 0 ]; do
  case "$1" in
    --no-wm) wm=0; shift ;;
    --compositor) compositor=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    *) break ;;
  esac
done

root=$(mktemp -d /tmp/tevrin-desktop.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export TEVRIN_TEST_ROOT="$root"

# Xvfb tells the display number it took on the file descriptor we give it.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.05; done
[ -s "$root/display" ] || { echo "Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$root/display")"

cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$root/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$root/bus.conf" --nofork --nopidfile 2>"$root/dbus.log" &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/bus"
for _ in $(seq 100); do [ -S "$root/bus" ] && break; sleep 0.05; done

if [ "$wm" = 1 ]; then
  openbox --sm-disable >"$root/openbox.log" 2>&1 &
  pids+=($!)
  sleep 0.3
fi
if [ "$compositor" = 1 ]; then
  xcompmgr >"$root/xcompmgr.log" 2>&1 &
  pids+=($!)
  sleep 0.2
fi
export NO_AT_BRIDGE=1 GTK_A11Y=none MESA_SHADER_CACHE_DISABLE=true

"$@"
