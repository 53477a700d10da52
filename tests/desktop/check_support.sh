# Shared by the desktop check scripts (sourced): TAP-style results and a
# bounded wait.
passed=0
failed=0
# check NAME STATUS: prints "ok - NAME" or "not ok - NAME" and counts it;
# answers STATUS, so that a script can stop after a failed step.
check() {
  if [ "$2" = 0 ]; then passed=$((passed + 1)); echo "ok - $1"; return 0; fi
  failed=$((failed + 1))
  echo "not ok - $1"
  return 1
}
# wait_for COMMAND: until the shell command succeeds, at most wait_tries
# times 50 ms (20 s unless the script sets more).
wait_tries=400
wait_for() {
  tries=0
  while ! sh -c "$1" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -ge "$wait_tries" ] && return 1
    sleep 0.05
  done
}
# start_keyring_with_key WORK: a gnome-keyring daemon with the test's OpenAI
# key stored as Morvantix stores it; sets keyring_pid. The daemon unlocks (and
# first creates) the default collection, then forks and returns once it owns
# the Secret Service name; a daemon started by the bus instead would hold a
# locked collection. Only items of Morvantix's own schema are its keys.
start_keyring_with_key() {
  printf %s "test-keyring" | gnome-keyring-daemon --unlock --components=secrets >"$1/keyring.log" 2>&1
  keyring_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}')
  printf %s sk-test-key | secret-tool store --label=OpenAI xdg:schema com.morvantix.Credential service openai account morvantix
}
# start_provider_double WORK ANSWER [HOLD FILE]: the model provider on
# 127.0.0.1 (provider_double.py); sets double_pid and exports
# MORVANTIX_TEST_API_ORIGIN.
start_provider_double() {
  python3 "$(dirname "$0")/provider_double.py" "$1/port" "$1/requests" "$2" ${3:+"$3"} &
  double_pid=$!
  wait_for "test -s '$1/port'"
  MORVANTIX_TEST_API_ORIGIN="http://127.0.0.1:$(cat "$1/port")"
  export MORVANTIX_TEST_API_ORIGIN
}
# start_text_app PROGRAM TEXT LOG: starts our text application holding TEXT
# selected, writing to LOG; sets app_pid, and app_window once it has a window.
start_text_app() {
  "$1" "$2" >"$3" 2>&1 &
  app_pid=$!
  wait_for "grep -q '^window ' '$3'"
  app_window=$(sed -n 's/^window //p' "$3" | head -n 1)
}
