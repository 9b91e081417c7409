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
  local qemu status=0
  qemu=$(machine_column "$1" 4) || exit 1
  sh "$kernel_runs_sh" "$1" || status=$?
  case $status in
    0) ;;
    1) echo "qemu-$qemu-static" ;;
    *) die "tools/kernel_runs.sh $1 failed (status $status)" ;;
  esac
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

# The Debian archive that this machine's apt takes its release from, as a
# URL: an index of Origin and Label Debian (so neither Debian's security
# archive, Label Debian-Security, nor another's archive listed before).
debian_archive() {
  # shellcheck disable=SC2016 # apt-get fills in $(REPO_URI)
  apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' \
    'Origin: Debian' 'Label: Debian' | awk 'NR == 1'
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

# What ctest logs that all passed count, summed: "PASSED SKIPPED". ctest
# counts a skipped test among those that passed ("0 tests failed out of
# N"), and lists it apart, "(Skipped)", under "did not run". No count in a
# log stops the script.
ctest_counts() {  # log...
  local log total skipped passed=0 skips=0
  for log in "$@"; do
    total=$(sed -n 's/.* 0 tests failed out of \([0-9][0-9]*\)$/\1/p' "$log")
    [ -n "$total" ] || die "no count of passed tests in $log"
    skipped=$(grep -Ec '^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$' "$log" || true)
    passed=$((passed + total - skipped)) skips=$((skips + skipped))
  done
  echo "$passed $skips"
}

# How often a ctest log ran a test by that name (a skip among them): what
# holds a suite to running a long test once, or leaving it out.
ctest_ran() {  # log name
  grep -Ec "Test +#[0-9]+: ${2//./\\.}( |\$)" "$1" || true
}

# A script's closing line, "<script>: N passed, M skipped, 0 failed", as
# "N M"; the older "<script>: N passed, 0 failed" counts no skip. No such
# line stops the script.
closing_counts() {  # script log
  local counts passed_in skipped_in
  counts=$(sed -En "s#^$1: ([0-9]+) passed, (([0-9]+) skipped, )?0 failed\$#\1 \3#p" "$2")
  [ -n "$counts" ] || die "no closing line of $1 in $2"
  read -r passed_in skipped_in <<<"$counts"
  echo "$passed_in ${skipped_in:-0}"
}
# What passed, of a script's closing line.
passed_count() {  # script log
  local counts
  counts=$(closing_counts "$@") || exit 1
  echo "${counts% *}"
}

# The fingerprints of the primary keys (pub or sec) in gpg's --with-colons
# listing on standard input, one a line; a subkey's are not printed.
primary_fingerprints() {
  awk -F: '$1 == "pub" || $1 == "sec" { want = 1 }
    $1 == "fpr" && want { print $10; want = 0 }'
}

# A check's verdicts: pass and skip count what passed and what could not
# be checked here (with the reason), for the closing line that closing_line
# prints; fail says what failed and stops.
passed=0 skipped=0
pass() {
  echo "release check passed: $*"
  passed=$((passed + 1))
}
skip() {
  echo "release check skipped: $*"
  skipped=$((skipped + 1))
}
fail() {
  echo "release check FAILED: $*" >&2
  exit 1
}
# Adds a script's closing counts to this one's.
add_counts() {  # script log
  local counts
  counts=$(closing_counts "$@") || exit 1
  passed=$((passed + ${counts% *})) skipped=$((skipped + ${counts#* }))
}
closing_line() {  # script
  echo "$1: $passed passed, $skipped skipped, 0 failed"
}

# Background jobs that go, whole, when the script ends before them: each
# in a process group of its own (its id in job), which stop_jobs (in an EXIT
# trap) sends TERM and waits for; job_done forgets those waited for.
jobs_running=()
start_job() {  # command...
  set -m
  "$@" &
  job=$!
  set +m
  jobs_running+=("$job")
}
stop_jobs() {
  local job
  for job in "${jobs_running[@]}"; do kill -TERM -- "-$job" 2>/dev/null || true; done
  for job in "${jobs_running[@]}"; do wait "$job" 2>/dev/null || true; done
  jobs_running=()
}
job_done() {  # id...
  local job id remaining=()
  for job in "${jobs_running[@]}"; do
    for id; do [ "$job" != "$id" ] || continue 2; done
    remaining+=("$job")
  done
  jobs_running=("${remaining[@]}")
}

# Whether each process has gone, given five seconds (one killed a moment
# ago may still be ending); status 1 at the first that has not, its id on
# standard output.
processes_gone() {  # pid...
  local pid
  for pid; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || continue 2
      sleep 0.1
    done
    echo "$pid"
    return 1
  done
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

# An empty dpkg database at DIR, for scratch_dpkg: what is installed there
# touches nothing of this machine's.
scratch_dpkg_root() {  # dir
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
  touch "$1/var/lib/dpkg/status" "$1/var/lib/dpkg/available"
}
# dpkg on such a database, as root or as a user (whose files it then
# owns): dpkg looks for its helpers on a root's PATH, and would log to
# this machine's /var/log/dpkg.log.
scratch_dpkg() {  # dir dpkg-argument...
  local dir=$1
  shift
  PATH=/usr/local/sbin:/usr/sbin:/sbin:$PATH dpkg --root="$dir" --log=/dev/null \
    --force-not-root "$@"
}

# Debian roots: mmdebstrap's unshare mode, for root and for a user alike.
# As root it runs in mount, PID, UTS and IPC namespaces of its own; as a
# user, in a user namespace too, whose root is the user's first subordinate
# ID (/etc/subuid and /etc/subgid, through uidmap's newuidmap). A hook runs
# as that root, who can neither write nor read the caller's private files:
# what passes in or out goes through mmdebstrap's special hooks (upload,
# download, copy-in, copy-out, sync-in, sync-out), which run as the caller.
# Those split their arguments at white space, so each names its file
# relative to the folder that make_root runs mmdebstrap in, where the caller
# puts or links what passes; the paths inside a root are the caller's own
# words, without white space.

# Why this user cannot make roots here, or nothing when it can.
roots_unavailable() {
  command -v mmdebstrap >/dev/null || { echo "no mmdebstrap (tools/setup.sh --release)"; return 0; }
  [ "$(id -u)" -ne 0 ] || return 0
  command -v newuidmap >/dev/null || { echo "no newuidmap (uidmap: tools/setup.sh --release)"; return 0; }
  if ! subordinate_ids /etc/subuid >/dev/null || ! subordinate_ids /etc/subgid >/dev/null; then
    echo "$(id -un) has no subordinate IDs in /etc/subuid and /etc/subgid"
  elif ! mmdebstrap --unshare-helper true >/dev/null 2>&1; then
    echo "$(id -un) cannot make a user namespace (mmdebstrap --unshare-helper true fails)"
  fi
}
# The "first count" of this user's subordinate IDs in /etc/subuid or
# /etc/subgid; status 1 without an entry.
subordinate_ids() {  # file
  awk -F: -v name="$(id -un)" -v id="$(id -u)" '
    ($1 == name || $1 == id) && $2 ~ /^[0-9]+$/ && $3 ~ /^[1-9][0-9]*$/ {
      print $2, $3; found = 1; exit }
    END { exit !found }' "$1" 2>/dev/null
}
# mmdebstrap in unshare mode, run in DIR. A root is thrown away after its
# one run, so dpkg need not sync each file it unpacks (8 % off a root's
# time, measured here).
make_root() {  # dir option...
  local dir=$1
  shift
  (cd "$dir" && mmdebstrap --mode=unshare --dpkgopt=force-unsafe-io "$@")
}

# mmdebstrap's options that keep a root's downloaded packages in CACHE
# from one root to the next (none when CACHE is empty), in cache_hooks,
# for a root made in DIR (make_root), where CACHE is linked as apt-cache.
# Given before the other hooks, they take the downloads out before a
# command that fails.
apt_cache_hooks() {  # dir [cache]
  # shellcheck disable=SC2034 # the caller's
  cache_hooks=()
  [ -n "${2:-}" ] || return 0
  mkdir -p "$2"
  ln -sfn "$(realpath "$2")" "$1/apt-cache"
  # shellcheck disable=SC2034,SC2016 # the caller's; "$1" is the root, to the hook
  cache_hooks=(--skip=essential/unlink
    --setup-hook='mkdir -p "$1/var/cache/apt/archives"'
    --setup-hook="sync-in apt-cache /var/cache/apt/archives"
    --customize-hook="sync-out /var/cache/apt/archives apt-cache")
}

# Runs a command as root: as itself when it is root, else as the root of a
# user namespace where the caller is root and its subordinate IDs follow
# from 1 (so that nobody, 65534, can be chrooted to and own files), or,
# without subordinate IDs, the caller alone (unshare -r). Either way in a
# mount namespace of its own, whose mounts go with the command.
as_root() {  # command...
  local uids gids
  if [ "$(id -u)" -eq 0 ]; then
    unshare --mount --propagation private "$@"
  elif uids=$(subordinate_ids /etc/subuid) && gids=$(subordinate_ids /etc/subgid); then
    unshare --map-root-user --map-users="${uids% *},1,${uids#* }" \
      --map-groups="${gids% *},1,${gids#* }" --mount "$@"
  else
    unshare --map-root-user --mount "$@"
  fi
}
# Why as_root cannot run a command here, or nothing when it can.
as_root_unavailable() {
  as_root true 2>/dev/null ||
    echo "$(id -un) cannot make a user and mount namespace (unshare -rm fails)"
}
# Why FUSE cannot be mounted here (disorderfs), or nothing when it can: a
# user namespace's root reaches /dev/fuse through its permissions for
# others alone.
fuse_unavailable() {
  [ -c /dev/fuse ] || { echo "this machine has no /dev/fuse"; return 0; }
  # shellcheck disable=SC2188 # an open, to try it
  { <>/dev/fuse; } 2>/dev/null ||
    echo "/dev/fuse ($(stat -c %A /dev/fuse)) is not open to this user"
}
