#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need. Safe to run again:
# apt-get update runs only when a package is missing.
set -euo pipefail

packages=(
  # host build and tests
  g++ cmake ninja-build binutils libgtest-dev libgmock-dev
  # on-chip images: the module firmware (gcc) and the position-independent flash algorithm (clang, lld)
  gcc-arm-none-eabi binutils-arm-none-eabi clang lld
  # libFuzzer for tools/fuzz.sh
  libclang-rt-14-dev
  # runs the built flash algorithm image in tests
  libunicorn-dev
  # the chip list (XML) and the export encryption (DES, triple DES)
  libpugixml-dev nettle-dev
  # RSA of the simulated security key (nettle's hogweed on GMP), found through pkg-config
  libgmp-dev pkg-config
  # the hardware backend's USB bulk devices (libusb-1.0, found through pkg-config)
  libusb-1.0-0-dev
  # the check value of the simulated biometric service's template file
  zlib1g-dev
  # the extended attributes and access control lists that a replaced output file keeps
  libattr1-dev
  # the dialog programs (Qt 6 Widgets, QTest, the offscreen platform) and a font for their Chinese texts
  qt6-base-dev fonts-wqy-microhei
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
