#!/bin/sh
# Runs a test program in a headless KDE Plasma Wayland session of its own: a
# private session bus, KWin on a virtual output, and the xdg desktop portal
# with its KDE backend, with a throw-away home; every helper is stopped by its
# pid. Usage: run.sh <test program> [arguments…]
set -u

# Bounded waits, the throw-away home, the bus and the keyring, as in the desktop checks.
. "$(dirname "$0")/../desktop/check_support.sh"

program="$1"
shift
output_dir=$(cd "$(dirname "$program")" && pwd)
# What the bus started on demand (the permission store, the document portal)
# are its children's children: they end with the bus, stopped last.
check_begins test_pid portal_pid portal_kde_pid kwin_pid keyring_pid bus_pid
# The document portal mounts a FUSE file system in the runtime folder.
at_end='fusermount3 -u "$work/runtime/doc" 2>/dev/null'
trap 'exit 130' INT TERM

# The program that the bus would start for a service name.
service_program() {
  sed -n 's/^Exec=//p' "/usr/share/dbus-1/services/$1.service" | head -n 1
}

throwaway_home "$work"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
export WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland GDK_BACKEND=wayland NO_AT_BRIDGE=1
export WAYLAND_TEST_OUTPUT_DIR="$output_dir"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS

start_session_bus "$work" || exit 1
# xdg-desktop-portal 1.16 picks its backend by the desktop named here, and
# what the bus starts on demand must find the session.
dbus-update-activation-environment XDG_RUNTIME_DIR HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME \
  XDG_SESSION_TYPE XDG_CURRENT_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION WAYLAND_DISPLAY QT_QPA_PLATFORM GDK_BACKEND \
  || exit 1

# An unlocked keyring of the session's own, before anything in the session
# has the bus start a locked one (which would ask for a password).
start_keyring "$work" || exit 1

# kwin_wayland carries a file capability (cap_sys_resource) that a container
# may not grant, and then it cannot be started at all; a copy carries none.
cp /usr/bin/kwin_wayland "$work/kwin_wayland" || exit 1
# Tests only: lets the test's key presser use KWin's fake-input protocol.
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$work/kwin_wayland" --virtual --width 1280 --height 800 \
  --socket "$WAYLAND_DISPLAY" --no-lockscreen >"$work/kwin.log" 2>&1 &
kwin_pid=$!
session_wait "KWin's Wayland socket" "test -S '$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY'" || { cat "$work/kwin.log" >&2; exit 1; }
# KWin serves the global shortcuts (kglobalaccel) itself.
session_wait "KWin's global shortcuts" "$(bus_owns org.kde.kglobalaccel)" || { cat "$work/kwin.log" >&2; exit 1; }

# Started here rather than by the bus, so that they are stopped by their pids.
"$(service_program org.freedesktop.impl.portal.desktop.kde)" >"$work/portal-kde.log" 2>&1 &
portal_kde_pid=$!
session_wait "the portal's KDE backend" "$(bus_owns org.freedesktop.impl.portal.desktop.kde)" || { cat "$work/portal-kde.log" >&2; exit 1; }
"$(service_program org.freedesktop.portal.Desktop)" >"$work/portal.log" 2>&1 &
portal_pid=$!
session_wait "the desktop portal" "$(bus_owns org.freedesktop.portal.Desktop)" || { cat "$work/portal.log" >&2; exit 1; }

# In the background, so that a signal reaches the trap at once.
"$program" "$@" &
test_pid=$!
reap test_pid
status=$?
if [ "$status" -ne 0 ]; then
  for log in kwin portal-kde portal; do
    echo "# $log.log:" >&2
    sed 's/^/#   /' "$work/$log.log" | tail -n 40 >&2
  done
fi
exit "$status"
