#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then runs the tests again in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer (skip it with SANITIZERS=0); last,
# installs the package the README's way in new Debian roots (skip it with INSTALL_TEST=0).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
JOBS=$(nproc)

BUILD=${BUILD_DIR:-build-test}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEMBERDESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS"
(cd "$BUILD" && ctest --output-on-failure -j2 --timeout 600)

if [ "${SANITIZERS:-1}" != 0 ]; then
  echo "== again with AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN=${BUILD}-asan
  cmake -S . -B "$ASAN" -DCMAKE_BUILD_TYPE=Debug -DMEMBERDESK_BUILD_BENCH=OFF \
    -DMEMBERDESK_SANITIZE=address,undefined >/dev/null
  cmake --build "$ASAN" -j"$JOBS"
  # Qt and fontconfig keep caches to the end of the process: leaks are not what this run is for.
  (cd "$ASAN" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
     UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     ctest --output-on-failure -j2 --timeout 900)
fi

if [ "${INSTALL_TEST:-1}" != 0 ]; then
  echo "== the package installed as the README says, in a new root of this machine's release"
  bash scripts/test-install.sh "$BUILD"
fi
