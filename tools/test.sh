#!/usr/bin/env bash
# Sets up, builds and runs every test, in the normal build and in the AddressSanitizer +
# UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)
status=0
for flavour in normal sanitize; do
  dir=build/$flavour
  opts=()
  [ "$flavour" = sanitize ] && opts+=(-DTOOLKIT_SANITIZE=ON)
  echo "=== $flavour build"
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $flavour tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure || status=1
done
exit $status
