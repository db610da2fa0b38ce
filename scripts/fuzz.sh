#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
command -v clang++ >/dev/null && dpkg-query -W libclang-rt-14-dev >/dev/null 2>&1 ||
  apt-get install -y -q clang libclang-rt-14-dev
SECS=${1:-60}
BUILD=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEMBERDESK_FUZZ=ON \
  -DMEMBERDESK_BUILD_TESTS=OFF -DMEMBERDESK_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
targets=(fuzz_ini fuzz_numbertext)
[ -f fuzz/fuzz_versionfile.cpp ] && targets+=(fuzz_versionfile)
cmake --build "$BUILD" -j"$(nproc)" --target "${targets[@]}"
for t in "${targets[@]}"; do
  corpus=fuzz/corpus/${t#fuzz_}
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "== $t for ${SECS}s"
  "$BUILD/bin/$t" -max_total_time="$SECS" -max_len=65536 -timeout=10 "$work" 2>&1 | tail -n 3
  rm -rf "$work"
done
