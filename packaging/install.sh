#!/usr/bin/env bash
# Installs the ninesum of this tarball under PREFIX (default /usr/local):
#   PREFIX/bin/ninesum, PREFIX/share/man/man1/ninesum.1, and the command
#   names in PREFIX/libexec/ninesum/, hard links that the new binary makes
#   itself with -install.
# Run again from a newer tarball, it upgrades in place; --uninstall removes
# what is ninesum's. It touches nothing else: the program and the page
# count as ninesum's only when they are (below), a name only as names.sh
# judges it. Every refusal comes before anything is written, and a step
# that fails after that puts the previous program, page and names back.
#
#   install.sh [--uninstall] [PREFIX]
set -euo pipefail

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

die() { echo "$me: $*" >&2; exit 1; }
warn() { echo "$me: warning: $*" >&2; }
names_sh() { sh "$here/names.sh" "$@"; }
exists() { [ -e "$1" ] || [ -L "$1" ]; }

# A ninesum: an ELF file (a script of the user's that bears the name is
# not started to find out) that runs here and answers -author with the
# author block.
is_ninesum() {  # file
  [ -f "$1" ] && [ ! -L "$1" ] || return 1
  [ "$(od -An -N4 -tx1 "$1" | tr -d ' \n')" = 7f454c46 ] || return 1
  local block
  block=$("$1" -author </dev/null 2>/dev/null) || return 1
  local rule=----------------------------------------
  awk -v rule="$rule" '
    NR == 1 { ok = index($0, "welcome to our website ") == 1 }
    NR == 2 || NR == 5 { ok = ok && $0 == rule }
    NR == 3 { ok = ok && index($0, "腾讯扣扣：") == 1 }
    NR == 4 { ok = ok && index($0, "电子邮箱：") == 1 }
    END { exit !(ok && NR == 5) }' <<<"$block"
}

is_page() {  # file
  [ -f "$1" ] && [ ! -L "$1" ] && grep -q '^\.TH NINESUM 1 ' "$1"
}

# Why bin/ninesum does not count as ninesum's.
not_ninesum="$program is not ninesum (it does not answer -author with"
not_ninesum+=" ninesum's block, and no name is linked to it)"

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

# Stops unless a file can be made in DIR, and made there and linked into
# LINK_DIR (bin/ and the names' directory must be on one file system with
# hard links). The probes go at once.
probe() {  # dir [link_dir]
  local file link=""
  file=$(mktemp "$1/.ninesum-probe.XXXXXX" 2>/dev/null) || {
    if [ "$(id -u)" -eq 0 ]; then
      die "cannot write to $1: it is not writable, even by root (a read-only file system?)"
    fi
    die "cannot write to $1; run $me as root (with sudo)"
  }
  if [ -n "${2:-}" ]; then
    link=$2/.ninesum-probe-link.$$
    if ! ln "$file" "$link" 2>/dev/null; then
      rm -f "$file"
      rm -f "$link" 2>/dev/null || true
      die "cannot make a hard link in $2 to a file in $1: the names are" \
        "hard links to $program, so $names and $bin must be on one file" \
        "system that has hard links"
    fi
    rm -f "$link"
  fi
  rm -f "$file"
}

table=()
read_table() {  # program
  mapfile -t table < <(names_sh table "$1")
  ((${#table[@]} > 0)) || die "no command names in $1"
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

if $uninstall; then
  if is_ninesum "$here/ninesum"; then
    read_table "$here/ninesum"
  elif is_ninesum "$program"; then
    read_table "$program"
  fi
  status=0
  program_ours=false page_ours=false linked=()
  if exists "$program"; then
    if ((${#table[@]} > 0)) && [ -d "$names" ]; then
      mapfile -t linked < <(names_sh ours "$names" "$program" "${table[@]}")
    fi
    if [ -f "$program" ] && [ ! -L "$program" ] &&
      { ((${#linked[@]} > 0)) || is_ninesum "$program"; }; then
      program_ours=true
    else
      warn "$not_ninesum; left as it is"
      status=1
    fi
  fi
  if exists "$page"; then
    if is_page "$page"; then
      page_ours=true
    else
      warn "$page is not ninesum's man page; left as it is"
      status=1
    fi
  fi
  if ! $program_ours && ! $page_ours; then
    # An earlier run left the names' directory for the user's files in
    # it; once they are gone, so is it.
    [ ! -d "$names" ] || rmdir "$names" 2>/dev/null || true
    echo "$me: nothing to remove in $prefix: nothing there is ninesum's"
    exit "$status"
  fi
  if $program_ours; then
    probe "$bin"
    ((${#linked[@]} == 0)) || probe "$names"
  fi
  ! $page_ours || probe "$mandir"

  for name in "${linked[@]}"; do
    rm -f "$names/$name"
  done
  ! $program_ours || rm -f "$program"
  ! $page_ours || rm -f "$page"
  # Anything left in it is not ninesum's, so it stays, and so does the
  # directory.
  if [ -d "$names" ] && ! rmdir "$names" 2>/dev/null; then
    warn "$names holds other files; left as it is:" \
      "$(find "$names" -mindepth 1 -maxdepth 1 -printf '%f ')"
  fi
  echo "$me: ninesum removed from $prefix"
  exit "$status"
fi

# Checks: nothing is written until all have passed.
for file in ninesum ninesum.1 names.sh; do
  [ -f "$here/$file" ] || die "no $file beside $me in $here"
done
is_ninesum "$here/ninesum" ||
  die "$here/ninesum does not run here (a tarball for another machine?)"
read_table "$here/ninesum"
# (Here, not in a command substitution, so that an answer of "not a
# directory" stops the run.)
for dir in "$bin" "$mandir" "$names"; do
  existing_part "$dir" >/dev/null
done
old=()  # the old program's names, renewed for the new one
had_program=false had_page=false
if exists "$program"; then
  [ ! -d "$names" ] ||
    mapfile -t old < <(names_sh ours "$names" "$program" "${table[@]}")
  if ! { [ -f "$program" ] && [ ! -L "$program" ]; } ||
    { ((${#old[@]} == 0)) && ! is_ninesum "$program"; }; then
    die "$not_ninesum; move it away and run $me again"
  fi
  had_program=true
fi
if exists "$page"; then
  is_page "$page" ||
    die "$page is not ninesum's man page; move it away and run $me again"
  had_page=true
fi
probe "$(existing_part "$names")"
probe "$(existing_part "$mandir")"
probe "$(existing_part "$bin")" "$(existing_part "$names")"

# Entries in the way of a name stay, and so the run ends with status 1.
blocked=()
if [ -d "$names" ]; then
  mapfile -t blocked < <(names_sh others "$names" "$program" "${table[@]}")
  for line in "${blocked[@]}"; do
    warn "$line"
  done
fi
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

# The installation. The new files go in under temporary names and are
# renamed over the old ones, so the program and the page are never missing
# or half written; the old ones are kept under a second name until the
# names work.
new=$bin/.ninesum.new.$$
new_page=$mandir/.ninesum.1.new.$$
kept=$bin/.ninesum.old.$$
kept_page=$mandir/.ninesum.1.old.$$
made_dirs=() replaced=false page_replaced=false removed=()

restore() {  # what failed
  trap - HUP INT TERM
  echo "$me: $1; putting back what was there" >&2
  local name lost=false
  if $replaced; then
    for name in "${table[@]}"; do
      if [ ! -L "$names/$name" ] && [ "$names/$name" -ef "$program" ]; then
        rm -f "$names/$name" || lost=true
      fi
    done
    if $had_program; then
      mv -f "$kept" "$program" || lost=true
    else
      rm -f "$program" || lost=true
    fi
  fi
  for name in "${removed[@]}"; do
    exists "$names/$name" || ln "$program" "$names/$name" || lost=true
  done
  if $page_replaced; then
    if $had_page; then
      mv -f "$kept_page" "$page" || lost=true
    else
      rm -f "$page" || lost=true
    fi
  fi
  rm -f "$new" "$new_page" "$kept" "$kept_page"
  local i
  for ((i = ${#made_dirs[@]} - 1; i >= 0; i--)); do
    rmdir "${made_dirs[i]}" 2>/dev/null || true
  done
  $lost && echo "$me: could not put everything back; see above" >&2
  exit 1
}
trap 'restore "interrupted"' HUP INT TERM
trap 'rm -f "$new" "$new_page"' EXIT

make_dirs() {  # dir
  local dir=$1 missing=()
  while ! exists "$dir"; do
    missing=("$dir" "${missing[@]}")
    dir=$(dirname "$dir")
  done
  for dir in "${missing[@]}"; do
    mkdir "$dir" || return 1
    made_dirs+=("$dir")
  done
}

for dir in "$bin" "$mandir" "$names"; do
  make_dirs "$dir" || restore "could not make $dir"
done
install -m 755 "$here/ninesum" "$new" || restore "could not write $new"
install -m 644 "$here/ninesum.1" "$new_page" ||
  restore "could not write $new_page"
if $had_program; then
  ln "$program" "$kept" || restore "could not link $kept"
fi
if $had_page; then
  ln "$page" "$kept_page" || restore "could not link $kept_page"
fi
# Names linked to the old program would go on running it: they go, and
# -install links them afresh to the new one.
for name in "${old[@]}"; do
  rm -f "$names/$name" || restore "could not remove $names/$name"
  removed+=("$name")
done
mv -f "$new" "$program" || restore "could not rename $new to $program"
replaced=true
mv -f "$new_page" "$page" || restore "could not rename $new_page to $page"
page_replaced=true
"$program" -install "$names" >/dev/null ||
  restore "$program -install $names failed"
mapfile -t linked < <(names_sh ours "$names" "$program" "${table[@]}")
if ((${#linked[@]} + ${#blocked[@]} != ${#table[@]})); then
  restore "$program -install could not link every name in $names"
fi
trap - HUP INT TERM
rm -f "$kept" "$kept_page"
echo "$me: ninesum installed in $prefix; its names are in $names"
if ((${#blocked[@]} > 0)); then
  die "${#blocked[@]} of the names do not work; see the warnings above"
fi
