#!/bin/sh
# The invocation on a real desktop (invocation_desktop_check.cpp), inside run.sh's display,
# window manager and bus: an API key in gnome-keyring, the model provider a
# loopback double whose answer is fourteen lines long and waits while the
# driver holds it (a hold file).
# Usage: invocation_desktop_check.sh <driver> <text application> invocation|frames
set -u
. "$(dirname "$0")/check_support.sh"
driver="$1"
text_app="$2"
part="$3"
check_begins driver_pid double_pid keyring_pid

start_keyring_with_key "$work"
check "the API key is stored in the keyring" $? || exit 1
answer="Line one of a tall answer."
for n in two three four five six seven eight nine ten eleven twelve thirteen fourteen; do
  answer="$answer

Line $n."
done
MORVANTIX_TEST_HOLD_FILE="$work/hold"
export MORVANTIX_TEST_HOLD_FILE
start_provider_double "$work" "$answer" "$MORVANTIX_TEST_HOLD_FILE"

"$driver" "$text_app" "$part" &
driver_pid=$!
reap driver_pid
exit "$?"
