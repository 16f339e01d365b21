#!/usr/bin/env bash
# The main job, with the programs already built: the demo program's steps on the simulated bench,
# then every dialog program's window drawn without a display. Its files stay in the output folder.
#   tools/demo.sh [BUILD [FOLDER]]    (default build/normal and BUILD/demo/output)
set -uo pipefail
build=$(realpath -m "${1:-$(dirname "$0")/../build/normal}")
out=$(realpath -m "${2:-$build/demo/output}")
cd "$(dirname "$0")/.."

"$build/demo/toolkit_demo" --out "$out"
demo_status=$?

echo
echo "The dialog programs' windows, drawn under the offscreen platform:"
tools/screenshots.sh --built "$build" "$out/screenshots"
shots_status=$?

echo
if [ "$demo_status" -eq 0 ] && [ "$shots_status" -eq 0 ]; then
  echo "Main job succeeded: every step passed and every window was drawn; files in $out"
  exit 0
fi
why=""
[ "$demo_status" -eq 0 ] || why="a step failed (toolkit_demo exit status $demo_status)"
[ "$shots_status" -eq 0 ] || why="${why:+$why; }a window could not be drawn"
echo "Main job FAILED: $why; files in $out"
exit 1
