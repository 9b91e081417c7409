#!/usr/bin/env bash
# tools/common.sh's helpers that the checks' verdicts and roots rest on,
# each on real input and on one that must fail: the counts of ctest logs
# and of closing lines, the Debian archive of this machine's apt sources,
# dpkg in a scratch database, and root in a namespace. As root or as a user
# (tests/release/release_test.sh runs it first).
#
#   tests/release/common_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/common.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/common test.XXXXXX")
# (A job's processes that a failed case leaves go too, by their ids.)
trap 'for file in "$work/job" "$work/child"; do
  [ ! -s "$file" ] || kill "$(cat "$file")" 2>/dev/null || true
done
rm -rf "$work"' EXIT

# ctest counts a skipped test among those that passed: a log of one test
# that passes and two that skip (by status and by GoogleTest's word) is one
# passed, two skipped; a log with a failure has no count.
mkdir "$work/ctest"
cat >"$work/ctest/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(counts NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME says_skipped COMMAND echo "[  SKIPPED ] here")
set_tests_properties(says_skipped PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
EOF
cmake -S "$work/ctest" -B "$work/ctest/build" >/dev/null
ctest --test-dir "$work/ctest/build" >"$work/ctest.log"
[ "$(ctest_counts "$work/ctest.log" "$work/ctest.log")" = "2 4" ] ||
  fail "ctest_counts of a pass and two skips, twice: $(ctest_counts "$work/ctest.log" "$work/ctest.log")"
printf '%s\n' "50% tests passed, 1 tests failed out of 2" >"$work/failed.log"
! (ctest_counts "$work/failed.log") 2>/dev/null || fail "ctest_counts counts a log with a failure"
pass "ctest_counts counts skipped tests apart from passed ones, and no log with a failure"
# Which tests a log ran, skips among them; not one whose name another
# begins with, nor one left out.
ctest --test-dir "$work/ctest/build" -E '^passes$' >"$work/left-out.log"
ran=$(ctest_ran "$work/ctest.log" passes)/$(ctest_ran "$work/ctest.log" skips)/$(ctest_ran "$work/ctest.log" pass)/$(ctest_ran "$work/left-out.log" passes)
[ "$ran" = 1/1/0/0 ] || fail "ctest_ran of passes, skips, pass, and passes left out: $ran, not 1/1/0/0"
pass "ctest_ran counts a test that ran or skipped, and neither one left out nor another whose name begins with its"

# A closing line in either form; none, or one with a failure, stops.
lines=(
  "x.sh: 3 passed, 2 skipped, 0 failed|3 2"
  "x.sh: 4 passed, 0 failed|4 0"
  "x.sh: 4 passed, 1 failed|"
  "x.sh: 4 passed, 1 skipped, 1 failed|"
  "y.sh: 4 passed, 0 failed|"
)
for line in "${lines[@]}"; do
  printf 'noise\n%s\n' "${line%|*}" >"$work/closing.log"
  counts=$( (closing_counts x.sh "$work/closing.log") 2>/dev/null) || counts=""
  [ "$counts" = "${line#*|}" ] ||
    fail "closing_counts of \"${line%|*}\": \"$counts\", not \"${line#*|}\""
done
printf 'x.sh: 3 passed, 2 skipped, 0 failed\n' >"$work/closing.log"
[ "$(passed_count x.sh "$work/closing.log")" = 3 ] || fail "passed_count of the new form"
passed_before=$passed skipped_before=$skipped
add_counts x.sh "$work/closing.log"
((passed == passed_before + 3 && skipped == skipped_before + 2)) || fail "add_counts"
passed=$passed_before skipped=$skipped_before
pass "closing lines count passed and skipped apart, in the old form too, and one with a failure counts nothing"

# A machine's emulator, asked from any folder: none for this one, its
# qemu-user for one this kernel cannot run.
[ -z "$(cd / && emulator_of x86_64)" ] || fail "emulator_of x86_64: $(cd / && emulator_of x86_64)"
[ "$(cd / && emulator_of aarch64)" = qemu-aarch64-static ] ||
  fail "emulator_of aarch64, from /: $(cd / && emulator_of aarch64)"
pass "emulator_of names the emulator of a machine from any folder"

# The Debian archive of this machine's apt sources: not one of another
# origin listed first (its Label a copy of Debian's), nor Debian's security
# archive (real apt, on archives in files).
archives=$work/archives
for archive in "elsewhere Elsewhere Debian" "security Debian Debian-Security" \
  "debian Debian Debian"; do
  read -r name origin label <<<"$archive"
  mkdir -p "$archives/$name/dists/x/main/binary-amd64"
  printf 'Package: p\nVersion: 1\nArchitecture: all\nFilename: p.deb\nSize: 1\n\n' \
    >"$archives/$name/dists/x/main/binary-amd64/Packages"
  release=APT::FTPArchive::Release
  apt-ftparchive -o "$release::Origin=$origin" -o "$release::Label=$label" \
    -o "$release::Suite=x" -o "$release::Codename=x" -o "$release::Components=main" \
    -o "$release::Architectures=amd64" release "$archives/$name/dists/x" >"$work/Release"
  mv "$work/Release" "$archives/$name/dists/x/Release"
  echo "deb [trusted=yes] file:${archives// /%20}/$name x main" >>"$archives/sources.list"
done
mkdir -p "$archives/lists/partial" "$archives/cache"
cat >"$archives/apt.conf" <<EOF
Dir::Etc::SourceList "$archives/sources.list";
Dir::Etc::SourceParts "-";
Dir::State::Lists "$archives/lists";
Dir::Cache "$archives/cache";
Dir::State::status "/dev/null";
Debug::NoLocking "true";
APT::Architecture "amd64";
EOF
export APT_CONFIG=$archives/apt.conf
apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update"; }
archive=$(debian_archive)
[ "$archive" = "file:$archives/debian/" ] ||
  fail "debian_archive: \"$archive\", not file:$archives/debian/"
unset APT_CONFIG
pass "debian_archive takes Debian's archive, not another listed before it nor the security one"

# A package installed, verified and removed in a scratch database, owned
# by whoever runs it, and nothing written to this machine's dpkg log.
package=$work/package
mkdir -p "$package/DEBIAN" "$package/usr/share/doc/tiny"
printf 'Package: tiny\nVersion: 1\nArchitecture: all\nMaintainer: x <x@example.com>\nDescription: tiny\n' \
  >"$package/DEBIAN/control"
echo tiny >"$package/usr/share/doc/tiny/README"
dpkg-deb --root-owner-group -b "$package" "$work/tiny.deb" >/dev/null
log_before=$(stat -c %s:%Y /var/log/dpkg.log 2>/dev/null || true)
scratch_dpkg_root "$work/root"
scratch_dpkg "$work/root" -i "$work/tiny.deb" >/dev/null ||
  fail "scratch_dpkg -i"
[ "$(cat "$work/root/usr/share/doc/tiny/README")" = tiny ] || fail "scratch_dpkg: not installed"
verify=$(scratch_dpkg "$work/root" --verify tiny 2>&1) || fail "scratch_dpkg --verify: $verify"
[ -z "$verify" ] || fail "scratch_dpkg --verify: $verify"
scratch_dpkg "$work/root" -r tiny >/dev/null || fail "scratch_dpkg -r"
[ ! -e "$work/root/usr/share/doc/tiny/README" ] || fail "scratch_dpkg -r left the file"
[ "$(stat -c %s:%Y /var/log/dpkg.log 2>/dev/null || true)" = "$log_before" ] ||
  fail "scratch_dpkg wrote to this machine's /var/log/dpkg.log"
pass "scratch_dpkg installs, verifies and removes as $(id -un), and leaves this machine's dpkg log alone"

# A script that fails with a job running ends the job's whole process
# group at once, a child of its own too, instead of waiting for it.
# shellcheck disable=SC2016 # for the inner shells
started=$(date +%s)
status=0
bash -c 'source tools/common.sh
trap stop_jobs EXIT
start_job sh -c "sleep 60 & echo \$! >\"\$1/child\"; echo \$\$ >\"\$1/job\"; wait" sh "$1"
for _ in $(seq 50); do [ -s "$1/child" ] && [ -s "$1/job" ] && break; sleep 0.1; done
exit 3' sh "$work" || status=$?
((status == 3)) || fail "a script with a job exits $status, not 3"
(($(date +%s) - started < 20)) || fail "a script with a job waited for it to end"
left=$(processes_gone "$(cat "$work/job")" "$(cat "$work/child")") ||
  fail "a job's process $left outlives the script"
pass "a script that fails ends its background jobs and their children, without waiting"

# Root in a namespace of its own: a tmpfs mounted there is gone outside,
# and nobody (65534) can own a file where the user has subordinate IDs.
unavailable=$(as_root_unavailable)
if [ -n "$unavailable" ]; then
  skip "as_root: $unavailable"
else
  mkdir "$work/mount"
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  inside=$(as_root sh -c 'id -u; mount -t tmpfs none "$1" && touch "$1/made" && ls "$1"' \
    sh "$work/mount") || fail "as_root: $inside"
  [ "$inside" = "0
made" ] || fail "as_root: $inside"
  [ ! -e "$work/mount/made" ] || fail "as_root's tmpfs is left mounted"
  if [ "$(id -u)" -eq 0 ] || subordinate_ids /etc/subuid >/dev/null; then
    # shellcheck disable=SC2016 # expanded by the namespace's shell
    as_root sh -c 'touch "$1" && chown 65534:65534 "$1" && stat -c %u "$1" && rm "$1"' \
      sh "$work/nobody" >"$work/owner" || fail "as_root: chown to nobody"
    [ "$(cat "$work/owner")" = 65534 ] || fail "as_root: nobody owns $(cat "$work/owner")"
    pass "as_root is root in a mount namespace of its own, where nobody can own a file"
  else
    pass "as_root is root in a mount namespace of its own"
  fi
fi
closing_line tests/release/common_test.sh
