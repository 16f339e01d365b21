#!/usr/bin/env bash
# The main job: what the built toolkit can do so far, run against the committed programs and the
# simulated hardware.
set -euo pipefail
build=${1:-build/normal}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/demo/toolkit_demo" "$(pwd)" "$work"

# FlmSetup installs the flash algorithm files beside it into the Flash folder of the Keil MDK
# installation that the registry names: here a Keil tree and a registry store of the demo's own.
if [ -x "$build/flmsetup/FlmSetup" ]; then
  keil_demo=$work/keil
  mkdir -p "$keil_demo/package" "$keil_demo/Keil_v5/Flash"
  cp "$build/flmsetup/FlmSetup" "$keil_demo/package/"
  find "$build" -name 'QV*.FLM' -exec cp {} "$keil_demo/package/" \;
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK]\nPath="%s"\n' "$keil_demo/Keil_v5" >"$keil_demo/registry.ini"
  flmsetup_status=0
  TOOLKIT_REGISTRY="$keil_demo/registry.ini" "$keil_demo/package/FlmSetup" || flmsetup_status=$?
  echo "FlmSetup (exit status $flmsetup_status) installed into Keil_v5/Flash:"
  ls "$keil_demo/Keil_v5/Flash" | sed 's/^/  /'
  [ -n "$(ls "$keil_demo/Keil_v5/Flash")" ] || echo "  (nothing: no flash algorithm file was built)"
  [ "$flmsetup_status" -eq 0 ]
fi
