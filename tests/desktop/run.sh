#!/bin/sh
# Runs the desktop test program on its own X server (Xvfb), window manager
# (openbox) and session bus, with a throw-away home; every helper is stopped
# by its pid. Usage: run.sh <test program> [arguments…]
set -u

program="$1"
shift
output_dir=$(cd "$(dirname "$program")" && pwd)
work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
compositor_pid=""
bus_pid=""
test_pid=""

cleanup() {
  for pid in "$test_pid" "$bus_pid" "$compositor_pid" "$wm_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  wait
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits for a condition, giving up after a generous deadline.
wait_for() {
  tries=0
  while ! sh -c "$1" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 600 ]; then
      echo "run.sh: gave up waiting for: $1" >&2
      return 1
    fi
    sleep 0.05
  done
}

mkdir -p "$work/home" "$work/runtime" "$work/data" "$work/config" "$work/cache"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 MORVANTIX_WEBKIT_CONSOLE=1
export DESKTOP_TEST_OUTPUT_DIR="$output_dir"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# Xvfb chooses a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 "${MORVANTIX_TEST_SCREEN:-1280x800}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for "test -s '$work/display'" || { cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
wait_for "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || { cat "$work/openbox.log" "$work/xvfb.log" >&2; exit 1; }

# MORVANTIX_TEST_COMPOSITOR=1 adds a compositing manager, so that windows with
# an alpha channel show what lies beneath them.
if [ "${MORVANTIX_TEST_COMPOSITOR:-}" = 1 ]; then
  xcompmgr >"$work/xcompmgr.log" 2>&1 &
  compositor_pid=$!
  wait_for "xwininfo -root -children | grep -q '\"xcompmgr\"'" || { cat "$work/xcompmgr.log" >&2; exit 1; }
fi

# A private session bus; the web process asks it for the accessibility bus.
# MORVANTIX_TEST_BUS_CONFIG names another configuration (for example one that activates nothing).
if [ -n "${MORVANTIX_TEST_BUS_CONFIG:-}" ]; then
  bus_kind="--config-file=$MORVANTIX_TEST_BUS_CONFIG"
else
  bus_kind="--session"
fi
dbus-daemon "$bus_kind" --nofork --nopidfile --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
bus_pid=$!
wait_for "test -s '$work/bus'" || { cat "$work/dbus.log" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS

# In the background, so that a signal reaches the trap at once.
"$program" "$@" &
test_pid=$!
wait "$test_pid"
status=$?
test_pid=""
exit "$status"
