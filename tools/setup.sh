#!/usr/bin/env bash
# Installs what building and testing ninesum needs, if it is missing.
# Run as root (or through sudo) on a Debian 12 machine.
set -euo pipefail

# Every package comes from packaging/build-depends, by its use: the x86_64
# build always; --test adds the test suite's, --release what tools/release.sh
# and the release checks need on this machine (the builds themselves run in
# roots of their own), --cross an AArch64 cross build on this machine, by
# hand, and qemu-user to run it (cmake/cross.cmake); --cross
# adds arm64 to dpkg's architectures, which nothing else here does; --bench
# the peers bench/run compares with, --bench-libraries the libraries
# bench/run --libraries times. Other arguments are further packages.
uses=(x86_64)
# Installed without what they merely recommend.
lean_uses=()
cross=false
while (($#)); do
  case "$1" in
    --test) uses+=(test) ;;
    --release) lean_uses+=(release-host) ;;
    --cross) cross=true; lean_uses+=(cross) ;;
    --bench) uses+=(bench) ;;
    --bench-libraries) uses+=(bench-libraries) ;;
    *) break ;;
  esac
  shift
done
list() { "$(dirname "$0")/build_depends.sh" "$@"; }
listed=$(list "${uses[@]}")
mapfile -t packages <<<"$listed"
packages+=("$@")
lean=()
if ((${#lean_uses[@]})); then
  listed=$(list "${lean_uses[@]}")
  mapfile -t lean <<<"$listed"
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if $cross && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
  updated=false
fi

missing() {
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q 'install ok installed' || echo "$package"
  done
}
install() {
  [ "${updated:-}" = true ] || $sudo apt-get update -q
  updated=true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "$@"
}
listed=$(missing "${packages[@]}")
[ -z "$listed" ] || { mapfile -t wanted <<<"$listed"; install "${wanted[@]}"; }
listed=$(missing "${lean[@]}")
[ -z "$listed" ] || { mapfile -t wanted <<<"$listed"; install --no-install-recommends "${wanted[@]}"; }
