#!/usr/bin/env bash
# Sets up, builds what the main job needs and runs it against the simulated hardware.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
source tools/flavours.sh
toolkit_configure normal
# The demo program, and FlmSetup with the flash algorithm image it installs (when clang is there).
targets=(toolkit_demo FlmSetup)
if ninja -C build/normal -t query QV12_F512 >/dev/null 2>&1; then targets+=(QV12_F512); fi
cmake --build build/normal -j "$(nproc)" --target "${targets[@]}"
tools/demo.sh build/normal
