#!/usr/bin/env bash
# Installs the ninesum of this tarball under PREFIX (default /usr/local):
#   PREFIX/bin/ninesum, PREFIX/share/man/man1/ninesum.1, and the command
#   names in PREFIX/libexec/ninesum/, hard links that the new binary makes
#   itself with -install.
# Run again from a newer tarball, it upgrades in place; --uninstall removes
# what is ninesum's. It touches nothing else: the program and the page
# count as ninesum's only when they are (below), a name only as names.sh
# judges it, and nothing found in the prefix is ever run to find out.
#
# One run at a time changes a prefix: a run holds a lock on
# PREFIX/.ninesum.lock and a second one waits for it, so that it starts from
# what the first left, whole, and its own work is not lost.
#
# Every refusal comes before anything of the user's is changed. After that,
# each change is a rename or a link of a finished file, and the old files
# are kept under names of the run's own until the end: a step that fails,
# or a signal (HUP, INT, TERM), puts back the old program, page and names,
# judging by what is on disk rather than by what the run believes it did.
#
#   install.sh [--uninstall] [PREFIX]
set -euo pipefail
shopt -s inherit_errexit

me=install.sh
usage="usage: $me [--uninstall] [PREFIX]"
uninstall=false
case "${1:-}" in
  --uninstall) uninstall=true; shift ;;
  -h | --help) echo "$usage"; exit 0 ;;
  --) shift ;;
  -*) echo "$usage" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
prefix=${1:-/usr/local}
[ -n "$prefix" ] || { echo "$usage" >&2; exit 2; }
# Absolute, so that no path below can be taken for an option.
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
here=$(cd "$(dirname "$0")" && pwd -P)
bin=$prefix/bin
program=$bin/ninesum
mandir=$prefix/share/man/man1
page=$mandir/ninesum.1
names=$prefix/libexec/ninesum
lock=$prefix/.ninesum.lock
# The names and the old files are kept here, under names of this run's
# own, until the change is whole.
aside=$names/.ninesum.old.$$
kept=$bin/.ninesum.old.$$
kept_page=$mandir/.ninesum.1.old.$$

# What the run has made or is about to make, for the way out: each path is
# recorded before the step that makes it.
phase=checking  # then changing, then finished
temps=()        # the run's own files, which go on every way out
made_dirs=()    # directories the run made, which go unless it installed
lock_fd="" flock_pid=""
kept_back=true  # whether the files kept for the undo may go

die() { echo "$me: $*" >&2; exit 1; }
warn() { echo "$me: warning: $*" >&2; }
names_sh() { sh "$here/names.sh" "$@"; }
exists() { [ -e "$1" ] || [ -L "$1" ]; }
file_id() { stat -c '%d:%i' -- "$1" 2>/dev/null; }
is_file() { [ -f "$1" ] && [ ! -L "$1" ]; }
# Whether PATH is the file whose device and inode are ID.
is_id() { [ -n "$2" ] && [ ! -L "$1" ] && [ "$(file_id "$1")" = "$2" ]; }

leave() {  # the EXIT trap
  local status=$? file files=()
  trap '' HUP INT TERM
  if [ "$phase" = changing ]; then
    status=1
    if ! undo; then
      echo "$me: could not put everything back; see above (the old files" \
        "stay where they were kept: $kept, $kept_page, $aside)" >&2
      kept_back=false
    fi
  fi
  for file in "${temps[@]}"; do
    case $file in
      "$kept" | "$kept_page") $kept_back || continue ;;
    esac
    files+=("$file")
  done
  ((${#files[@]} == 0)) || rm -f -- "${files[@]}"
  # The directories while the lock is held; the prefix, which holds the
  # lock file, after it is let go.
  remove_made_dirs
  unlock
  remove_made_dirs
  exit "$status"
}
undo() { if $uninstall; then undo_uninstall; else undo_install; fi; }
remove_made_dirs() {
  local i
  [ "$phase" != finished ] || return 0
  for ((i = ${#made_dirs[@]} - 1; i >= 0; i--)); do
    rmdir -- "${made_dirs[i]}" 2>/dev/null || true
  done
}
interrupted() {
  trap '' HUP INT TERM
  if [ "$phase" = changing ]; then
    echo "$me: interrupted; putting back what was there" >&2
  else
    echo "$me: interrupted; nothing was changed" >&2
  fi
  exit 1
}
# Set before anything is written.
trap leave EXIT
trap interrupted HUP INT TERM

# A step of the change that failed: the way out puts back what was there.
step_failed() {
  echo "$me: $1; putting back what was there" >&2
  exit 1
}

cannot_write() {  # dir
  if [ "$(id -u)" -eq 0 ]; then
    die "cannot write to $1: it is not writable, even by root (a read-only file system?)"
  fi
  die "cannot write to $1; run $me as root (with sudo)"
}

# The nearest part of PATH that exists: where a missing directory would be
# made. It must be a directory.
existing_part() {  # path
  local dir=$1
  while ! exists "$dir"; do
    dir=$(dirname "$dir")
  done
  [ -d "$dir" ] || die "$dir is not a directory"
  echo "$dir"
}

make_dirs() {  # dir
  local dir=$1 missing=()
  while ! exists "$dir"; do
    missing=("$dir" "${missing[@]}")
    dir=$(dirname "$dir")
  done
  for dir in "${missing[@]}"; do
    made_dirs+=("$dir")
    mkdir -- "$dir" 2>/dev/null || [ -d "$dir" ] || return 1
  done
}

# Takes the lock on the prefix, waiting while another run holds it; fails
# when the lock file cannot be made. The holder removes the file as the
# last thing it does, so a lock taken on a file that has gone since is no
# lock, and is taken again.
lock() {
  local fd umask_was
  while :; do
    # Private, so that no other user can take it and hold every run up.
    umask_was=$(umask)
    umask 077
    if ! { exec {fd}<>"$lock"; } 2>/dev/null; then
      umask "$umask_was"
      # A run that had made the prefix may just have taken it away again.
      ! $uninstall || return 1
      exists "$prefix" || { make_dirs "$prefix" && continue; }
      return 1
    fi
    umask "$umask_was"
    lock_fd=$fd
    if ! flock -n "$fd"; then
      echo "$me: another $me is changing $prefix; waiting for it to end" >&2
      # In the background, so that a signal ends the wait: the lock belongs
      # to the open file, which the shell shares.
      flock "$fd" &
      flock_pid=$!
      wait "$flock_pid" || return 1
      flock_pid=""
    fi
    [ "$lock" -ef "/proc/self/fd/$fd" ] && return 0
    exec {fd}>&-
    lock_fd=""
  done
}
unlock() {
  [ -z "$flock_pid" ] || kill "$flock_pid" 2>/dev/null || true
  [ -n "$lock_fd" ] || return 0
  # Removed only by its holder; one that waits here holds nothing yet.
  if flock -n "$lock_fd" && [ "$lock" -ef "/proc/self/fd/$lock_fd" ]; then
    rm -f -- "$lock"
  fi
  exec {lock_fd}>&-
  lock_fd=""
}

# Stops unless a file can be made in DIR, and made there and linked into
# LINK_DIR (bin/ and the names' directory must be on one file system with
# hard links). The probes go at once, and on every way out.
probe() {  # dir [link_dir]
  local file=$1/.ninesum-probe.$$ link=""
  temps+=("$file")
  (set -C && : >"$file") 2>/dev/null || cannot_write "$1"
  if [ -n "${2:-}" ]; then
    link=$2/.ninesum-probe-link.$$
    temps+=("$link")
    ln -- "$file" "$link" 2>/dev/null ||
      die "cannot make a hard link in $2 to a file in $1: the names are" \
        "hard links to $program, so $names and $bin must be on one file" \
        "system that has hard links"
  fi
  rm -f -- "$file" "$link"
}

# The mark that ninesum's build writes into the program and that its page
# bears: the one line of this tarball's page that says it. What bears it
# is known for ninesum's without being run; the mark never changes.
for file in ninesum ninesum.1 names.sh; do
  [ -f "$here/$file" ] || die "no $file beside $me in $here"
done
mark=$(sed -n 's/^\.\\" mark: \(ninesum-[0-9a-f][0-9a-f]*\)$/\1/p' \
  "$here/ninesum.1")
if [ -z "$mark" ] || [ "$(wc -l <<<"$mark")" -ne 1 ]; then
  die "$here/ninesum.1 is not ninesum's page: it bears no mark (or two)"
fi
has_mark() { LC_ALL=C grep -qaF -- "$mark" "$1"; }
is_elf() { [ "$(od -An -N4 -tx1 -- "$1" | tr -d ' \n')" = 7f454c46 ]; }
# A program of ninesum's: an ELF file that bears the mark.
is_marked_program() { is_file "$1" && is_elf "$1" && has_mark "$1"; }
# ninesum's page: it bears the mark line; or, from a release before the
# mark, it is a NINESUM page beside a program that is ninesum's.
is_page() {  # file program_is_ours
  is_file "$1" || return 1
  LC_ALL=C grep -qxF -- ".\\\" mark: $mark" "$1" ||
    { $2 && grep -q '^\.TH NINESUM 1 ' "$1"; }
}

table=()
read_table() {  # program
  local text
  text=$(names_sh table "$1") || exit 1  # names.sh has said why
  mapfile -t table <<<"$text"
}

# The names of the table in the names' directory that are hard links to a
# program of ninesum's other than bin/ninesum: an earlier run that was cut
# short or raced another left them on the old program. They are
# ninesum's, and are renewed or removed with the rest.
orphans=()
find_orphans() {
  local name entry
  orphans=()
  [ -d "$names" ] || return 0
  for name in "${table[@]}"; do
    entry=$names/$name
    if is_file "$entry" && ! [ "$entry" -ef "$program" ] &&
      (($(stat -c %h -- "$entry") > 1)) && is_marked_program "$entry"; then
      orphans+=("$name")
    fi
  done
}

# The user's entries of the names' directory, other than the names.
other_entries() {
  local entry name found n
  [ -d "$names" ] || return 0
  for entry in "$names"/* "$names"/.[!.]* "$names"/..?*; do
    exists "$entry" || continue
    name=${entry##*/}
    found=false
    for n in "${table[@]}"; do [ "$n" = "$name" ] && found=true; done
    $found || echo "$entry"
  done
}

# Why bin/ninesum does not count as ninesum's.
not_ninesum="$program is not ninesum (it does not bear the mark that"
not_ninesum+=" ninesum's build writes into the program, and no name is"
not_ninesum+=" linked to it; it was not run to find out)"

set_aside=()  # the names moved to $aside

# Moves the names of NAME... aside, each recorded before it moves.
move_aside() {  # name...
  local name
  (($# > 0)) || return 0
  made_dirs+=("$aside")
  mkdir -- "$aside" || step_failed "could not make $aside"
  for name in "$@"; do
    set_aside+=("$name")
    mv -- "$names/$name" "$aside/$name" ||
      step_failed "could not move $names/$name aside"
  done
}
# Back from aside, each name whose place is free (a name of the new
# program was taken away before).
put_names_back() {
  local name ok=0
  for name in "${set_aside[@]}"; do
    if [ -e "$aside/$name" ] && ! exists "$names/$name"; then
      mv -- "$aside/$name" "$names/$name" || ok=1
    fi
  done
  [ ! -d "$aside" ] || rmdir -- "$aside" || ok=1
  return "$ok"
}
# Keeps FILE as KEPT (recorded first), by a link (ln), or by a move that
# takes it away (mv).
keep() {  # ln|mv file kept
  temps+=("$3")
  "$1" -- "$2" "$3" || step_failed "could not keep $2 as $3"
}
# The change is whole: from here on the run ends its work whatever comes.
finish_change() {
  trap '' HUP INT TERM
  phase=finished
  [ ! -d "$aside" ] || rm -rf -- "$aside"
  rm -f -- "$kept" "$kept_page"
}
# A file taken away by moving it to KEPT comes back when its place is free.
put_file_back() {  # kept path
  if [ -e "$1" ] && ! exists "$2"; then
    mv -- "$1" "$2" || return 1
  fi
}

undo_uninstall() {
  local ok=0
  put_file_back "$kept" "$program" || ok=1
  put_file_back "$kept_page" "$page" || ok=1
  put_names_back || ok=1
  return "$ok"
}

if $uninstall; then
  if [ ! -d "$prefix" ]; then
    echo "$me: nothing to remove in $prefix: nothing there is ninesum's"
    exit 0
  fi
  read_table "$here/ninesum"
  writable=true
  lock || writable=false

  status=0
  program_ours=false page_ours=false linked=()
  find_orphans
  if exists "$program"; then
    if [ -d "$names" ]; then
      mapfile -t linked < <(names_sh ours "$names" "$program" "${table[@]}")
    fi
    if is_file "$program" &&
      { ((${#linked[@]} > 0)) || is_marked_program "$program"; }; then
      program_ours=true
    else
      warn "$not_ninesum; left as it is"
      status=1
    fi
  fi
  if exists "$page"; then
    if is_page "$page" "$program_ours"; then
      page_ours=true
    else
      warn "$page is not ninesum's man page; left as it is"
      status=1
    fi
  fi
  if ! $program_ours && ! $page_ours && ((${#orphans[@]} == 0)); then
    # An earlier run left the names' directory for the user's files in
    # it; once they are gone, so is it.
    ! $writable || [ ! -d "$names" ] || rmdir -- "$names" 2>/dev/null || true
    echo "$me: nothing to remove in $prefix: nothing there is ninesum's"
    exit "$status"
  fi
  $writable || cannot_write "$prefix"
  ! $program_ours || probe "$bin"
  ((${#linked[@]} + ${#orphans[@]} == 0)) || probe "$names"
  ! $page_ours || probe "$mandir"

  phase=changing
  move_aside "${linked[@]}" "${orphans[@]}"
  ! $program_ours || keep mv "$program" "$kept"
  ! $page_ours || keep mv "$page" "$kept_page"
  finish_change
  # Anything left in it is not ninesum's, so it stays, and so does the
  # directory.
  if [ -d "$names" ] && ! rmdir -- "$names" 2>/dev/null; then
    warn "$names holds other files; left as it is:" \
      "$(find "$names" -mindepth 1 -maxdepth 1 -printf '%f ')"
  fi
  echo "$me: ninesum removed from $prefix"
  exit "$status"
fi

# Checks: nothing is changed until all have passed.
read_table "$here/ninesum"
has_mark "$here/ninesum" ||
  die "$here/ninesum does not bear the mark of $here/ninesum.1: not a ninesum"
# (Here, not in a command substitution, so that an answer of "not a
# directory" stops the run.)
for dir in "$bin" "$mandir" "$names"; do
  existing_part "$dir" >/dev/null
done
make_dirs "$prefix" || cannot_write "$(existing_part "$prefix")"
lock || cannot_write "$prefix"

# Under the lock: what is in the prefix now.
old=()  # the old program's names, renewed for the new one
had_program=false had_page=false
find_orphans
if exists "$program"; then
  [ ! -d "$names" ] ||
    mapfile -t old < <(names_sh ours "$names" "$program" "${table[@]}")
  if ! is_file "$program" ||
    { ((${#old[@]} == 0)) && ! is_marked_program "$program"; }; then
    die "$not_ninesum; move it away and run $me again"
  fi
  had_program=true
fi
if exists "$page"; then
  is_page "$page" "$had_program" ||
    die "$page is not ninesum's man page; move it away and run $me again"
  had_page=true
fi
probe "$(existing_part "$names")"
probe "$(existing_part "$mandir")"
probe "$(existing_part "$bin")" "$(existing_part "$names")"

# Entries in the way of a name stay, and so the run ends with status 1.
blocked=()
if [ -d "$names" ]; then
  free=()
  for name in "${table[@]}"; do
    case " ${orphans[*]} " in *" $name "*) ;; *) free+=("$name") ;; esac
  done
  mapfile -t blocked < <(names_sh others "$names" "$program" "${free[@]}")
  for line in "${blocked[@]}"; do
    warn "$line"
  done
fi
((${#orphans[@]} == 0)) ||
  warn "${orphans[*]} in $names were left on an older ninesum; renewed"
# Other hard links to the old program are the user's: they stay on it.
if $had_program; then
  while IFS= read -r entry; do
    if [ ! -L "$entry" ] && [ "$entry" -ef "$program" ]; then
      warn "$entry is a hard link to the old ninesum, not one of its names," \
        "and goes on running the old program; left as it is (ln -f" \
        "$program $entry links it to the new one)"
    fi
  done < <(other_entries)
fi

# The installation. The new files are written under names of the run's
# own and renamed over the old ones, so the program and the page are never
# missing or half written; the old ones keep a second name until the names
# work. What is the new program is known by its inode.
new=$bin/.ninesum.new.$$
new_page=$mandir/.ninesum.1.new.$$
new_id="" new_page_id=""

undo_install() {
  local name ok=0
  # The new program's names first: they hold the places of the old ones.
  for name in "${table[@]}"; do
    if is_id "$names/$name" "$new_id"; then
      rm -f -- "$names/$name" || ok=1
    fi
  done
  if $had_program; then
    if [ -e "$kept" ] && ! [ "$kept" -ef "$program" ]; then
      mv -f -- "$kept" "$program" || ok=1
    fi
  elif is_id "$program" "$new_id"; then
    rm -f -- "$program" || ok=1
  fi
  if $had_page; then
    if [ -e "$kept_page" ] && ! [ "$kept_page" -ef "$page" ]; then
      mv -f -- "$kept_page" "$page" || ok=1
    fi
  elif is_id "$page" "$new_page_id"; then
    rm -f -- "$page" || ok=1
  fi
  put_names_back || ok=1
  return "$ok"
}
phase=changing

for dir in "$bin" "$mandir" "$names"; do
  make_dirs "$dir" || step_failed "could not make $dir"
done
temps+=("$new" "$new_page")
install -m 755 "$here/ninesum" "$new" || step_failed "could not write $new"
new_id=$(file_id "$new")
install -m 644 "$here/ninesum.1" "$new_page" ||
  step_failed "could not write $new_page"
new_page_id=$(file_id "$new_page")
! $had_program || keep ln "$program" "$kept"
! $had_page || keep ln "$page" "$kept_page"
# Names linked to the old program would go on running it: they go aside,
# and -install links them afresh to the new one.
move_aside "${old[@]}" "${orphans[@]}"
mv -f -- "$new" "$program" ||
  step_failed "could not rename $new to $program"
mv -f -- "$new_page" "$page" ||
  step_failed "could not rename $new_page to $page"
"$program" -install "$names" >/dev/null ||
  step_failed "$program -install $names failed"
mapfile -t linked < <(names_sh ours "$names" "$program" "${table[@]}")
if ((${#linked[@]} + ${#blocked[@]} != ${#table[@]})); then
  step_failed "$program -install could not link every name in $names"
fi
finish_change
echo "$me: ninesum installed in $prefix; its names are in $names"
if ((${#blocked[@]} > 0)); then
  die "${#blocked[@]} of the names do not work; see the warnings above"
fi
