#!/bin/sh
# Exits 0 when this machine's kernel runs programs of MACHINE (a machine
# of packaging/machines) itself, 1 when they need the machine's qemu-user.
#
#   tools/kernel_runs.sh MACHINE
#
# A machine without a qemu-user in the table is this one. i686 programs
# run on an x86-64 kernel only where its IA-32 emulation is on, which no
# file tells: a 93-byte i386 program that exits 0 is tried.
set -eu
table=$(dirname "$0")/../packaging/machines
line=$(awk -v machine="${1:?usage: tools/kernel_runs.sh MACHINE}" \
  '!/^#/ && $1 == machine' "$table")
[ -n "$line" ] || { echo "kernel_runs.sh: no machine $1 in packaging/machines" >&2; exit 2; }
# shellcheck disable=SC2086 # the line's columns, split
set -- $line
[ "$4" != - ] || exit 0
[ "$2" = i386 ] && [ "$(uname -m)" = x86_64 ] || exit 1
probe=$(mktemp)
trap 'rm -f "$probe"' EXIT
# The ELF header, one loadable segment at 0x8048000, then
# mov $1,%eax; xor %ebx,%ebx; int $0x80 (exit 0).
printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0\0\0\0\0\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10\135\0\0\0\135\0\0\0\5\0\0\0\0\20\0\0\270\1\0\0\0\61\333\315\200' >"$probe"
chmod 700 "$probe"
"$probe" 2>/dev/null || exit 1
