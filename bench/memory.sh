#!/usr/bin/env bash
# The desktop program beside the floor of its design, a bare GTK window with
# one WebKitGTK view (bench/webkit_floor.c), on a virtual display, window
# manager and session bus of its own: start, idle, memory and streaming
# figures over alternating rounds, each with its floor and the ratio
# (bench/desktop_figures.py says which and how). Figures only; nothing here
# passes or fails.
#
# usage: bench/memory.sh   (MORVANTIX_BUILD_DIR; MORVANTIX_BENCH_ROUNDS=5,
#        MORVANTIX_IDLE_SECONDS=60, MORVANTIX_SWITCHES=100, MORVANTIX_BENCH_PARTS=start,stream)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVANTIX_BUILD_DIR:-build}
cmake --build "$build" --target webkit_floor memory_driver >/dev/null
exec python3 bench/desktop_figures.py "$build"
