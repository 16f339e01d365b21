#!/usr/bin/env bash
# Sets up, builds and runs the tests in each build flavour (tools/flavours.sh): every test in the
# normal build and in the AddressSanitizer + UndefinedBehaviorSanitizer build; then, in the
# ThreadSanitizer build, the tests of the libraries that start threads (any report fails them).
# The output ends with the names of the skipped tests, one line per flavour and one for the whole
# run, each "N passed, N failed, N skipped".
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
source tools/flavours.sh
# The tests build their own devices; none of them runs against the bench or the hardware.
unset TOOLKIT_DEVICES

jobs=$(nproc)
# The folders of the libraries that start threads, whose tests the tsan flavour runs.
threaded=(targetctl sim/biosvc)
summary=()
skipped_names=()
total_passed=0
total_failed=0
total_skipped=0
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
  skipped=0
  for test_dir in "${test_dirs[@]}"; do
    log=$test_dir/ctest-output.log
    ctest --test-dir "$test_dir" -j "$jobs" --output-on-failure 2>&1 | tee "$log" || true
    { read -r p f s; mapfile -t names; } < <(tools/ctest_summary.sh "$log")
    passed=$((passed + p))
    failed=$((failed + f))
    skipped=$((skipped + s))
    for name in "${names[@]}"; do skipped_names+=("$flavour: $name"); done
  done
  summary+=("$flavour: $passed passed, $failed failed, $skipped skipped")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
done
echo "==="
if [ ${#skipped_names[@]} -gt 0 ]; then
  echo "skipped:"
  printf '  %s\n' "${skipped_names[@]}"
fi
printf '%s\n' "${summary[@]}"
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$total_failed" -eq 0 ]
