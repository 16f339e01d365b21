#!/usr/bin/env bash
# Sets up, builds and runs every test, in the normal build and in the AddressSanitizer +
# UndefinedBehaviorSanitizer build; then, in the ThreadSanitizer build, the tests of the libraries
# that start threads (any report fails them).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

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
# The libraries that start threads, by their folders.
threaded=(targetctl)
echo "=== tsan build"
cmake -S . -B build/tsan -G Ninja -DTOOLKIT_TSAN=ON -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1" \
  "-DCMAKE_C_FLAGS_RELEASE=-O1" >/dev/null
cmake --build build/tsan -j "$jobs" --target tsan_tests
echo "=== tsan tests"
for folder in "${threaded[@]}"; do
  ctest --test-dir "build/tsan/$folder" -j "$jobs" --output-on-failure || status=1
done
exit $status
