#!/usr/bin/env bash
# Builds ninesum and runs the whole test suite.
#
#   tools/test.sh               everything, the release checks last
#   tools/test.sh --no-release  what needs no Debian root (the packages
#                               installed already): all but the release
#                               checks
# Root or a user: the Debian roots are made through mmdebstrap's unshare
# mode (a user needs subordinate IDs in /etc/subuid and /etc/subgid). What
# this machine cannot run for this user is said first, and skipped, each
# skip counted in the closing line.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
release=true
case ${1:-} in
  "") ;;
  --no-release) release=false ;;
  *) echo "usage: tools/test.sh [--no-release]" >&2; exit 2 ;;
esac

# What cannot run here, said now rather than after the rest has run.
cannot=()
if $release; then
  unavailable=$(roots_unavailable)
  [ -z "$unavailable" ] || cannot+=("the release checks (no Debian root: $unavailable)")
  fuse=$(fuse_unavailable)
  [ -n "$unavailable" ] || [ -z "$fuse" ] ||
    cannot+=("the rebuild's and tests/release/vary_test.sh's shuffled file order (no FUSE: $fuse)")
fi
namespace=$(as_root_unavailable)
[ -z "$namespace" ] || cannot+=("what needs root in a namespace of its own: $namespace")
for check in "${cannot[@]}"; do
  echo "tools/test.sh: $(id -un) cannot run here, and skips: $check"
done

tools/setup.sh --test
# Every shell file of the repository: a script, known by its first line,
# or a file that scripts source, known by a "# shellcheck shell=" line in
# the comments it opens with; a *.sh file that is neither stops the run.
# Each is named to shellcheck, which reports on the files it is given (a
# file that it reads only as sourced, it checks in silence). Any finding, a
# note included, fails the run.
mapfile -t scripts < <(git ls-files | while IFS= read -r file; do
  if head -n 1 "$file" | grep -Eq '^#! */(usr/)?bin/(env +)?(ba|da)?sh\b' ||
    sed -n '/^[^#]/q; p' "$file" | grep -Eq '^# shellcheck shell=(ba|da)?sh$'; then
    echo "$file"
  elif [[ $file == *.sh ]]; then
    echo "unknown $file"
  fi
done)
unknown=$(printf '%s\n' "${scripts[@]}" | sed -n 's/^unknown //p')
[ -z "$unknown" ] ||
  die "neither a #! line nor a shellcheck shell= line: ${unknown//$'\n'/ }"
((${#scripts[@]})) || die "no shell script found"
shellcheck -x "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} files"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DNINESUM_BUILD_TESTS=ON \
  -DNINESUM_UNITY_TESTS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build -j"$(nproc)"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
ctest --test-dir build --output-on-failure -j"$(nproc)" | tee "$logs/suite-release"
# The hardening check on this build, and each of its checks failing on a
# build that lacks what it checks.
tools/hardening_check.sh --compile-commands build/compile_commands.json \
  build/ninesum
tests/release/hardening_check_test.sh | tee "$logs/hardening"

# The same suite with AddressSanitizer and UBSan in the library, the tests
# and the binary they run; tools/release_record.py's tests, which no
# sanitizer reaches, and the installer's, a shell script's, ran above.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNINESUM_SANITIZE=ON -DNINESUM_UNITY_TESTS=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" \
  -E '^ReleaseRecord\.Checks$' -LE installer | tee "$logs/suite-asan"

# Static analysis of src/; any finding fails the run.
find src -name '*.cpp' -print0 |
  xargs -0 -n1 -P"$(nproc)" clang-tidy-14 -p build --quiet
cppcheck --std=c++20 --enable=warning,style,performance,portability \
  --inline-suppr --error-exitcode=1 --quiet -I src -I build/generated \
  --suppress=useStlAlgorithm src  # an early-return loop reads plainer
# The fuzz targets still build and pass over their seeds.
fuzz/run 0

# Both runs of the suite counted (a failure stopped the script before
# this line; a log without its count stops it here).
counts=$(ctest_counts "$logs"/suite-*)
# The installer's test, minutes long, ran once: in the release build.
runs=$(ctest_ran "$logs/suite-release" Installer.ScratchPrefixes)/$(ctest_ran "$logs/suite-asan" Installer.ScratchPrefixes)
[ "$runs" = 1/0 ] ||
  die "Installer.ScratchPrefixes ran in the release build and the sanitizer build: $runs, not 1/0"
read -r passed skipped <<<"$counts"
add_counts tests/release/hardening_check_test.sh "$logs/hardening"

# The releases of every machine of packaging/machines: each machine's
# tests on its release binary, two builds compared byte for byte, lintian,
# the packages installed, the README's steps, signing and apt.
if $release; then
  if [ -n "$unavailable" ]; then
    skip "the release checks: $unavailable"
  else
    tests/release/release_test.sh | tee "$logs/release-check"
    add_counts tests/release/release_test.sh "$logs/release-check"
  fi
fi
closing_line tools/test.sh
