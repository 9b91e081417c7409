#!/usr/bin/env bash
# Fails when a build of ninesum lost one of its protections:
#
#   tools/hardening_check.sh [--compile-commands FILE] BINARY [BUILD_LOG]
#
# BINARY is the linked ninesum before stripping, of any machine of
# packaging/machines, known by its ELF header; BUILD_LOG is what its build
# printed; FILE is the build's compile_commands.json
# (CMAKE_EXPORT_COMPILE_COMMANDS). Most checks read the binary's symbol
# table (.symtab) or ninesum's code found through it: on a stripped binary
# each of those is named "not made" rather than passed on nothing, the
# checks of its headers and notes are made, and the run fails. What each
# machine's binary carries is the README's table ("Protections"):
# - a static executable (no program interpreter): an ELF of type DYN
#   flagged PIE, so that address-space randomisation covers it, with
#   BIND_NOW; on 32-bit ARM, whose glibc has no static-pie start file, of
#   type EXEC with no dynamic section at all;
# - GNU_RELRO: no writable relocation left once it runs;
# - GNU_STACK without execute permission;
# - ninesum's own functions call __stack_chk_fail and a fortified *_chk
#   function (quote.cpp's snprintf is the one that fortification keeps);
# - stack-clash probes: no function of ninesum's moves the stack pointer
#   past the guard page unprobed, and on x86 and 32-bit ARM one does probe
#   page by page (FileHash's read buffer; on AArch64 GCC probes only frames
#   that reach its 64 KiB guard, and none of ninesum's does; GCC 14 probes
#   no RISC-V frame, where the compile flag is all there is to check);
# - control-flow protection in ninesum's functions: each global one begins
#   with endbr64 on x86-64, endbr32 on i686, with bti or paciasp on
#   AArch64, whose return addresses are signed (paciasp) besides (GCC 14
#   has no landing pads for 32-bit ARM or RISC-V);
# - on x86 the linked binary carries no IBT/SHSTK property note: the
#   linker keeps it only when every object linked has it, and no member of
#   glibc's libc.a (nor its start files) has it (the README says so; a
#   toolchain that keeps it makes this fail, and the README change); on
#   AArch64 every object linked has BTI, so the binary carries its note and
#   the kernel holds indirect branches to landing pads (an object without
#   it makes this fail);
# - _start calls the start-up memory probe, glibc's __libc_start_main
#   wrapped (src/startup_memory.cpp);
# - with FILE: each of the binary's own sources is compiled with
#   -fstack-protector-strong, -fstack-clash-protection, -D_FORTIFY_SOURCE=3
#   and -fcf-protection=full on x86 (-mbranch-protection=standard on
#   AArch64), and each object file carries the property note that the
#   binary lacks;
# - no name-service or resolver code (__nss_*, __nscd_*, res_*, getpwnam_r):
#   the getpwnam/getpwuid stand-ins keep it out;
# - no "warning:" line in the build log.
# The disassembly is the machine's TRIPLET-objdump's (the cross binutils),
# or this machine's objdump where there is none.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "$0")/common.sh"
usage() {
  echo "usage: tools/hardening_check.sh [--compile-commands FILE] BINARY [BUILD_LOG]" >&2
  exit 2
}
commands=""
if [ "${1:-}" = --compile-commands ]; then
  (($# >= 2)) || usage
  commands=$2
  shift 2
fi
(($# >= 1 && $# <= 2)) || usage
binary=$1 log=${2:-}
failed=0
check() {  # description, then a command that succeeds when it holds
  local what=$1
  shift
  if "$@"; then
    echo "hardening check passed: $what"
  else
    echo "hardening check FAILED: $what" >&2
    failed=1
  fi
}
# A check of what the binary may lack (a symbol table, ninesum's code found
# through it) would look at nothing without it, and pass: given what is
# lacking, it is named as not made instead, and the run fails.
not_made=0
check_in() {  # what is lacking (empty: nothing), then as check
  local lacking=$1
  shift
  if [ -z "$lacking" ]; then
    check "$@"
  else
    echo "hardening check not made: $1 ($lacking)" >&2
    not_made=$((not_made + 1))
    failed=1
  fi
}
# shellcheck disable=SC2317 # run by check
absent() { ! grep -Eq "$1" <<<"$2"; }

header=$(readelf -hW "$binary")
dynamic=$(readelf -dW "$binary")
segments=$(readelf -lW "$binary")
notes=$(readelf -nW "$binary")
# The symbol table's entries, "type bind name" (not .dynsym's: a static
# binary keeps one empty entry there, stripped or not).
symbols=$(readelf -sW "$binary" | awk '
  /^Symbol table / { on = $3 == "\047.symtab\047"; next }
  on && NF >= 8 { print $4, $5, $8 }')

# What each machine's GCC 14 and glibc give (CMakeLists.txt), from the
# ELF header: whether it is a static-pie, the instructions that call, the
# landing pad that begins a function that others may reach by address, the
# property an object with such pads carries, and whether GCC probes its
# frames (stack-clash protection).
elf_machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
pie=true landing="" marking="" probes=true
x86_marking='x86 feature: .*IBT.*SHSTK|x86 feature: .*SHSTK.*IBT'
case $elf_machine in
  "Advanced Micro Devices X86-64")
    machine=x86_64 calls='^(call|jmp)$' landing='^endbr64$' marking=$x86_marking ;;
  "Intel 80386")
    machine=i686 calls='^(call|jmp)$' landing='^endbr32$' marking=$x86_marking ;;
  AArch64)
    machine=aarch64 calls='^bl?$'
    # bti c or jc, or paciasp (itself a landing pad), under either
    # spelling (hint #34, #38, #25), spaces taken out.
    landing='^(btic|btijc|paciasp|hint#(0x22|34|0x26|38|0x19|25))$'
    # The property that -mbranch-protection marks an object with.
    marking='AArch64 feature: .*BTI' ;;
  ARM)
    # glibc has no static-pie start file for 32-bit ARM: a static
    # executable at a fixed address, with no dynamic section at all.
    machine=armhf calls='^(bl|blx|b|b\.w)$' pie=false ;;
  RISC-V)
    # GCC 14 probes only RISC-V's dynamic allocations, not its frames.
    machine=riscv64 calls='^(jal|jalr|j|jr|call|tail)$' probes=false ;;
  *)
    echo "hardening check FAILED: a machine this check knows (Machine: ${elf_machine:-none})" >&2
    exit 1 ;;
esac
echo "hardening check: $binary is $machine's ($elf_machine)"

if $pie; then
  check "ELF type DYN" grep -Eq '^ *Type: +DYN ' <<<"$header"
  check "DF_1_PIE" grep -Eq '\(FLAGS_1\) +Flags:.* PIE' <<<"$dynamic"
  check "BIND_NOW" grep -Eq '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' \
    <<<"$dynamic"
else
  check "ELF type EXEC (static, not position independent)" \
    grep -Eq '^ *Type: +EXEC ' <<<"$header"
  # Nothing to bind at all, lazily or not.
  check "no dynamic section" absent '^ *DYNAMIC ' "$segments"
fi
check "static: no program interpreter" absent '^ *INTERP ' "$segments"
check "GNU_RELRO" grep -Eq '^ *GNU_RELRO ' <<<"$segments"
stack=$(awk '$1 == "GNU_STACK" { print $(NF - 1) }' <<<"$segments")
check "GNU_STACK not executable (flags ${stack:-missing})" \
  test "${stack:-E}" = "${stack//E/}"

# Every static glibc program links __libc_start_main: a table without it
# holds none of the libraries' names, and the checks below would find
# nothing in it.
check "a symbol table to look in, with glibc's names (give the binary before stripping)" \
  grep -q ' __libc_start_main$' <<<"$symbols"
no_symbols=""
grep -q ' __libc_start_main$' <<<"$symbols" ||
  no_symbols="no symbol table with glibc's names: stripped?"

# ninesum's own functions: their names, and those that others may reach
# by address (global ones; a local one may be entered by direct calls only).
ours='^(_ZN7ninesum.*|main)$'
global=$(awk -v ours="$ours" '
  $1 == "FUNC" && ($2 == "GLOBAL" || $2 == "WEAK") && $3 ~ ours { print $3 }' \
  <<<"$symbols" | sort -u)
# The machine's own objdump (the cross binutils'); this machine's where
# there is none, which reads x86 code of both sizes.
objdump=$(triplet_of "$machine")-objdump
command -v "$objdump" >/dev/null || objdump=objdump
disassembly=$("$objdump" -d --no-show-raw-insn "$binary" 2>&1 || true)
# ninesum's functions, disassembled: "<name> instruction operands" lines,
# without 32-bit ARM's comments (@ 0x2200).
code=$(awk -v ours="$ours" '
  /^[0-9a-f]+ <.*>:$/ { name = substr($2, 2, length($2) - 3); next }
  name ~ ours && /^ *[0-9a-f]+:\t/ {
    sub(/^ *[0-9a-f]+:\t/, ""); sub(/\t@ .*$/, ""); gsub(/[ \t]+/, " ")
    sub(/ $/, ""); print name, $0 }' <<<"$disassembly")
check_in "$no_symbols" "ninesum's code disassembled ($objdump)" test -n "$code"
no_code=$no_symbols
[ -n "$no_code" ] || [ -n "$code" ] || no_code="no code of ninesum's disassembled"
our_calls=$(awk -v calls="$calls" '$2 ~ calls && $NF ~ /^<.*>$/ { print $NF }' \
  <<<"$code" | sort -u)
check_in "$no_code" "stack protector in ninesum's code" \
  grep -qx '<__stack_chk_fail>' <<<"$our_calls"
check_in "$no_code" "fortified calls in ninesum's code" grep -Eq '^<_*[a-z0-9_]+_chk>$' \
  <<<"$our_calls"

# Each move of the stack pointer by a constant of a page or more, probed
# or not. On x86 the probe is a store to the new top right after the move;
# on 32-bit ARM GCC stores below the stack pointer through ip (lr in a
# loop) before it moves it. On AArch64 GCC lets a frame up to its 64 KiB
# guard, less the 1 KiB that callers keep probed, go unprobed.
frames=$(awk -v machine="$machine" '
  # An immediate, in hex or decimal (mawk has no strtonum).
  function value(text,   digits, i, v) {
    gsub(/[$#,]/, "", text)
    if (text !~ /^0x/) return text + 0
    digits = substr(text, 3); v = 0
    for (i = 1; i <= length(digits); i++)
      v = v * 16 + index("0123456789abcdef", substr(digits, i, 1)) - 1
    return v
  }
  $1 != function_name { function_name = $1; stored = 0; pending = "" }
  pending != "" {
    probed = $0 ~ /^[^ ]+ or[lq]? \$0x0,(0x[0-9a-f]+)?\(%[re]sp\)$/
    if (machine == "aarch64") probed = $0 ~ /^[^ ]+ str xzr, \[sp/
    print (probed ? "probed " : "unprobed ") pending
    pending = ""
  }
  (machine == "x86_64" && $2 == "sub" && $3 ~ /^\$0x[0-9a-f]+,%rsp$/) ||
  (machine == "i686" && $2 == "sub" && $3 ~ /^\$0x[0-9a-f]+,%esp$/) {
    split($3, part, ","); bytes = value(part[1])
    if (bytes < 2^31 && bytes >= 4096) pending = bytes " " $1
  }
  machine == "aarch64" && $2 == "sub" && $3 == "sp," && $4 == "sp," {
    bytes = value($5); if ($0 ~ /lsl #12$/) bytes *= 4096
    if (bytes >= 65536 - 1024) pending = bytes " " $1
  }
  machine == "armhf" {
    if ($2 ~ /^str(\.w)?$/ && $4 ~ /^\[(ip|lr)[],]/) stored = 1
    if ($2 ~ /^sub(\.w)?$/ && $3 == "sp," && $NF ~ /^#[0-9]+$/ &&
        (NF == 4 || $4 == "sp,")) {
      bytes = value($NF)
      if (bytes >= 4096) print (stored ? "probed " : "unprobed ") bytes " " $1
      stored = 0
    }
  }' <<<"$code")
if $probes; then
  unprobed=$(grep '^unprobed ' <<<"$frames" | head -n 3 | tr '\n' ' ' || true)
  check_in "$no_code" "no frame of ninesum's passes the stack guard unprobed${unprobed:+ ($unprobed)}" \
    test -z "$unprobed"
  # AArch64's guard is wider than any frame of ninesum's.
  if [ "$machine" != aarch64 ]; then
    check_in "$no_code" "stack-clash probes in ninesum's code" grep -q '^probed ' <<<"$frames"
  fi
fi

if [ -n "$landing" ]; then
  # The first instruction of each global function of ninesum's, its spaces
  # taken out.
  unmarked=$(awk -v landing="$landing" 'NR == FNR { if ($1 != "") global[$1] = 1; next }
    ($1 in global) && !seen[$1]++ {
      first = $0; sub(/^[^ ]+ /, "", first); gsub(/ /, "", first)
      if (first !~ landing) print $1 }' <(echo "$global") <(echo "$code") |
    head -n 3 | tr '\n' ' ')
  check_in "$no_symbols" "global functions of ninesum's in the binary" \
    test -n "$global"
  no_global=$no_code
  [ -n "$no_global" ] || [ -n "$global" ] || no_global="no global function of ninesum's"
  check_in "$no_global" "control-flow landing pads at ninesum's global functions${unmarked:+ (none at $unmarked)}" \
    test -z "$unmarked"
fi
if [ "$machine" = aarch64 ]; then
  check_in "$no_code" "signed return addresses in ninesum's code" \
    grep -Eq '^[^ ]+ (paciasp|hint #(0x)?(25|19))$' <<<"$code"
fi
# The start-up memory probe (src/startup_memory.cpp) is glibc's
# __libc_start_main wrapped (-Wl,--wrap): _start must call the wrapper. A
# glibc whose _start entered by another symbol would leave the probe out of
# the link without a word.
start=$(awk -v calls="$calls" '
  /^[0-9a-f]+ <.*>:$/ { on = $2 == "<_start>:"; next }
  on && /^ *[0-9a-f]+:\t/ { sub(/^ *[0-9a-f]+:\t/, ""); gsub(/[ \t]+/, " ")
    # x86-64 linkers turn the call through the GOT into "addr32 call".
    sub(/^addr32 /, ""); split($0, word, " "); if (word[1] ~ calls) print }' \
  <<<"$disassembly")
check_in "$no_symbols" "_start enters the start-up memory probe (__wrap___libc_start_main)" \
  grep -q ' <__wrap___libc_start_main>$' <<<"$start"
if [ "$machine" = aarch64 ]; then
  check "the BTI property note in the linked binary (every object linked has it)" \
    grep -Eq "$marking" <<<"$notes"
elif [ -n "$marking" ]; then
  check "no CET/BTI property note in the linked binary (the static libraries lack it)" \
    absent "$marking" "$notes"
fi

if [ -n "$commands" ]; then
  # "object<TAB>flags missing" for each source of the binary's own targets.
  sources=$(python3 - "$commands" "$machine" <<'PY'
import json, shlex, sys
commands, machine = sys.argv[1], sys.argv[2]
wanted = {"-fstack-protector": "-fstack-protector-strong",
          "-fstack-clash-protection": "-fstack-clash-protection",
          "-D_FORTIFY_SOURCE": "-D_FORTIFY_SOURCE=3"}
# GCC 14 has neither kind for 32-bit ARM or RISC-V.
if machine in ("x86_64", "i686"):
    wanted["-fcf-protection"] = "-fcf-protection=full"
elif machine == "aarch64":
    wanted["-mbranch-protection"] = "-mbranch-protection=standard"
def family(arg):
    """The option an argument sets, so that the last one counts."""
    for name in ("-fstack-protector", "-fstack-clash-protection",
                 "-D_FORTIFY_SOURCE", "-fcf-protection", "-mbranch-protection"):
        for prefix in (name, name.replace("-f", "-fno-", 1), "-U" + name[2:]):
            if arg == prefix or arg.startswith(prefix + "=") or \
                    (name == "-fstack-protector" and arg.startswith(prefix + "-")):
                return name
    return None
with open(commands, encoding="utf-8") as data:
    entries = json.load(data)
for entry in entries:
    args = entry["arguments"] if "arguments" in entry \
        else shlex.split(entry["command"])
    output = args[args.index("-o") + 1] if "-o" in args else ""
    # The objects of the binary's own targets, not those of the tests.
    if not output.startswith(("CMakeFiles/ninesum_core.dir/",
                              "CMakeFiles/ninesum.dir/")):
        continue
    last = {}
    for arg in args:
        name = family(arg)
        if name:
            last[name] = arg
    missing = [flag for name, flag in wanted.items() if last.get(name) != flag]
    print(f'{entry["directory"]}/{output}\t{" ".join(missing)}')
PY
  )
  check "compile commands for the binary's own sources" test -n "$sources"
  unflagged=$(awk -F'\t' '$2 != "" { print $1 ": " $2 }' <<<"$sources" |
    head -n 3 | tr '\n' ' ')
  check "ninesum's sources compiled with its protections${unflagged:+ (not: $unflagged)}" \
    test -z "$unflagged"
  if [ -n "$marking" ]; then
    unmarked=""
    while IFS=$'\t' read -r object _; do
      readelf -nW "$object" 2>/dev/null | grep -Eq "$marking" ||
        unmarked+="${object##*/} "
    done <<<"$sources"
    check "the property note in each of ninesum's object files${unmarked:+ (not in $unmarked)}" \
      test -z "$unmarked"
  fi
fi

resolver=$(awk '{ print $3 }' <<<"$symbols" |
  grep -E '^(__nss_|_nss_|__nscd_|__res_n|___res_|__libc_res_)|getpw(nam|uid)_r$' |
  head -n 3 | tr '\n' ' ' || true)
check_in "$no_symbols" "no name-service or resolver code${resolver:+ (has $resolver...)}" \
  test -z "$resolver"

if [ -n "$log" ]; then
  warnings=$(grep -ci 'warning:' "$log" || true)
  check "no warning in the build log ($warnings found)" test "$warnings" = 0
fi
((not_made == 0)) ||
  echo "hardening check: $not_made checks not made, for want of what they read" >&2
exit "$failed"
