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

# A machine's Debian architecture.
debian_arch() {
  case $1 in
    x86_64) echo amd64 ;;
    aarch64) echo arm64 ;;
    *) die "no Debian architecture for $1" ;;
  esac
}

# Runs a program built for a machine: under qemu-user for AArch64.
run_on() {
  local arch=$1
  shift
  case $arch in
    x86_64) "$@" ;;
    aarch64) qemu-aarch64-static "$@" ;;
    *) die "no way to run a program for $arch" ;;
  esac
}

# The command names in the table of a ninesum binary, one a line, in table
# order, as its -install reports them for a scratch directory (made and
# removed here; whether the links could be made there does not matter).
table_names() {  # arch binary
  local scratch report line names=()
  scratch=$(mktemp -d)
  report=$(run_on "$1" "$2" -install "$scratch") ||
    { rm -rf "$scratch"; die "$2 -install failed"; }
  rm -rf "$scratch"
  [ -n "$report" ] || die "$2 -install reported no names"
  while IFS= read -r line; do
    # A report line: "为 <link path>\t<<===>>\t<program> <outcome>".
    [[ $line =~ ^为\ ([^$'\t']+)$'\t'\<\<===\>\>$'\t' ]] ||
      die "unexpected line from $2 -install: $line"
    names+=("${BASH_REMATCH[1]##*/}")
  done <<<"$report"
  printf '%s\n' "${names[@]}"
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
