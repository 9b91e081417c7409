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
# are kept under names of the run's own (its process number) until the
# change is whole: a step that fails, or a signal (HUP, INT, TERM), puts
# back the old program, page and names, judging by what is on disk rather
# than by what the run believes it did. A run that cannot (killed, or the
# machine stopped) leaves those files, and a note in the prefix that its
# change is not whole; the next run, once it holds the lock, puts back what
# the note's run changed and takes its files away, before its own work.
#
# The command substitutions are in backquotes, never $(...) or <(...):
# bash parses those again each time it expands them, and a trap that falls
# due at that moment is parsed as if inside them ("unexpected EOF while
# looking for matching `)'"), which ends the run with status 2.
#
#   install.sh [--uninstall] [PREFIX]
# shellcheck disable=SC2006 # the backquotes, for the reason above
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
bin=$prefix/bin
program=$bin/ninesum
mandir=$prefix/share/man/man1
page=$mandir/ninesum.1
names=$prefix/libexec/ninesum
lock=$prefix/.ninesum.lock
# Where a run's probes may be: each directory of the prefix it may make.
probe_dirs=("$prefix" "$bin" "$prefix/share" "$prefix/share/man" "$mandir"
  "$prefix/libexec" "$names")

# The files of the run whose process is PID: its new program and page
# before they are renamed into place, the old ones kept under a second
# name, the names moved aside, and the note that its change (an install or
# an uninstall) is not whole yet, which goes first once it is.
files_of() {  # pid
  new=$bin/.ninesum.new.$1
  new_page=$mandir/.ninesum.1.new.$1
  kept=$bin/.ninesum.old.$1
  kept_page=$mandir/.ninesum.1.old.$1
  aside=$names/.ninesum.old.$1
  installing=$prefix/.ninesum.install.$1
  removing=$prefix/.ninesum.uninstall.$1
}
files_of $$

phase=checking  # then changing, then finished; recovering meanwhile
temps=()        # the run's probes, which go on every way out
made_dirs=()    # directories the run made, which go unless it installed
lock_fd="" flock_pid=""

die() { echo "$me: $*" >&2; exit 1; }
warn() { echo "$me: warning: $*" >&2; }
names_sh() { sh "$here/names.sh" "$@"; }
exists() { [ -e "$1" ] || [ -L "$1" ]; }
is_file() { [ -f "$1" ] && [ ! -L "$1" ]; }
# Whether FILE and OTHER are one file (neither a symbolic link).
same_file() { is_file "$1" && is_file "$2" && [ "$1" -ef "$2" ]; }
# The lines of TEXT into the array NAME, none for an empty TEXT.
lines_into() {  # name text
  if [ -n "$2" ]; then mapfile -t "$1" <<<"$2"; else mapfile -t "$1" </dev/null; fi
}

leave() {  # the EXIT trap
  local status=$?
  trap '' HUP INT TERM
  if [ "$phase" = changing ]; then
    status=1
    undo_run $$ ||
      echo "$me: could not put everything back; see above. What was kept" \
        "stays where it is, and the next run of $me in $prefix puts it" \
        "back" >&2
  fi
  ((${#temps[@]} == 0)) || rm -f -- "${temps[@]}"
  # The directories while the lock is held; the prefix, which holds the
  # lock file, after it is let go.
  remove_made_dirs
  unlock
  remove_made_dirs
  exit "$status"
}
remove_made_dirs() {
  local i
  [ "$phase" != finished ] || return 0
  for ((i = ${#made_dirs[@]} - 1; i >= 0; i--)); do
    rmdir -- "${made_dirs[i]}" 2>/dev/null || true
  done
}
interrupted() {
  trap '' HUP INT TERM
  case $phase in
    changing) echo "$me: interrupted; putting back what was there" >&2 ;;
    recovering)
      echo "$me: interrupted; the next run puts back the rest of what" \
        "the earlier run left" >&2 ;;
    *) echo "$me: interrupted; nothing was changed" >&2 ;;
  esac
  exit 1
}

# A step of the change that failed: the way out puts back what was there.
step_failed() {
  echo "$me: $1; putting back what was there" >&2
  exit 1
}

cannot_write() {  # dir
  if [ "$EUID" -eq 0 ]; then
    die "cannot write to $1: it is not writable, even by root (a read-only file system?)"
  fi
  die "cannot write to $1; run $me as root (with sudo)"
}

# The nearest part of PATH that exists: where a missing directory would be
# made. It must be a directory.
existing_part() {  # path
  local dir=$1
  while ! exists "$dir"; do
    dir=`dirname -- "$dir"`
  done
  [ -d "$dir" ] || die "$dir is not a directory"
  echo "$dir"
}

make_dirs() {  # dir
  local dir=$1 missing=()
  while ! exists "$dir"; do
    missing=("$dir" "${missing[@]}")
    dir=`dirname -- "$dir"`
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
    umask_was=`umask`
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
  # Removed only by its holder, and while it holds it: one that waits here
  # holds nothing yet.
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

has_mark() { LC_ALL=C grep -qaF -- "$mark" "$1"; }
is_elf() {
  local magic
  magic=`od -An -N4 -tx1 -- "$1" | tr -d ' \n'`
  [ "$magic" = 7f454c46 ]
}
# A program of ninesum's: an ELF file that bears the mark.
is_marked_program() { is_file "$1" && is_elf "$1" && has_mark "$1"; }
# ninesum's page: it bears the mark line; or, from a release before the
# mark, it is a NINESUM page beside a program that is ninesum's.
is_page() {  # file program_is_ours
  is_file "$1" || return 1
  LC_ALL=C grep -qxF -- ".\\\" mark: $mark" "$1" ||
    { $2 && grep -q '^\.TH NINESUM 1 ' "$1"; }
}
is_marked_page() { is_page "$1" false; }

table=()
read_table() {  # program
  local text
  text=`names_sh table "$1"` || exit 1  # names.sh has said why
  lines_into table "$text"
}
# Whether NAME is one of the rest of the arguments.
is_one_of() {  # name word...
  local name=$1 word
  shift
  for word; do [ "$word" != "$name" ] || return 0; done
  return 1
}

# The names of the table in the names' directory that are hard links to a
# program of ninesum's other than bin/ninesum: an earlier run that was cut
# short or raced another left them on the old program. They are
# ninesum's, and are renewed or removed with the rest.
orphans=()
find_orphans() {
  local name entry links
  orphans=()
  [ -d "$names" ] || return 0
  for name in "${table[@]}"; do
    entry=$names/$name
    if is_file "$entry" && ! [ "$entry" -ef "$program" ]; then
      links=`stat -c %h -- "$entry"`
      if ((links > 1)) && is_marked_program "$entry"; then
        orphans+=("$name")
      fi
    fi
  done
}

# The user's entries of the names' directory, other than the names.
other_entries() {
  local entry
  [ -d "$names" ] || return 0
  for entry in "$names"/* "$names"/.[!.]* "$names"/..?*; do
    exists "$entry" || continue
    is_one_of "${entry##*/}" "${table[@]}" || echo "$entry"
  done
}

# Why bin/ninesum does not count as ninesum's.
not_ninesum="$program is not ninesum (it does not bear the mark that"
not_ninesum+=" ninesum's build writes into the program, and no name is"
not_ninesum+=" linked to it; it was not run to find out)"

# Moves the names of NAME... aside.
move_aside() {  # name...
  local name
  (($# > 0)) || return 0
  made_dirs+=("$aside")
  mkdir -- "$aside" || step_failed "could not make $aside"
  for name in "$@"; do
    mv -- "$names/$name" "$aside/$name" ||
      step_failed "could not move $names/$name aside"
  done
}
# Keeps FILE as KEPT, by a link (ln), or by a move that takes it away (mv).
keep() {  # ln|mv file kept
  "$1" -- "$2" "$3" || step_failed "could not keep $2 as $3"
}
# The note that the change is not whole: from here on, a run cut short is
# put back by the next one.
begin_change() {  # note
  : >"$1" || step_failed "could not write $1"
}
# The change is whole: from here on the run ends its work whatever comes.
finish_change() {
  trap '' HUP INT TERM
  phase=finished
  rm -f -- "$installing" "$removing"
  remove_files_of $$
}

# The undo of a run (this one, or one cut short), from what is on disk.
# Each step may have been done already by an undo cut short in its turn.

# Whether PATH is the run's new file renamed into place: it is not the old
# one that the run kept, or, where it kept none, it is there and IS_OURS.
is_new() {  # kept path is_ours
  if is_file "$1"; then
    if same_file "$1" "$2"; then return 1; fi
  else
    is_file "$2" && "$3" "$2"
  fi
}
# The old file back at PATH, through TMP (a second name of it, so that PATH
# is never missing), or no file where there was none.
put_old_back() {  # kept path tmp is_ours
  if exists "$2" && ! "$4" "$2"; then
    warn "$2 is not the ninesum that was being installed; left as it is"
    return 1
  fi
  if is_file "$1"; then
    ln -- "$1" "$3" && mv -f -- "$3" "$2"
  else
    rm -f -- "$2"
  fi
}
# The names linked to PROGRAM, the run's new one, which goes.
remove_names_of() {  # program
  local entry
  is_file "$1" && [ -d "$names" ] || return 0
  for entry in "$names"/* "$names"/.[!.]* "$names"/..?*; do
    if same_file "$entry" "$1"; then rm -f -- "$entry" || return 1; fi
  done
}
# The names in ASIDE back where they were, each whose place is free (a
# name of the new program there is gone by then).
names_back() {  # aside
  local entry ok=0
  [ -d "$1" ] && [ ! -L "$1" ] || return 0
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    exists "$entry" || continue
    if exists "$names/${entry##*/}"; then
      warn "$names/${entry##*/} is in the way of the name kept in $entry;" \
        "left as it is"
      ok=1
    else
      mv -- "$entry" "$names/${entry##*/}" || ok=1
    fi
  done
  ((ok != 0)) || rmdir -- "$1" || ok=1
  return "$ok"
}
# A file that an uninstall moved to KEPT, back at PATH.
put_file_back() {  # kept path
  is_file "$1" || return 0
  if exists "$2"; then
    warn "$2 is in the way of $1, kept of it; left as it is"
    return 1
  fi
  mv -- "$1" "$2"
}
# Puts back what the run PID changed and had not made whole, then takes
# its files away. Fails, leaving them for a later run, when something is
# in the way.
undo_run() {  # pid
  local new new_page kept kept_page aside installing removing ok=0
  files_of "$1"
  if is_file "$installing"; then
    rm -f -- "$new" "$new_page"
    if is_new "$kept" "$program" is_marked_program; then
      remove_names_of "$program" || ok=1
      put_old_back "$kept" "$program" "$new" is_marked_program || ok=1
    fi
    if is_new "$kept_page" "$page" is_marked_page; then
      put_old_back "$kept_page" "$page" "$new_page" is_marked_page || ok=1
    fi
    names_back "$aside" || ok=1
  elif is_file "$removing"; then
    put_file_back "$kept" "$program" || ok=1
    put_file_back "$kept_page" "$page" || ok=1
    names_back "$aside" || ok=1
  fi
  ((ok == 0)) || return 1
  rm -f -- "$installing" "$removing"
  remove_files_of "$1"
}
# The files of the run PID, once its change is whole or undone.
remove_files_of() {  # pid
  local new new_page kept kept_page aside installing removing dir probes=()
  files_of "$1"
  for dir in "${probe_dirs[@]}"; do
    probes+=("$dir/.ninesum-probe.$1" "$dir/.ninesum-probe-link.$1")
  done
  rm -f -- "$new" "$new_page" "$kept" "$kept_page" "${probes[@]}"
  [ -L "$aside" ] || [ ! -d "$aside" ] || rm -rf -- "$aside"
}

# The process numbers of the runs whose files are in the prefix.
runs=()
find_runs() {
  local file dir
  runs=()
  for file in "$prefix"/.ninesum.install.* "$prefix"/.ninesum.uninstall.* \
    "$bin"/.ninesum.new.* "$bin"/.ninesum.old.* \
    "$mandir"/.ninesum.1.new.* "$mandir"/.ninesum.1.old.* \
    "$names"/.ninesum.old.*; do
    add_run "$file"
  done
  for dir in "${probe_dirs[@]}"; do
    for file in "$dir"/.ninesum-probe.* "$dir"/.ninesum-probe-link.*; do
      add_run "$file"
    done
  done
}
add_run() {  # file
  local pid=${1##*.}
  exists "$1" || return 0
  case $pid in '' | *[!0-9]*) return 0 ;; esac
  is_one_of "$pid" "${runs[@]}" || runs+=("$pid")
}
# Whether PID is another run of this installer, still going: its files are
# its own, even while this run holds the lock (a lock file taken away by
# hand lets two runs in).
is_live_run() {  # pid
  local arg
  [ "$1" != $$ ] && [ -r "/proc/$1/cmdline" ] || return 1
  while IFS= read -r -d '' arg; do
    case $arg in "$me" | */"$me") return 0 ;; esac
  done 2>/dev/null <"/proc/$1/cmdline"
  return 1
}
# Under the lock, before anything else: the files of the runs that no
# longer run (killed, or the machine stopped), and what they changed and
# had not made whole, put back.
recover() {
  local pid
  phase=recovering
  find_runs
  for pid in "${runs[@]}"; do
    if is_live_run "$pid"; then
      warn "the files of another $me in $prefix, still running as process" \
        "$pid, are left as they are"
      continue
    fi
    if is_file "$prefix/.ninesum.install.$pid" ||
      is_file "$prefix/.ninesum.uninstall.$pid"; then
      warn "an earlier $me (process $pid) was cut short while it changed" \
        "$prefix; putting back what was there"
    else
      warn "removing the files that an earlier $me (process $pid) left in" \
        "$prefix"
    fi
    undo_run "$pid" ||
      die "could not put back what an earlier $me (process $pid) left in" \
        "$prefix; see above"
  done
  phase=checking
}

# Set before anything is written, once every function they call is known.
trap leave EXIT
trap interrupted HUP INT TERM

here=${0%/*}
[ "$here" != "$0" ] || here=.
here=`cd -- "${here:-/}" && pwd -P`

# The mark that ninesum's build writes into the program and that its page
# bears: the one line of this tarball's page that says it. What bears it
# is known for ninesum's without being run; the mark never changes.
for file in ninesum ninesum.1 names.sh; do
  [ -f "$here/$file" ] || die "no $file beside $me in $here"
done
mark="" marks=0
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    '.\" mark: ninesum-'?*)
      case ${line#'.\" mark: ninesum-'} in
        *[!0-9a-f]*) ;;
        *) mark=${line#'.\" mark: '} marks=$((marks + 1)) ;;
      esac ;;
  esac
done <"$here/ninesum.1"
((marks == 1)) ||
  die "$here/ninesum.1 is not ninesum's page: it bears no mark (or two)"

if $uninstall; then
  if [ ! -d "$prefix" ]; then
    echo "$me: nothing to remove in $prefix: nothing there is ninesum's"
    exit 0
  fi
  read_table "$here/ninesum"
  writable=true
  lock || writable=false
  ! $writable || recover

  status=0
  program_ours=false page_ours=false linked=()
  find_orphans
  if exists "$program"; then
    if [ -d "$names" ]; then
      text=`names_sh ours "$names" "$program" "${table[@]}"`
      lines_into linked "$text"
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
  # Entries of the user's under the names stay, and so the run ends with
  # status 1, as an install does.
  blocked=()
  for name in "${table[@]}"; do
    entry=$names/$name
    if [ -d "$names" ] && exists "$entry" &&
      ! is_one_of "$name" "${linked[@]}" "${orphans[@]}"; then
      blocked+=("$entry")
    fi
  done
  if ! $program_ours && ! $page_ours && ((${#orphans[@]} == 0)); then
    # An earlier run left the names' directory for the user's files in
    # it; once they are gone, so is it.
    ! $writable || [ ! -d "$names" ] || rmdir -- "$names" 2>/dev/null || true
    echo "$me: nothing to remove in $prefix: nothing there is ninesum's"
  else
    $writable || cannot_write "$prefix"
    ! $program_ours || probe "$bin"
    ((${#linked[@]} + ${#orphans[@]} == 0)) || probe "$names"
    ! $page_ours || probe "$mandir"

    phase=changing
    begin_change "$removing"
    move_aside "${linked[@]}" "${orphans[@]}"
    ! $program_ours || keep mv "$program" "$kept"
    ! $page_ours || keep mv "$page" "$kept_page"
    finish_change
    # Anything left in it is not ninesum's, so it stays, and so does the
    # directory.
    if [ -d "$names" ] && ! rmdir -- "$names" 2>/dev/null; then
      left=`find "$names" -mindepth 1 -maxdepth 1 -printf '%f '`
      warn "$names holds other files; left as it is: $left"
    fi
    echo "$me: ninesum removed from $prefix"
  fi
  for entry in "${blocked[@]}"; do
    if [ -L "$entry" ]; then
      warn "$entry is a symbolic link, not one of ninesum's names; left as it is"
    else
      warn "$entry is not one of ninesum's names (not a hard link to a" \
        "ninesum); left as it is"
    fi
    status=1
  done
  exit "$status"
fi

# Checks: nothing is changed until all have passed.
read_table "$here/ninesum"
has_mark "$here/ninesum" ||
  die "$here/ninesum does not bear the mark of $here/ninesum.1: not a ninesum"
# (In an assignment, not in an argument, so that an answer of "not a
# directory" stops the run.)
for dir in "$bin" "$mandir" "$names"; do
  part=`existing_part "$dir"`
done
make_dirs "$prefix" || {
  part=`existing_part "$prefix"`
  cannot_write "$part"
}
lock || cannot_write "$prefix"
recover

# Under the lock: what is in the prefix now.
old=()  # the old program's names, renewed for the new one
had_program=false had_page=false
find_orphans
if exists "$program"; then
  if [ -d "$names" ]; then
    text=`names_sh ours "$names" "$program" "${table[@]}"`
    lines_into old "$text"
  fi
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
names_part=`existing_part "$names"`
man_part=`existing_part "$mandir"`
bin_part=`existing_part "$bin"`
probe "$names_part"
probe "$man_part"
probe "$bin_part" "$names_part"

# Entries in the way of a name stay, and so the run ends with status 1.
blocked=()
if [ -d "$names" ]; then
  free=()
  for name in "${table[@]}"; do
    is_one_of "$name" "${orphans[@]}" || free+=("$name")
  done
  text=`names_sh others "$names" "$program" "${free[@]}"`
  lines_into blocked "$text"
  for line in "${blocked[@]}"; do
    warn "$line"
  done
fi
((${#orphans[@]} == 0)) ||
  warn "${orphans[*]} in $names were left on an older ninesum; renewed"
# Other hard links to the old program are the user's: they stay on it.
if $had_program; then
  others=()
  text=`other_entries`
  lines_into others "$text"
  for entry in "${others[@]}"; do
    if [ ! -L "$entry" ] && [ "$entry" -ef "$program" ]; then
      warn "$entry is a hard link to the old ninesum, not one of its names," \
        "and goes on running the old program; left as it is (ln -f" \
        "$program $entry links it to the new one)"
    fi
  done
fi

# The installation. The new files are written under names of the run's
# own and renamed over the old ones, so the program and the page are never
# missing or half written; the old ones keep a second name until the names
# work.
phase=changing
for dir in "$bin" "$mandir" "$names"; do
  make_dirs "$dir" || step_failed "could not make $dir"
done
install -m 755 "$here/ninesum" "$new" || step_failed "could not write $new"
install -m 644 "$here/ninesum.1" "$new_page" ||
  step_failed "could not write $new_page"
! $had_program || keep ln "$program" "$kept"
! $had_page || keep ln "$page" "$kept_page"
begin_change "$installing"
# Names linked to the old program would go on running it: they go aside,
# and -install links them afresh to the new one.
move_aside "${old[@]}" "${orphans[@]}"
mv -f -- "$new" "$program" ||
  step_failed "could not rename $new to $program"
mv -f -- "$new_page" "$page" ||
  step_failed "could not rename $new_page to $page"
"$program" -install "$names" >/dev/null ||
  step_failed "$program -install $names failed"
text=`names_sh ours "$names" "$program" "${table[@]}"`
lines_into linked "$text"
if ((${#linked[@]} + ${#blocked[@]} != ${#table[@]})); then
  step_failed "$program -install could not link every name in $names"
fi
finish_change
echo "$me: ninesum installed in $prefix; its names are in $names"
if ((${#blocked[@]} > 0)); then
  die "${#blocked[@]} of the names do not work; see the warnings above"
fi
