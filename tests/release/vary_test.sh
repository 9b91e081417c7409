#!/usr/bin/env bash
# tools/vary.sh in a small root made of this machine's own programs: each
# variation it names reaches the build script, and what it cannot make here
# it names as not varied; the script's status comes back, and the source
# folder is back in place with no mount left, after a failure and after a
# kill, which ends the build's children too; without libfaketime, or with
# one the root's loader cannot load, it stops before anything runs.
# As root, or as a user as the root of a user namespace (tools/common.sh,
# as_root), where FUSE is used if /dev/fuse is open to others and the file
# order case is skipped otherwise (tests/release/release_test.sh runs it).
#
#   tests/release/vary_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/common.sh
if [ -z "${NINESUM_VARY_TEST_ROOT:-}" ]; then
  unavailable=$(as_root_unavailable)
  [ -z "$unavailable" ] || die "cannot run as root of a namespace: $unavailable"
  export NINESUM_VARY_TEST_ROOT=1
  as_root bash "$0" "$@"
  exit 0
fi
vary=$(pwd -P)/tools/vary.sh
work=$(mktemp -d)
chmod 755 "$work"  # disorderfs reaches the folder with the build user's rights
# (The killed build's processes that a failed case leaves go too, by their
# ids.)
trap 'for file in "$work/root/tmp/build.pid" "$work/root/tmp/child.pid"; do
  [ ! -s "$file" ] || kill "$(cat "$file")" 2>/dev/null || true
done
mountpoint -q "$work/root/build/src" && fusermount -u "$work/root/build/src"
rm -rf "$work"' EXIT

# The root: the programs the script runs, their libraries, and the passwd
# and group entries of nobody.
root=$work/root
mkdir -p "$root/usr/bin" "$root/etc"
mkdir -m 1777 "$root/tmp"
libfaketime=$(dpkg -L libfaketime | grep '/libfaketime\.so\.1$' | head -n 1)
for program in bash env id nproc uname ls date sleep cat tr touch; do
  cp "$(command -v "$program")" "$root/usr/bin/"
done
for file in "$root"/usr/bin/* "$libfaketime"; do
  ldd "$file" | grep -o '/[^ ]*' | while read -r library; do
    cp --parents -L -n "$library" "$root"
  done
done
grep '^nobody:' /etc/passwd >"$root/etc/passwd"
grep '^nogroup:' /etc/group >"$root/etc/group"
mkdir -p "$root/build/src"
for name in a b c d e f g h i j k l m n o p; do echo "$name" >"$root/build/src/$name"; done

# Runs the script BODY through tools/vary.sh, as tools/buildroot.sh does.
script() {  # body
  printf 'set -e\ncd /build/src\n%s\n' "$1" >"$root/ninesum-run.sh"
}
varied() {  # body
  script "$1"
  "$vary" /build/src "$root"
}
# The folder is back at its path, whole, and nothing is mounted on it.
restored() {
  ! mountpoint -q "$root/build/src" && [ ! -e "$root/build/src.unordered" ] &&
    [ "$(cat "$root/build/src/a" "$root/build/src/p")" = "a
p" ]
}
# What vary.sh said it varied, or did not ("varied" or "not varied"), in
# its output in $work/said.
said() {  # kind
  sed -n "s/^tools\/vary\.sh: $1: //p" "$work/said"
}

# shellcheck disable=SC2016 # expanded in the root
out=$(varied 'uname -n; nproc; uname -r; id -un; id -gn; echo "$HOME"; date +%Y
ls -f | tr "\n" " "; echo; touch mine && ls -n mine' 2>"$work/said") ||
  fail "tools/vary.sh on a script that passes: $(cat "$work/said")"
mapfile -t lines <<<"$out"
cpus=$(nproc)
expected_cpus=$((cpus > 1 ? cpus / 2 : 1))
# shellcheck disable=SC2010 # the order ls -f gives is the point
order=$(cd "$root/build/src" && ls -f | grep -v '^mine$' | tr '\n' ' ')
shown=$(tr ' ' '\n' <<<"${lines[7]}" | grep -v '^mine$' | tr '\n' ' ')
[ "${lines[0]}" = ninesum-second-build ] || fail "host name: ${lines[0]}"
[ "${lines[1]}" = "$expected_cpus" ] || fail "CPUs: ${lines[1]}, not $expected_cpus"
[[ ${lines[2]} == 2.6.* ]] || fail "kernel release: ${lines[2]}"
[ "${lines[3]} ${lines[4]}" = "nobody nogroup" ] || fail "user: ${lines[3]} ${lines[4]}"
[ "${lines[5]}" = /nonexistent/second-build ] || fail "HOME: ${lines[5]}"
((lines[6] > $(date +%Y))) || fail "clock: ${lines[6]}"
[[ ${lines[8]} == *" 65534 65534 "* ]] || fail "a new file's owner: ${lines[8]}"
restored || fail "the source folder after a build"
# Each variation checked above is one it names, and only those.
expected="clock (a year and a month ahead), CPU count ($expected_cpus of $cpus), host name, kernel release, user and group, HOME"
((cpus > 1)) || expected=${expected/, CPU count (1 of 1)/}
unavailable=$(fuse_unavailable)
[ -n "$unavailable" ] || expected+=", file order"
[ "$(said varied)" = "$expected" ] ||
  fail "tools/vary.sh says it varied \"$(said varied)\", not \"$expected\""
pass "tools/vary.sh gives the build another $expected, and names each"
if [ -z "$unavailable" ]; then
  [ "$shown" != "$order" ] || fail "file order as on disk: $shown"
  pass "tools/vary.sh shows the build its folder in another order than on disk"
else
  [[ $(said "not varied") == "file order ("* ]] ||
    fail "without FUSE, tools/vary.sh does not name the file order as not varied: $(cat "$work/said")"
  skip "the file order: $unavailable (tools/vary.sh says it is not varied)"
fi

# On one CPU the count cannot be halved: it says so, and does not claim it.
taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')" \
  "$vary" /build/src "$root" 2>"$work/said" >/dev/null ||
  fail "tools/vary.sh on one CPU: $(cat "$work/said")"
if [[ $(said varied) == *"CPU count"* ]] || [[ $(said "not varied") != "CPU count (one CPU)"* ]]; then
  fail "tools/vary.sh on one CPU: $(cat "$work/said")"
fi
pass "on one CPU tools/vary.sh names the CPU count as not varied, and not as varied"

status=0
varied 'exit 3' 2>/dev/null || status=$?
((status == 3)) || fail "a failing build's status came back as $status"
restored || fail "the source folder after a failed build"
pass "a failing build's status comes back, and the source folder is back"

# A kill ends the build's process group: its first process and a child of
# its own. tools/vary.sh exits 1.
# shellcheck disable=SC2016 # expanded in the root
script 'sleep 60 & echo $! >/tmp/child.pid; echo $$ >/tmp/build.pid; wait'
rm -f "$root/tmp/build.pid" "$root/tmp/child.pid"
"$vary" /build/src "$root" 2>/dev/null &
job=$!
for _ in $(seq 50); do
  [ -s "$root/tmp/build.pid" ] && break
  sleep 0.1
done
[ -s "$root/tmp/build.pid" ] || fail "the build did not start"
[ -n "$(fuse_unavailable)" ] || mountpoint -q "$root/build/src" ||
  fail "no mount while the build runs"
kill -TERM "$job"
for _ in $(seq 100); do
  kill -0 "$job" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$job" 2>/dev/null || fail "a killed build goes on for 10 s"
status=0
wait "$job" || status=$?
((status == 1)) || fail "a killed build exits $status, not 1"
left=$(processes_gone "$(cat "$root/tmp/build.pid")" "$(cat "$root/tmp/child.pid")") ||
  fail "the build's process $left outlives the kill"
restored || fail "the source folder after a kill"
pass "a killed build exits 1, its child process goes with it, no mount is left, and the source folder is back"

# dpkg finds no libfaketime, or one the root's loader cannot load: nothing
# moves.
chown -R 0:0 "$root/build/src"
mkdir "$work/bin"
printf 'not a library\n' >"$work/libfaketime.so.1"
for case in "exit 1|no libfaketime" \
  "echo $work/libfaketime.so.1|libfaketime does not move the clock in the root"; do
  printf '#!/bin/sh\n%s\n' "${case%%|*}" >"$work/bin/dpkg"
  chmod +x "$work/bin/dpkg"
  status=0
  out=$(PATH=$work/bin:$PATH varied 'touch ran' 2>&1) || status=$?
  if ((status != 1)) || ! grep -q "${case#*|}" <<<"$out"; then
    fail "without a libfaketime that loads (status $status): $out"
  fi
  if [ -e "$root/build/src/ran" ] || ! restored ||
    [ "$(stat -c %u "$root/build/src")" != 0 ]; then
    fail "without a libfaketime that loads, the build ran: $out"
  fi
done
pass "without libfaketime, or with one that does not load, it says so and runs nothing"
closing_line tests/release/vary_test.sh
