#!/usr/bin/env bash
# Installs what building and testing ninesum needs, if it is missing.
# Run as root (or through sudo) on a Debian 12 machine.
set -euo pipefail

# What building ninesum needs: the x86_64 packages of
# packaging/build-depends, from which the release roots are made too.
# --test adds what the test suite, the sanitizer build, the analysers and
# the fuzz targets need; --release what tools/release.sh and the release
# checks need on this machine (the builds themselves run in roots of their
# own); --cross an AArch64 cross build on this machine, by hand, and
# qemu-user to run it (cmake/aarch64-linux-gnu.cmake); it adds arm64 to
# dpkg's architectures, which nothing else here does. Other arguments are
# further packages (bench/run names its peers).
mapfile -t packages < <("$(dirname "$0")/build_depends.sh" x86_64)
# Packages installed without what they merely recommend (diffoscope's
# recommendations alone are hundreds).
lean=()
cross=false
while (($#)); do
  case "$1" in
    --test) test=true ;;
    --release)
      # mmdebstrap makes the build roots; qemu-user runs the AArch64
      # programs; lintian checks the .deb, man its page, python3 the SBOM;
      # diffoscope shows a reproducibility difference.
      lean+=(mmdebstrap qemu-user-static lintian man-db file python3
        diffoscope-minimal) ;;
    --cross)
      cross=true
      lean+=(
        g++-aarch64-linux-gnu qemu-user-static
        # The arm64 libraries beside the build machine's (multiarch);
        # libstdc++6 and its libc run the dynamic test programs.
        libssl-dev:arm64 libgtest-dev:arm64 libstdc++6:arm64
        libstdc++-12-dev:arm64  # what cmake/aarch64-linux-gnu.cmake links
      ) ;;
    *) break ;;
  esac
  shift
done
if [ "${test:-}" = true ]; then
  packages+=(
    file
    libgtest-dev                  # unit and end-to-end tests
    python3-cryptography-vectors  # NIST CAVP and RFC 1321 test vectors
    openssl coreutils             # peers the tests compare against
    clang-14 libclang-rt-14-dev   # fuzz targets (libFuzzer, sanitizers)
    clang-tidy-14 cppcheck        # static analysis of src/
  )
fi
packages+=("$@")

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
mapfile -t wanted < <(missing "${packages[@]}")
((${#wanted[@]} == 0)) || install "${wanted[@]}"
mapfile -t wanted < <(missing "${lean[@]}")
((${#wanted[@]} == 0)) || install --no-install-recommends "${wanted[@]}"

# libgcrypt20-dev and libgpg-error-dev cannot be installed for two
# architectures at once: installing the arm64 ones would remove the build
# machine's. Their arm64 packages are unpacked into a root of their own,
# which the toolchain file searches.
if $cross; then
  root=/opt/ninesum-cross/arm64
  for package in libgcrypt20-dev libgpg-error-dev; do
    version=$(apt-cache policy "$package:arm64" |
      sed -n 's/^ *Candidate: //p')
    stamp="$root/.unpacked/$package"
    [ "$(cat "$stamp" 2>/dev/null)" = "$version" ] && continue
    [ "${updated:-}" = true ] || $sudo apt-get update -q
    updated=true
    debs=$(mktemp -d)
    (cd "$debs" && apt-get download -q "$package:arm64=$version")
    $sudo mkdir -p "$root/.unpacked"
    $sudo dpkg-deb -x "$debs"/*.deb "$root"
    echo "$version" | $sudo tee "$stamp" >/dev/null
    rm -rf "$debs"
  done
fi
