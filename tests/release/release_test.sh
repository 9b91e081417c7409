#!/usr/bin/env bash
# Checks the releases of the committed HEAD for every machine of
# packaging/machines (tools/test.sh runs it last), as root or as a user
# (tools/common.sh: roots through mmdebstrap's unshare mode). Every build
# runs in a fresh root of the base that packaging/release.conf names
# (tools/buildroot.sh), one for all machines; this machine's packages and
# dpkg architectures stay as they are. What this user's machine cannot
# make is skipped, said and counted. Its folder and TMPDIR hold a space.
# - tools/common.sh's helpers that the verdicts rest on
#   (tests/release/common_test.sh);
# - each release binary, the tarball's, under the tests built in the
#   release's own root once its records are written (tools/release.sh
#   --test, tests/release/machines_test.sh): natively where this kernel
#   runs it, else under qemu-user; the end-to-end and known-answer tests,
#   or the whole suite where packaging/machines says so; the whole suite
#   from the source on a big-endian machine, in a root of its own; and a
#   root that cannot be made fails the machines' tests;
# - each machine's release built twice gives the same bytes (diffoscope
#   says where they differ): the second build is tools/rebuild.sh's, from
#   the first's records alone, in roots made apart, from another clone, in
#   another build path, under what tools/vary.sh says it varied (the
#   clock, CPU count, host name, kernel, user and group, HOME, file order),
#   and given another umask, TZ and LANG, which tools/release.sh sets to
#   its own;
# - tools/rebuild.sh names the archive snapshot a version no longer to be
#   had is in;
# - each SBOM parses and names exactly the linked components, each with its
#   Debian source; each .deb says what it was built using; every machine
#   links the same versions;
# - tools/outdated.sh finds the new release current, and doctored ones due
#   (an older or vanished package, a base no longer stable), or refused;
# - lintian finds no error in any .deb;
# - each .deb installs into a scratch root (dpkg --root), its man page
#   reads, its names digest, dpkg --verify passes and then catches an
#   altered file, and removing it leaves nothing behind; the amd64 .deb
#   does the same with the dpkg of fresh roots of the release before the
#   base and of the base, where the purge leaves the root as it was;
# - each tarball's binary runs and installs its names, and each name
#   digests the vectors as Python's hashlib does (a program whose names
#   cannot be read fails that); SHA256SUMS checks;
# - the README's release steps work as written (tests/release/readme_test.sh);
# - signed checksums and the signed apt repository, apt installing and
#   upgrading from it and refusing forgeries in roots of the same two
#   releases (tests/release/publish_test.sh);
# - every release binary keeps its protections (tools/hardening_check.sh).
# A check that fails stops the jobs still running.
# The artifacts end up in dist/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/common.sh
read_release_conf packaging/release.conf
source=$(pwd -P)
tools/setup.sh --release
unavailable=$(roots_unavailable)
[ -z "$unavailable" ] || die "cannot make Debian roots: $unavailable"
# A folder and a TMPDIR with a space, which each tool passes whole (the
# roots' hooks split their words at spaces). Open to others' search, as
# mmdebstrap's roots under it are, to a user namespace's root (as a user).
outer_tmp=${TMPDIR:-/tmp}
work=$(mktemp -d "$outer_tmp/release check.XXXXXX")
chmod 711 "$work"
mkdir -m 711 "$work/tmp dir"
export TMPDIR="$work/tmp dir"
# A check that fails ends the jobs still running (start_job), their roots'
# cleanup included, before the files go.
trap 'stop_jobs; rm -rf "$work"' EXIT
# The roots of one run share their downloads.
cache="$work/debs"
elapsed() { echo "$(($(date +%s) - $1)) s"; }

git archive --format=tar HEAD >"$work/source.tar"

# The helpers the verdicts below rest on.
tests/release/common_test.sh | tee "$work/common"
add_counts tests/release/common_test.sh "$work/common"

listed=$(machines)
mapfile -t all_machines <<<"$listed"
[ -n "$listed" ] || fail "no machine in packaging/machines"
version=$(project_version CMakeLists.txt)

# A machine whose root cannot be made (its archive on 127.0.0.1, where
# nothing listens) fails the machines' tests.
mkdir "$work/no-dist"
: >"$work/no-dist/ninesum-$version-x86_64-linux.tar.gz"
status=0
tests/release/machines_test.sh --mirror "deb http://127.0.0.1:9/debian $DISTRIBUTION_SUITE main" \
  "$work/source.tar" "$work/no-dist" x86_64 >"$work/no-root" 2>&1 || status=$?
if ((status != 1)) || ! grep -q 'machines_test.sh: the tests failed on x86_64$' "$work/no-root"; then
  cat "$work/no-root" >&2
  fail "tests/release/machines_test.sh with a root that cannot be made (status $status)"
fi
pass "tests/release/machines_test.sh fails a machine whose root cannot be made, status 1"
# Its report of results made in another root (tools/release.sh --test):
# a machine's passes and skips counted apart, and one with no status
# (its run never ended) failed.
mkdir "$work/results"
printf '%s\n' "100% tests passed, 0 tests failed out of 3" "" \
  "The following tests did not run:" "	  2 - A.Skipped (Skipped)" >"$work/results/ctest-x86_64"
echo 0 >"$work/results/status-x86_64"
tests/release/machines_test.sh --report "$work/results" x86_64 >"$work/report" 2>&1 ||
  { cat "$work/report" >&2; fail "tests/release/machines_test.sh --report on a machine that passed"; }
[ "$(tail -n 1 "$work/report")" = "tests/release/machines_test.sh: 2 passed, 1 skipped, 0 failed" ] ||
  fail "tests/release/machines_test.sh --report: $(tail -n 1 "$work/report")"
rm "$work/results/status-x86_64"
status=0
tests/release/machines_test.sh --report "$work/results" x86_64 >"$work/report" 2>&1 || status=$?
if ((status != 1)) || ! grep -q 'the tests failed on x86_64$' "$work/report"; then
  cat "$work/report" >&2
  fail "tests/release/machines_test.sh --report on a machine with no status (status $status)"
fi
pass "tests/release/machines_test.sh --report counts passes and skips apart, and fails a machine with no status"

# The whole suite built from the source for big-endian s390x, in a root of
# the release before the base (tests/release/machines_test.sh --big-endian),
# from the start: it needs nothing of the release's.
big_endian_started=$(date +%s)
start_job tests/release/machines_test.sh --cache "$work/debs-big-endian" --big-endian \
  "$work/source.tar" "$work/no-dist" >"$work/big-endian" 2>&1
big_endian_job=$job

# Every machine's release, once from a clone of this one, in one root;
# then, in the same root, each machine's tests on its tarball's binary
# (tools/release.sh --test: natively where this kernel runs it, else under
# qemu-user; the end-to-end and known-answer tests, or the whole suite
# where packaging/machines says so).
git clone -q --no-local "$source" "$work/a"
started=$(date +%s)
(umask 0022 && TZ=UTC LANG=C.UTF-8 "$work/a/tools/release.sh" \
  --path /build/a/ninesum --cache "$cache" --test) >"$work/a.log" 2>&1 ||
  { cat "$work/a.log" >&2; fail "tools/release.sh --test"; }
echo "tools/release.sh --test ${all_machines[*]}, the root and the tests included: $(elapsed "$started")"
grep -v '^I: ' "$work/a.log" | sed -n '/^=== /,$p'
add_counts tests/release/machines_test.sh "$work/a.log"
# The installer's test, minutes long, runs once a run: in tools/test.sh's
# build, not again for each machine.
[ "$(ctest_ran "$work/a.log" Installer.ScratchPrefixes)" = 0 ] ||
  fail "the machines' tests ran Installer.ScratchPrefixes, which tools/test.sh's build runs"
# tools/release.sh checks each binary as linked, before stripping, in the
# root (tools/hardening_check.sh), and stops when that fails.
for arch in "${all_machines[@]}"; do
  grep -q "^$arch: hardening check passed: ninesum's sources compiled with its protections" \
    "$work/a.log" || fail "no hardening check of the $arch build"
  pass "the $arch release binary keeps its protections: $(grep -c "^$arch: hardening check passed: " "$work/a.log") checks"
done

# What the second build varies reaches a build, and a build that fails or
# is killed leaves its root as it was.
tests/release/vary_test.sh | tee "$work/vary"
add_counts tests/release/vary_test.sh "$work/vary"

# The second build: anyone's rebuild, from the first build's records alone,
# from another clone, in other roots and another build path, with what
# else of the environment could leak set apart. The builds normalise
# these; a leak shows here, and diffoscope says where. The records are
# dated as if built on another day: their Archive-Dates set back, as
# Debian's daily new Release files leave a record, SHA256SUMS to match;
# the rebuild names the dates apart, and judges by the packages. It runs
# while the checks below look at the first build's files, with downloads of
# its own (the first build's to begin with).
git clone -q --no-local "$source" "$work/b"
mkdir "$work/recorded"
cp "$work"/a/dist/* "$work/recorded/"
recorded_date="Sat, 01 Nov 2025 08:00:00 UTC"
python3 tests/release/doctor_record.py archive-dates "$work/recorded" "$recorded_date"
cp -al "$cache" "$work/debs-rebuild"
rebuild_started=$(date +%s)
start_job sh -c 'umask 0077 && TZ=Pacific/Chatham LANG=fr_FR.UTF-8 exec "$@"' sh \
  "$work/b/tools/rebuild.sh" --vary --cache "$work/debs-rebuild" "$work/recorded" \
  >"$work/rebuild" 2>&1
rebuild_job=$job

# A recorded version the archive does not have: named, status 2, and no
# "reproduced".
mkdir "$work/unobtainable"
cp "$work"/a/dist/* "$work/unobtainable/"
# (In every record: they share one root, which is made once for all.)
sed -i 's/^ libssl-dev (= [^)]*)/ libssl-dev (= 0.0-0)/' \
  "$work"/unobtainable/*.buildinfo
status=0
tools/rebuild.sh --cache "$cache" "$work/unobtainable" >"$work/unobtainable.log" 2>&1 ||
  status=$?
if ((status != 2)) || grep -q reproduced "$work/unobtainable.log" ||
  ! grep -q '^  libssl-dev=0.0-0$' "$work/unobtainable.log" ||
  ! grep -Eq '^  --mirror "deb \[check-valid-until=no\] https://snapshot\.debian\.org/archive/debian/[0-9]{8}T[0-9]{6}Z '"$DISTRIBUTION_SUITE"' main"$' \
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

# Every machine links the same Debian versions of what they share as
# x86-64.
for arch in "${all_machines[@]}"; do
  [ "$arch" != x86_64 ] || continue
  python3 "$source/tools/release_record.py" check-same \
    "ninesum_${version}_amd64.spdx.json" "ninesum_${version}_$(debian_arch "$arch").spdx.json" ||
    fail "the SBOMs of x86_64 and $arch name different versions"
done
pass "every machine (${all_machines[*]}) links the same versions: $(python3 \
  "$source/tools/release_record.py" components "ninesum_${version}_amd64.spdx.json" |
  cut -f1,3 | tr '\t\n' ' ,' | sed 's/,$//')"

# Is a rebuild due? Not for the release just made; for a doctored record,
# yes, and each cause named: an older component, and a package the archive
# no longer has, whose version has an epoch (which ranks above apt's
# "(none)"); both answered from one root, beside the new release's
# "current". A base that is no longer stable (the release before this one,
# with its codename in the .buildinfo's Archive-Dates) takes a root of its
# own. A package name in the form of an option is refused before apt sees
# it. Each doctored record is whole, its SBOM and .buildinfo alike
# (tests/release/doctor_record.py): one that contradicts itself is refused
# (tests/release/release_record_test.py).
outdated() {  # dist...: the status, with its output in $work/outdated
  local status=0
  "$source/tools/outdated.sh" "$@" >"$work/outdated" 2>&1 || status=$?
  echo "$status"
}
doctored() {  # name: a copy of the release's SBOMs and build records
  mkdir "$work/$1"
  cp ./*.spdx.json ./*.buildinfo "$work/$1/"
  echo "$work/$1"
}
doctor="$source/tests/release/doctor_record.py"
# The arm64 SBOM's first two components (besides ninesum).
listed=$(python3 "$source/tools/release_record.py" components \
  "ninesum_${version}_arm64.spdx.json" | awk -F"\t" -v OFS="\t" 'NR <= 2 { print $1, $2 }')
mapfile -t components <<<"$listed"
((${#components[@]} == 2)) || fail "not two components in ninesum_${version}_arm64.spdx.json: $listed"
IFS=$'\t' read -r older_name older_package <<<"${components[0]}"
IFS=$'\t' read -r gone_name _ <<<"${components[1]}"
record=$(doctored older)
python3 "$doctor" component "$record" arm64 "$older_name" "${older_package%:*}" 0.1-1
python3 "$doctor" component "$record" arm64 "$gone_name" "$gone_name-gone-dev" 1:1.0-1
status=$(outdated "$source/dist" "$record")
if ((status != 1)) || ! grep -qx "$source/dist: current" "$work/outdated" ||
  (($(grep -c "^$source/dist: " "$work/outdated") != 1)) ||
  ! grep -q "^$record: $older_name ($older_package): linked 0\.1-1, now " "$work/outdated" ||
  ! grep -qxF "$record: $gone_name ($gone_name-gone-dev:arm64): linked 1:1.0-1, now (none)" \
    "$work/outdated" ||
  grep -q -e "^$record: current" -e amd64 -e ': the base' "$work/outdated"; then
  cat "$work/outdated" >&2
  fail "tools/outdated.sh on the new release and a record of an older $older_name and a $gone_name gone (status $status)"
fi
pass "tools/outdated.sh, in one root, finds the release current, and names an older component and one gone: $(paste -sd';' "$work/outdated")"
record=$(doctored aged)
python3 "$doctor" base "$record" "$PREVIOUS_DISTRIBUTION_VERSION" "$PREVIOUS_DISTRIBUTION_SUITE"
# (Under a TMPDIR with a space: mmdebstrap's own root and outdated.sh's
# files are there.)
mkdir "$work/a space"
status=$(TMPDIR="$work/a space" outdated "$record")
aged="the base $DISTRIBUTION $PREVIOUS_DISTRIBUTION_VERSION is now oldstable; $DISTRIBUTION $DISTRIBUTION_VERSION is stable"
if ((status != 1)) || [ "$(head -n 1 "$work/outdated")" != "$aged" ]; then
  cat "$work/outdated" >&2
  fail "tools/outdated.sh on a record of $DISTRIBUTION $PREVIOUS_DISTRIBUTION_VERSION (status $status)"
fi
pass "tools/outdated.sh on a record of $DISTRIBUTION $PREVIOUS_DISTRIBUTION_VERSION, with a space in TMPDIR: $aged"
record=$(doctored option)
python3 "$doctor" component "$record" amd64 "$older_name" -oAPT::Architecture=i386 0.1-1
status=$(outdated "$record")
if ((status != 2)) ||
  ! grep -q ": $older_name: no Debian package: -oAPT::Architecture=i386:amd64\$" \
    "$work/outdated" || grep -q -e current -e ', now ' "$work/outdated"; then
  cat "$work/outdated" >&2
  fail "tools/outdated.sh on a package name in the form of an option (status $status)"
fi
pass "tools/outdated.sh refuses a package name in the form of an option, status 2"
expected=$(sha256sum "$source/README.md" | cut -d' ' -f1)
# Vectors for every machine's names: the empty input, "abc", a million
# "a"s, and bytes that end in the middle of every block size.
mkdir "$work/vectors"
python3 - "$work/vectors" <<'PY'
import random, sys
folder = sys.argv[1]
random.seed(32)
for name, data in (("empty", b""), ("abc", b"abc"), ("million-a", b"a" * 1000000),
                   ("random", random.randbytes(300007))):
    with open(f"{folder}/{name}", "wb") as vector:
        vector.write(data)
PY
# "digest  name" of each file in a folder, by Python's hashlib, in byte order.
vector_digests() {  # command folder
  python3 -c 'import hashlib, os, sys
for name in sorted(os.listdir(sys.argv[2]), key=os.fsencode):
    with open(os.path.join(sys.argv[2], name), "rb") as data:
        print(f"{hashlib.new(sys.argv[1], data.read()).hexdigest()}  {name}")' \
    "$(hashlib_name "$1")" "$2"
}
# Every name of the table of a tarball's binary (TOP/ninesum, its names
# installed in TOP/names) on the vectors, as Python's hashlib has them;
# otherwise status 1, with the reason on standard error.
names_digest_vectors() {  # arch top
  local listed name names
  listed=$(table_names "$1" "$2/ninesum") ||
    { echo "its ninesum's table of names could not be read" >&2; return 1; }
  [ -n "$listed" ] || { echo "no names in its ninesum's table" >&2; return 1; }
  mapfile -t names <<<"$listed"
  for name in "${names[@]}"; do
    (cd "$work/vectors" && run_on "$1" "$2/names/$name" '*') >"$work/digests" ||
      { echo "$name on the vectors" >&2; return 1; }
    vector_digests "$name" "$work/vectors" | cmp -s - "$work/digests" ||
      { echo "$name differs from Python's hashlib: $(head -n 3 "$work/digests")" >&2; return 1; }
  done
}
# A program that is not ninesum, whose table cannot be read, checks
# nothing: it fails.
mkdir -p "$work/not-ninesum/names"
cp "$(type -P true)" "$work/not-ninesum/ninesum"
! names_digest_vectors x86_64 "$work/not-ninesum" 2>"$work/not-ninesum.log" ||
  fail "the vectors check passes a program that is not ninesum"
grep -q 'table of names could not be read' "$work/not-ninesum.log" ||
  fail "the vectors check on a program that is not ninesum: $(cat "$work/not-ninesum.log")"
pass "the vectors check fails on a program whose table of names cannot be read"

for arch in "${all_machines[@]}"; do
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
  scratch_dpkg "$root" --force-architecture --force-script-chrootless \
    -i "$deb" >/dev/null
  listed=$(table_names "$arch" "$root/usr/bin/ninesum") ||
    fail "$deb: its ninesum's table of names could not be read"
  mapfile -t commands <<<"$listed"
  [ -n "$listed" ] || fail "$deb: no names in its ninesum's table"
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
  verify=$(scratch_dpkg "$root" --verify ninesum 2>&1) ||
    fail "$deb: dpkg --verify after the install: $verify"
  [ -z "$verify" ] || fail "$deb: dpkg --verify after the install: $verify"
  altered=$(cd "$root" && find usr -type f -printf '%d %p\n' |
    LC_ALL=C sort -k1,1n -k2 | tail -n 1 | cut -d' ' -f2-)
  cp "$root/$altered" "$work/original"
  echo >>"$root/$altered"
  verify=$(scratch_dpkg "$root" --verify ninesum 2>&1) || true
  grep -Eq "^..5.* /$altered\$" <<<"$verify" ||
    fail "$deb: dpkg --verify missed /$altered: $verify"
  cp "$work/original" "$root/$altered"
  pass "$deb: dpkg --verify passes as installed and names an altered file"
  scratch_dpkg "$root" --force-script-chrootless -r ninesum >/dev/null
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
  names_digest_vectors "$arch" "$top" 2>"$work/vectors.log" ||
    fail "$arch tarball: $(cat "$work/vectors.log")"
  pass "the $arch tarball's names digest the vectors as Python's hashlib does"
done

# The amd64 .deb on the release before the base and on the base itself, in
# fresh roots of each with its own dpkg: it installs, every name is the one
# binary and digests as coreutils does, dpkg --verify passes and then names
# an altered file, and the purge leaves the root as it was. (No arm64 root:
# its maintainer scripts would need qemu registered with the kernel.)
cat >"$work/deb-check.sh" <<'EOF'
set -u
check() { echo "deb check FAILED: $*"; exit 1; }
tree() {  # every path outside the package database, logs and mounts
  find / -xdev \( -path /var -o -path /tmp -o -path /proc -o -path /sys \
    -o -path /dev -o -path /run -o -path /deb-check \) -prune -o -print | sort
}
tree >/deb-check/before
dpkg -i /deb-check/ninesum.deb >/dev/null || check "dpkg -i"
printf 'abc\n' >/deb-check/input
names=$(ls /usr/libexec/ninesum)
[ -n "$names" ] || check "no names in /usr/libexec/ninesum"
for name in $names; do
  [ /usr/libexec/ninesum/"$name" -ef /usr/bin/ninesum ] ||
    check "$name is not a hard link to ninesum"
done
for name in md5sum sha1sum sha256sum sha512sum; do
  [ "$(/usr/libexec/ninesum/$name /deb-check/input)" = "$($name /deb-check/input)" ] ||
    check "$name differs from coreutils' $name"
done
echo "deb check passed: installs, and its $(echo "$names" | wc -l) names digest as coreutils does"
verify=$(dpkg --verify ninesum 2>&1) || check "dpkg --verify: $verify"
[ -z "$verify" ] || check "dpkg --verify as installed: $verify"
altered=$(dpkg -L ninesum | while read -r path; do
  [ -f "$path" ] && [ ! -L "$path" ] && echo "$path"; done | tail -n 1)
cp "$altered" /deb-check/original
echo >>"$altered"
verify=$(dpkg --verify ninesum 2>&1)
printf '%s\n' "$verify" | grep -Eq "^..5.* $altered\$" ||
  check "dpkg --verify missed $altered: $verify"
cp /deb-check/original "$altered"
echo "deb check passed: dpkg --verify passes as installed and names an altered file"
dpkg --purge ninesum >/dev/null || check "dpkg --purge"
! dpkg -s ninesum >/dev/null 2>&1 || check "dpkg still knows ninesum after the purge"
tree >/deb-check/after
left=$(diff /deb-check/before /deb-check/after) || check "the purge left: $left"
echo "deb check passed: dpkg --purge leaves the root as it was"
EOF
cp "ninesum_${version}_amd64.deb" "$work/ninesum_amd64.deb"
deb_root() {  # suite, release: its output in $work/deb-SUITE
  local status=0
  # The base's packages are among the first build's downloads.
  cache_hooks=()
  [ "$1" != "$DISTRIBUTION_SUITE" ] || apt_cache_hooks "$work" "$cache"
  # The output comes out as a file: the hooks' root may not write the
  # caller's.
  # shellcheck disable=SC2016 # "$1" is the root, to the hook's shell
  make_root "$work" --variant=apt --architectures=amd64 \
    --aptopt='Acquire::Retries "3"' "${cache_hooks[@]}" \
    --customize-hook='mkdir "$1/deb-check"' \
    --customize-hook="upload deb-check.sh /deb-check/run.sh" \
    --customize-hook="upload ninesum_amd64.deb /deb-check/ninesum.deb" \
    --customize-hook='chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin sh /deb-check/run.sh >"$1/deb-check/out" 2>&1 || true' \
    --customize-hook="download /deb-check/out deb-$1" \
    "$1" /dev/null 2>"$work/deb-$1.log" || status=$?
  if ((status != 0)) || grep -q '^deb check FAILED' "$work/deb-$1" ||
    (($(grep -c '^deb check passed: ' "$work/deb-$1") != 3)); then
    cat "$work/deb-$1" >&2
    grep -v '^I: ' "$work/deb-$1.log" >&2 || true
    return 1
  fi
}
started=$(date +%s)
start_job deb_root "$PREVIOUS_DISTRIBUTION_SUITE"
previous_job=$job
start_job deb_root "$DISTRIBUTION_SUITE"
base_job=$job
for job in "$PREVIOUS_DISTRIBUTION_SUITE $PREVIOUS_DISTRIBUTION_VERSION $previous_job" \
  "$DISTRIBUTION_SUITE $DISTRIBUTION_VERSION $base_job"; do
  read -r suite release pid <<<"$job"
  wait "$pid" || fail "ninesum_${version}_amd64.deb in a $DISTRIBUTION $release root"
  while IFS= read -r line; do
    pass "ninesum_${version}_amd64.deb in a $DISTRIBUTION $release root ($suite): ${line#deb check passed: }"
  done < <(grep '^deb check passed: ' "$work/deb-$suite")
done
job_done "$previous_job" "$base_job"
echo "the .deb in a $DISTRIBUTION $PREVIOUS_DISTRIBUTION_VERSION and a $DISTRIBUTION_VERSION root, roots included: $(elapsed "$started")"

# The second build's verdict.
wait "$rebuild_job" || { cat "$work/rebuild" >&2; fail "tools/rebuild.sh --vary"; }
job_done "$rebuild_job"
grep -qx reproduced "$work/rebuild" || fail "tools/rebuild.sh said no \"reproduced\""
grep -q "^  $DISTRIBUTION_SUITE: recorded $recorded_date, today " "$work/rebuild" ||
  { cat "$work/rebuild" >&2; fail "tools/rebuild.sh named no moved date of the archive"; }
# What tools/vary.sh varied, and what it could not here.
varied=$(sed -n 's/^tools\/vary\.sh: varied: //p' "$work/rebuild" | sort -u)
not_varied=$(sed -n 's/^tools\/vary\.sh: not varied: //p' "$work/rebuild" | sort -u)
if [ -z "$varied" ] || (($(wc -l <<<"$varied") != 1)); then
  fail "tools/rebuild.sh --vary: not one line of what tools/vary.sh varied: $varied"
fi
# tools/release.sh sets its own umask, TZ and LANG before it builds (and
# its record names them): the others given reach no step that writes, and
# a build that kept them would differ in its record.
pass "tools/rebuild.sh reproduces every artifact from the records, in other roots and another build path, under another $varied; and given another umask, TZ and LANG, which tools/release.sh sets to its own; and names the archive's dates apart: $(cd "$work/a/dist" && echo *) ($(elapsed "$rebuild_started"))"
[ -z "$not_varied" ] || skip "the rebuild under another $not_varied"

# The big-endian suite.
wait "$big_endian_job" || { cat "$work/big-endian" >&2; fail "the big-endian suite"; }
grep -v '^I: ' "$work/big-endian"
add_counts tests/release/machines_test.sh "$work/big-endian"
job_done "$big_endian_job"
echo "the big-endian suite, its root included: $(elapsed "$big_endian_started")"

# The README's release steps, taken from the README, on the x86-64 files.
# Its blocks are a user's lines, which take the paths put into them as
# words: they run under the caller's TMPDIR, not the one with a space.
TMPDIR=$outer_tmp "$source/tests/release/readme_test.sh" "$source/dist" | tee "$work/readme"
add_counts tests/release/readme_test.sh "$work/readme"

# Signed checksums and the signed apt repository, with throwaway keys, on a
# copy of dist/ (tests/release/publish_test.sh).
"$source/tests/release/publish_test.sh" --cache "$cache" "$source/dist" | tee "$work/publish"
add_counts tests/release/publish_test.sh "$work/publish"
closing_line tests/release/release_test.sh
