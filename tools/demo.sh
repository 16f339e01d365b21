#!/usr/bin/env bash
# The main job: what the built toolkit can do so far, run against the committed programs and the
# simulated hardware.
set -euo pipefail
build=${1:-build/normal}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/demo/toolkit_demo" "$(pwd)" "$work"
