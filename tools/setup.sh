#!/usr/bin/env bash
# Installs what building and testing ninesum needs, if it is missing.
# Run as root (or through sudo) on a Debian 12 machine.
set -euo pipefail

# What building ninesum needs; --test adds what the test suite, the
# sanitizer build, the analysers and the fuzz targets need. Other
# arguments are further packages (bench/run names its peers).
packages=(
  g++ cmake make
  libssl-dev                    # libcrypto.a, linked statically
  libgcrypt20-dev               # libgcrypt.a and libgpg-error.a, likewise
)
if [ "${1:-}" = "--test" ]; then
  shift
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

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
    grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
