#!/bin/sh
# The program's invocation on the desktop (run inside run.sh's display, window
# manager and bus): our text application holds a selection, the global
# shortcut is pressed for real through XTest, and on its release the program
# copies the selection, stores the payload and shows the prompt window in
# front, focused and centred on the pointer's monitor.
# Usage: invocation_check.sh <morvantix executable> <text application>
set -u
. "$(dirname "$0")/check_support.sh"
program="$1"
text_app="$2"
check_begins pid app_pid
program_data '{"DEBUG_MODE_ENABLED":true}' CommandOrControl+Shift+K

selected="words the user selected"
start_text_app "$text_app" "$selected" "$work/app.log"

start_program
shortcut_registered
check "the global shortcut is registered at start-up" $?

# The text application in front again, then the combination pressed and released.
text_app_in_front
check "the text application has the focus" $?
xdotool key --clearmodifiers ctrl+shift+k

length=$(printf %s "$selected" | wc -c)
wait_for "grep -q \"Final payload: .*content_length=$length, clipboard_changed=true\" '$log'"
check "the payload holds the selection (content_source selection)" $?

payload_at=$(date +%s%N)
wait_for "xdotool search --onlyvisible --name '^Prompt\$'"
echo "# prompt window visible $(( ($(date +%s%N) - payload_at) / 1000000 )) ms after the payload was logged"
prompt=$(xdotool search --onlyvisible --name '^Prompt$' | head -n 1)
[ -n "$prompt" ]
check "the prompt window is shown" $?
[ -n "$prompt" ] || prompt=none
wait_for "[ \"\$(xdotool getactivewindow)\" = '$prompt' ]"
check "the prompt window has the focus" $?

# Centred on the monitor's work area (one monitor here: the whole screen).
geometry=$(xwininfo -id "$prompt" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
screen=$(xdpyinfo | awk '/dimensions:/ {print $2}')
set -- $geometry
screen_w=${screen%x*}
screen_h=${screen#*x}
dx=$(( ($1 + $3 / 2) - screen_w / 2 ))
dy=$(( ($2 + $4 / 2) - screen_h / 2 ))
echo "# prompt window at $geometry on $screen"
[ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ]
check "the prompt window is centred on the pointer's monitor" $?

finish
