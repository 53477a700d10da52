#!/bin/sh
# The invocation started by a launch instead of a shortcut (run inside run.sh's
# display, window manager and bus): with no shortcut stored, `--trigger`
# hands over to the running program, which copies the selection of our text
# application and shows the prompt window in front; `--trigger clipboard`
# takes the clipboard when nothing is selected; a trigger it does not know
# is refused by the launch itself.
# Usage: trigger_check.sh <morvantix executable> <text application>
set -u
. "$(dirname "$0")/check_support.sh"
program="$1"
text_app="$2"
check_begins pid app_pid
program_data '{"DEBUG_MODE_ENABLED":true}'

selected="words for the trigger"
start_text_app "$text_app" "$selected" "$work/app.log"

start_program
check "the program starts without shortcuts" $?

text_app_in_front
check "the text application has the focus" $?
"$program" --trigger
check "the launch with --trigger hands over and ends with 0" $?

length=$(printf %s "$selected" | wc -c)
wait_for "grep -q \"Final payload: prompt_id='', source='manual', content_length=$length, clipboard_changed=true\" '$log'"
check "the running program captured the selection" $?
wait_for "xdotool search --onlyvisible --name '^Prompt\$'"
prompt=$(xdotool search --onlyvisible --name '^Prompt$' | head -n 1)
[ -n "$prompt" ] || prompt=none
wait_for "[ \"\$(xdotool getactivewindow)\" = '$prompt' ]"
check "the prompt window is shown in front" $?

# Nothing selected any more: the clipboard, which holds the selection copied before, stands in.
text_app_in_front
# End leaves the selection; the application takes it before the program's Ctrl+C.
xdotool key --clearmodifiers End
"$program" --trigger clipboard
wait_for "grep -q \"Final payload: prompt_id='', source='manual', content_length=$length, clipboard_changed=false\" '$log'"
check "--trigger clipboard takes the clipboard when nothing is selected" $?

"$program" --trigger everything 2>"$work/launch.err"
status=$?
[ "$status" = 2 ] && grep -q "Unknown trigger 'everything'" "$work/launch.err"
check "an unknown trigger is refused by the launch (status $status)" $?

finish
