#!/usr/bin/env bash
# Installs the ninesum of this tarball under PREFIX (default /usr/local):
#   PREFIX/bin/ninesum, PREFIX/share/man/man1/ninesum.1, and the nine
#   command names in PREFIX/libexec/ninesum/, hard links that the new
#   binary makes itself with -install.
# Run again from a newer tarball, it upgrades in place; --uninstall removes
# what it installed.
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
here=$(dirname "$0")
bin=$prefix/bin
program=$bin/ninesum
mandir=$prefix/share/man/man1
page=$mandir/ninesum.1
# A directory of ninesum's own: whatever in it is a hard link to the
# installed program is one of its names.
names=$prefix/libexec/ninesum

die() { echo "$me: $*" >&2; exit 1; }
warn() { echo "$me: warning: $*" >&2; }

# Refuses before touching anything: each directory written to, or its
# nearest existing parent, must be writable.
for dir in "$bin" "$mandir" "$names"; do
  while [ ! -e "$dir" ] && [ "$dir" != "$(dirname "$dir")" ]; do
    dir=$(dirname "$dir")
  done
  [ -d "$dir" ] || die "$dir is not a directory"
  [ -w "$dir" ] || die "cannot write to $dir; run $me as root (with sudo)"
done

# Removes the entries of the names' directory that are hard links to FILE.
remove_links_to() {
  [ -d "$names" ] || return 0
  local link
  for link in "$names"/* "$names"/.[!.]* "$names"/..?*; do
    if [ ! -L "$link" ] && [ "$link" -ef "$1" ]; then
      rm -f "$link"
    fi
  done
}

if $uninstall; then
  if [ -e "$program" ]; then
    remove_links_to "$program"
    rm -f "$program"
  fi
  rm -f "$page"
  # Anything left in it is not ninesum's, so it stays, and so does the
  # directory.
  if [ -d "$names" ]; then
    rmdir "$names" 2>/dev/null ||
      warn "$names holds other files; left as it is"
  fi
  echo "$me: ninesum removed from $prefix"
  exit 0
fi

if [ ! -f "$here/ninesum" ] || [ ! -f "$here/ninesum.1" ]; then
  die "no ninesum and ninesum.1 beside $me"
fi
mkdir -p "$bin" "$mandir" "$names"

# The new program goes in under a temporary name and is renamed over the
# old one, so PREFIX/bin/ninesum is never missing or half written.
new=$bin/.ninesum.new.$$
trap 'rm -f "$new"' EXIT
install -m 755 "$here/ninesum" "$new"
# A tarball for another machine stops here, before anything is replaced.
"$new" -author >/dev/null 2>&1 || die "$here/ninesum does not run here"
# Names linked to the old program would go on running it: they go too, and
# -install links them afresh to the new one.
if [ -e "$program" ]; then
  remove_links_to "$program"
fi
mv -f "$new" "$program"
install -m 644 "$here/ninesum.1" "$page"

report=$("$program" -install "$names") ||
  die "$program -install $names failed"
[ -n "$report" ] || die "$program -install $names printed nothing"
# Each report line begins with a marker, a space, the link path and a TAB.
failed=false
mapfile -t links < <(printf '%s\n' "$report" | cut -f1 | cut -d' ' -f2-)
for link in "${links[@]}"; do
  if [ "$link" -ef "$program" ]; then
    continue
  elif [ -e "$link" ] || [ -L "$link" ]; then
    warn "$link exists and is not this ninesum; left as it is"
  else
    echo "$me: could not link $link to $program" >&2
    failed=true
  fi
done
if $failed; then
  die "are $bin and $names on one file system?"
fi
echo "$me: ninesum installed in $prefix; its names are in $names"
