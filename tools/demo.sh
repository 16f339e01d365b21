#!/usr/bin/env bash
# The main job: what the built toolkit can do so far, run against the simulated hardware.
set -euo pipefail
build=${1:-build/normal}
echo "Toolkit built in $build."

# FlmSetup installs the flash algorithm files beside it into the Flash folder of the Keil MDK
# installation that the registry names: here a Keil tree and a registry store of the demo's own.
if [ -x "$build/flmsetup/FlmSetup" ]; then
  keil_demo=$(mktemp -d)
  mkdir -p "$keil_demo/package" "$keil_demo/Keil_v5/Flash"
  cp "$build/flmsetup/FlmSetup" "$keil_demo/package/"
  find "$build" -name 'QV*.FLM' -not -path "$keil_demo/*" -exec cp {} "$keil_demo/package/" \;
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK]\nPath="%s"\n' "$keil_demo/Keil_v5" >"$keil_demo/registry.ini"
  flmsetup_status=0
  TOOLKIT_REGISTRY="$keil_demo/registry.ini" "$keil_demo/package/FlmSetup" || flmsetup_status=$?
  echo "FlmSetup (exit status $flmsetup_status) installed into Keil_v5/Flash:"
  ls "$keil_demo/Keil_v5/Flash" | sed 's/^/  /'
  [ -n "$(ls "$keil_demo/Keil_v5/Flash")" ] || echo "  (nothing: no flash algorithm file was built)"
  rm -rf "$keil_demo"
  [ "$flmsetup_status" -eq 0 ]
fi
