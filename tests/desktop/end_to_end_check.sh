#!/bin/sh
# The whole invocation on the desktop (run inside run.sh's display, window manager
# and bus): an API key in gnome-keyring, the model provider a loopback double,
# our text application holding a selection. The real shortcut is pressed, an
# instruction typed into the prompt window and sent, the double's answer shown,
# and Shift+Enter pastes it back into the text application.
# Usage: end_to_end_check.sh <morvantix executable> <text application>
set -u
. "$(dirname "$0")/check_support.sh"
program="$1"
text_app="$2"
check_begins pid app_pid double_pid keyring_pid

start_keyring_with_key "$work"
check "the API key is stored in the keyring" $?

answer="Bonjour tout le monde"
start_provider_double "$work" "$answer"

program_data '{"DEBUG_MODE_ENABLED":true}' CommandOrControl+Shift+K

start_text_app "$text_app" "Hello everyone" "$work/app.log"

start_program
shortcut_registered
check "the global shortcut is registered" $?

text_app_in_front
xdotool key --clearmodifiers ctrl+shift+k
prompt=""
wait_for "xdotool getactivewindow getwindowname | grep -q '^Prompt\$'"
check "the prompt window is in front" $?
sleep 0.5 # the page takes its payload
xdotool type --delay 5 "Translate into French"
xdotool key ctrl+Return
wait_for "grep -q 'Bearer sk-test-key' '$work/requests'"
check "the request reaches the provider double with the stored key" $?
sleep 1 # the answer is drawn
xdotool key shift+Return
wait_for "grep -q '^text $answer\$' '$work/app.log'"
check "Shift+Enter pastes the answer into the text application" $?
echo "# the application holds: $(sed -n 's/^text //p' "$work/app.log" | tail -n 1)"

finish
