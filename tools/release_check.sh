#!/usr/bin/env bash
# Checks the releases of the committed HEAD for both machines (tools/test.sh
# runs it last). Every build runs in a fresh Debian 12 root of its own
# (tools/buildroot.sh); this machine's packages and dpkg architectures stay
# as they are.
# - the AArch64 build's end-to-end and known-answer tests, under qemu-user,
#   in a root of amd64 and arm64;
# - each machine's release built twice gives the same bytes (diffoscope
#   says where they differ): the second build is tools/rebuild.sh's, from
#   the first's records alone, in roots made apart, from another clone, in
#   another build path, with another umask, TZ and LANG, and under
#   tools/vary.sh's variations (the clock, CPU count, host name, kernel,
#   user and group, HOME, file order);
# - tools/rebuild.sh names the archive snapshot a version no longer to be
#   had is in;
# - each SBOM parses and names exactly the linked components, each with its
#   Debian source; each .deb says what it was built using; both machines
#   link the same versions;
# - tools/outdated.sh finds the new release current, and a doctored one due;
# - lintian finds no error in either .deb;
# - each .deb installs into a scratch root (dpkg --root), its man page
#   reads, its names digest, dpkg --verify passes and then catches an
#   altered file, and removing it leaves nothing behind;
# - each tarball's binary runs and installs its names; SHA256SUMS checks;
# - the README's release steps work as written (tools/readme_check.sh);
# - signed checksums and the signed apt repository, apt installing and
#   upgrading from it and refusing forgeries (tools/publish_check.sh);
# - both release binaries keep their protections (tools/hardening_check.sh).
# The artifacts end up in dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
source=$(pwd -P)
tools/setup.sh --release
work=$(mktemp -d)
# A failure waits for the AArch64 tests' root to go before the files go.
trap '[ -z "${tests_job:-}" ] || wait "$tests_job"; rm -rf "$work"' EXIT
# The roots of one run share their downloads.
cache="$work/debs"
elapsed() { echo "$(($(date +%s) - $1)) s"; }

# The AArch64 tests that run the program, and the digests against their
# known answers (the other unit tests say nothing about the machine; the
# hostile ones, huge inputs and limits, take long under qemu or test the
# emulator; and 4 GiB would take minutes). Their root is made while the
# releases build, with downloads of its own.
git archive --format=tar HEAD >"$work/source.tar"
tests_started=$(date +%s)
# shellcheck disable=SC2016 # expanded in the root
tools/buildroot.sh --source "$work/source.tar" --cache "$work/debs-tests" \
  aarch64 aarch64-test -- sh -c '
    cmake -S . -B build-aarch64 -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake >/dev/null &&
    cmake --build build-aarch64 -j"$(nproc)" >/dev/null &&
    ctest --test-dir build-aarch64 --output-on-failure -j"$(nproc)" \
      -L "e2e|digests" -LE "hostile|huge"' \
  >"$work/ctest" 2>&1 &
tests_job=$!

# Each machine's release, once from a clone of this one.
git clone -q --no-local "$source" "$work/a"
for arch in x86_64 aarch64; do
  started=$(date +%s)
  (umask 0022 && TZ=UTC LANG=C.UTF-8 "$work/a/tools/release.sh" \
    --path /build/a/ninesum --cache "$cache" "$arch") >"$work/a-$arch.log" 2>&1 ||
    { cat "$work/a-$arch.log" >&2; fail "tools/release.sh $arch"; }
  echo "tools/release.sh $arch, root included: $(elapsed "$started")"
  # tools/release.sh checks the binary as linked, before stripping, in
  # the root (tools/hardening_check.sh), and stops when that fails.
  for check in "ninesum's sources compiled with its protections" \
    "control-flow landing pads at ninesum's global functions" \
    "no CET/BTI property note in the linked binary"; do
    grep -q "^hardening check passed: $check" "$work/a-$arch.log" ||
      fail "no hardening check \"$check\" in the $arch build"
  done
  pass "the $arch release binary is static-pie and hardened"
done

# What the second build varies reaches a build, and a build that fails or
# is killed leaves its root as it was.
tests/vary_test.sh | tee "$work/vary"
passed=$((passed + $(passed_count tests/vary_test.sh "$work/vary")))

# The second build: anyone's rebuild, from the first build's records alone,
# from another clone, in other roots and another build path, with what
# else of the environment could leak set apart. The builds normalise
# these; a leak shows here, and diffoscope says where.
git clone -q --no-local "$source" "$work/b"
started=$(date +%s)
(umask 0077 && TZ=Pacific/Chatham LANG=fr_FR.UTF-8 "$work/b/tools/rebuild.sh" \
  --vary --cache "$cache" "$work/a/dist") >"$work/rebuild" 2>&1 ||
  { cat "$work/rebuild" >&2; fail "tools/rebuild.sh --vary"; }
grep -qx reproduced "$work/rebuild" || fail "tools/rebuild.sh said no \"reproduced\""
pass "tools/rebuild.sh reproduces every artifact from the records, in other roots, under another clock, CPU count, host name, kernel, user, HOME, file order, build path, umask, TZ and LANG: $(cd "$work/a/dist" && echo *) ($(elapsed "$started"))"

wait "$tests_job" || { cat "$work/ctest" >&2; fail "AArch64 tests"; }
grep -v '^I: ' "$work/ctest"
tests=$(ctest_count "$work/ctest")
echo "AArch64 tests, root included: $(elapsed "$tests_started")"
# A recorded version the archive does not have: named, status 2, and no
# "reproduced".
mkdir "$work/unobtainable"
cp "$work"/a/dist/* "$work/unobtainable/"
sed -i 's/^ libgpg-error-dev (= [^)]*)/ libgpg-error-dev (= 0.0-0)/' \
  "$work"/unobtainable/*amd64.buildinfo
status=0
tools/rebuild.sh --cache "$cache" "$work/unobtainable" >"$work/unobtainable.log" 2>&1 ||
  status=$?
if ((status != 2)) || grep -q reproduced "$work/unobtainable.log" ||
  ! grep -q '^  libgpg-error-dev=0.0-0$' "$work/unobtainable.log" ||
  ! grep -Eq '^  --mirror "deb \[check-valid-until=no\] https://snapshot\.debian\.org/archive/debian/[0-9]{8}T[0-9]{6}Z bookworm main"$' \
    "$work/unobtainable.log"; then
  cat "$work/unobtainable.log" >&2
  fail "tools/rebuild.sh on a version not to be had (status $status)"
fi
pass "tools/rebuild.sh names a recorded version not to be had, the archive snapshot to take, and exits 2"
rm -rf "$source/dist"
cp -r "$work/a/dist" "$source/dist"
cd "$source/dist"
ls -l

version=$(project_version "$source/CMakeLists.txt")
sha256sum -c SHA256SUMS || fail "SHA256SUMS"
pass "SHA256SUMS checks with coreutils' sha256sum"

# The two machines link the same Debian versions of what they share.
python3 "$source/tools/release_record.py" check-same \
  "ninesum_${version}_amd64.spdx.json" "ninesum_${version}_arm64.spdx.json" ||
  fail "the two SBOMs name different versions"
pass "both machines link the same versions: $(python3 \
  "$source/tools/release_record.py" components "ninesum_${version}_arm64.spdx.json" |
  cut -f1,3 | tr '\t\n' ' ,' | sed 's/,$//')"

# Is a rebuild due? Not for the release just made; for one whose SBOM names
# an older libgpg-error, yes, and it is named.
"$source/tools/outdated.sh" "$source/dist" >"$work/outdated" 2>&1 ||
  { cat "$work/outdated" >&2; fail "tools/outdated.sh on the new release"; }
grep -qx current "$work/outdated" || fail "tools/outdated.sh said no \"current\""
mkdir "$work/doctored"
cp ./*.spdx.json "$work/doctored/"
sed -i 's|\(pkg:deb/debian/libgpg-error-dev@\)[^?]*|\10.1-1|' \
  "$work/doctored/ninesum_${version}_arm64.spdx.json"
status=0
"$source/tools/outdated.sh" "$work/doctored" >"$work/outdated" 2>&1 || status=$?
if ((status != 1)) ||
  ! grep -q '^libgpg-error (libgpg-error-dev:arm64): linked 0\.1-1, now ' \
    "$work/outdated" || grep -q -e current -e amd64 "$work/outdated"; then
  cat "$work/outdated" >&2
  fail "tools/outdated.sh on an SBOM of an older libgpg-error (status $status)"
fi
pass "tools/outdated.sh finds the release current, and names an older component: $(cat "$work/outdated")"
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

  # What is linked in: the SBOM names exactly the components, and
  # Built-Using names the Debian source of each.
  name="ninesum_${version}_$(debian_arch "$arch")"
  python3 "$source/tools/release_record.py" check-sbom "$name.spdx.json" \
    "$source/packaging/components" "$(dpkg-deb -f "$deb" Built-Using)" ||
    fail "$name.spdx.json or the Built-Using of $deb"
  pass "$name.spdx.json and the Built-Using of $deb name what is linked in"

  # Installed into a root of its own: its dpkg database, nothing else.
  root="$work/root-$arch"
  scratch_dpkg_root "$root"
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
  # dpkg --verify reads DEBIAN/md5sums: it says nothing as installed, and
  # names an installed file that then changes (the deepest one, which the
  # list must hold too). dpkg 1.21 exits 0 either way: its words count.
  verify=$(dpkg --root="$root" --verify ninesum 2>&1) ||
    fail "$deb: dpkg --verify after the install: $verify"
  [ -z "$verify" ] || fail "$deb: dpkg --verify after the install: $verify"
  altered=$(cd "$root" && find usr -type f -printf '%d %p\n' |
    LC_ALL=C sort -k1,1n -k2 | tail -n 1 | cut -d' ' -f2-)
  cp "$root/$altered" "$work/original"
  echo >>"$root/$altered"
  verify=$(dpkg --root="$root" --verify ninesum 2>&1) || true
  grep -Eq "^..5.* /$altered\$" <<<"$verify" ||
    fail "$deb: dpkg --verify missed /$altered: $verify"
  cp "$work/original" "$root/$altered"
  pass "$deb: dpkg --verify passes as installed and names an altered file"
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

# Signed checksums and the signed apt repository, with throwaway keys, on a
# copy of dist/ (tools/publish_check.sh).
"$source/tools/publish_check.sh" --cache "$cache" "$source/dist" | tee "$work/publish"
passed=$((passed + $(passed_count tools/publish_check.sh "$work/publish")))
echo "tools/release_check.sh: $((tests + passed)) passed, 0 failed"
