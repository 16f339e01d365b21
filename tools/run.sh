#!/usr/bin/env bash
# Sets up, builds and runs the toolkit's main job against the simulated hardware.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build/normal -G Ninja >/dev/null
cmake --build build/normal -j "$(nproc)"
tools/demo.sh build/normal
