#!/usr/bin/env bash
# The main job from a clone: installs what it needs, builds only the programs it runs (again:
# only what changed), and runs it against the simulated hardware.
#   tools/run.sh [FOLDER]    the output folder (default build/normal/demo/output)
set -euo pipefail
out=()
[ $# -eq 0 ] || out=("$(realpath -m "$1")")  # as the caller named it, before the cd below
cd "$(dirname "$0")/.."
tools/setup.sh
source tools/flavours.sh
toolkit_configure normal
# The demo program (it builds the libraries, the bench, the stand-in loaders, WbfPlug and
# FlmSetup it needs), the flash algorithm image FlmSetup installs (when clang is there), and the
# dialog programs whose windows it draws.
targets=(toolkit_demo $(tools/screenshots.sh --targets))
if ninja -C build/normal -t query QV12_F512 >/dev/null 2>&1; then targets+=(QV12_F512); fi
cmake --build build/normal -j "$(nproc)" --target "${targets[@]}"
exec tools/demo.sh build/normal "${out[@]}"
