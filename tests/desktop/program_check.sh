#!/bin/sh
# The real program on the desktop backend (run inside run.sh's display, window
# manager and bus): the main window shows the embedded page under its policy,
# and a close request hides it while the process lives on.
# Usage: program_check.sh <morvantix executable> <screenshot path>
set -u
. "$(dirname "$0")/check_support.sh"
program="$1"
shot="$2"
log=$(mktemp)

started=$(date +%s)
# The umask most sessions have: what the program makes must not follow it.
umask 022
"$program" >"$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$log"' EXIT

wait_for "xdotool search --onlyvisible --name '^Morvantix\$'"
check "the main window is shown with its title" $?
window=$(xdotool search --onlyvisible --name '^Morvantix$' | head -n 1)

# A double press on the page's drag strip maximizes the window: the embedded
# bundle ran under the policy and its call came back through the page channel and the
# command authority.
maximized="xprop -id $window _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_VERT"
# Each try waits up to 2 s for the state, so a slow answer is not pressed away again.
tries=0
until sh -c "$maximized" 2>/dev/null || [ "$tries" -ge 10 ]; do
  xdotool mousemove --window "$window" 300 20 click --repeat 2 --delay 80 1
  tries=$((tries + 1))
  waited=0
  until sh -c "$maximized" 2>/dev/null || [ "$waited" -ge 40 ]; do
    waited=$((waited + 1))
    sleep 0.05
  done
done
sh -c "$maximized" 2>/dev/null
check "the page's drag strip maximizes the window through its bridge" $?
wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
wait_for "! sh -c '$maximized'"

# The window manager drops the state before the restored size arrives.
window_size="xwininfo -id $window | awk '/Width:/ {w=\$2} /Height:/ {h=\$2} END {print w \"x\" h}'"
wait_for "[ \"\$($window_size)\" = 1200x900 ]"
result=$?
echo "# main window size: $(sh -c "$window_size")"
check "the main window has its configured size" $result

if grep -E -i "Refused to|Content Security Policy|CONSOLE.*ERROR" "$log" >/dev/null; then
  grep -E -i "Refused to|Content Security Policy|CONSOLE.*ERROR" "$log" | head -n 5
  check "the page ran without policy violations or errors" 1
else
  check "the page ran without policy violations or errors" 0
fi

# A new user's first start: the start-up lines, the migrated database.
for line in "Using default i18n language: en" "Running migrations from version 0 to 1" "Migrations complete"; do
  grep -qxF "$line" "$log"
  check "the first start prints \"$line\"" $?
done
database="$XDG_DATA_HOME/com.quendarro.morvantix/morvantix.db"
versions=$(python3 -c 'import sqlite3,sys; print(",".join(str(r[0]) for r in sqlite3.connect(sys.argv[1]).execute("SELECT version FROM _morvantix_migrations ORDER BY version")))' "$database" 2>&1)
[ "$versions" = "1,2,3,4,5,6,7,8" ]
check "morvantix.db holds migrations 1 to 8 ($versions)" $?

# The web view's folders and the files in them are the user's alone.
web_data="$XDG_DATA_HOME/morvantix"
for folder in "$web_data" "$XDG_CACHE_HOME/morvantix"; do
  [ "$(stat -c %a "$folder" 2>&1)" = 700 ]
  check "$(basename "$(dirname "$folder")")/morvantix is 0700 ($(stat -c %a "$folder" 2>&1))" $?
done
[ "$(stat -c %a "$web_data/hsts-storage.sqlite" 2>&1)" = 600 ]
check "the web view's HSTS record is 0600 ($(stat -c %a "$web_data/hsts-storage.sqlite" 2>&1))" $?

# A second launch hands over to this one and ends with 0.
timeout 20 "$program" >/dev/null 2>&1
check "a second launch exits with 0" $?

geometry=$(xwininfo -id "$window" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "+" y}')
import -window root -crop "$geometry" "$shot" 2>/dev/null
echo "# screenshot: $shot"

# WebKit names every preload still unused three seconds after the load event.
while [ $(($(date +%s) - started)) -lt 6 ]; do sleep 0.2; done
if grep -F "was preloaded using link preload but not used" "$log" >/dev/null; then
  grep -F "was preloaded using link preload but not used" "$log" | head -n 3
  check "the page uses the bundles it preloads" 1
else
  check "the page uses the bundles it preloads" 0
fi

wmctrl -c Morvantix
wait_for "! xdotool search --onlyvisible --name '^Morvantix\$'"
check "a close request hides the main window" $?
sleep 0.5
kill -0 "$pid" 2>/dev/null
check "the process lives on after the close" $?

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
