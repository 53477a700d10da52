#!/bin/sh
# Runs a test program in a headless KDE Plasma Wayland session of its own: a
# private session bus, KWin on a virtual output, and the xdg desktop portal
# with its KDE backend, with a throw-away home; every helper is stopped by its
# pid. Usage: run.sh <test program> [arguments…]
set -u

program="$1"
shift
output_dir=$(cd "$(dirname "$program")" && pwd)
work=$(mktemp -d)
bus_pid=""
kwin_pid=""
portal_kde_pid=""
portal_pid=""
keyring_pid=""
test_pid=""

cleanup() {
  for pid in "$test_pid" "$portal_pid" "$portal_kde_pid" "$kwin_pid" "$keyring_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  # What the bus started on demand (the permission store, the document
  # portal) are its children's children; they end with the bus.
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  wait
  # The document portal mounts a FUSE file system in the runtime folder.
  fusermount3 -u "$work/runtime/doc" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for: a bounded wait, as in the desktop checks (30 s here: a loaded machine starts KWin slowly).
. "$(dirname "$0")/../desktop/check_support.sh"
wait_tries=600

# The program that the bus would start for a service name.
service_program() {
  sed -n 's/^Exec=//p' "/usr/share/dbus-1/services/$1.service" | head -n 1
}

on_bus() {
  echo "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner $1 | grep -q true"
}

mkdir -p "$work/home" "$work/runtime" "$work/data" "$work/config" "$work/cache"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
export WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland GDK_BACKEND=wayland NO_AT_BRIDGE=1
export WAYLAND_TEST_OUTPUT_DIR="$output_dir"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
bus_pid=$!
wait_for "test -s '$work/bus'" || { cat "$work/dbus.log" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
# xdg-desktop-portal 1.16 picks its backend by the desktop named here, and
# what the bus starts on demand must find the session.
dbus-update-activation-environment XDG_RUNTIME_DIR HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME \
  XDG_SESSION_TYPE XDG_CURRENT_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION WAYLAND_DISPLAY QT_QPA_PLATFORM GDK_BACKEND \
  || exit 1

# An unlocked keyring of the session's own, before anything in the session
# has the bus start a locked one (which would ask for a password). The daemon
# forks and returns once it owns the Secret Service name.
printf %s "test-keyring" | gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.log" 2>&1
wait_for "$(on_bus org.freedesktop.secrets)" || { cat "$work/keyring.log" >&2; exit 1; }
keyring_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}')
[ -n "$keyring_pid" ] || { cat "$work/keyring.log" >&2; exit 1; }

# kwin_wayland carries a file capability (cap_sys_resource) that a container
# may not grant, and then it cannot be started at all; a copy carries none.
cp /usr/bin/kwin_wayland "$work/kwin_wayland" || exit 1
# Tests only: lets the test's key presser use KWin's fake-input protocol.
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$work/kwin_wayland" --virtual --width 1280 --height 800 \
  --socket "$WAYLAND_DISPLAY" --no-lockscreen >"$work/kwin.log" 2>&1 &
kwin_pid=$!
wait_for "test -S '$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY'" || { cat "$work/kwin.log" >&2; exit 1; }
# KWin serves the global shortcuts (kglobalaccel) itself.
wait_for "$(on_bus org.kde.kglobalaccel)" || { cat "$work/kwin.log" >&2; exit 1; }

# Started here rather than by the bus, so that they are stopped by their pids.
"$(service_program org.freedesktop.impl.portal.desktop.kde)" >"$work/portal-kde.log" 2>&1 &
portal_kde_pid=$!
wait_for "$(on_bus org.freedesktop.impl.portal.desktop.kde)" || { cat "$work/portal-kde.log" >&2; exit 1; }
"$(service_program org.freedesktop.portal.Desktop)" >"$work/portal.log" 2>&1 &
portal_pid=$!
wait_for "$(on_bus org.freedesktop.portal.Desktop)" || { cat "$work/portal.log" >&2; exit 1; }

# In the background, so that a signal reaches the trap at once.
"$program" "$@" &
test_pid=$!
wait "$test_pid"
status=$?
test_pid=""
if [ "$status" -ne 0 ]; then
  for log in kwin portal-kde portal; do
    echo "# $log.log:" >&2
    sed 's/^/#   /' "$work/$log.log" | tail -n 40 >&2
  done
fi
exit "$status"
