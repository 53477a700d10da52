#!/bin/sh
# The accessibility tree as a screen reader reads it (run inside run.sh's
# display, window manager and session bus): the toolkit bridge is let back in,
# the session bus starts the accessibility bus, and the tree is declared in use,
# as a screen reader does, before the program starts. The bus's launcher and
# registry outlive the session bus, so they are stopped here, by their pids.
# Usage: accessibility_check.sh <morvantix executable> <locales folder>
set -u
unset NO_AT_BRIDGE

pid_of() { # <bus option> <name>
  gdbus call "$1" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "'$2'" 2>/dev/null | sed -n 's/.*uint32 \([0-9]*\).*/\1/p'
}

for property in IsEnabled ScreenReaderEnabled; do
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status "$property" '<true>' >/dev/null || exit 1
done
launcher=$(pid_of --session org.a11y.Bus)
address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress | sed "s/^('\(.*\)',)$/\1/")

# Debian's Python, which has the AT-SPI bindings.
/usr/bin/python3 "$(dirname "$0")/accessibility_check.py" "$@"
status=$?

registry=$(pid_of --address="$address" org.a11y.atspi.Registry)
for pid in $registry $launcher; do kill "$pid" 2>/dev/null; done
exit "$status"
