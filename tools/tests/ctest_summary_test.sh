#!/usr/bin/env bash
# Checks tools/ctest_summary.sh on what ctest prints: a skipped test is counted as skipped, not as
# passed, and named; a failed one is counted as failed; a run without ctest's closing line is a
# failure.
set -uo pipefail
summary=$(dirname "$0")/../ctest_summary.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# check <case> <expected output> <log text>
check() {
  printf '%s' "$3" >"$work/log"
  local got
  got=$("$summary" "$work/log")
  if [ "$got" != "$2" ]; then
    printf 'FAILED %s\n  expected: %q\n  got:      %q\n' "$1" "$2" "$got"
    status=1
  fi
}

check "every test passed" "3 0 0" "
3/3 Test #3: A.C ......   Passed    0.01 sec

100% tests passed, 0 tests failed out of 3

Total Test time (real) =   0.05 sec
"

check "skipped tests are counted and named apart" "$(printf '2 0 2\nIniFileTest.UnreadableFileIsNotReplaced\nLinuxBusTest.ANodeWithoutAccessRightsIsRefused')" "
100% tests passed, 0 tests failed out of 4

Total Test time (real) =  35.18 sec

The following tests did not run:
	 35 - IniFileTest.UnreadableFileIsNotReplaced (Skipped)
	127 - LinuxBusTest.ANodeWithoutAccessRightsIsRefused (Skipped)
"

check "failed and skipped tests together" "$(printf '5 2 1\nS/P.Q/Named')" "
88% tests passed, 2 tests failed out of 8

Total Test time (real) =   1.00 sec

The following tests did not run:
	  7 - S/P.Q/Named (Skipped)

The following tests FAILED:
	  2 - A.B (Failed)
	  4 - A.D (SEGFAULT)
Errors while running CTest
"

check "one failed test out of one" "0 1 0" "
0% tests passed, 1 test failed out of 1
"

check "a run that printed no closing line failed" "0 1 0" "
CMake Error: the test folder does not exist
"

[ $status -eq 0 ] && echo "all cases passed"
exit $status
