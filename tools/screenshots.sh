#!/usr/bin/env bash
# Draws the dialog programs' windows into PNG files, without a display: builds the programs and
# runs each with --screenshot. Usage: tools/screenshots.sh [FOLDER]  (default build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
tools/setup.sh
cmake -S . -B build/normal -G Ninja >/dev/null
cmake --build build/normal -j "$(nproc)" --target ElfView BioCheck CmdBench SensorBench SqiWriter
export QT_QPA_PLATFORM=offscreen
build/normal/elfview/ElfView --screenshot "$out/ElfView"
build/normal/biocheck/BioCheck --screenshot "$out/BioCheck"
build/normal/cmdbench/CmdBench --screenshot "$out/CmdBench"
build/normal/sensorbench/SensorBench --screenshot "$out/SensorBench"
build/normal/sqiwriter/SqiWriter --screenshot "$out/SqiWriter"
echo "screenshots in $out"
