#!/usr/bin/env bash
# Reads what one ctest run printed (a file) and prints "P F S": the tests that passed, failed and
# were skipped, then the names of the skipped tests, one a line. ctest counts a skipped test
# among the passed in its "NN% tests passed" line and names it under "The following tests did not
# run:"; a log without that line counts as one failure, since the tests did not run.
set -euo pipefail
log=$1
counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$log" | tail -n 1)
if [ -z "$counts" ]; then
  echo "0 1 0"
  exit 0
fi
read -r failed all <<<"$counts"
# The list of tests that did not run ends at the first line that is not one of its rows.
skipped_names=$(awk '
  /^The following tests did not run:$/ { inside = 1; next }
  inside && /^[[:space:]]*[0-9]+ - .* \(Skipped\)$/ {
    sub(/^[[:space:]]*[0-9]+ - /, ""); sub(/ \(Skipped\)$/, ""); print; next
  }
  inside { inside = 0 }
' "$log")
skipped=0
[ -z "$skipped_names" ] || skipped=$(printf '%s\n' "$skipped_names" | wc -l)
echo "$((all - failed - skipped)) $failed $skipped"
[ -z "$skipped_names" ] || printf '%s\n' "$skipped_names"
