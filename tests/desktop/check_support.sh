# Shared by the desktop and Wayland session runners and check scripts
# (sourced): TAP-style results, bounded waits, the throw-away home, the
# private session bus and keyring, and helpers stopped by their pids.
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
# finish: prints the counts and ends the script, with 0 when every check
# passed; else with 1, after the files named in `logs` (as TAP comments).
logs=""
finish() {
  echo "# $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && exit 0
  for file in $logs; do
    [ -f "$file" ] || continue
    echo "# $(basename "$file"):"
    sed 's/^/#   /' "$file"
  done
  exit 1
}
# wait_for COMMAND [TRIES]: until the shell command succeeds, at most TRIES
# (else wait_tries) times 50 ms (20 s unless the script sets more).
wait_tries=400
wait_for() {
  tries=0
  while ! sh -c "$1" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -ge "${2:-$wait_tries}" ] && return 1
    sleep 0.05
  done
}
# session_wait WHAT COMMAND: waits for up to 90 s for what the session needs
# (a display or a bus that answers, a name owned on the bus): a loaded machine
# brings them up slowly. Says on standard error what did not come.
session_wait() {
  wait_for "$2" 1800 && return 0
  echo "$(basename "$0"): $1 did not come within 90 s" >&2
  return 1
}

# check_begins NAME…: a work folder of the script's own ($work), removed when
# the script ends, after the helpers whose pids the variables NAME… hold are
# stopped by those pids, in that order, each gone before the next is stopped
# (a variable left empty is skipped), and after the command in `at_end`, if
# the script sets one. The same when a signal ends the script: the program
# and its tray are gone before the session bus and the display beneath them.
# The program's log ($log) is in it, and the one `finish` shows unless the
# script names others.
check_begins() {
  work=$(mktemp -d)
  helpers="$*"
  trap check_ends EXIT
  trap 'exit 130' INT TERM
  log="$work/program.log"
  logs="$log"
}
check_ends() {
  for name in $helpers; do
    eval "helper=\${$name:-}"
    [ -n "$helper" ] || continue
    kill "$helper" 2>/dev/null
    wait "$helper" 2>/dev/null
  done
  wait
  [ -z "${at_end:-}" ] || eval "$at_end"
  rm -rf "$work"
}
# reap NAME: waits for the helper whose pid the variable NAME holds, empties
# NAME (that pid is no longer ours to stop) and answers the helper's status.
reap() {
  eval "reaped=\$$1"
  wait "$reaped"
  reaped_status=$?
  eval "$1=''"
  return "$reaped_status"
}

# throwaway_home FOLDER: HOME and the XDG folders inside FOLDER.
throwaway_home() {
  mkdir -p "$1/home" "$1/runtime" "$1/data" "$1/config" "$1/cache"
  chmod 700 "$1/runtime"
  export HOME="$1/home" XDG_RUNTIME_DIR="$1/runtime" XDG_DATA_HOME="$1/data"
  export XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache"
}
# bus_owns NAME: a command that succeeds once NAME is owned on the session bus.
bus_owns() {
  echo "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner $1 | grep -q true"
}
# bus_owner_pid NAME: the pid of NAME's owner on the session bus.
bus_owner_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '{print $2}'
}
# bus_names_of PID: the unique names on the session bus that PID holds.
bus_names_of() {
  for name in $(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames 2>/dev/null); do
    case "$name" in
    :*) [ "$(bus_owner_pid "$name")" = "$1" ] && echo "$name" ;;
    esac
  done
}
# start_session_bus FOLDER [CONFIGURATION]: a private session bus (another
# configuration when one is named), its log in FOLDER; sets bus_pid, and
# exports DBUS_SESSION_BUS_ADDRESS once the bus answers there.
start_session_bus() {
  if [ -n "${2:-}" ]; then bus_kind="--config-file=$2"; else bus_kind="--session"; fi
  dbus-daemon "$bus_kind" --nofork --nopidfile --print-address=3 3>"$1/bus" >"$1/dbus.log" 2>&1 &
  bus_pid=$!
  session_wait "the session bus's address" "[ \"\$(wc -l <'$1/bus')\" -ge 1 ]" || { cat "$1/dbus.log" >&2; return 1; }
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$1/bus")
  export DBUS_SESSION_BUS_ADDRESS
  session_wait "an answer from the session bus" "$(bus_owns org.freedesktop.DBus)" || { cat "$1/dbus.log" >&2; return 1; }
}
# start_keyring FOLDER: an unlocked gnome-keyring of the session's own, its
# log in FOLDER; sets keyring_pid. The daemon unlocks (and first creates) the
# default collection, then forks; a daemon the bus started instead would
# hold a locked one (and ask for a password).
start_keyring() {
  printf %s "test-keyring" | gnome-keyring-daemon --unlock --components=secrets >"$1/keyring.log" 2>&1
  session_wait "the keyring's Secret Service name" "$(bus_owns org.freedesktop.secrets)" \
    || { cat "$1/keyring.log" >&2; return 1; }
  keyring_pid=$(bus_owner_pid org.freedesktop.secrets)
  [ -n "$keyring_pid" ] || { echo "$(basename "$0"): the keyring's owner has no pid" >&2; return 1; }
}
# store_test_key: the test's OpenAI key in the keyring as Morvantix stores it
# (only items of its own schema are its keys).
store_test_key() {
  printf %s sk-test-key | secret-tool store --label=OpenAI xdg:schema com.morvantix.Credential service openai account morvantix
}
# start_keyring_with_key FOLDER: start_keyring, then store_test_key.
start_keyring_with_key() {
  start_keyring "$1" && store_test_key
}

# program_data SETTINGS [SHORTCUT]: the program's data folder ($data) with
# SETTINGS as its settings and, when named, SHORTCUT as the global shortcut.
program_data() {
  data="$XDG_DATA_HOME/com.quendarro.morvantix"
  mkdir -p "$data"
  printf %s "$1" >"$data/settings.json"
  [ -z "${2:-}" ] || printf '{"shortcut":"%s"}' "$2" >"$data/global-shortcut.json"
}
# start_provider_double WORK ANSWER [HOLD FILE]: the model provider on
# 127.0.0.1 (provider_double.py beside the script, unless provider_double
# names it); sets double_pid and exports MORVANTIX_TEST_API_ORIGIN.
start_provider_double() {
  python3 "${provider_double:-$(dirname "$0")/provider_double.py}" "$1/port" "$1/requests" "$2" ${3:+"$3"} &
  double_pid=$!
  wait_for "test -s '$1/port'"
  MORVANTIX_TEST_API_ORIGIN="http://127.0.0.1:$(cat "$1/port")"
  export MORVANTIX_TEST_API_ORIGIN
}
# start_program [ARGUMENT…]: $program in the background writing to $log;
# sets pid. Answers whether its prompt window's page came up: a person
# presses a shortcut long after the start, and the window would rightly wait
# for its page to draw.
start_program() {
  "$program" "$@" >"$log" 2>&1 &
  pid=$!
  wait_for "grep -q 'PromptWindowContent mounted' '$log'"
}
# shortcut_registered: waits until the program's log tells that the global
# shortcut program_data stores is registered.
shortcut_registered() {
  wait_for "grep -q 'Registered global shortcut: CommandOrControl+Shift+K' '$log'"
}
# text_app_in_front: activates the text application; answers whether it has
# the focus.
text_app_in_front() {
  xdotool windowactivate --sync "$app_window" 2>/dev/null
  wait_for "[ \"\$(xdotool getactivewindow)\" = '$app_window' ]"
}
# start_text_app PROGRAM TEXT LOG: starts our text application holding TEXT
# selected, writing to LOG; sets app_pid, and app_window once it has a window.
start_text_app() {
  "$1" "$2" >"$3" 2>&1 &
  app_pid=$!
  wait_for "grep -q '^window ' '$3'"
  app_window=$(sed -n 's/^window //p' "$3" | head -n 1)
}
