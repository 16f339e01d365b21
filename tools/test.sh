#!/usr/bin/env bash
# Sets up, builds and runs the tests in each build flavour (tools/flavours.sh): every test in the
# normal build and in the AddressSanitizer + UndefinedBehaviorSanitizer build; then, in the
# ThreadSanitizer build, the tests of the libraries that start threads (any report fails them).
# The output ends with one line per flavour and one for the whole run, each "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
source tools/flavours.sh
# The tests build their own devices; none of them runs against the bench or the hardware.
unset TOOLKIT_DEVICES

jobs=$(nproc)
# The folders of the libraries that start threads, whose tests the tsan flavour runs.
threaded=(targetctl)
summary=()
total_passed=0
total_failed=0
for flavour in normal sanitize tsan; do
  dir=build/$flavour
  echo "=== $flavour build"
  # A tool the tests need that is missing fails the configure, naming its package.
  toolkit_configure "$flavour" -DTOOLKIT_REQUIRE_TEST_TOOLS=ON
  test_dirs=("$dir")
  if [ "$flavour" = tsan ]; then
    cmake --build "$dir" -j "$jobs" --target tsan_tests
    test_dirs=()
    for folder in "${threaded[@]}"; do test_dirs+=("$dir/$folder"); done
  else
    cmake --build "$dir" -j "$jobs"
  fi
  echo "=== $flavour tests"
  passed=0
  failed=0
  for test_dir in "${test_dirs[@]}"; do
    log=$test_dir/ctest-output.log
    ctest --test-dir "$test_dir" -j "$jobs" --output-on-failure 2>&1 | tee "$log" || true
    # ctest ends with "NN% tests passed, F tests failed out of T"; without that line it did not run.
    counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$log" | tail -n 1)
    if [ -n "$counts" ]; then
      read -r f all <<<"$counts"
      passed=$((passed + all - f))
      failed=$((failed + f))
    else
      failed=$((failed + 1))
    fi
  done
  summary+=("$flavour: $passed passed, $failed failed")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
done
echo "==="
printf '%s\n' "${summary[@]}"
echo "total: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
