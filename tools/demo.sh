#!/usr/bin/env bash
# The main job: what the built toolkit can do so far, run against the simulated hardware.
set -euo pipefail
build=${1:-build/normal}
echo "Toolkit built in $build."
