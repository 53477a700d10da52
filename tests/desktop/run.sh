#!/bin/sh
# Runs the desktop test program on its own X server (Xvfb), window manager
# (openbox) and session bus, with a throw-away home; every helper is stopped
# by its pid. Usage: run.sh <test program> [arguments…]
set -u
. "$(dirname "$0")/check_support.sh"

program="$1"
shift
output_dir=$(cd "$(dirname "$program")" && pwd)
# test_pid first: the test ends before what it runs on.
check_begins test_pid bus_pid compositor_pid wm_pid xvfb_pid

throwaway_home "$work"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 MORVANTIX_WEBKIT_CONSOLE=1
export DESKTOP_TEST_OUTPUT_DIR="$output_dir"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# Xvfb chooses a free display itself and writes its number once it accepts
# clients. It does not reset when the probe below, its first client, leaves.
Xvfb -displayfd 3 -screen 0 "${MORVANTIX_TEST_SCREEN:-1280x800}x24" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
session_wait "Xvfb's display number" "[ \"\$(wc -l <'$work/display')\" -ge 1 ]" || { cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
session_wait "an answer from Xvfb on $DISPLAY" "xdpyinfo -display '$DISPLAY'" || { cat "$work/xvfb.log" >&2; exit 1; }

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
session_wait "openbox" "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" \
  || { cat "$work/openbox.log" "$work/xvfb.log" >&2; exit 1; }

# MORVANTIX_TEST_COMPOSITOR=1 adds a compositing manager, so that windows with
# an alpha channel show what lies beneath them.
if [ "${MORVANTIX_TEST_COMPOSITOR:-}" = 1 ]; then
  xcompmgr >"$work/xcompmgr.log" 2>&1 &
  compositor_pid=$!
  session_wait "xcompmgr" "xwininfo -root -children | grep -q '\"xcompmgr\"'" || { cat "$work/xcompmgr.log" >&2; exit 1; }
fi

# A private session bus; the web process asks it for the accessibility bus.
# MORVANTIX_TEST_BUS_CONFIG names another configuration (for example one that activates nothing).
start_session_bus "$work" "${MORVANTIX_TEST_BUS_CONFIG:-}" || exit 1

# In the background, so that a signal reaches the trap at once.
"$program" "$@" &
test_pid=$!
reap test_pid
exit "$?"
