#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Usage: scripts/deps.sh [extra packages...]
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config zlib1g-dev libdeflate-dev libpng-dev libopenexr-dev
      libgtest-dev libgmock-dev clang libclang-rt-14-dev python3
      libfltk1.3-dev libgl-dev libglu1-mesa-dev libosmesa6-dev libx11-dev libxtst-dev libxdamage-dev
      xvfb xauth colord-data libopencv-dev locales bindfs fusefat dosfstools libacl1-dev acl "$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
# A fresh machine often runs another package manager at boot (unattended upgrades, cloud-init):
# wait for its locks instead of failing. apt waits for dpkg's lock itself; the package lists'
# lock is waited for here, retrying while apt says the lock is held (for up to 20 minutes).
apt_get() {
  local err waited=0
  err=$(mktemp)
  until $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$err"; do
    if ! grep -q -i -E 'could not get lock|unable to lock|unable to acquire' "$err" || [ $waited -ge 1200 ]; then
      cat "$err" >&2
      rm -f "$err"
      return 1
    fi
    [ $waited -eq 0 ] && echo "another package manager holds apt's lock; waiting for it" >&2
    sleep 5
    waited=$((waited + 5))
  done
  cat "$err" >&2
  rm -f "$err"
}
echo "installing: ${missing[*]}"
apt_get update -qq
apt_get install -y -qq "${missing[@]}"
