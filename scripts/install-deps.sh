#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Morvex needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev libqt5opengl5-dev
  libvtk9-dev libvtk9-qt-dev
  libopencv-dev libopencv-contrib-dev
  libeigen3-dev libboost-dev libgsl-dev libmetis-dev
  liblapack-dev libblas-dev libcminpack-dev libvlfeat-dev
  libcgal-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev xvfb xauth libgl1-mesa-dri
  openssl
  # The fuzz preset builds with clang and links libFuzzer's runtime.
  clang libclang-rt-14-dev
  # The published page's tests (label needs_browser) run it headless.
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
