#!/usr/bin/env bash
# The tarball's installer (packaging/install.sh) and the CMake install, case
# by case, each in a scratch prefix of its own: the files left, their
# inodes, the messages and the status. A refusal must leave the prefix as
# it was, byte for byte and inode for inode.
#
#   tests/install_sh_test.sh NINESUM BUILD_DIR [CASE...]
#
# NINESUM_INSTALL_SH names another install.sh to put through the cases.
set -euo pipefail
shopt -s inherit_errexit
usage="usage: install_sh_test.sh NINESUM BUILD_DIR [CASE...]"
# As root the cases mount file systems: in a mount namespace of its own,
# they go with the test however it ends, a kill included. Where no
# namespace can be made, nothing is mounted and those cases are skipped.
may_mount=false
if [ "$(id -u)" -eq 0 ]; then
  if [ -n "${NINESUM_INSTALL_TEST_NAMESPACE:-}" ]; then
    may_mount=true
  elif unshare --mount --propagation private true 2>/dev/null; then
    NINESUM_INSTALL_TEST_NAMESPACE=1 exec unshare --mount \
      --propagation private bash "$0" "$@"
  fi
fi
binary=$(realpath "${1:?$usage}")
build=$(realpath "${2:?$usage}")
shift 2
source=$(cd "$(dirname "$0")/.." && pwd -P)
installer=${NINESUM_INSTALL_SH:-$source/packaging/install.sh}
work=$(mktemp -d)
chmod 755 "$work"  # the unprivileged case reads the tarball's tree
cleanup() {
  local m
  if [ -f "$work/mounts" ]; then
    while IFS= read -r m; do umount "$m" 2>/dev/null || true; done \
      <"$work/mounts"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

mapfile -t table < <(sh "$source/packaging/names.sh" table "$binary")
((${#table[@]} > 0)) || { echo "no names in $binary" >&2; exit 1; }
hello=$(printf 'hello\n' | tee "$work/hello" | sha256sum | cut -d' ' -f1)
# A binary for another machine: an AArch64 ELF header and nothing behind.
printf '\177ELF\2\1\1\0\0\0\0\0\0\0\0\0\2\0\267\0' >"$work/aarch64"

# The tarball's tree: the installer, names.sh, the page and PROGRAM.
tree() {  # dir [program]
  mkdir -p "$1"
  cp "$installer" "$1/install.sh"
  cp "$source/packaging/names.sh" "$source/doc/ninesum.1" "$1/"
  cp "${2:-$binary}" "$1/ninesum"
  chmod 755 "$1/install.sh" "$1/ninesum"
}
# A second build: the same program with bytes of its own after it.
newer() {  # dir
  tree "$1"
  echo "a newer ninesum" >>"$1/ninesum"
}

# Every entry below DIR with its kind, inode, links, mode, target and
# checksum: what "as it was" means.
listing() {  # dir
  (cd "$1" && find . -printf '%p %y %i %n %m %l\n' | LC_ALL=C sort &&
    find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}

# Each case runs in a subshell of its own, with errexit: a step that fails
# fails the case. What it finds goes to files in its directory $t.
out="" status=0
run() {  # command...: its output and error in $out, its status in $status
  status=0
  out=$("$@" 2>&1) || status=$?
  printf '%s\n' "$out" >"$t/out"
}
expect() {  # description command...
  local what=$1
  shift
  "$@" || printf '%s\n' "$what" >>"$t/problems"
}
skip_case() { printf '%s\n' "$1" >"$t/skip"; }
said() { grep -qE -- "$1" <<<"$out"; }
not_said() { ! said "$1"; }
status_is() { ((status == $1)); }
same_listing() { [ "$(listing "$1")" = "$2" ]; }
is_name_of() {  # entry program
  [ ! -L "$1" ] && [ "$1" -ef "$2" ]
}
# Each name of the table is a hard link to bin/ninesum and digests rightly.
names_work() {  # prefix
  local name
  for name in "${table[@]}"; do
    is_name_of "$1/libexec/ninesum/$name" "$1/bin/ninesum" || return 1
  done
  [ "$("$1/libexec/ninesum/sha256sum" "$work/hello")" = \
    "$hello  $work/hello" ] && [ -f "$1/share/man/man1/ninesum.1" ]
}
# Only the directories that stay after an uninstall.
only_dirs_left() {  # prefix
  [ -z "$(find "$1" ! -type d)" ] && [ ! -e "$1/libexec/ninesum" ]
}

# A file system of its own at DIR, or the case is skipped.
mount_tmpfs() {  # dir [options]
  $may_mount || return 1
  mkdir -p "$1"
  mount -t tmpfs -o "size=16m${2:+,$2}" tmpfs "$1" 2>/dev/null || return 1
  printf '%s\n' "$1" >>"$work/mounts"
}

# The cases: t is the case's scratch directory, p its prefix.

case_clean_install() {
  tree "$t/tar"
  run "$t/tar/install.sh" "$p"
  expect "status 0" status_is 0
  expect "the names work" names_work "$p"
  expect "the report" said "ninesum installed in $p"
  expect "nothing else in bin" [ "$(ls -A "$p/bin")" = ninesum ]
}

case_upgrade() {
  tree "$t/old"
  newer "$t/new"
  "$t/old/install.sh" "$p" >/dev/null
  local old_inode
  old_inode=$(stat -c %i "$p/bin/ninesum")
  echo notes >"$p/libexec/ninesum/notes"
  run "$t/new/install.sh" "$p"
  expect "status 0" status_is 0
  expect "the new program" cmp -s "$p/bin/ninesum" "$t/new/ninesum"
  expect "a new inode" [ "$(stat -c %i "$p/bin/ninesum")" != "$old_inode" ]
  expect "every name on the new program" names_work "$p"
  expect "notes kept" [ "$(cat "$p/libexec/ninesum/notes")" = notes ]
  expect "no file left behind" [ "$(ls -A "$p/bin")" = ninesum ]
}

case_uninstall() {
  tree "$t/tar"
  "$t/tar/install.sh" "$p" >/dev/null
  echo notes >"$p/libexec/ninesum/notes"
  run "$t/tar/install.sh" --uninstall "$p"
  expect "status 0" status_is 0
  expect "the report" said "ninesum removed from $p"
  expect "a warning about notes" said "ninesum holds other files.*notes"
  expect "only notes left" [ "$(find "$p" ! -type d)" = \
    "$p/libexec/ninesum/notes" ]
  rm "$p/libexec/ninesum/notes"
  run "$t/tar/install.sh" --uninstall "$p"
  expect "status 0 again" status_is 0
  expect "nothing to remove" said "nothing to remove in $p: nothing there is ninesum's"
  expect "only directories left" only_dirs_left "$p"
}

case_uninstall_after_manual_install() {
  tree "$t/tar"
  install -D -m 755 "$t/tar/ninesum" "$p/bin/ninesum"
  install -D -m 644 "$t/tar/ninesum.1" "$p/share/man/man1/ninesum.1"
  mkdir -p "$p/libexec/ninesum"
  "$p/bin/ninesum" -install "$p/libexec/ninesum" >/dev/null
  run "$t/tar/install.sh" --uninstall "$p"
  expect "status 0" status_is 0
  expect "only directories left" only_dirs_left "$p"
}

case_coreutils_named_files() {
  tree "$t/tar"
  mkdir -p "$p/bin"
  local name
  for name in "${table[@]}"; do
    printf '#!/bin/sh\necho %s\n' "$name" >"$p/bin/$name"
  done
  cp /usr/bin/sha256sum "$p/bin/sha256sum"
  local before
  before=$(find "$p/bin" -type f -exec sha256sum {} + | sort; ls -i "$p/bin")
  run "$t/tar/install.sh" "$p"
  expect "status 0" status_is 0
  expect "the names work" names_work "$p"
  run "$t/tar/install.sh" --uninstall "$p"
  expect "uninstall: status 0" status_is 0
  expect "the other files untouched" [ "$before" = "$(find "$p/bin" \
    -type f -exec sha256sum {} + | sort; ls -i "$p/bin")" ]
}

case_from_another_directory() {
  tree "$t/tar"
  mkdir "$t/elsewhere"
  run sh -c 'cd "$1/elsewhere" && ../tar/install.sh ../prefix' sh "$t"
  expect "status 0" status_is 0
  expect "the names work" names_work "$p"
  run sh -c 'cd / && "$1/tar/install.sh" --uninstall "$1/prefix"' sh "$t"
  expect "uninstall: status 0" status_is 0
  expect "only directories left" only_dirs_left "$p"
}

# 1. bin/ninesum is the user's own script: uninstall and install leave it,
# and do not start it to find out.
case_user_program_in_bin() {
  tree "$t/tar"
  mkdir -p "$p/bin" "$p/share/man/man1"
  cat >"$p/bin/ninesum" <<'EOF'
#!/bin/sh
touch "$0.ran"
echo mine
EOF
  chmod 755 "$p/bin/ninesum"
  echo '.TH MINE 1' >"$p/share/man/man1/ninesum.1"
  local before
  before=$(listing "$p")
  run "$t/tar/install.sh" --uninstall "$p"
  expect "uninstall: status 1" status_is 1
  expect "uninstall: prefix unchanged" same_listing "$p" "$before"
  expect "uninstall: the program is not ninesum" said "$p/bin/ninesum is not ninesum"
  expect "uninstall: the page is not ninesum's" said "ninesum.1 is not ninesum's man page"
  expect "uninstall: nothing to remove" said "nothing to remove"
  expect "uninstall: no claim of removal" not_said "ninesum removed"
  run "$t/tar/install.sh" "$p"
  expect "install: status 1" status_is 1
  expect "install: prefix unchanged" same_listing "$p" "$before"
  expect "install: says why" said "$p/bin/ninesum is not ninesum.*move it away"
  expect "never started" [ ! -e "$p/bin/ninesum.ran" ]
}

# 2. A name that is a symbolic link to the program runs as `ninesum`.
case_symbolic_link_name() {
  tree "$t/tar"
  "$t/tar/install.sh" "$p" >/dev/null
  rm "$p/libexec/ninesum/sha256sum"
  ln -s ../../bin/ninesum "$p/libexec/ninesum/sha256sum"
  run "$t/tar/install.sh" "$p"
  expect "status 1" status_is 1
  expect "the warning says why" said "sha256sum is a symbolic link.*finds no algorithm"
  expect "the link stays" [ "$(readlink "$p/libexec/ninesum/sha256sum")" = \
    ../../bin/ninesum ]
  expect "the other names work" is_name_of "$p/libexec/ninesum/md5sum" \
    "$p/bin/ninesum"
}

# 3. The user's extra hard link to the program survives an upgrade.
case_extra_hard_link() {
  tree "$t/old"
  newer "$t/new"
  "$t/old/install.sh" "$p" >/dev/null
  ln "$p/bin/ninesum" "$p/libexec/ninesum/sha256sum.bin"
  local old_inode
  old_inode=$(stat -c %i "$p/bin/ninesum")
  run "$t/new/install.sh" "$p"
  expect "status 0" status_is 0
  expect "the link stays on the old program" \
    [ "$(stat -c %i "$p/libexec/ninesum/sha256sum.bin")" = "$old_inode" ]
  expect "a warning about it" said "sha256sum.bin is a hard link to the old ninesum"
  expect "the names work" names_work "$p"
}

# 4. The names' directory on another file system: refused up front.
case_names_on_another_file_system() {
  mount_tmpfs "$p/libexec/ninesum" || { skip_case "cannot mount a tmpfs"; return; }
  tree "$t/tar"
  local before
  before=$(listing "$p")
  run "$t/tar/install.sh" "$p"
  expect "status 1" status_is 1
  expect "prefix unchanged" same_listing "$p" "$before"
  expect "says why" said "must be on one file system"
}

# 5. A tarball for another machine: refused before anything is made.
case_program_for_another_machine() {
  tree "$t/tar" "$work/aarch64"
  mkdir "$p"
  run "$t/tar/install.sh" "$p"
  expect "status 1" status_is 1
  expect "says so" said "does not run here"
  expect "prefix unchanged" [ -z "$(ls -A "$p")" ]
}

# 6. A prefix that cannot be written: root is told it is not writable, a
# user to run the installer as root.
case_read_only_prefix() {
  tree "$t/tar"
  if [ "$(id -u)" -eq 0 ]; then
    mount_tmpfs "$p" ro || { skip_case "cannot mount a read-only tmpfs"; return; }
    run "$t/tar/install.sh" "$p"
    expect "root: status 1" status_is 1
    expect "root: not writable" said "$p: it is not writable, even by root"
    expect "root: not told to be root" not_said "run install.sh as root"
    expect "root: prefix unchanged" [ -z "$(ls -A "$p")" ]
    umount "$p"
    mkdir -p "$p"
    chown -R 65534:65534 "$t/tar"
    run setpriv --reuid=65534 --regid=65534 --clear-groups \
      env TMPDIR="$t/tar" "$t/tar/install.sh" "$p"
  else
    mkdir -p "$p"
    chmod 555 "$p"
    run "$t/tar/install.sh" "$p"
  fi
  expect "user: status 1" status_is 1
  expect "user: told to run as root" said "cannot write to $p; run install.sh as root"
  expect "user: prefix unchanged" [ -z "$(ls -A "$p")" ]
}

# A step that fails after the checks (here renaming the new page into
# place) puts back the old program, page and names, inode for inode.
case_failed_upgrade_is_undone() {
  tree "$t/old"
  newer "$t/new"
  "$t/old/install.sh" "$p" >/dev/null
  mkdir "$t/faults"
  cat >"$t/faults/mv" <<'EOF'
#!/bin/sh
for last; do :; done
case $last in */share/man/man1/ninesum.1) exit 1 ;; esac
exec /usr/bin/mv "$@"
EOF
  chmod 755 "$t/faults/mv"
  local before
  before=$(listing "$p")
  run env PATH="$t/faults:$PATH" "$t/new/install.sh" "$p"
  expect "status 1" status_is 1
  expect "says what failed" said "could not rename .* to $p/share/man/man1/ninesum.1"
  expect "prefix as it was" same_listing "$p" "$before"
  # And a first install that fails leaves no directory behind.
  rm -rf "$p"
  run env PATH="$t/faults:$PATH" "$t/new/install.sh" "$p"
  expect "first install: status 1" status_is 1
  expect "first install: nothing left" [ -z "$(ls -A "$p" 2>/dev/null)" ]
}

# The CMake install: the same rule for a symbolic link, a status of 1 for
# a name that does not work.
case_cmake_symbolic_link_name() {
  cmake --install "$build" --prefix "$p" >/dev/null
  rm "$p/libexec/ninesum/sha256sum"
  ln -s ../../bin/ninesum "$p/libexec/ninesum/sha256sum"
  run cmake --install "$build" --prefix "$p"
  out=$(tr -s ' \n' '  ' <<<"$out")  # CMake wraps its messages
  expect "status 1" status_is 1
  expect "not up to date" not_said "Up-to-date: $p/libexec/ninesum/sha256sum"
  expect "the warning says why" said "sha256sum is a symbolic link"
  expect "the link stays" [ -L "$p/libexec/ninesum/sha256sum" ]
}

# The harness itself: a case whose setup step fails is a failed case, even
# when every expectation after it holds.
broken_setup() {
  false  # the broken step
  expect "an expectation that holds" true
}
case_a_failed_step_fails_the_case() {
  run_case broken_setup "$t/inner"
  expect "counted as failed" [ "$verdict" = failed ]
  expect "says a step failed" grep -q "a step of the case failed" \
    <<<"$detail"
}

# Runs FUNCTION in DIR: $verdict is passed, failed or skipped, $detail why.
verdict="" detail=""
run_case() {  # function dir
  mkdir "$2"
  local case_status=0
  set +e
  (
    set -e
    t=$2 p=$2/prefix
    "$1"
  )
  case_status=$?
  set -e
  detail=""
  if ((case_status != 0)); then
    detail="a step of the case failed (status $case_status); "
  fi
  [ ! -f "$2/problems" ] || detail+=$(tr '\n' ';' <"$2/problems")
  if [ -z "$detail" ] && [ -f "$2/skip" ]; then
    verdict=skipped detail=$(cat "$2/skip")
  elif [ -z "$detail" ]; then
    verdict=passed
  else
    verdict=failed
    [ ! -f "$2/out" ] || detail+=$'\n'"  its last output: $(cat "$2/out")"
  fi
}

cases=("$@")
((${#cases[@]} > 0)) || mapfile -t cases < <(declare -F |
  sed -n 's/^declare -f case_//p')
passed=0 failed=0 skipped=0
for name in "${cases[@]}"; do
  declare -F "case_$name" >/dev/null || { echo "no case $name" >&2; exit 2; }
  run_case "case_$name" "$work/$name"
  case $verdict in
    passed) echo "ok $name"; passed=$((passed + 1)) ;;
    skipped) echo "skipped $name: $detail"; skipped=$((skipped + 1)) ;;
    *) echo "FAILED $name: $detail"; failed=$((failed + 1)) ;;
  esac
done
echo "tests/install_sh_test.sh: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
