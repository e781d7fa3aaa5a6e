#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Usage: scripts/deps.sh [extra packages...]
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config zlib1g-dev libdeflate-dev libpng-dev libopenexr-dev
      libgtest-dev libgmock-dev clang libclang-rt-14-dev python3
      libfltk1.3-dev libgl-dev libglu1-mesa-dev libosmesa6-dev libx11-dev libxtst-dev
      xvfb xauth colord-data libopencv-dev locales "$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
