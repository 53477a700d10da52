#!/usr/bin/env bash
# The desktop program over the seeded histories of 10^3 and 10^6 runs
# (bench/history-seed.mjs), on a virtual display of its own (tests/desktop/run.sh): the PSS of its
# core (UI) process and of its web processes once the main window is shown, and
# the CPU time of all its processes over 60 s with the main window shown. The
# figures at 10^6 runs stand beside those at 10^3 as ratios. A program whose
# processes pass 4 GiB together is stopped (the machine is shared). Figures
# only; nothing here passes or fails.
#
# usage: bench/history-desktop.sh   (MORVANTIX_BUILD_DIR, MORVANTIX_CPU_SECONDS=60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVANTIX_BUILD_DIR:-build}
seconds=${MORVANTIX_CPU_SECONDS:-60}
limit_kib=$((4 * 1024 * 1024))

# The data folders, "<runs> <database>" per line; then the rest runs again on
# an X server, window manager and session bus of its own.
if [[ -z ${MORVANTIX_HISTORY_SEEDS:-} ]]; then
  MORVANTIX_HISTORY_SEEDS=$(MORVANTIX_HISTORY_SIZES=1000,1000000 node bench/history-seed.mjs "$build" |
    sed -n 's/^history of \([0-9]*\) runs: \(.*\)$/\1 \2/p')
  export MORVANTIX_HISTORY_SEEDS
  exec tests/desktop/run.sh bench/history-desktop.sh
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
field() { awk -v key="$2:" '$1 == key { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# KiB of the key over the descendants, or clock ticks with "ticks".
over_descendants() {
  local total=0 p
  for p in $(descendants "$1"); do
    if [[ $2 == ticks ]]; then total=$((total + $(ticks "$p"))); else total=$((total + $(field "$p" "$2"))); fi
  done
  echo "$total"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2fx", a / b; else printf "-" }'; }

declare -A core_pss web_pss cpu_ms
while read -r runs database; do
  [[ -n $runs ]] || continue
  home=$(dirname "$(dirname "$(dirname "$database")")")
  private=$work/$runs
  mkdir -p "$private/config" "$private/cache" "$private/runtime"
  chmod 700 "$private/runtime"
  start=$(now_ms)
  HOME=$private XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$private/config XDG_CACHE_HOME=$private/cache \
    XDG_RUNTIME_DIR=$private/runtime "$build/src/morvantix" >"$private/out" 2>&1 &
  program=$!
  pids+=("$program")
  # The watchdog: all processes of the program together stay below the limit.
  (
    while kill -0 "$program" 2>/dev/null; do
      total=$(($(field "$program" Rss) + $(over_descendants "$program" Rss)))
      if ((total > limit_kib)); then
        echo "$total" >"$private/stopped"
        for p in $(descendants "$program") "$program"; do kill -9 "$p" 2>/dev/null || true; done
        exit 0
      fi
      sleep 0.2
    done
  ) &
  pids+=($!)
  shown=
  until xdotool search --onlyvisible --name '^Morvantix$' >/dev/null 2>&1; do
    sleep 0.05
    kill -0 "$program" 2>/dev/null || break
    (($(now_ms) - start < 120000)) || break
  done
  kill -0 "$program" 2>/dev/null && shown=$(($(now_ms) - start))
  if [[ -n $shown ]]; then
    # The pages settle: scripts loaded, first reads answered, first layouts done.
    sleep 5
    core_pss[$runs]=$(field "$program" Pss)
    web_pss[$runs]=$(over_descendants "$program" Pss)
    before=$(($(ticks "$program") + $(over_descendants "$program" ticks)))
    sleep "$seconds"
    after=$(($(ticks "$program") + $(over_descendants "$program" ticks)))
    kill -0 "$program" 2>/dev/null && cpu_ms[$runs]=$(((after - before) * 1000 / $(getconf CLK_TCK)))
  fi
  if [[ -f $private/stopped ]]; then
    unset "core_pss[$runs]" "web_pss[$runs]" "cpu_ms[$runs]"
    echo "desktop over $runs runs: stopped when its processes held $(mib "$(cat "$private/stopped")") MiB together"
  elif [[ -z $shown ]]; then
    echo "desktop over $runs runs: the main window did not appear"
  else
    echo "desktop over $runs runs: main window shown after ${shown} ms; PSS core $(mib "${core_pss[$runs]}") MiB," \
      "web processes $(mib "${web_pss[$runs]}") MiB; CPU of all processes over ${seconds} s with the main window shown: ${cpu_ms[$runs]:-"-"} ms"
  fi
  kill "$program" 2>/dev/null || true
  { wait "$program"; } 2>/dev/null || true
done <<<"$MORVANTIX_HISTORY_SEEDS"

echo "desktop, 10^6 runs / 10^3 runs: PSS core $(ratio "${core_pss[1000000]:-}" "${core_pss[1000]:-0}"), web $(ratio "${web_pss[1000000]:-}" "${web_pss[1000]:-0}")" \
  "(goal: at most 1.1 each); CPU over ${seconds} s $(ratio "${cpu_ms[1000000]:-}" "${cpu_ms[1000]:-0}") (goal: at most 1.2)"
