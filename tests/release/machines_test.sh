#!/usr/bin/env bash
# The tests of each machine's release binary, in one root that holds every
# named machine's compiler and libraries (tools/buildroot.sh): for each
# machine the test suite is built with its compiler and run against the
# stripped binary of its tarball, natively or under its qemu-user. What runs
# is the machine's tests column of packaging/machines: binary (the
# end-to-end and known-answer tests) or suite (every test). Under qemu-user
# the tests labelled native (what qemu-user cannot stand in for: seccomp,
# ptrace, the program's own memory and descriptor limits, ...) and huge (a
# 4 GiB read, minutes there) are left out.
#
#   tests/release/machines_test.sh [--cache DIR] [--mirror M]... [--big-endian]
#                                  SOURCE_TAR TARBALL_DIR MACHINE...
#
# SOURCE_TAR is the source tree as a tar file (the release's), TARBALL_DIR
# holds ninesum-VERSION-MACHINE-linux.tar.gz of each MACHINE. --big-endian
# adds the whole suite built from the source for s390x, a machine that is
# not released, in a root of the previous Debian release (whose archive
# still serves s390x here), under qemu-user. --mirror goes to
# tools/buildroot.sh for the released machines' root. Each machine's ctest
# output follows a line that names it; the last line counts what passed
# and what skipped. A machine whose root cannot be made, or whose tests
# fail, fails the run.
#
# tools/release.sh --test runs the same tests in the release's own root,
# once its records are written:
#   tests/release/machines_test.sh --in-root [--results DIR] [--release-builds] MACHINE...
#   tests/release/machines_test.sh --report DIR MACHINE...
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/common.sh
source tools/common.sh
usage() {
  echo "usage: tests/release/machines_test.sh [--cache DIR] [--mirror M]... [--big-endian] SOURCE_TAR TARBALL_DIR MACHINE..." >&2
  exit 2
}

# The ctest options of a machine's run, one a line.
ctest_options() {  # machine
  local tests
  tests=$(machine_column "$1" 6) || exit 1
  case "$tests" in
    binary) printf '%s\n' -L "e2e|digests" ;;
    suite) ;;
    *) die "packaging/machines: $1's tests are \"$tests\", not binary or suite" ;;
  esac
  # The installer's test runs once a run, in tools/test.sh's own build.
  local leave_out=installer
  [ -z "$(emulator_of "$1")" ] || leave_out+="|native|huge"
  printf '%s\n' -LE "$leave_out"
}

# In the root: one machine's suite built and run against its tarball's
# binary in dist/ (without one, against the binary built here), its time
# and ctest's output on standard output. With release_builds, in the tree
# where tools/release.sh built that binary (build-release-MACHINE): the
# library's objects are there already, with the same flags, and only the
# tests compile.
release_builds=false
machine_run() {  # machine
  local machine=$1 version started built toolchain=() binary=() options status=0
  local build=build-tests-$machine
  version=$(project_version CMakeLists.txt) || return 1
  started=$(date +%s)
  if [ -f "dist/ninesum-$version-$machine-linux.tar.gz" ]; then
    mkdir -p "/tmp/$machine"
    tar -xzf "dist/ninesum-$version-$machine-linux.tar.gz" -C "/tmp/$machine" || return 1
    binary=(-DNINESUM_TEST_BINARY="/tmp/$machine/ninesum-$version-$machine-linux/ninesum")
    [ -x "${binary[0]#*=}" ] || { echo "no ninesum in the $machine tarball"; return 1; }
  fi
  if $release_builds; then
    build=build-release-$machine
    [ -f "$build/CMakeCache.txt" ] || { echo "no $build to build the tests in"; return 1; }
  elif [ "$machine" != x86_64 ]; then
    toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DNINESUM_MACHINE="$machine")
  fi
  options=$(ctest_options "$machine") || return 1
  mapfile -t options <<<"$options"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNINESUM_BUILD_TESTS=ON \
    -DNINESUM_UNITY_TESTS=ON "${toolchain[@]}" "${binary[@]}" >"/tmp/configure-$machine" 2>&1 ||
    { cat "/tmp/configure-$machine"; return 1; }
  cmake --build "$build" -j"$(nproc)" >"/tmp/build-$machine" 2>&1 ||
    { tail -50 "/tmp/build-$machine"; return 1; }
  built=$(date +%s)
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" \
    "${options[@]}" || status=$?
  echo "$machine: built in $((built - started)) s, tests run in $(($(date +%s) - built)) s"
  return "$status"
}

# Each machine's ctest output after a line that names it; what passed is
# what ran and did not skip. A machine with no status (its root could not
# be made) fails, as does one whose tests failed.
failed=() tested=0
report() {  # dir machine...
  local dir=$1 machine emulator options counts
  shift
  for machine in "$@"; do
    emulator=$(emulator_of "$machine")
    options=$(ctest_options "$machine")
    echo "=== $machine ($(debian_arch "$machine"), ${emulator:-natively}): ctest ${options//$'\n'/ }"
    if [ ! -f "$dir/status-$machine" ]; then
      failed+=("$machine")
      continue
    fi
    cat "$dir/ctest-$machine"
    if [ "$(cat "$dir/status-$machine")" != 0 ]; then
      failed+=("$machine")
      continue
    fi
    counts=$(ctest_counts "$dir/ctest-$machine")
    passed=$((passed + ${counts% *})) skipped=$((skipped + ${counts#* }))
    tested=$((tested + 1))
  done
}
# The closing line, once every machine asked for was tested (whatever the
# report missed); else the machines that failed, and status 1.
finish() {  # machines expected
  if ((${#failed[@]})); then
    echo "tests/release/machines_test.sh: the tests failed on ${failed[*]}" >&2
    exit 1
  fi
  ((tested == $1 && tested > 0)) || die "$tested of $1 machines tested"
  closing_line tests/release/machines_test.sh
}

# Each machine in turn (a build takes every CPU, and so does ctest), its
# output in DIR/ctest-MACHINE and its status in DIR/status-MACHINE (DIR:
# dist, or --results DIR). A machine that fails stops neither the others
# nor the copy of its results out of the root.
if [ "${1:-}" = --in-root ]; then
  shift
  results=dist
  if [ "${1:-}" = --results ]; then
    results=$2
    shift 2
  fi
  if [ "${1:-}" = --release-builds ]; then
    release_builds=true
    shift
  fi
  mkdir -p "$results"
  for machine in "$@"; do
    status=0
    machine_run "$machine" >"$results/ctest-$machine" 2>&1 || status=$?
    echo "$status" >"$results/status-$machine"
  done
  exit 0
fi

# --report DIR MACHINE...: the report of results made in a root that was
# not this script's (tools/release.sh --test).
if [ "${1:-}" = --report ]; then
  (($# >= 3)) || usage
  dir=$2
  shift 2
  report "$dir" "$@"
  finish $#
  exit 0
fi

cache="" big_endian=false mirrors=()
while (($#)); do
  case "$1" in
    --cache) (($# >= 2)) || usage; cache=$2; shift 2 ;;
    --mirror) (($# >= 2)) || usage; mirrors+=(--mirror "$2"); shift 2 ;;
    --big-endian) big_endian=true; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# >= 3)) || { $big_endian && (($# == 2)); } || usage
source_tar=$1 tarballs=$2
shift 2
version=$(project_version CMakeLists.txt)
builds=()
for machine in "$@"; do
  debian_arch "$machine" >/dev/null || exit 1
  [ -f "$tarballs/ninesum-$version-$machine-linux.tar.gz" ] ||
    die "no ninesum-$version-$machine-linux.tar.gz in $tarballs"
  [ "$machine" = x86_64 ] || builds+=("$machine" "$machine-test")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dist"
for machine in "$@"; do
  cp "$tarballs/ninesum-$version-$machine-linux.tar.gz" "$work/dist/"
done

cache_option=()
[ -z "$cache" ] || cache_option=(--cache "$cache")
if (($#)); then
  started=$(date +%s)
  tools/buildroot.sh --source "$source_tar" --dist "$work/dist" "${cache_option[@]}" \
    "${mirrors[@]}" "${builds[@]}" x86_64-test -- tests/release/machines_test.sh --in-root "$@" \
    >"$work/root.log" 2>&1 || cat "$work/root.log" >&2
  echo "tests/release/machines_test.sh: the root and its $# machines in $(($(date +%s) - started)) s"
  report "$work/dist" "$@"
fi

if $big_endian; then
  read_release_conf packaging/release.conf
  mkdir "$work/big-endian"
  # Debian 12's security suite serves no s390x packages here, and its
  # amd64 glibc and OpenSSL are newer than those the two architectures
  # share: this test root takes the release and its updates alone. Its
  # downloads are kept apart from the base's.
  archive=$(debian_archive)
  [ -n "$archive" ] || die "no Debian archive in this machine's apt sources to take $PREVIOUS_DISTRIBUTION_SUITE from"
  [ -z "$cache" ] || cache_option=(--cache "${cache%/}-$PREVIOUS_DISTRIBUTION_SUITE")
  started=$(date +%s)
  tools/buildroot.sh --suite "$PREVIOUS_DISTRIBUTION_SUITE" --source "$source_tar" \
    --mirror "deb $archive $PREVIOUS_DISTRIBUTION_SUITE main" \
    --mirror "deb $archive $PREVIOUS_DISTRIBUTION_SUITE-updates main" \
    --dist "$work/big-endian" "${cache_option[@]}" s390x-test x86_64-test -- \
    tests/release/machines_test.sh --in-root s390x \
    >"$work/root-s390x.log" 2>&1 || cat "$work/root-s390x.log" >&2
  echo "tests/release/machines_test.sh: the big-endian root in $(($(date +%s) - started)) s"
  report "$work/big-endian" s390x
fi

# Every machine asked for was tested.
expected=$#
! $big_endian || expected=$((expected + 1))
finish "$expected"
