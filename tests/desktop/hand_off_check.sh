#!/bin/sh
# What the program leaves on the clipboard outlives it (run inside run.sh's
# display, window manager and bus): another program's text is on the
# clipboard, the shortcut captures a selection and the program puts the
# earlier text back, so the program owns the clipboard. Quit in the tray
# (through a StatusNotifierWatcher double) ends the program with 0, and the
# clipboard manager double has taken the text over.
# Usage: hand_off_check.sh <morvantix> <text application> <sni_watcher> <clipboard_manager>
set -u
. "$(dirname "$0")/check_support.sh"
program="$1"
text_app="$2"
watcher="$3"
manager="$4"
check_begins pid app_pid watcher_pid manager_pid xclip_pid
logs="$log $work/manager.log"
program_data '{"DEBUG_MODE_ENABLED":true}' CommandOrControl+Shift+K

"$watcher" >"$work/watcher.log" 2>&1 &
watcher_pid=$!
wait_for "grep -q 'WATCHER READY' '$work/watcher.log'"
check "the watcher double owns its name" $? || finish
"$manager" >"$work/manager.log" 2>&1 &
manager_pid=$!
wait_for "grep -q 'MANAGER READY' '$work/manager.log'"
check "the clipboard manager double owns CLIPBOARD_MANAGER" $? || finish

earlier="text from before the shortcut"
printf %s "$earlier" >"$work/earlier.txt"
# In the foreground of its own process, so that it is stopped by its pid.
xclip -quiet -selection clipboard -i "$work/earlier.txt" >"$work/xclip.log" 2>&1 &
xclip_pid=$!
wait_for "[ \"\$(xclip -selection clipboard -o)\" = '$earlier' ]"
check "another program's text is on the clipboard" $? || finish

start_text_app "$text_app" "words the user selected" "$work/app.log"

start_program
shortcut_registered
check "the global shortcut is registered" $? || finish
wait_for "grep -q '^ITEM ' '$work/watcher.log'"
check "the tray registers with the watcher" $? || finish

text_app_in_front
xdotool key --clearmodifiers ctrl+shift+k
wait_for "grep -q 'Restored original clipboard content' '$work/program.log'"
check "the program put the earlier text back on the clipboard" $? || finish
[ "$(xclip -selection clipboard -o)" = "$earlier" ]
check "the clipboard holds the earlier text, served by the program" $?
! grep -q '^SAVED' "$work/manager.log"
check "nothing was handed to the clipboard manager yet" $?

item=$(grep '^ITEM ' "$work/watcher.log" | head -n 1 | cut -d' ' -f2)
bus=${item%%/*}
path=/${item#*/}
menu=$(gdbus call --session --dest "$bus" --object-path "$path" \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu | sed -E "s/.*objectpath '([^']+)'.*/\1/")
quit=$(gdbus call --session --dest "$bus" --object-path "$menu" \
  --method com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]' \
  | grep -o "([0-9]*, {[^}]*'label': <'Quit'>" | head -n 1 | sed -E 's/^\(([0-9]+),.*/\1/')
[ -n "$quit" ]
check "the tray menu has its Quit entry" $? || finish
gdbus call --session --dest "$bus" --object-path "$menu" \
  --method com.canonical.dbusmenu.Event "$quit" clicked '<int32 0>' 0 >/dev/null
reap pid
check "Quit ends the program with 0" $?
grep -qx "SAVED $earlier" "$work/manager.log"
check "the clipboard manager received the program's text before it ended" $?
[ "$(xclip -selection clipboard -o 2>/dev/null)" = "$earlier" ]
check "the text is still on the clipboard after the program is gone" $?

finish
