#!/usr/bin/env bash
# Sets up, builds and runs every test, in the normal build and in the AddressSanitizer +
# UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
# The tests build their own devices; none of them runs against the bench or the hardware.
unset TOOLKIT_DEVICES

jobs=$(nproc)
status=0
for flavour in normal sanitize; do
  dir=build/$flavour
  # No debug information, which slows the build much and is not needed to run the tests (CI
  # builds everything twice on two cores). Assertions stay on.
  level=-O2
  opts=()
  if [ "$flavour" = sanitize ]; then
    level=-O1
    opts+=(-DTOOLKIT_SANITIZE=ON)
  fi
  opts+=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=$level" "-DCMAKE_C_FLAGS_RELEASE=$level")
  echo "=== $flavour build"
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $flavour tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure || status=1
done
exit $status
