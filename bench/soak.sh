#!/usr/bin/env bash
# A soak of the desktop program (bench/soak.py says what it does and prints),
# on an X server, window manager and session bus of its own
# (tests/desktop/run.sh), every process it starts stopped by its pid.
# Figures only; nothing here passes or fails.
#
# usage: bench/soak.sh [invocations, 2000]   (MORVANTIX_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVANTIX_BUILD_DIR:-build}
cmake --build "$build" --target morvantix text_app >/dev/null
exec tests/desktop/run.sh "$(command -v python3)" "$PWD/bench/soak.py" "$build" "${1:-2000}"
