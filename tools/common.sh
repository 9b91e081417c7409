# What the scripts in tools/ and bench/ share; sourced, never run:
#   source "$(dirname "$0")/../tools/common.sh"
# shellcheck shell=bash

# Says what went wrong and stops the script (or the command substitution,
# which set -e then stops the script for).
die() {
  echo "${0##*/}: $*" >&2
  exit 1
}

# The version: project()'s in CMakeLists.txt, the one place it is set.
project_version() {  # CMakeLists.txt
  local file=$1 version
  version=$(sed -n 's/^project(ninesum VERSION \([0-9][0-9.]*\) .*/\1/p' \
    "$file")
  [ -n "$version" ] || die "no version in project() of $file"
  echo "$version"
}

# packaging/release.conf's keys as shell variables; a line outside its
# format (the file's header) stops the script, as it stops CMake and
# tools/release_record.py, so that all three read the same values.
read_release_conf() {  # release.conf
  local value='[-A-Za-z0-9._:/@+,=%]' bad
  bad=$(grep -nEv "^(#.*|[[:space:]]*|[A-Z_][A-Z0-9_]*=(\"($value| )*\"|$value*))\$" \
    "$1") || true
  [ -z "$bad" ] || die "$1: not KEY=value: $bad"
  # shellcheck source=packaging/release.conf
  source "$1"
}

# A template's text with each @KEY@ replaced by VALUE; a placeholder left
# over stops the script.
fill_template() {  # template KEY=VALUE...
  local file=$1 text pair
  shift
  text=$(<"$file")
  for pair in "$@"; do
    # Quoted, the value is taken as it is (& included).
    text=${text//"@${pair%%=*}@"/"${pair#*=}"}
  done
  [[ ! $text =~ @[A-Z_]+@ ]] || die "$file: nothing fills ${BASH_REMATCH[0]}"
  printf '%s\n' "$text"
}

# packaging/machines, the machines ninesum is built for: a column of one
# machine's line, or (machines) every released machine's name in order.
machines_file=$(cd "$(dirname "${BASH_SOURCE[0]}")/../packaging" && pwd -P)/machines
machine_column() {  # machine column
  local value
  value=$(awk -v machine="$1" -v column="$2" '
    !/^#/ && $1 == machine { print $column; exit }' "$machines_file")
  [ -n "$value" ] || die "no machine $1 in packaging/machines"
  echo "$value"
}
machines() { awk '!/^#/ && NF && $7 == "yes" { print $1 }' "$machines_file"; }
debian_arch() { machine_column "$1" 2; }
# Every machine's Debian architecture, in the table's order.
debian_archs() { awk '!/^#/ && NF && $7 == "yes" { print $2 }' "$machines_file"; }
# The files of a release of VERSION, one a line, as tools/release.sh names
# them: each machine's tarball, .deb, .buildinfo and SBOM.
release_files() {  # version
  awk -v version="$1" '!/^#/ && NF && $7 == "yes" {
    print "ninesum-" version "-" $1 "-linux.tar.gz"
    print "ninesum_" version "_" $2 ".deb"
    print "ninesum_" version "_" $2 ".buildinfo"
    print "ninesum_" version "_" $2 ".spdx.json" }' "$machines_file"
}
triplet_of() { machine_column "$1" 3; }
# The machine of a Debian architecture.
machine_of_arch() {  # arch
  local machine
  machine=$(awk -v arch="$1" '!/^#/ && $2 == arch { print $1; exit }' "$machines_file")
  [ -n "$machine" ] || die "no machine of Debian architecture $1 in packaging/machines"
  echo "$machine"
}

# The command that runs a program built for a machine: none for this one
# or one whose programs this kernel runs, qemu-user for the others.
# (Its path is taken now: the script may change directory later.)
kernel_runs_sh=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)/kernel_runs.sh
emulator_of() {  # machine
  local qemu
  qemu=$(machine_column "$1" 4) || exit 1
  "$kernel_runs_sh" "$1" || echo "qemu-$qemu-static"
}

# Runs a program built for a machine.
run_on() {  # arch command...
  local emulator
  emulator=$(emulator_of "$1") || exit 1
  shift
  if [ -n "$emulator" ]; then
    "$emulator" "$@"
  else
    "$@"
  fi
}

# The command names in the table of a ninesum binary, one a line, in byte
# order: packaging/names.sh, the installers' rule, asks the binary itself.
# (Its path is taken now: the script may change directory later.)
names_sh=$(cd "$(dirname "${BASH_SOURCE[0]}")/../packaging" && pwd -P)/names.sh
table_names() {  # arch binary
  local emulator
  emulator=$(emulator_of "$1") || exit 1
  # shellcheck disable=SC2086 # no emulator is no word
  sh "$names_sh" table "$2" $emulator
}

# The number of tests in ctest logs that all passed, summed; no count in
# one of them stops the script.
ctest_count() {  # log...
  local log count total=0
  for log in "$@"; do
    count=$(sed -n 's/.* 0 tests failed out of \([0-9][0-9]*\)$/\1/p' "$log")
    [ -n "$count" ] || die "no count of passed tests in $log"
    total=$((total + count))
  done
  echo "$total"
}

# The count in a script's closing line "<script>: N passed, 0 failed".
passed_count() {  # script log
  local count
  count=$(sed -n "s|^$1: \([0-9][0-9]*\) passed, 0 failed\$|\1|p" "$2")
  [ -n "$count" ] || die "no closing line of $1 in $2"
  echo "$count"
}

# The fingerprints of the primary keys (pub or sec) in gpg's --with-colons
# listing on standard input, one a line; a subkey's are not printed.
primary_fingerprints() {
  awk -F: '$1 == "pub" || $1 == "sec" { want = 1 }
    $1 == "fpr" && want { print $10; want = 0 }'
}

# A check's verdicts: pass counts what passed, for the closing line
# "<script>: N passed, 0 failed"; fail says what failed and stops.
passed=0
pass() {
  echo "release check passed: $*"
  passed=$((passed + 1))
}
fail() {
  echo "release check FAILED: $*" >&2
  exit 1
}

# Python hashlib's name for the algorithm of a command of the table:
# sha256sum is sha256, sha3sum256 is sha3_256.
hashlib_name() {  # command
  local suffix=${1##*sum}
  echo "${1%sum*}${suffix:+_$suffix}"
}

# A file's digest by Python's hashlib, in the command's algorithm: the
# release checks hold each name of an installed ninesum to it.
hashlib_digest() {  # command file
  local algorithm
  algorithm=$(hashlib_name "$1")
  python3 -c 'import hashlib, sys
print(hashlib.new(sys.argv[1], open(sys.argv[2], "rb").read()).hexdigest())' \
    "$algorithm" "$2"
}

# An empty dpkg database at DIR, for dpkg --root: what is installed there
# touches nothing of this machine's.
scratch_dpkg_root() {  # dir
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
  touch "$1/var/lib/dpkg/status" "$1/var/lib/dpkg/available"
}

# mmdebstrap's options that keep a root's downloaded packages in DIR from
# one root to the next (none when DIR is empty), in cache_hooks. Given
# before the other hooks, they take the downloads out before a command
# that fails.
apt_cache_hooks() {  # [dir]
  # shellcheck disable=SC2034 # the caller's
  cache_hooks=()
  [ -n "${1:-}" ] || return 0
  mkdir -p "$1"
  # shellcheck disable=SC2034,SC2016 # the caller's; "$1" is the root, to the hook
  cache_hooks=(--skip=essential/unlink
    --setup-hook='mkdir -p "$1/var/cache/apt/archives"'
    --setup-hook="sync-in $1 /var/cache/apt/archives"
    --customize-hook="sync-out /var/cache/apt/archives $1")
}
