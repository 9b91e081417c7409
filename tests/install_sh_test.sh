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
me=install.sh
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
# checksum (of each inode once, under its first name): what "as it was"
# means.
listing() {  # dir
  (cd "$1" && find . -printf '%p %y %i %n %m %l\n' | LC_ALL=C sort &&
    find . -type f -printf '%i %p\n' | LC_ALL=C sort -k2 |
    awk '!seen[$1]++ { print substr($0, length($1) + 2) }' |
      xargs -r -d '\n' sha256sum | LC_ALL=C sort -k2)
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
  run "$t/tar/install.sh" --uninstall "$p"
  expect "uninstall: status 1" status_is 1
  expect "uninstall: the warning" said "sha256sum is a symbolic link, not one of ninesum's names; left as it is"
  expect "uninstall: the link stays" [ "$(readlink "$p/libexec/ninesum/sha256sum")" = \
    ../../bin/ninesum ]
  expect "uninstall: the rest removed" [ "$(find "$p" ! -type d)" = \
    "$p/libexec/ninesum/sha256sum" ]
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

# 5b. A tarball whose program runs here but does not bear the mark of its
# page: not a ninesum, refused before anything is made.
case_program_without_the_mark() {
  local mark hex
  mark=$(sed -n 's/^\.\\" mark: //p' "$source/doc/ninesum.1")
  hex=${mark#ninesum-}
  mkdir -p "$t/unmarked" "$p"
  LC_ALL=C sed "s/$mark/ninesum-${hex//?/0}/" "$binary" >"$t/unmarked/ninesum"
  tree "$t/tar" "$t/unmarked/ninesum"
  expect "the copy lacks the mark" \
    not_in "$mark" "$t/tar/ninesum"
  run "$t/tar/install.sh" "$p"
  expect "status 1" status_is 1
  expect "says why" said "ninesum does not bear the mark of .*: not a ninesum"
  expect "prefix unchanged" [ -z "$(ls -A "$p")" ]
}
not_in() { ! LC_ALL=C grep -qaF -- "$1" "$2"; }  # text file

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

# A name that -install cannot make, since an entry of someone else's came
# there after the checks: the install is not whole, so it is put back,
# and ends with status 1.
case_a_name_that_cannot_be_made() {
  tree "$t/tar"
  mkdir -p "$t/faults" "$p"
  cat >"$t/faults/mv" <<EOF
#!/bin/sh
$(command -v mv) "\$@" || exit
for last; do :; done
case \$last in
  */share/man/man1/ninesum.1) echo mine >"$p/libexec/ninesum/${table[0]}" ;;
esac
EOF
  chmod 755 "$t/faults/mv"
  run env PATH="$t/faults:$PATH" "$t/tar/install.sh" "$p"
  expect "status 1" status_is 1
  expect "says what failed" said "could not link every name in $p/libexec/ninesum"
  expect "no claim of success" not_said "ninesum installed"
  expect "put back: only that entry left" [ "$(find "$p" ! -type d)" = \
    "$p/libexec/ninesum/${table[0]}" ]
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

# bin/ninesum is an ELF file of the user's, not ninesum: refused and left,
# and never run. The tracer leaves a trace when it runs.
tracer() {  # file
  local compiler
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:FILEPATH=//p' \
    "$build/CMakeCache.txt")
  printf '%s\n' '#include <fcntl.h>' '#include <unistd.h>' \
    "int main() { close(open(\"$work/tracer.ran\", O_CREAT | O_WRONLY, 0644));" \
    '  return 0; }' | "$compiler" -x c++ -o "$1" -
}
case_foreign_program_in_bin() {
  tree "$t/tar"
  local program before
  tracer "$t/tracer"
  "$t/tracer"
  expect "the tracer leaves a trace" rm "$work/tracer.ran"
  for program in /usr/bin/true "$t/tracer"; do
    rm -rf "$p"
    mkdir -p "$p/bin"
    cp "$program" "$p/bin/ninesum"
    before=$(listing "$p")
    run "$t/tar/install.sh" "$p"
    expect "$program: install: status 1" status_is 1
    expect "$program: install: says why" said "$p/bin/ninesum is not ninesum.*move it away"
    expect "$program: install: prefix unchanged" same_listing "$p" "$before"
    run "$t/tar/install.sh" --uninstall "$p"
    expect "$program: uninstall: status 1" status_is 1
    expect "$program: uninstall: left" said "$p/bin/ninesum is not ninesum.*left as it is"
    expect "$program: uninstall: prefix unchanged" same_listing "$p" "$before"
  done
  expect "the tracer never ran" [ ! -e "$work/tracer.ran" ]
}

# A man page of the user's where ninesum's would go, with no program in
# bin/: refused by install, left by uninstall.
case_user_page_without_program() {
  tree "$t/tar"
  local th before
  for th in '.TH MINE 1' '.TH NINESUM 1 2024 "my own"'; do
    rm -rf "$p"
    mkdir -p "$p/share/man/man1"
    printf '%s\n.SH NAME\nmine\n' "$th" >"$p/share/man/man1/ninesum.1"
    before=$(listing "$p")
    run "$t/tar/install.sh" "$p"
    expect "$th: install: status 1" status_is 1
    expect "$th: install: says why" said "ninesum.1 is not ninesum's man page; move it away"
    expect "$th: install: prefix unchanged" same_listing "$p" "$before"
    run "$t/tar/install.sh" --uninstall "$p"
    expect "$th: uninstall: status 1" status_is 1
    expect "$th: uninstall: left" said "ninesum.1 is not ninesum's man page; left as it is"
    expect "$th: uninstall: prefix unchanged" same_listing "$p" "$before"
  done
}

# A file where a directory of the prefix must be.
case_file_where_a_directory_must_be() {
  tree "$t/tar"
  local dir before
  for dir in share/man bin libexec/ninesum; do
    rm -rf "$p"
    mkdir -p "$p/$(dirname "$dir")"
    echo mine >"$p/$dir"
    before=$(listing "$p")
    run "$t/tar/install.sh" "$p"
    expect "$dir: status 1" status_is 1
    expect "$dir: says so" said "$p/$dir is not a directory"
    expect "$dir: not a question of rights" not_said "not writable|cannot write"
    expect "$dir: prefix unchanged" same_listing "$p" "$before"
  done
}

# A regular file of the user's under one of the names: a warning, status
# 1, and it stays, through the install and the uninstall.
case_user_file_under_a_name() {
  tree "$t/tar"
  mkdir -p "$p/libexec/ninesum"
  cp /usr/bin/sha256sum "$p/libexec/ninesum/sha256sum"
  local before
  before=$(ls -i "$p/libexec/ninesum/sha256sum"; sha256sum <"$p/libexec/ninesum/sha256sum")
  run "$t/tar/install.sh" "$p"
  expect "install: status 1" status_is 1
  expect "install: the warning" said "sha256sum is not a hard link to $p/bin/ninesum, so it does not run ninesum"
  expect "install: the count" said "1 of the names do not work"
  expect "install: the other names" is_name_of "$p/libexec/ninesum/md5sum" \
    "$p/bin/ninesum"
  run "$t/tar/install.sh" --uninstall "$p"
  expect "uninstall: status 1" status_is 1
  expect "uninstall: says it stays" said "holds other files.*sha256sum"
  expect "uninstall: the warning" said "sha256sum is not one of ninesum's names"
  expect "the file as it was" [ "$before" = "$(ls -i "$p/libexec/ninesum/sha256sum"; sha256sum <"$p/libexec/ninesum/sha256sum")" ]
  expect "nothing else left" [ "$(find "$p" ! -type d)" = \
    "$p/libexec/ninesum/sha256sum" ]
}

# An older ninesum whose -author text is not this one's, installed by hand
# without its names: still known, and upgraded.
case_upgrade_from_other_author_text() {
  tree "$t/new"
  mkdir "$t/old"
  sed 's/welcome to our website /welcome to OUR website /' "$binary" \
    >"$t/old/ninesum"
  chmod 755 "$t/old/ninesum"
  expect "the old text differs" [ "$("$t/old/ninesum" -author | head -c 22)" = \
    "welcome to OUR website" ]
  install -D -m 755 "$t/old/ninesum" "$p/bin/ninesum"
  install -D -m 644 "$source/doc/ninesum.1" "$p/share/man/man1/ninesum.1"
  run "$t/new/install.sh" "$p"
  expect "status 0" status_is 0
  expect "the new program" cmp -s "$p/bin/ninesum" "$t/new/ninesum"
  expect "the names work" names_work "$p"
}

# Names left on an orphaned copy of an older ninesum (what two installers
# at once could leave): known as ninesum's without running it, and renewed
# by an install, removed by an uninstall.
orphaned() {  # prefix: eight names on an orphaned ninesum, one missing
  "$t/old/install.sh" "$1" >/dev/null
  mv "$1/bin/ninesum" "$1/bin/orphan"
  cp "$1/bin/orphan" "$1/bin/ninesum"
  rm "$1/bin/orphan" "$1/libexec/ninesum/${table[0]}"
}
case_orphaned_names() {
  tree "$t/old"
  newer "$t/new"
  orphaned "$p"
  run "$t/new/install.sh" "$p"
  expect "install: status 0" status_is 0
  expect "install: the names work" names_work "$p"
  expect "install: a word about them" said "left on an older ninesum; renewed"
  expect "install: no file left on the orphan" [ -z "$(find "$p" -type f \
    -links +1 ! -samefile "$p/bin/ninesum")" ]
  rm -rf "$p"
  orphaned "$p"
  run "$t/new/install.sh" --uninstall "$p"
  expect "uninstall: status 0" status_is 0
  expect "uninstall: only directories left" only_dirs_left "$p"
}

# TMPDIR on a file system that runs no program: the message names it.
case_tmpdir_noexec() {
  mount_tmpfs "$t/tmp" noexec || { skip_case "cannot mount a tmpfs"; return; }
  tree "$t/tar"
  mkdir "$p"
  run env TMPDIR="$t/tmp" "$t/tar/install.sh" "$p"
  expect "status 1" status_is 1
  expect "names TMPDIR" said "$t/tmp \(TMPDIR\) does not allow programs to run"
  expect "says how to pick another" said "set TMPDIR to a directory where programs may run"
  expect "does not blame the program" not_said "does not run here"
  expect "prefix unchanged" [ -z "$(ls -A "$p")" ]
}

# Interrupted, and run two or three at once: every run must end in the old
# state, whole, or in the new one, whole, and leave nothing of its own
# behind. A state is the prefix's listing; the new one is compared with
# inodes numbered in order of appearance, since a new file's inode differs
# from run to run.
canonical() {  # listing on standard input
  awk 'NF >= 5 && $2 ~ /^[a-z]$/ { if (!($3 in id)) id[$3] = ++n; $3 = id[$3] } 1'
}
state_of() {  # prefix old_listing new_canonical...
  local now state
  now=$(listing "$1")
  if [ "$now" = "$2" ]; then echo old; return; fi
  now=$(canonical <<<"$now")
  shift 2
  for state in "$@"; do
    if [ "$now" = "$state" ]; then echo new; return; fi
  done
  echo other
}

# The scenarios, each from a start state made afresh in PREFIX: a fresh
# install, an upgrade and an uninstall, each with a file of the user's.
start_fresh() { mkdir -p "$1"; }
start_installed() {
  mkdir -p "$(dirname "$1")"
  cp -a "$work/installed" "$1"
}
# The command of a scenario, or of a run at once, in $cmd.
command_of() {  # fresh | upgrade | install | uninstall
  case $1 in
    fresh | upgrade) cmd=("$work/trees/new/install.sh") ;;
    install) cmd=("$work/trees/old/install.sh") ;;
    uninstall) cmd=("$work/trees/old/install.sh" --uninstall) ;;
  esac
}
# Made once, before the cases, which run side by side: the old and the
# new tarball's trees, and a prefix the old one installed.
shared_fixtures() {
  tree "$work/trees/old"
  newer "$work/trees/new"
  mkdir "$work/installed"
  "$work/trees/old/install.sh" "$work/installed" >/dev/null
  echo notes >"$work/installed/libexec/ninesum/notes"
}

# The hook: every call of these commands, by the installer or below it, is
# counted (and logged: its number, whether the installer itself made it,
# the command). With a file record naming a directory, it also writes
# what that directory and TMPDIR hold as each call begins to states/N. At call N it signals the installer, after the call or
# before it; a call that the installer itself was about to make, with the
# signal caught, then does not happen, as the trap runs first. Or, at the
# first call of a command whose last argument is ARG (- for any), it
# pauses: it says so in the file paused and waits for the file go.
hooked=(mv ln rm install mkdir rmdir flock sh)
make_hook() {  # dir [command...]: the commands, else those of $hooked
  local dir=$1 name real
  shift
  (($# > 0)) || set -- "${hooked[@]}"
  mkdir -p "$dir/tmp"
  echo 0 >"$dir/count"
  for name; do
    real=$(command -v "$name")
    cat >"$dir/$name" <<EOF
#!/bin/sh
read -r n <"$dir/count"
n=\$((n + 1))
echo "\$n" >"$dir/count"
read -r pid <"$dir/pid"
direct=no
[ "\$PPID" != "\$pid" ] || direct=yes
echo "\$n \$direct $name" >>"$dir/log"
if [ -f "$dir/record" ]; then
  read -r watched <"$dir/record"
  find "\$watched" "$dir/tmp" -printf '%p %y %i %n %m %s %l\n' \
    >"$dir/states/\$n" 2>/dev/null || :
fi
if [ -f "$dir/pause" ] && [ ! -f "$dir/paused" ]; then
  read -r command arg <"$dir/pause"
  for last; do :; done
  if [ "\$command" = $name ] && { [ "\$arg" = - ] || [ "\$arg" = "\$last" ]; }; then
    : >"$dir/paused"
    while [ ! -f "$dir/go" ]; do sleep 0.02; done
  fi
fi
if [ -f "$dir/stop" ]; then
  read -r at when signal number <"$dir/stop"
  if [ "\$n" = "\$at" ]; then
    if [ "\$when" = before ]; then
      while read -r key value; do
        [ "\$key" != SigIgn: ] || ignored=\$value
      done </proc/"\$pid"/status
      kill -s "\$signal" "\$pid"
      if [ \$direct = yes ] &&
        [ \$(((0x\$ignored >> (number - 1)) & 1)) = 0 ]; then
        exit 1
      fi
      exec "$real" "\$@"
    fi
    "$real" "\$@"
    status=\$?
    kill -s "\$signal" "\$pid"
    exit "\$status"
  fi
fi
exec "$real" "\$@"
EOF
    chmod 755 "$dir/$name"
  done
}
# The hook as it was made, for the next run: no calls counted, no stop.
reset_hook() {  # dir
  echo 0 >"$1/count"
  rm -rf -- "$1/tmp" "$1/log" "$1/stop" "$1/pause" "$1/paused" "$1/go" \
    "$1/record" "$1/states"
  mkdir "$1/tmp"
}
# Runs the installer in the hook's PATH, as a process whose pid the hook
# knows, with the signals it is to catch at their defaults.
hooked_run() {  # hook command...
  local hook=$1
  shift
  # shellcheck disable=SC2016 # for the inner shell
  run sh -c 'echo "$$" >"$0/pid"; exec env --default-signal=HUP,INT,TERM \
    PATH="$0:$PATH" TMPDIR="$0/tmp" "$@"' "$hook" "$@"
}
# The same in the background, its output in HOOK/out, its pid in $pid.
hooked_start() {  # hook command...
  local hook=$1
  shift
  # shellcheck disable=SC2016 # for the inner shell
  sh -c 'echo "$$" >"$0/pid"; exec env --default-signal=HUP,INT,TERM \
    PATH="$0:$PATH" TMPDIR="$0/tmp" "$@"' "$hook" "$@" >"$hook/out" 2>&1 &
  pid=$!
}

signals=(TERM INT HUP)
# Timed kills beside the stops at each call: DELAY SIGNAL TARGET, the
# target being the installer alone or its process group (as ^C does).
timed=(
  "0 TERM installer" "0.005 INT group" "0.01 HUP installer"
  "0.02 TERM group" "0.04 INT installer" "0.06 HUP group"
  "0.08 TERM installer" "0.12 INT group" "0.16 HUP installer"
  "0.25 TERM group" "0.4 INT installer"
  "0.03 KILL installer" "0.1 KILL installer" "0.2 KILL installer"
)
# How many runs go at once where runs are independent (each its own
# prefix, hook and TMPDIR): one per processor this test may use.
workers=$(nproc)
# Runs FUNCTION in WORKERS processes, worker W taking the lines of FILE
# whose number modulo WORKERS is W; a worker that fails fails the case.
in_parallel() {  # function file
  local w pids=() pid failed=0
  for ((w = 0; w < workers; w++)); do
    "$1" "$w" "$2" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=$?; done
  ((failed == 0)) || expect "a worker of $1 ended with status $failed" false
}
lines_of_worker() {  # worker file: the lines of FILE that are WORKER's
  awk -v w="$1" -v n="$workers" '(NR - 1) % n == w' "$2"
}
# The scenario's start state and command, in $start and $cmd.
scenario_of() {  # fresh | upgrade | uninstall
  start=start_installed
  [ "$1" != fresh ] || start=start_fresh
  command_of "$1"
}
case_interrupted_at_each_step() {
  local scenario start cmd at direct name row state n=0 stops kills same made
  local -A killed_in
  # The caller's usual umask, against which the lock file must be private.
  umask 022
  make_hook "$t/ref/hook"
  : >"$t/rows"
  for scenario in fresh upgrade uninstall; do
    scenario_of "$scenario"
    # The new state, the calls of an uninterrupted run, and what is on
    # disk as each begins.
    "$start" "$t/ref/prefix"
    reset_hook "$t/ref/hook"
    mkdir "$t/ref/hook/states"
    echo "$t/ref/prefix" >"$t/ref/hook/record"
    hooked_run "$t/ref/hook" "${cmd[@]}" "$t/ref/prefix"
    expect "$scenario: uninterrupted: status 0" status_is 0
    listing "$t/ref/prefix" | canonical >"$t/new.$scenario"
    rm -rf "$t/ref/prefix"
    # After each call, and before each that the installer makes itself
    # (before one made below it is after the one before). KILL, which no
    # trap sees, before each that it makes itself: what a run after it
    # sees is what is on disk, so once for each state of the disk.
    stops=0 kills=0 same=0 killed_in=()
    while read -r at direct name; do
      if [ "$direct" = yes ]; then
        echo "$scenario $at before $name ${signals[n++ % 3]}" >>"$t/rows"
        stops=$((stops + 1))
        state=""
        IFS= read -r -d '' state <"$t/ref/hook/states/$at" || :
        if [ -z "${killed_in[$state]:-}" ]; then
          killed_in[$state]=$at
          echo "$scenario $at before $name KILL" >>"$t/rows"
          kills=$((kills + 1))
        else
          same=$((same + 1))
        fi
      fi
      echo "$scenario $at after $name ${signals[n++ % 3]}" >>"$t/rows"
      stops=$((stops + 1))
    done <"$t/ref/hook/log"
    for row in "${timed[@]}"; do
      echo "$scenario timed $row" >>"$t/rows"
    done
    echo "$scenario $stops stops at calls, $kills kills at calls" \
      "(and $same calls before which the disk was as at one of those)," \
      "${#timed[@]} timed" >"$t/made.$scenario"
  done
  in_parallel interrupt_rows "$t/rows"
  for scenario in fresh upgrade uninstall; do
    read -r _ made <"$t/made.$scenario"
    echo "  $scenario: $(grep -c "^$scenario " "$t/rows") runs ($made): $(
      sed -n "s/^$scenario //p" "$t"/ends.* | LC_ALL=C sort | uniq -c |
        sed 's/^ *\([0-9]*\) \(.*\)/\1 \2;/' | tr '\n' ' ')"
  done
}
# Worker W's rows of the table: SCENARIO AT WHEN NAME SIGNAL, a signal
# from the hook at a call, or SCENARIO timed DELAY SIGNAL TARGET.
interrupt_rows() {  # worker rows
  local hook=$t/hook.$1 run=$t/run.$1 ends=$t/ends.$1
  local scenario start cmd old new at when name signal delay target pid
  make_hook "$hook"
  : >"$ends"
  while read -r scenario at when name signal; do
    scenario_of "$scenario"
    new=$(cat "$t/new.$scenario")
    rm -rf "$run"
    "$start" "$run/prefix"
    old=$(listing "$run/prefix")
    reset_hook "$hook"
    if [ "$at" != timed ]; then
      echo "$at $when $signal $(kill -l "$signal")" >"$hook/stop"
      hooked_run "$hook" "${cmd[@]}" "$run/prefix"
      judge "$scenario: $signal $when call $at ($name)" "$signal"
      continue
    fi
    delay=$when signal=$name target=$signal
    env --default-signal=HUP,INT,TERM TMPDIR="$hook/tmp" \
      setsid "${cmd[@]}" "$run/prefix" >"$run/out" 2>&1 &
    pid=$!
    sleep "$delay"
    if [ "$target" = group ]; then
      kill -s "$signal" -- "-$pid" 2>/dev/null || true
    else
      kill -s "$signal" "$pid" 2>/dev/null || true
    fi
    status=0
    wait "$pid" 2>/dev/null || status=$?  # (no word from bash of the signal)
    # (A kill at once may come before the output file is made.)
    out=$(cat "$run/out" 2>/dev/null || true)
    judge "$scenario: $signal to the $target after ${delay}s" "$signal" timed
  done < <(lines_of_worker "$1" "$2")
}
# Whether DIR is empty, given a second for what a killed run's children
# still clean up.
emptied() {  # dir
  local i entry
  for ((i = 0; i < 10; i++)); do
    for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
      if [ -e "$entry" ] || [ -L "$entry" ]; then sleep 0.1; continue 2; fi
    done
    return 0
  done
  return 1
}
# Writes the state of $run/prefix against $old and $new to $ends: one that
# is neither, or a file left in TMPDIR, is a problem; so is an interrupted
# run that does not end with status 1 and its own words (a run stopped by
# the signal before it could catch one is let pass), or one that ends in
# the new state without status 0. A run killed with KILL is followed by a
# run of the same command, which must find what it left, put it back, and
# end in the new state; the lock file the killed run may leave is private.
judge() {  # what signal [timed]
  local mode state
  if [ "$2" = KILL ]; then
    mode=$(stat -c %a "$run/prefix/.ninesum.lock" 2>/dev/null || echo none)
    [ "$mode" = none ] || [ "$mode" = 600 ] ||
      expect "$1: the lock file it left is of mode $mode" false
    run env TMPDIR="$hook/tmp" "${cmd[@]}" "$run/prefix"
    state=$(state_of "$run/prefix" "" "$new")
    [ "$state" != new ] || ((status == 0)) || state="new with status $status"
    state="killed, then $state"
  else
    state=$(state_of "$run/prefix" "$old" "$new")
    case $state:$status in
      old:1 | new:0) ;;
      old:$((128 + $(kill -l "$2")))) [ -n "${3:-}" ] && [ -z "$out" ] ||
        state="old with status $status" ;;
      *) state+=" with status $status" ;;
    esac
  fi
  ! said ': line [0-9]+: ' || state+=" with a shell error"
  emptied "$hook/tmp" || state+=" with files left in TMPDIR"
  echo "$scenario $state" >>"$ends"
  case $state in
    old | new | "killed, then new") ;;
    *) expect "$1: ended $state: $out" false ;;
  esac
}

# A signal that falls due while the installer reads a command substitution,
# with more of its command still to expand: bash parses a $(...) again as
# it expands it, and a trap that runs at that moment is parsed as if inside
# it ("interrupt trap: line 2: unexpected EOF while looking for matching
# `)'", status 2). TERM, INT or HUP to the installer after each call of
# dirname, which it runs only in command substitutions, in a first
# install: each run ends interrupted, in its own words, with status 1 and
# the prefix as it was.
case_signal_in_a_command_substitution() {
  expect "install.sh expands no \$(...) or <(...)" \
    not_in_code '(\$\([^(]|<\()' "$installer"
  start_fresh "$t/ref/prefix"
  make_hook "$t/hook" dirname
  hooked_run "$t/hook" "$work/trees/new/install.sh" "$t/ref/prefix"
  expect "uninterrupted: status 0" status_is 0
  awk '{ print $0, NR - 1 }' "$t/hook/log" >"$t/calls"
  expect "calls of dirname to stop after" [ -s "$t/calls" ]
  in_parallel signal_after_calls "$t/calls"
  echo "  in a command substitution: $(grep -c . "$t/calls") runs"
}
signal_after_calls() {  # worker calls
  local hook=$t/hook.$1 run=$t/run.$1 at direct name n signal old what
  make_hook "$hook" dirname
  while read -r at direct name n; do
    signal=${signals[n % 3]}
    rm -rf "$run"
    start_fresh "$run/prefix"
    old=$(listing "$run/prefix")
    reset_hook "$hook"
    echo "$at after $signal $(kill -l "$signal")" >"$hook/stop"
    hooked_run "$hook" "$work/trees/new/install.sh" "$run/prefix"
    what="$signal after $name call $at"
    expect "$what: status 1 ($status)" status_is 1
    expect "$what: interrupted" said "^$me: interrupted;"
    expect "$what: no shell error" not_said ': line [0-9]+: '
    expect "$what: prefix unchanged" same_listing "$run/prefix" "$old"
  done < <(lines_of_worker "$1" "$2")
}
not_in_code() { ! grep -qE "^[^#]*$1" "$2"; }  # pattern file

# A run that waits for the lock goes on once the holder ends, and the
# holder takes the lock file away as it ends: the waiter takes the lock
# again, on a file of its own, and a run started after the holder ended
# waits for it. The holder is paused before it removes the lock file, the
# waiter once it holds the lock.
case_a_run_started_later_waits() {
  local cmd=("$work/trees/old/install.sh") holder waiter later
  # The caller's usual umask, against which the lock file must be private.
  umask 022
  mkdir "$p"
  make_hook "$t/holder"
  echo "rm $p/.ninesum.lock" >"$t/holder/pause"
  hooked_start "$t/holder" "${cmd[@]}" "$p"
  holder=$pid
  expect "the holder pauses before it lets the lock go" \
    eventually [ -f "$t/holder/paused" ]
  expect "the lock file is private" \
    [ "$(stat -c %a "$p/.ninesum.lock")" = 600 ]
  make_hook "$t/waiter"
  echo "install -" >"$t/waiter/pause"
  hooked_start "$t/waiter" "${cmd[@]}" "$p"
  waiter=$pid
  # shellcheck disable=SC2016 # for the inner shell
  eventually sh -c 'grep -qs waiting "$1/out" || [ -f "$1/paused" ]' sh \
    "$t/waiter"
  : >"$t/holder/go"
  status=0
  wait "$holder" || status=$?
  expect "the holder: status 0" status_is 0
  expect "the waiter goes on" eventually [ -f "$t/waiter/paused" ]
  "${cmd[@]}" "$p" >"$t/later" 2>&1 &
  later=$!
  eventually grep -qsE 'waiting|installed' "$t/later"
  out=$(cat "$t/later")
  expect "the later run waits" said "another $me is changing $p; waiting"
  expect "and has not run" not_said "installed"
  : >"$t/waiter/go"
  status=0
  wait "$waiter" || status=$?
  expect "the waiter: status 0" status_is 0
  status=0
  wait "$later" || status=$?
  expect "the later run: status 0" status_is 0
  expect "the names work" names_work "$p"
  expect "no lock file left" [ ! -e "$p/.ninesum.lock" ]
}

# Two and three runs at once into one prefix, in each combination of
# install, upgrade and uninstall, from an installed prefix (and installs
# from an empty one too). Each must end whole, as one of the states its
# runs make alone, and every run with status 0.
concurrent=(
  "install install" "install upgrade" "install uninstall" "upgrade upgrade"
  "upgrade uninstall" "uninstall uninstall" "install install install"
  "install install upgrade" "install install uninstall"
  "install upgrade upgrade" "install upgrade uninstall"
  "install uninstall uninstall" "upgrade upgrade upgrade"
  "upgrade upgrade uninstall" "upgrade uninstall uninstall"
  "uninstall uninstall uninstall"
  "fresh: install install" "fresh: install upgrade"
  "fresh: install install install"
)
repeats=1
case_runs_at_once() {
  local start op row i
  mkdir "$t/states"
  for start in start_installed start_fresh; do
    for op in install upgrade uninstall; do
      echo "$start $op"
    done
  done >"$t/references"
  in_parallel reference_states "$t/references"
  for row in "${concurrent[@]}"; do
    for ((i = 0; i < repeats; i++)); do echo "$row"; done
  done >"$t/rows"
  in_parallel runs_at_once_rows "$t/rows"
  echo "  at once: $(grep -c . "$t/rows") runs: $(cat "$t"/whole.* | wc -l)" \
    "whole with status 0, $(cat "$t"/bad.* | wc -l) not"
}
# What each command alone makes of each start state.
reference_states() {  # worker references
  local start op cmd ref=$t/ref.$1
  while read -r start op; do
    command_of "$op"
    rm -rf "$ref"
    "$start" "$ref"
    "${cmd[@]}" "$ref" >/dev/null 2>&1
    listing "$ref" | canonical >"$t/states/$start.$op"
  done < <(lines_of_worker "$1" "$2")
  rm -rf "$ref"
}
runs_at_once_rows() {  # worker rows
  local run=$t/run.$1 row start op pids pid statuses end n cmd ends
  : >"$t/whole.$1"
  : >"$t/bad.$1"
  while read -r row; do
    start=start_installed
    case $row in fresh:*) start=start_fresh row=${row#fresh: } ;; esac
    rm -rf "$run"
    "$start" "$run/prefix"
    mkdir "$run/tmp"
    pids=() n=0
    for op in $row; do
      command_of "$op"
      TMPDIR="$run/tmp" "${cmd[@]}" "$run/prefix" >"$run/out.$n" 2>&1 &
      pids+=($!)
      n=$((n + 1))
    done
    statuses=""
    for pid in "${pids[@]}"; do
      status=0
      wait "$pid" || status=$?
      statuses+=" $status"
    done
    ends=()
    for op in $row; do ends+=("$(cat "$t/states/$start.$op")"); done
    end=$(state_of "$run/prefix" "" "${ends[@]}")
    emptied "$run/tmp" || end+=" with files left in TMPDIR"
    if [ "$end" != new ] || [ -n "${statuses//[ 0]/}" ]; then
      echo "$row" >>"$t/bad.$1"
      expect "$start $row: ended $end, statuses$statuses: $(cat "$run"/out.*)" false
    else
      echo "$row" >>"$t/whole.$1"
    fi
  done < <(lines_of_worker "$1" "$2")
}

# Whether COMMAND succeeds within 30 s (a bound for what would hang).
eventually() {  # command...
  local i
  for ((i = 0; i < 600; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
# A run that finds the prefix locked says so and waits; a signal ends the
# wait with nothing changed; once the lock is let go it installs, and takes
# the lock file away.
case_waits_for_the_lock() {
  tree "$t/tar"
  mkdir "$p"
  local holder pid before
  # The holder is the process that has the lock file open, so that its
  # end lets the lock go.
  (flock 9 && exec sleep 60) 9>"$p/.ninesum.lock" &
  holder=$!
  # shellcheck disable=SC2016 # for the inner shell
  eventually sh -c '[ -e "$1" ] && ! flock -n "$1" true' sh "$p/.ninesum.lock"
  before=$(listing "$p")
  env --default-signal=TERM "$t/tar/install.sh" "$p" >"$t/out1" 2>&1 &
  pid=$!
  expect "says it waits" eventually grep -qs waiting "$t/out1"
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  out=$(cat "$t/out1")
  expect "said it waits" said "another install.sh is changing $p; waiting for it to end"
  expect "interrupted while the lock was held" kill -0 "$holder"
  expect "interrupted: status 1" status_is 1
  expect "interrupted: nothing changed" said "interrupted; nothing was changed"
  expect "interrupted: prefix unchanged" same_listing "$p" "$before"
  "$t/tar/install.sh" "$p" >"$t/out2" 2>&1 &
  pid=$!
  expect "says it waits again" eventually grep -qs waiting "$t/out2"
  expect "still waiting" [ ! -e "$p/bin/ninesum" ]
  kill "$holder"
  status=0
  wait "$pid" || status=$?
  out=$(cat "$t/out2")
  expect "then: status 0" status_is 0
  expect "then: the names work" names_work "$p"
  expect "then: no lock file left" [ ! -e "$p/.ninesum.lock" ]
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

is_case() {  # name: whether it is among the cases to run
  [[ " ${cases[*]} " == *" $1 "* ]]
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
for name in "${cases[@]}"; do
  declare -F "case_$name" >/dev/null || { echo "no case $name" >&2; exit 2; }
done
shared_fixtures
# The cases run side by side, as many as there are processors, the two
# longest first; each one's output and verdict come in the table's order.
long=(interrupted_at_each_step runs_at_once)
order=()
for name in "${long[@]}"; do
  ! is_case "$name" || order+=("$name")
done
for name in "${cases[@]}"; do
  [[ " ${long[*]} " == *" $name "* ]] || order+=("$name")
done
running=0
for name in "${order[@]}"; do
  if ((running >= workers)); then
    wait -n || true
    running=$((running - 1))
  fi
  (
    run_case "case_$name" "$work/$name"
    printf '%s\n%s' "$verdict" "$detail" >"$work/$name.verdict"
  ) >"$work/$name.log" 2>&1 &
  running=$((running + 1))
done
wait
passed=0 failed=0 skipped=0
for name in "${cases[@]}"; do
  cat "$work/$name.log"
  verdict=failed detail="it ended without a verdict"
  if [ -f "$work/$name.verdict" ]; then
    { read -r verdict; detail=$(cat); } <"$work/$name.verdict"
  fi
  case $verdict in
    passed) echo "ok $name"; passed=$((passed + 1)) ;;
    skipped) echo "skipped $name: $detail"; skipped=$((skipped + 1)) ;;
    *) echo "FAILED $name: $detail"; failed=$((failed + 1)) ;;
  esac
done
echo "tests/install_sh_test.sh: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
