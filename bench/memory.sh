#!/usr/bin/env bash
# Memory and the first second beside the floor of this design: a bare GTK
# window with one WebKitGTK view (bench/webkit_floor.c), once as WebKitGTK sets
# it up and once drawn on the CPU as the program's views are, and the desktop
# program with its three windows, one after the other on the same virtual
# display.
# Prints, side by side with the ratios, each side's UI process and web and
# network processes (PSS and RSS from /proc/<pid>/smaps_rollup), the SysV
# shared memory the UI process maps, the time until the window is shown, and
# the web processes' PSS before and after the theme and language switches.
# Figures only; nothing here passes or fails.
#
# usage: bench/memory.sh   (MORVANTIX_BUILD_DIR, MORVANTIX_SWITCHES=100;
#        MORVANTIX_MEMORY_DETAIL=1 adds each process's largest mappings by name)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVANTIX_BUILD_DIR:-build}
switches=${MORVANTIX_SWITCHES:-100}
cmake --build "$build" --target webkit_floor memory_driver >/dev/null
floor_exe=$(realpath "$build/bench/webkit_floor")
driver_exe=$(realpath "$(dirname "$(realpath "$build/src/morvantix")")/memory_driver")

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work
chmod 700 "$work"
export NO_AT_BRIDGE=1

now_ms() { date +%s%3N; }

# A display nobody uses, with a window manager and a session bus of our own.
number=94
while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1280x960x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:$number
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
pids+=("${bus##*$'\n'}")
sleep 0.5

# --- figures of one process (KiB) ------------------------------------------------

field() { awk -v key="$2:" '$1 == key { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# The PSS of the SysV shared-memory segments the process maps.
sysv_pss() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { sysv = ($0 ~ /SYSV/) } sysv && $1 == "Pss:" { total += $2 } END { print total + 0 }' \
    "/proc/$1/smaps" 2>/dev/null || echo 0
}
# The process's mappings grouped by name (anonymous ones as "[anon]"), the
# largest PSS first.
largest_mappings() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anon]" : $6) }
       $1 == "Pss:" { pss[name] += $2 }
       END { for (n in pss) if (pss[n] >= 1024) printf "%8.1f MiB  %s\n", pss[n] / 1024, n }' "/proc/$1/smaps" 2>/dev/null |
    sort -rn | head -n 8
}
detail() {
  [[ ${MORVANTIX_MEMORY_DETAIL:-0} == 1 ]] || return 0
  local p
  echo "# $1, $2: UI process $3"
  largest_mappings "$3" | sed 's/^/#   /'
  for p in $(descendants "$3"); do
    echo "# $1, $2: $(cat "/proc/$p/comm" 2>/dev/null) $p"
    largest_mappings "$p" | sed 's/^/#   /'
  done
}
# CPU time (clock ticks) of the process and its descendants.
cpu_ticks() {
  local total=0 p
  for p in "$1" $(descendants "$1"); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
# KiB of PSS or RSS over the descendants whose name matches.
sum_of() {
  local root=$1 name=$2 key=$3 total=0 p
  for p in $(descendants "$root"); do
    [[ "$(cat "/proc/$p/comm" 2>/dev/null)" == $name ]] && total=$((total + $(field "$p" "$key")))
  done
  echo "$total"
}
count_of() {
  local root=$1 name=$2 n=0 p
  for p in $(descendants "$root"); do [[ "$(cat "/proc/$p/comm" 2>/dev/null)" == $name ]] && n=$((n + 1)); done
  echo "$n"
}

# --- one side ---------------------------------------------------------------------

# measure <side> <window title> <command...>: starts it with a pipe on its
# standard input, waits for its window, measures, drives the switches, measures
# the web processes again and ends it. Figures land in the array "<side>_*".
measure() {
  local side=$1 title=$2
  shift 2
  local input="$work/$side.in" output="$work/$side.out"
  mkfifo "$input"
  local start
  start=$(now_ms)
  "$@" <"$input" >"$output" 2>"$work/$side.err" &
  local pid=$!
  pids+=("$pid")
  exec {feed}>"$input"
  until xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; do
    sleep 0.01
    if (($(now_ms) - start > 30000)); then
      echo "$side: the window did not appear"
      exec {feed}>&-
      return 1
    fi
  done
  local shown=$(($(now_ms) - start))
  # The pages settle: scripts loaded, first layouts done, start-up garbage collected.
  sleep 5
  declare -gA "figures_$side"
  local -n f="figures_$side"
  f[shown]=$shown
  f[ui_pss]=$(field "$pid" Pss)
  f[ui_rss]=$(field "$pid" Rss)
  f[ui_sysv]=$(sysv_pss "$pid")
  f[web_n]=$(count_of "$pid" 'WebKitWebProces*')
  f[web_pss]=$(sum_of "$pid" 'WebKitWebProces*' Pss)
  f[web_rss]=$(sum_of "$pid" 'WebKitWebProces*' Rss)
  f[net_pss]=$(sum_of "$pid" 'WebKitNetworkPr*' Pss)
  f[net_rss]=$(sum_of "$pid" 'WebKitNetworkPr*' Rss)
  f[all_pss]=$((f[ui_pss] + $(sum_of "$pid" '*' Pss)))
  f[all_rss]=$((f[ui_rss] + $(sum_of "$pid" '*' Rss)))
  detail "$side" "before the switches" "$pid"
  echo "switch $switches" >&"$feed"
  local waited=0
  until grep -q "^switched $switches" "$output" 2>/dev/null; do
    sleep 0.2
    waited=$((waited + 1))
    ((waited < 1500)) || break
  done
  f[switched]=$(grep -c "^switched $switches" "$output" 2>/dev/null || true)
  # Some seconds to give back what the switches left behind; the CPU spent
  # meanwhile shows whether giving back costs an idle program work.
  local ticks
  ticks=$(cpu_ticks "$pid")
  sleep 10
  f[idle_cpu_ms]=$((($(cpu_ticks "$pid") - ticks) * 1000 / $(getconf CLK_TCK)))
  f[web_pss_after]=$(sum_of "$pid" 'WebKitWebProces*' Pss)
  f[ui_pss_after]=$(field "$pid" Pss)
  detail "$side" "after the switches" "$pid"
  exec {feed}>&-
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The program starts on its settings page: onboarding is done.
mkdir -p "$XDG_DATA_HOME/com.quendarro.morvantix"
printf '{"onboarding": {"completed": true, "currentStep": "complete"}}\n' \
  >"$XDG_DATA_HOME/com.quendarro.morvantix/settings.json"

measure floor 'WebKit floor' "$floor_exe" || exit 0
measure cpu 'WebKit floor' "$floor_exe" --cpu || exit 0
measure program 'Morvantix' "$driver_exe" || exit 0

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else printf "-" }'; }
growth() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0) printf "%+.1f %%", (b - a) * 100 / a; else printf "-" }'; }
declare -n F=figures_floor C=figures_cpu P=figures_program

echo "memory beside the floor (MiB, PSS / RSS; ratios of the PSS, Morvantix to each floor):"
echo "  the floor as WebKitGTK sets it up, and drawn on the CPU as Morvantix's views are"
line() { printf '  %-40s %-15s %-15s %-15s %s\n' "$@"; }
line "" "floor" "floor, CPU" "Morvantix" "ratio to floor / CPU floor"
pair() { echo "$(mib "$1") / $(mib "$2")"; }
row() {
  line "$1" "$(pair "${F[$2]}" "${F[$3]}")" "$(pair "${C[$2]}" "${C[$3]}")" "$(pair "${P[$2]}" "${P[$3]}")" \
    "$(ratio "${P[$2]}" "${F[$2]}") / $(ratio "${P[$2]}" "${C[$2]}")$4"
}
row "UI process" ui_pss ui_rss " (goal: at most 1.2x the floor)"
line "  of it SysV shared memory (PSS)" "$(mib "${F[ui_sysv]}")" "$(mib "${C[ui_sysv]}")" "$(mib "${P[ui_sysv]}")"
row "web processes (${F[web_n]} / ${C[web_n]} / ${P[web_n]})" web_pss web_rss ""
row "network process" net_pss net_rss ""
row "all processes (Morvantix: three windows)" all_pss all_rss " (goal: at most 1.3x the floor)"
line "start to window shown" "${F[shown]} ms" "${C[shown]} ms" "${P[shown]} ms" \
  "$(ratio "${P[shown]}" "${F[shown]}") / $(ratio "${P[shown]}" "${C[shown]}")"
line "web PSS before $switches theme + language switches" "$(mib "${F[web_pss]}")" "$(mib "${C[web_pss]}")" "$(mib "${P[web_pss]}")"
line "web PSS after them" \
  "$(mib "${F[web_pss_after]}") ($(growth "${F[web_pss]}" "${F[web_pss_after]}"))" \
  "$(mib "${C[web_pss_after]}") ($(growth "${C[web_pss]}" "${C[web_pss_after]}"))" \
  "$(mib "${P[web_pss_after]}") ($(growth "${P[web_pss]}" "${P[web_pss_after]}"))" "(goal: within 10 %)"
line "CPU in the 10 s after them (all processes)" "${F[idle_cpu_ms]} ms" "${C[idle_cpu_ms]} ms" "${P[idle_cpu_ms]} ms"
line "UI PSS after them" "$(mib "${F[ui_pss_after]}")" "$(mib "${C[ui_pss_after]}")" "$(mib "${P[ui_pss_after]}")"
((F[switched] && C[switched] && P[switched])) ||
  echo "  (the switches did not finish: floor ${F[switched]}, CPU floor ${C[switched]}, Morvantix ${P[switched]})"
