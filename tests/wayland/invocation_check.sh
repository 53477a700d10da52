#!/bin/sh
# The whole invocation in a Wayland session (run inside run.sh's headless KWin, its
# portals and bus): an API key in run.sh's keyring, the model provider a
# loopback double, mousepad on native Wayland holding a selection. The global
# shortcut is pressed on KWin's keyboard, an instruction typed and sent, the
# answer shown, and Shift+Enter pastes it into mousepad (the capture has
# given the clipboard its old text back); then a prompt's shortcut in minimal mode, and
# `--trigger`, each pasting its answer without the prompt window.
# Usage: invocation_check.sh <morvantix> <session_user> <provider double>
set -u
. "$(dirname "$0")/../desktop/check_support.sh"
program="$1"
user="$2"
provider_double="$3"
check_begins pid pad_pid owner_pid watch_pid double_pid
logs="$work/active $log"
# The pages' console on standard output: the page's own steps show in the log.
export MORVANTIX_WEBKIT_CONSOLE=1
# A loaded machine starts web processes and KWin's portals slowly: 60 s.
wait_tries=1200

# run.sh's keyring, unlocked.
store_test_key
check "the API key is stored in the keyring" $? || finish

answer="Bonjour tout le monde"
start_provider_double "$work" "$answer"

program_data '{"DEBUG_MODE_ENABLED":true,"onboarding":{"completed":true,"currentStep":"complete"}}'
# A first start makes the database; the prompt in minimal mode comes before the second.
"$program" >"$work/first.log" 2>&1 &
pid=$!
wait_for "test -s '$data/morvantix.db' && grep -q 'PromptWindowContent mounted' '$work/first.log'"
kill "$pid"
reap pid
python3 - "$data/morvantix.db" <<'PY'
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    db.execute('INSERT INTO prompts (id, name, prompt, shortcut, use_selected_text, minimal_mode, "order", created_at, updated_at)'
               " VALUES ('mini', 'Mini', 'Translate into French', 'Alt+Shift+M', 1, 1, 0, 0, 0)")
PY
printf '{"shortcut":"CommandOrControl+Shift+K"}' >"$data/global-shortcut.json"

"$user" active "$work/active" 2>"$work/active.err" &
watch_pid=$!
active_is() {
  echo "[ \"\$(tail -n 1 '$work/active')\" = '$1' ]"
}

pad_file="$work/pad.txt"
printf %s "Hello everyone" >"$pad_file"
mousepad --disable-server "$pad_file" >"$work/mousepad.log" 2>&1 &
pad_pid=$!
wait_for "$(active_is mousepad)"
check "mousepad is in front" $? || finish

# The clipboard's text before the invocation, from an owner of the test's own.
"$user" own "the old clipboard" >"$work/owner.log" 2>&1 &
owner_pid=$!
wait_for "grep -q owned '$work/owner.log'"
# Started as at log-in: in the tray, the main window not shown.
start_program --autostart
shortcut_registered
check "the global shortcut is registered" $? || finish
wait_for "grep -q 'global shortcut CommandOrControl+Shift+K is triggered by' '$log'"
check "the desktop portal binds it" $? || finish
wait_for "$(active_is mousepad)"

# saved_is TEXT: saves (Ctrl+S) until mousepad's file holds TEXT, for as long
# as any wait of this script; the keys may reach mousepad before a paste's
# text does, so it saves again each second the file does not hold it yet.
saved_is() {
  attempt=0
  while [ "$attempt" -lt $((wait_tries / 20)) ]; do
    "$user" keys ctrl+s
    wait_for "[ \"\$(cat '$pad_file')\" = '$1' ]" 20 && return 0
    attempt=$((attempt + 1))
  done
  return 1
}

"$user" keys ctrl+a ctrl+shift+k
wait_for "grep -q \"Final payload: prompt_id='', source='manual', content_length=14, clipboard_changed=true\" '$work/program.log'"
check "the shortcut's release captured mousepad's selection" $?
[ "$("$user" clipboard)" = "the old clipboard" ]
check "after the capture the clipboard holds its old text again" $?
wait_for "grep -q 'open_prompt_window completed' '$work/program.log'"
# KWin reports no activation for an overlay: the keys typed show where the focus is.
"$user" type "translate into french"
"$user" keys ctrl+enter
wait_for "grep -q 'Bearer sk-test-key' '$work/requests'"
check "the request reaches the provider double with the stored key" $? || finish
# The selection (14), two line feeds and the instruction (21).
grep -q "mode='manual', input_length=37," "$work/program.log"
check "the instruction was typed into the prompt window, which has the focus" $?
wait_for "grep -q 'Streaming complete' '$work/program.log'"
"$user" keys shift+enter
saved_is "$answer"
check "Shift+Enter pastes the answer into mousepad" $?

# pad_holds TEXT: mousepad's text replaced by TEXT, typed, and saved.
pad_holds() {
  "$user" keys ctrl+a && "$user" type "$1" && saved_is "$1"
}

pad_holds "good night"
check "mousepad holds a new text" $? || finish
requests=$(grep -c 'Bearer' "$work/requests")
"$user" keys ctrl+a alt+shift+m
wait_for "grep -q \"Final payload: prompt_id='mini'.*minimal_mode=true\" '$work/program.log'"
check "the prompt's shortcut runs in minimal mode" $? || finish
wait_for "[ \"\$(grep -c Bearer '$work/requests')\" -gt $requests ]"
saved_is "$answer"
check "minimal mode pastes its answer into mousepad" $?

pad_holds "see you"
"$user" keys ctrl+a
"$program" --trigger prompt:mini
check "--trigger prompt:mini hands over to the running program" $? || finish
wait_for "[ \"\$(grep -c \"Final payload: prompt_id='mini'\" '$work/program.log')\" -ge 2 ]"
check "the trigger runs the prompt's invocation" $?
saved_is "$answer"
check "the trigger's answer is pasted into mousepad" $?

finish
