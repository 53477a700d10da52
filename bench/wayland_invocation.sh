#!/bin/sh
# The invocation's figures in a Wayland session (run inside tests/wayland/run.sh),
# to stand beside x11_invocation_bench's: shortcut release to the prompt
# window shown and in front, the capture (the invocation's call to its payload),
# and a keystroke chord through the portal's remote keyboard, over mousepad
# holding a selection. Median, min and max over the rounds; figures only.
# Usage: wayland_invocation.sh <morvantix> <session_user> [rounds]
set -u
. "$(dirname "$0")/../tests/desktop/check_support.sh"
program="$1"
user="$2"
rounds="${3:-5}"
check_begins pid pad_pid
wait_tries=1200
now_ms() { date +%s%3N; }
# The debug log's time of a line: "[2026-12-17 20:45:31.843] …" in ms since the epoch.
line_ms() { sed -n "s/^\[\([^]]*\)\].*$1.*/\1/p" "$work/program.log" | tail -n 1 | { read -r stamp && date -d "$stamp" +%s%3N; }; }
figures() {
  sort -n | awk -v name="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { print name ": no successful round"; exit }
    printf "%s: median %d ms, min %d, max %d (%d rounds)\n", name, v[int((NR + 1) / 2)], v[1], v[NR], NR }'
}

program_data '{"DEBUG_MODE_ENABLED":true,"onboarding":{"completed":true,"currentStep":"complete"}}' CommandOrControl+Shift+K
printf %s "Hello everyone" >"$work/pad.txt"
mousepad --disable-server "$work/pad.txt" >/dev/null 2>&1 &
pad_pid=$!
start_program --autostart
wait_for "grep -q 'is triggered by Ctrl+Shift+K' '$log'" || { echo "wayland invocation figures: the shortcut was never bound"; exit 0; }

round=1
while [ "$round" -le "$rounds" ]; do
  done_before=$(grep -c 'open_prompt_window completed' "$work/program.log")
  "$user" keys ctrl+a ctrl+shift+k
  released=$(now_ms)
  wait_for "[ \$(grep -c 'open_prompt_window completed' '$work/program.log') -gt $done_before ]" || break
  echo $(( $(line_ms 'open_prompt_window completed') - released )) >>"$work/shown"
  sed -n "s/.*Final payload:.*total_time=\([0-9]*\)ms.*/\1/p" "$work/program.log" | tail -n 1 >>"$work/capture"
  sed -n "s/.*CTRL+C simulated successfully (total: \([0-9]*\)ms).*/\1/p" "$work/program.log" | tail -n 1 >>"$work/keys"
  # Escape hides the prompt window; the focus goes back to mousepad.
  "$user" keys escape
  wait_for "grep -q 'Focus changed: BLURRED' '$work/program.log'" || true
  round=$((round + 1))
done
figures "wayland release to prompt window in front" <"$work/shown"
figures "wayland capture (invocation start to payload)" <"$work/capture"
figures "wayland copy keystroke through the remote keyboard (a paste's is the same chord)" <"$work/keys"
