#!/usr/bin/env bash
# Builds the benchmark in release mode and runs it offscreen.
# usage: scripts/bench.sh [--sizes 1000,10000,100000] [--reps 5] [--only files|server]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=build-bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMEMBERDESK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target membench memberdesk opsadmin
QT_QPA_PLATFORM=offscreen "$BUILD/bin/membench" "$@"
