#!/bin/sh
# Which command names are ninesum's, asked of the binary itself, for
# install.sh, the CMake install and the scripts alike. Run with sh (the
# tarball ships it without the execute bit), never sourced:
#
#   sh names.sh table PROGRAM [EMULATOR...]  the names of PROGRAM's table
#   sh names.sh ours DIR PROGRAM NAME...     those NAMEs in DIR that are ours
#   sh names.sh others DIR PROGRAM NAME...   a warning for each other entry
#
# An entry of DIR is an installed name only when it bears one of the
# table's names and is a hard link to PROGRAM: the same inode, and not a
# symbolic link. A symbolic link is no name: the program takes its name
# from the file the link leads to, so it would find no algorithm in it.
set -eu
LC_ALL=C  # byte order for the names
export LC_ALL

me=names.sh
die() {
  echo "$me: $*" >&2
  exit 1
}

# Whether DIR/NAME is a name of PROGRAM. -ef compares device and inode,
# the one sure test that two names are the same file, and runs no process
# (the installer asks this of every name several times a run).
is_ours() {  # dir program name
  # shellcheck disable=SC3013 # dash, busybox and bash all have -ef
  [ ! -L "$1/$3" ] && [ -e "$1/$3" ] && [ "$1/$3" -ef "$2" ]
}

ours() {  # dir program name...
  dir=$1 program=$2
  shift 2
  for name in "$@"; do
    if is_ours "$dir" "$program" "$name"; then
      printf '%s\n' "$name"
    fi
  done
}

others() {  # dir program name...
  dir=$1 program=$2
  shift 2
  for name in "$@"; do
    entry=$dir/$name
    if is_ours "$dir" "$program" "$name"; then
      continue
    elif [ -L "$entry" ]; then
      echo "$entry is a symbolic link, not a hard link to $program: it runs" \
        "under the name of its target and finds no algorithm. Left as it" \
        "is: remove it and install again."
    elif [ -e "$entry" ]; then
      echo "$entry is not a hard link to $program, so it does not run" \
        "ninesum as $name. Left as it is: move it away and install again."
    fi
  done
}

# The names that a copy of PROGRAM links with -install in an empty
# directory beside it: its table, read without parsing the report's words,
# on whatever file system PROGRAM is. Under EMULATOR for another machine.
table() {  # program [emulator...]
  program=$1
  shift
  [ -f "$program" ] || die "$program is not a file"
  tmp=${TMPDIR:-/tmp}
  # Deaf to signals until the scratch directory is known, so that none can
  # come between its making and the trap that takes it away.
  trap '' HUP INT TERM
  scratch=$(mktemp -d "$tmp/ninesum-names.XXXXXX")
  # Deaf again while it goes, so that a signal cannot cut the removal short.
  trap 'trap "" HUP INT TERM PIPE; rm -rf "$scratch"' EXIT
  # A reader that has gone (a caller that was interrupted) ends the run
  # too, and the directory still goes.
  trap 'exit 1' HUP INT TERM PIPE
  cp "$program" "$scratch/ninesum"
  chmod 700 "$scratch/ninesum"
  mkdir "$scratch/names"
  if ! "$@" "$scratch/ninesum" -install "$scratch/names" </dev/null \
    >/dev/null 2>&1; then
    # The copy, not the program, may be what cannot run: a script beside
    # it tells a directory that runs no program (mounted noexec) apart.
    printf '#!/bin/sh\n' >"$scratch/probe"
    chmod 700 "$scratch/probe"
    if [ $# -eq 0 ] && ! "$scratch/probe" 2>/dev/null; then
      die "$tmp (TMPDIR) does not allow programs to run (mounted noexec?)," \
        "and the copy of $program made there to read its names cannot" \
        "run: set TMPDIR to a directory where programs may run, as in" \
        "TMPDIR=DIR before the command, and run it again"
    fi
    die "$program -install failed: it does not run here"
  fi
  found=false
  for entry in "$scratch/names"/* "$scratch/names"/.[!.]* \
    "$scratch/names"/..?*; do
    if is_ours "$scratch/names" "$scratch/ninesum" "${entry##*/}"; then
      printf '%s\n' "${entry##*/}"
      found=true
    fi
  done
  $found || die "$program -install made no names: it does not run here"
}

usage="usage: sh $me table PROGRAM [EMULATOR...] | ours DIR PROGRAM NAME... | others DIR PROGRAM NAME..."
case ${1:-} in
  table) [ $# -ge 2 ] || die "$usage" ;;
  ours | others) [ $# -ge 3 ] || die "$usage" ;;
  *) die "$usage" ;;
esac
command=$1
shift
"$command" "$@"
