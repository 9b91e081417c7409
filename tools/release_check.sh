#!/usr/bin/env bash
# Checks the releases of the committed HEAD for both machines (tools/test.sh
# runs it last):
# - the AArch64 build's end-to-end and known-answer tests, under qemu-user;
# - tools/release.sh in two fresh clones, one after the other, gives the
#   same x86-64 bytes (diffoscope says where they differ);
# - lintian finds no error in either .deb;
# - each .deb installs into a scratch root (dpkg --root), its man page
#   reads, its names digest, and removing it leaves nothing behind;
# - each tarball's binary runs and installs its names; SHA256SUMS checks;
# - the README's release steps work as written (tools/readme_check.sh);
# - both release binaries keep their protections (tools/hardening_check.sh).
# The artifacts end up in dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
source=$(pwd -P)
tools/setup.sh --test --release --cross
passed=0
pass() { echo "release check passed: $*"; passed=$((passed + 1)); }
fail() { echo "release check FAILED: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The AArch64 tests that run the program, and the digests against their
# known answers (the other unit tests say nothing about the machine; the
# hostile ones, huge inputs and limits, take long under qemu or test the
# emulator; and 4 GiB would take minutes).
cmake -S . -B build-aarch64 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake >/dev/null
cmake --build build-aarch64 -j"$(nproc)" >/dev/null
ctest --test-dir build-aarch64 --output-on-failure -j"$(nproc)" \
  -L 'e2e|digests' -LE hostile -E 'SparseFileLargerThanFourGiB' |
  tee "$work/ctest"
tests=$(ctest_count "$work/ctest")

# Two builds of the same commit in two places, at two times. The second
# makes the x86-64 artifacts alone, which saves CI minutes; the AArch64
# ones are made by the same means.
for clone in a b; do
  git clone -q --no-local "$source" "$work/$clone"
  arches=(x86_64)
  [ "$clone" = b ] || arches+=(aarch64)
  for arch in "${arches[@]}"; do
    log="$work/$clone-$arch.log"
    "$work/$clone/tools/release.sh" "$arch" >/dev/null 2>"$log" ||
      { cat "$log" >&2; fail "tools/release.sh $arch"; }
  done
done
# The release binaries as linked (before stripping) and what their builds
# printed.
for arch in x86_64 aarch64; do
  tools/hardening_check.sh "$work/a/build-release-$arch/ninesum" \
    "$work/a-$arch.log" || fail "the $arch release binary's protections"
  pass "the $arch release binary is static-pie and hardened"
done
for artifact in "$work"/b/dist/*.{deb,gz}; do
  name=$(basename "$artifact")
  artifact="$work/a/dist/$name"
  if ! cmp "$artifact" "$work/b/dist/$name"; then
    diffoscope "$artifact" "$work/b/dist/$name" || true
    fail "$name differs between two builds"
  fi
done
pass "two builds are byte for byte the same: $(cd "$work/b/dist" && echo *.deb *.gz)"
rm -rf "$source/dist"
cp -r "$work/a/dist" "$source/dist"
cd "$source/dist"
ls -l

version=$(project_version "$source/CMakeLists.txt")
sha256sum -c SHA256SUMS || fail "SHA256SUMS"
pass "SHA256SUMS checks with coreutils' sha256sum"
expected=$(sha256sum "$source/README.md" | cut -d' ' -f1)

for arch in x86_64 aarch64; do
  deb="ninesum_${version}_$(debian_arch "$arch").deb"

  # lintian: what it reports is listed, an error (or no run) fails.
  [ -f "$deb" ] || fail "no $deb"
  status=0
  lintian --info --fail-on error "$deb" >"$work/lintian" 2>&1 || status=$?
  grep -v '^N:' "$work/lintian" || true
  ((status == 0)) || fail "lintian on $deb (status $status)"
  pass "lintian finds no error in $deb"

  # Installed into a root of its own: its dpkg database, nothing else.
  root="$work/root-$arch"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  dpkg --root="$root" --force-architecture --force-script-chrootless \
    -i "$deb" >/dev/null
  mapfile -t commands < <(table_names "$arch" "$root/usr/bin/ninesum")
  ((${#commands[@]} > 0)) || fail "$deb: no names in its ninesum's table"
  for name in "${commands[@]}"; do
    [ "$root/usr/libexec/ninesum/$name" -ef "$root/usr/bin/ninesum" ] ||
      fail "$deb: $name is not a hard link to ninesum"
  done
  MANPATH="$root/usr/share/man" MANPAGER=cat man ninesum 2>/dev/null |
    grep -q 'sha3sum256' || fail "$deb: man ninesum"
  (cd "$source" && run_on "$arch" "$root/usr/libexec/ninesum/sha256sum" \
    README.md) | grep -qx "$expected  README.md" ||
    fail "$deb: sha256sum README.md"
  dpkg --root="$root" --force-script-chrootless -r ninesum >/dev/null
  left=$(cd "$root" &&
    { find . -path ./var -prune -o -print | grep -vx '\.' || true; })
  [ -z "$left" ] || fail "$deb: removal left $left"
  pass "$deb installs, reads its man page, digests, and goes without a trace"

  # The tarball: the binary makes its names with -install.
  tar -xzf "ninesum-$version-$arch-linux.tar.gz" -C "$work"
  top="$work/ninesum-$version-$arch-linux"
  mkdir "$top/names"
  run_on "$arch" "$top/ninesum" -install "$top/names" >/dev/null
  (cd "$source" && run_on "$arch" "$top/names/sha256sum" README.md) |
    grep -qx "$expected  README.md" || fail "$arch tarball: sha256sum"
  file -b "$top/ninesum" | grep -Eq 'static(ally|-pie) linked' ||
    fail "$arch tarball: not static"
  pass "the $arch tarball's static binary installs its names and digests"
done

# The README's release steps, taken from the README, on the x86-64 files.
"$source/tools/readme_check.sh" "$source/dist" | tee "$work/readme"
passed=$((passed + $(grep -c '^release check passed: ' "$work/readme")))
echo "tools/release_check.sh: $((tests + passed)) passed, 0 failed"
