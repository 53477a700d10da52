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
# start_text_app PROGRAM TEXT LOG: starts our text application holding TEXT
# selected, writing to LOG; sets app_pid, and app_window once it has a window.
start_text_app() {
  "$1" "$2" >"$3" 2>&1 &
  app_pid=$!
  wait_for "grep -q '^window ' '$3'"
  app_window=$(sed -n 's/^window //p' "$3" | head -n 1)
}
