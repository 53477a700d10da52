#!/bin/sh
# Runs keyring_lookups against gnome-keyring on a private session bus with a
# throw-away home; both are stopped by their pid.
# Usage: keyring_lookups.sh <build dir> [lookups]
set -u
build="$1"
shift
work=$(mktemp -d)
bus_pid=""
keyring_pid=""
cleanup() {
  for pid in "$keyring_pid" "$bus_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  wait
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/home" "$work/runtime" "$work/data" "$work/config" "$work/cache"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
unset DBUS_SESSION_BUS_ADDRESS

dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
bus_pid=$!
tries=0
until [ -s "$work/bus" ]; do
  tries=$((tries + 1))
  [ "$tries" -ge 600 ] && { cat "$work/dbus.log" >&2; exit 1; }
  sleep 0.05
done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS

printf 'bench-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
keyring_pid=$!

"$build/bench/keyring_lookups" "$@"
