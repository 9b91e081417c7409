#!/usr/bin/env bash
# tools/vary.sh in a small root made of this machine's own programs: each
# variation reaches the build script, the script's status comes back, and
# the source folder is back in place with no mount left, after a failure
# and after a kill; without libfaketime it stops before anything runs.
# Needs root and FUSE (tests/release/release_test.sh runs it).
#
#   tests/release/vary_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/common.sh
vary=$(pwd -P)/tools/vary.sh
[ "$(id -u)" -eq 0 ] || die "run as root (chroot, mounts)"
work=$(mktemp -d)
chmod 755 "$work"  # disorderfs reaches the folder with the build user's rights
trap 'mountpoint -q "$work/root/build/src" && fusermount -u "$work/root/build/src"; rm -rf "$work"' EXIT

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

# shellcheck disable=SC2016 # expanded in the root
out=$(varied 'uname -n; nproc; uname -r; id -un; id -gn; echo "$HOME"; date +%Y
ls -f | tr "\n" " "; echo; touch mine && ls -n mine') ||
  fail "tools/vary.sh on a script that passes"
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
[ "$shown" != "$order" ] || fail "file order as on disk: $shown"
[[ ${lines[8]} == *" 65534 65534 "* ]] || fail "a new file's owner: ${lines[8]}"
restored || fail "the source folder after a build"
pass "tools/vary.sh gives the build another host name, half the CPUs, kernel release, user, HOME, clock and file order"

status=0
varied 'exit 3' || status=$?
((status == 3)) || fail "a failing build's status came back as $status"
restored || fail "the source folder after a failed build"
pass "a failing build's status comes back, and the source folder is back"

# shellcheck disable=SC2016 # expanded in the root
script 'echo $$ >/tmp/build.pid; exec sleep 60'
"$vary" /build/src "$root" &
job=$!
for _ in $(seq 50); do
  [ -s "$root/tmp/build.pid" ] && break
  sleep 0.1
done
mountpoint -q "$root/build/src" || fail "no mount while the build runs"
kill -TERM "$job"
for _ in $(seq 100); do
  kill -0 "$job" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$job" 2>/dev/null || fail "a killed build goes on for 10 s"
status=0
wait "$job" || status=$?
((status != 0)) || fail "a killed build exits 0"
! kill -0 "$(cat "$root/tmp/build.pid")" 2>/dev/null || fail "the build outlives the kill"
restored || fail "the source folder after a kill"
pass "a killed build leaves no mount, and the source folder is back"

# dpkg finds no libfaketime: nothing moves.
chown -R 0:0 "$root/build/src"
mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg"
chmod +x "$work/bin/dpkg"
status=0
out=$(PATH=$work/bin:$PATH varied 'touch ran' 2>&1) || status=$?
if ((status != 1)) || ! grep -q 'no libfaketime' <<<"$out"; then
  fail "without libfaketime (status $status): $out"
fi
if [ -e "$root/build/src/ran" ] || ! restored ||
  [ "$(stat -c %u "$root/build/src")" != 0 ]; then
  fail "without libfaketime, the build ran"
fi
pass "without libfaketime it says so and runs nothing"
echo "tests/release/vary_test.sh: $passed passed, 0 failed"
