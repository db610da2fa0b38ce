#!/usr/bin/env bash
# Installs what is missing, builds memberdesk and starts it on a data directory.
# usage: scripts/run.sh [DATA_DIR]     (default: ./data)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
DATA=${1:-data}
mkdir -p "$DATA"
BUILD=${BUILD_DIR:-build-run}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEMBERDESK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target memberdesk opsadmin
MEMBERDESK_HOME="$(cd "$DATA" && pwd)" exec "$BUILD/bin/memberdesk"
