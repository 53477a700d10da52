#!/bin/sh
# The tray on the desktop backend (run inside run.sh's display, window manager
# and bus). With a StatusNotifierWatcher double that starts after it, the
# indicator registers, its menu is readable over dbusmenu, a "clicked" event
# reaches the host, and a replaced menu shows on the same indicator. Without
# one, in an XEmbed tray double, the status icon's click reaches the host and
# opens the menu.
# Usage: tray_check.sh <tray_check_program> <sni_watcher> <xembed_tray> <icon.png>
set -u
. "$(dirname "$0")/check_support.sh"
# Up to 60 s: a loaded machine can take long to bring a D-Bus peer up.
wait_tries=1200
program="$1"
watcher="$2"
xembed="$3"
icon="$4"
check_begins program_pid watcher_pid xembed_pid

# Returns the check's outcome, so a check the rest depends on can end the run.
# The same for a command of this script (a function).
until_true() {
  tries=0
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -ge "$wait_tries" ] && return 1
    sleep 0.05
  done
}
finish() {
  for log in program.out fallback.out; do
    [ -f "$work/$log" ] || continue
    echo "# $log:"
    sed 's/^/#   /' "$work/$log"
  done
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ] && exit 0
  exit 1
}

printf 'GIF89a' >"$work/not-a.png"
"$program" "$work/not-a.png" >"$work/refused.out" 2>&1
status=$?
[ "$status" = 1 ] && grep -q "^TRAY FAILED Failed to decode the tray icon: " "$work/refused.out"
check "an icon that is no PNG image fails the tray's creation" $?

# An address goes to the scheme's default program as one argument, never
# through a shell: a handler for a scheme of our own records what it gets.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat >"$work/handler.sh" <<HANDLER
#!/bin/sh
printf '%s\n' "\$#" "\$@" >"$work/handled.tmp" && mv "$work/handled.tmp" "$work/handled"
HANDLER
chmod +x "$work/handler.sh"
cat >"$XDG_DATA_HOME/applications/morvantix-check-handler.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Tray check handler
Exec=$work/handler.sh %u
MimeType=x-scheme-handler/morvantix-check;
NoDisplay=true
ENTRY
printf '[Default Applications]\nx-scheme-handler/morvantix-check=morvantix-check-handler.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
address='morvantix-check://host/a?b=1;touch%20x&c=$(id)'
"$program" --open "$address" >"$work/open.out" 2>&1
check "open_uri hands the address to the default program" $?
wait_for "test -f '$work/handled'"
[ "$(cat "$work/handled")" = "$(printf '1\n%s' "$address")" ]
check "the handler received the address unchanged, as one argument" $?
"$program" --open "morvantix-unknown-scheme:x" >"$work/open.out" 2>&1
[ "$?" = 1 ] && grep -q "^OPEN FAILED " "$work/open.out"
check "an address without a handler fails with GIO's text" $?

# The program first, the watcher once the indicator holds its bus connection.
# The indicator library (0.5.92) asks for its connection and watches the
# watcher's name at the same time; a watcher it finds before the connection
# has come is dropped, and the indicator never registers. It exports its item
# only once it holds the connection, so the watcher starts after that.
item_exported() {
  for name in $(bus_names_of "$program_pid"); do
    gdbus introspect --session --dest "$name" --object-path / --recurse | grep -q 'interface org.kde.StatusNotifierItem ' && return 0
  done
  return 1
}
"$program" "$icon" "Fix_grammar" "Tone & Style" >"$work/program.out" 2>&1 &
program_pid=$!
until_true item_exported
check "the indicator's item is on the bus" $? || finish

"$watcher" >"$work/watcher.out" 2>&1 &
watcher_pid=$!
wait_for "grep -q 'WATCHER READY' '$work/watcher.out'"
check "the watcher double owns its name" $?
wait_for "grep -q '^ITEM ' '$work/watcher.out'"
check "the indicator registers with the watcher" $? || finish
grep -q "TRAY CREATED" "$work/program.out"
check "the tray was created" $?

item=$(grep '^ITEM ' "$work/watcher.out" | head -n 1 | cut -d' ' -f2)
bus=${item%%/*}
path=/${item#*/}
properties() {
  gdbus call --session --dest "$bus" --object-path "$path" \
    --method org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem
}
properties >"$work/properties"
grep -q "'Status': <'Active'>" "$work/properties"
check "the indicator is active" $?
grep -q "'Id': <'tray_check_program-main'>" "$work/properties"
check "the indicator is named after the program and the tray" $?
grep -q "'Title': <'Morvantix'>" "$work/properties"
check "the indicator carries the tooltip as its title" $?
menu=$(gdbus call --session --dest "$bus" --object-path "$path" \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu | sed -E "s/.*objectpath '([^']+)'.*/\1/")

layout() {
  gdbus call --session --dest "$bus" --object-path "$menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '["label", "enabled", "type"]'
}
# The labels of the entries in menu order, separated by "|" (the root's own
# placeholder label left out).
labels() {
  layout | grep -o "'label': <'[^']*'>" | tail -n +2 | sed -E "s/'label': <'(.*)'>/\1/" | paste -s -d '|'
}
# The dbusmenu id of the entry with that label.
entry_id() {
  layout | grep -o "([0-9]*, {[^}]*'label': <'$1'>" | head -n 1 | sed -E 's/^\(([0-9]+),.*/\1/'
}
click() {
  gdbus call --session --dest "$bus" --object-path "$menu" \
    --method com.canonical.dbusmenu.Event "$1" clicked '<int32 0>' 0 >/dev/null
}
disabled() {
  layout | grep -q -e "{[^}]*'enabled': <false>[^}]*'label': <'$1'>" -e "{[^}]*'label': <'$1'>[^}]*'enabled': <false>"
}

first="Show Configuration|Prompts|Fix__grammar|Tone & Style|Contact Support|Quit"
[ "$(labels)" = "$first" ]
check "the menu is readable over dbusmenu, a \"_\" doubled for its mnemonic marker" $?
[ "$(layout | grep -o "'type': <'separator'>" | wc -l)" = 1 ]
check "the menu holds one separator" $?

show=$(entry_id "Show Configuration")
click "$show"
wait_for "grep -q '^EVENT menu-item main show\$' '$work/program.out'"
check "a clicked event reaches the host as the entry's id" $?
wait_for "grep -q '^MENU REPLACED 1\$' '$work/program.out'"
check "the host replaced the menu" $?

second="🎁 Auf v2.1.0 aktualisieren|Konfiguration anzeigen|Prompts|Keine Prompts konfiguriert|Support kontaktieren|Beenden"
tries=0
until [ "$(labels)" = "$second" ] || [ "$tries" -ge 400 ]; do
  tries=$((tries + 1))
  sleep 0.05
done
[ "$(labels)" = "$second" ]
check "the replaced menu shows on the same indicator object" $?
disabled "Keine Prompts konfiguriert"
check "the entry for no prompts is disabled" $?
[ "$(grep '^ITEM ' "$work/watcher.out" | sort -u | wc -l)" = 1 ]
check "every registration names the same indicator object" $?
properties | grep -q "'Status': <'Active'>"
check "the indicator is still active" $?

click "$(entry_id "Support kontaktieren")"
wait_for "grep -q '^EVENT menu-item main contact_support\$' '$work/program.out'"
check "a pick from the replaced menu reaches the host" $?

click "$(entry_id "Beenden")"
reap program_pid
check "the quit entry ends the program with 0" $?
grep -q "^EVENT menu-item main quit\$" "$work/program.out"
check "the quit pick reached the host first" $?
if grep -E "CRITICAL|WARNING" "$work/program.out" >/dev/null; then
  check "no GLib criticals or warnings" 1
else
  check "no GLib criticals or warnings" 0
fi

# Without a StatusNotifier host: the XEmbed status icon.
kill "$watcher_pid"
reap watcher_pid 2>/dev/null
"$xembed" >"$work/xembed.out" 2>&1 &
xembed_pid=$!
wait_for "grep -q 'TRAY READY' '$work/xembed.out'"
check "the XEmbed tray double owns the tray selection" $?
"$program" "$icon" "Fix_grammar" >"$work/fallback.out" 2>&1 &
program_pid=$!
wait_for "grep -q '^ICON ' '$work/xembed.out'"
check "the status icon docks in the XEmbed tray" $? || finish

icon_shown() {
  set -- $(grep '^ICON ' "$work/xembed.out" | tail -n 1)
  xwininfo -id "$6" | grep -q IsViewable
}
menu_open() {
  for window in $(xdotool search --onlyvisible --name '^tray_check_program$'); do
    xprop -id "$window" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_POPUP_MENU && return 0
  done
  return 1
}
menu_closed() {
  ! menu_open
}
# Clicks the icon's centre; the menu opens and takes the keyboard.
click_icon() {
  set -- $(grep '^ICON ' "$work/xembed.out" | tail -n 1)
  xdotool mousemove $(($2 + $4 / 2)) $(($3 + $5 / 2)) click 1
  until_true menu_open
}
until_true icon_shown
check "the docked icon is shown" $? || finish
click_icon
check "a left click opens the menu" $? || finish
wait_for "grep -q '^EVENT left-click main\$' '$work/fallback.out'"
check "the status icon's click reaches the host as a left click" $? || finish
xdotool key Down Down Right Return
wait_for "grep -q '^EVENT menu-item main prompt_p1\$' '$work/fallback.out'"
check "a prompt picked in the submenu reaches the host" $?
wait_for "grep -q '^MENU REPLACED 1\$' '$work/fallback.out'"
until_true menu_closed

click_icon
xdotool key Down Return
wait_for "grep -q '^EVENT menu-item main install_update\$' '$work/fallback.out'"
check "the same icon opens the replaced menu" $?
[ "$(grep -c '^DOCKED' "$work/xembed.out")" = 1 ]
check "the icon docked once" $?
if grep -E "CRITICAL|WARNING" "$work/fallback.out" | grep -v thaw_toplevel_updates >/dev/null; then
  check "no GLib criticals or warnings on the fallback" 1
else
  check "no GLib criticals or warnings on the fallback" 0
fi

finish
