#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then runs the tests again in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer (skip it with SANITIZERS=0); last,
# installs the package the README's way in new Debian roots (skip it with INSTALL_TEST=0).
# Each stage's time is printed when it ends, and all of them with the total at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
JOBS=$(nproc)

started=$SECONDS
stage_start=$SECONDS
stage_lines=()
stage() { # stage NAME: the time since the previous stage ended, under NAME
  local took=$((SECONDS - stage_start))
  stage_lines+=("$(printf '%-22s %4d:%02d' "$1" $((took / 60)) $((took % 60)))")
  echo "== $1 took $((took / 60)) min $((took % 60)) s"
  stage_start=$SECONDS
}
summary() {
  local status=$? total=$((SECONDS - started))
  echo "== stage times"
  for line in "${stage_lines[@]}"; do echo "   $line"; done
  printf '   %-22s %4d:%02d\n' total $((total / 60)) $((total % 60))
  echo "== disk: $(df -h . | awk 'NR == 2 { print $4 " free of " $2 }')"
  return $status
}
trap summary EXIT

bash scripts/install-deps.sh
stage dependencies

BUILD=${BUILD_DIR:-build-test}
# Ninja for a new build folder (it schedules the many small test programs better than make); a
# folder made before keeps the generator it was made with.
generator() {
  if [ ! -e "$1/CMakeCache.txt" ] && command -v ninja >/dev/null; then echo "-GNinja"; fi
}
# Line tables only: a backtrace still names file and line, while full debug information copied into
# each of the hundred test programs filled a CI machine's disk (8.5 GB for this build and 16 GB for
# the sanitizers' build; with line tables this build takes 2.4 GB).
LINES_ONLY="-g1"
cmake -S . -B "$BUILD" $(generator "$BUILD") -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $LINES_ONLY -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $LINES_ONLY -DNDEBUG" \
  -DMEMBERDESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS"
stage build
(cd "$BUILD" && ctest --output-on-failure -j2 --timeout 600)
stage tests

if [ "${SANITIZERS:-1}" != 0 ]; then
  echo "== again with AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN=${BUILD}-asan
  cmake -S . -B "$ASAN" $(generator "$ASAN") -DCMAKE_BUILD_TYPE=Debug -DMEMBERDESK_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_DEBUG="$LINES_ONLY" -DCMAKE_C_FLAGS_DEBUG="$LINES_ONLY" -DMEMBERDESK_PACK_RELOCATIONS=ON \
    -DMEMBERDESK_SANITIZE=address,undefined >/dev/null
  cmake --build "$ASAN" -j"$JOBS"
  stage "sanitizer build"
  # Qt and fontconfig keep caches to the end of the process: leaks are not what this run is for.
  # The failover run (a pair of servers and two desks for a minute) runs once, in the first round.
  (cd "$ASAN" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
     UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     ctest --output-on-failure -j2 --timeout 900 -LE failover)
  stage "sanitizer tests"
fi

if [ "${INSTALL_TEST:-1}" != 0 ]; then
  echo "== the package installed as the README says, in a new root of this machine's release"
  bash scripts/test-install.sh "$BUILD"
  stage "install test"
fi
