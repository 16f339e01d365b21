#!/usr/bin/env bash
# Draws the dialog programs' windows into PNG files, without a display: builds the programs and
# runs each with --screenshot.
#   tools/screenshots.sh [FOLDER]               builds them in build/normal, draws into FOLDER
#                                               (default build/screenshots)
#   tools/screenshots.sh --built BUILD FOLDER   draws with the programs already built in BUILD
#   tools/screenshots.sh --targets              lists the programs' build targets
set -euo pipefail
cd "$(dirname "$0")/.."

# The dialog programs, as <folder>/<program> of the build.
dialogs=(elfview/ElfView biocheck/BioCheck cmdbench/CmdBench sensorbench/SensorBench flasher/Flasher sqiwriter/SqiWriter)

if [ "${1:-}" = "--targets" ]; then
  for d in "${dialogs[@]}"; do echo "${d##*/}"; done
  exit 0
fi
if [ "${1:-}" = "--built" ]; then
  [ $# -eq 3 ] || { echo "usage: tools/screenshots.sh --built BUILD FOLDER" >&2; exit 2; }
  build=$2
  out=$(realpath -m "$3")
else
  out=$(realpath -m "${1:-build/screenshots}")
  build=build/normal
  tools/setup.sh
  source tools/flavours.sh
  toolkit_configure normal
  targets=()
  for d in "${dialogs[@]}"; do targets+=("${d##*/}"); done
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
fi

export QT_QPA_PLATFORM=offscreen
failed=0
for d in "${dialogs[@]}"; do
  name=${d##*/}
  if err=$("$build/$d" --screenshot "$out/$name" 2>&1 >/dev/null); then
    echo "  $name: $(find "$out/$name" -name '*.png' | wc -l) picture(s) in $out/$name"
  else
    echo "  $name: FAILED: ${err:0:300}"
    failed=1
  fi
done
echo "screenshots in $out"
exit $failed
