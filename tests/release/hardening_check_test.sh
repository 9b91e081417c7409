#!/usr/bin/env bash
# tools/hardening_check.sh on a small static program built here, for each
# machine of packaging/machines whose compiler (TRIPLET-g++) this system
# has: with every protection that machine's binary carries it passes; with
# one taken away, the check that guards it fails and says so. A Debian
# machine has its own compiler; the release root has every machine's, and
# tools/release.sh runs this test there.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/common.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 skipped=()
fail() { echo "tests/release/hardening_check_test.sh: FAILED: $*" >&2; exit 1; }

# Builds the fixture as the build tree of one case: CASE/ninesum, its
# object where CMake puts ninesum's, and the compile_commands.json that
# names it, linked with the machine's library object (none of ninesum's;
# $library).
# Arguments:
# the compile flags, "--", the link flags. The command in edit_object, if
# any, is run on the object before the link.
edit_object=()
build() {  # case flag... -- flag...
  local dir=$work/$machine/$1 flags=() object=CMakeFiles/ninesum.dir/fixture.cpp.o
  shift
  while [ "$1" != -- ]; do flags+=("$1"); shift; done
  shift
  mkdir -p "$dir/CMakeFiles/ninesum.dir"
  (cd "$dir" && "$cxx" -std=c++20 "${flags[@]}" -o "$object" \
    -c "$OLDPWD/tests/release/hardening/fixture.cpp" &&
    { ((${#edit_object[@]} == 0)) || "${edit_object[@]}" "$object"; } &&
    "$cxx" "$@" -o ninesum "$object" "$library") \
    >"$dir/build.log" 2>&1 ||
    { cat "$dir/build.log" >&2; fail "building $dir"; }
  python3 -c 'import json, shlex, sys
print(json.dumps([{"directory": sys.argv[1], "file": "fixture.cpp",
                   "command": shlex.join(sys.argv[2:])}]))' \
    "$dir" "$cxx" "${flags[@]}" -o "$object" -c fixture.cpp \
    >"$dir/compile_commands.json"
}
check() {  # case [log]
  tools/hardening_check.sh --compile-commands \
    "$work/$machine/$1/compile_commands.json" "$work/$machine/$1/ninesum" \
    ${2:+"$2"}
}
expect_failure() {  # case words[;words...] [log]
  local status=0 out words
  out=$(check "$1" ${3:+"$3"} 2>&1) || status=$?
  IFS=';' read -ra words <<<"$2"
  for words in "${words[@]}"; do
    if ((status != 1)) || ! grep -qF "hardening check FAILED: $words" <<<"$out"
    then
      fail "$machine, $1: status $status, and no failure of \"$words\":
$out"
    fi
  done
  passed=$((passed + 1))
}

# Each case: its name, the machines it applies to (all; one: the first
# machine tested, for a check that reads every machine's binary alike; pie
# or static, as the machine's binary is; probes: those whose GCC probes
# frames; cf: those with landing pads; or machines by name), the compile
# flags it adds (the
# last of two that contradict each other wins), the link flags it adds,
# and the words of each check that must fail (";" between two). @NOCF@ is the machine's flag
# that takes the landing pads away, @MARK@ its linker's flag that marks the
# binary for them regardless. A flag that undoes a protection after it is
# given fails both in the code and in the compile commands.
cases=(
  "no-stack-protector|all|-fno-stack-protector||stack protector in ninesum's code;ninesum's sources compiled with its protections"
  "no-fortify|all|-U_FORTIFY_SOURCE||fortified calls in ninesum's code;ninesum's sources compiled with its protections"
  "no-stack-clash|x86_64 i686 armhf|-fno-stack-clash-protection||stack-clash probes in ninesum's code;ninesum's sources compiled with its protections"
  "one-unprobed-frame|probes|-DFIXTURE_UNPROBED_FRAME||no frame of ninesum's passes the stack guard unprobed"
  "no-cf-protection|cf|@NOCF@||control-flow landing pads;ninesum's sources compiled with its protections;the property note in each of ninesum's object files"
  # Built with every flag, but the object's property note taken away.
  "object-unmarked|cf|||the property note in each of ninesum's object files"
  # A weaker value of a flag that is still there.
  "weak-stack-protector|one|-fstack-protector||ninesum's sources compiled with its protections"
  "fortify-level-1|one|-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=1||ninesum's sources compiled with its protections"
  "lazy-binding|pie||-Wl,-z,lazy|BIND_NOW"
  "no-relro|one||-Wl,-z,norelro|GNU_RELRO"
  "not-pie|pie|-fno-PIE|-no-pie|ELF type DYN"
  # ET_DYN too, but not flagged PIE; on a machine without static-pie, not
  # the executable at a fixed address that the check wants.
  "shared-object|pie|-fPIC|-shared|DF_1_PIE"
  "shared-object|static|-fPIC|-shared|ELF type EXEC"
  # Linked against the shared libc: a program interpreter, and a dynamic
  # section where none belongs.
  "dynamic|pie|||static: no program interpreter"
  "dynamic|static|||static: no program interpreter;no dynamic section"
  "executable-stack|one||-Wl,-z,execstack|GNU_STACK not executable"
  # No GNU_STACK header at all: the kernel's default, which is not a
  # promise of a non-executable stack.
  "no-gnu-stack|one|||GNU_STACK not executable (flags missing)"
  "marked-binary|x86_64 i686||@MARK@|no CET/BTI property note"
  # AArch64's libraries all carry BTI, and so does its binary: one object
  # without it takes the binary's note away.
  "unmarked-library|aarch64|||the BTI property note in the linked binary"
  "user-lookup|one|-DFIXTURE_USER_LOOKUP||no name-service or resolver code"
  "start-unwrapped|all|||_start enters the start-up memory probe"
)

# The binary with its GNU_STACK program header made PT_NULL: the header
# gone, the file otherwise the same.
without_gnu_stack() {  # binary
  python3 - "$1" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as elf:
    head = elf.read(64)
    order = "<" if head[5] == 1 else ">"
    if head[4] == 2:  # ELFCLASS64
        phoff, = struct.unpack_from(order + "Q", head, 0x20)
        size, count = struct.unpack_from(order + "HH", head, 0x36)
    else:
        phoff, = struct.unpack_from(order + "I", head, 0x1c)
        size, count = struct.unpack_from(order + "HH", head, 0x2a)
    for index in range(count):
        elf.seek(phoff + index * size)
        if struct.unpack(order + "I", elf.read(4))[0] == 0x6474e551:
            elf.seek(phoff + index * size)
            elf.write(struct.pack(order + "I", 0))
            break
    else:
        sys.exit(f"{sys.argv[1]}: no GNU_STACK header")
PY
}

# Every case on one machine; its count of passes goes to MACHINE/passed.
test_machine() {  # machine
  machine=$1 cxx=$(triplet_of "$1")-g++
  # What the machine's binary carries (CMakeLists.txt).
  cf="" unmarked="" mark="" probes=true
  case $machine in
    x86_64|i686) cf=-fcf-protection=full unmarked=-fcf-protection=none
      mark=-Wl,-z,ibt,-z,shstk ;;
    aarch64) cf=-mbranch-protection=standard unmarked=-mbranch-protection=none ;;
    riscv64) probes=false ;;
  esac
  # Static-pie where glibc has its start file, as CMake's link check finds.
  if [[ $("$cxx" -print-file-name=rcrt1.o) == */* ]]; then
    kind=pie static=-static-pie
  else
    kind=static static=-static
  fi
  compile=(-O2 -fPIE -fstack-protector-strong -fstack-clash-protection
    -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 ${cf:+"$cf"})
  link=("$static" "-Wl,-z,relro,-z,now,-z,noexecstack"
    "-Wl,--wrap=__libc_start_main")

  # Unmarked, as glibc's libc.a is on x86; marked on AArch64, as every
  # library linked there is, and unmarked for the case that says otherwise.
  library_flag=$unmarked
  [ "$machine" != aarch64 ] || library_flag=$cf
  "$cxx" -std=c++20 -O2 -fPIE ${library_flag:+"$library_flag"} -o "$work/$machine/library.o" \
    -c tests/release/hardening/library.cpp || fail "$machine: building the library object"
  "$cxx" -std=c++20 -O2 -fPIE ${unmarked:+"$unmarked"} -o "$work/$machine/library-unmarked.o" \
    -c tests/release/hardening/library.cpp || fail "$machine: building the unmarked library object"
  library=$work/$machine/library.o
  build all "${compile[@]}" -- "${link[@]}"
  out=$(check all 2>&1) || fail "$machine, every protection, yet: $out"
  passed=$((passed + 1))

  for row in "${cases[@]}"; do
    IFS='|' read -r name where more_compile more_link words <<<"$row"
    case " $where " in
      " all "|*" $machine "*|" $kind ") ;;
      " one ") [ "$machine" = "$first" ] || continue ;;
      " probes ") $probes || continue ;;
      " cf ") [ -n "$cf" ] || continue ;;
      *) continue ;;
    esac
    more_compile=${more_compile//@NOCF@/$unmarked}
    more_link=${more_link//@MARK@/$mark}
    read -ra more_compile <<<"$more_compile"
    read -ra more_link <<<"$more_link"
    link_flags=("${link[@]}")
    # -static-pie gives way to -static or -shared only when it is not given
    # at all.
    case $name in
      not-pie) link_flags[0]=-static ;;
      shared-object) link_flags[0]=-shared ;;
      dynamic) link_flags[0]=-pie ;;
      # The wrapper linked, but _start calling glibc's entry itself.
      start-unwrapped)
        link_flags[2]=-Wl,--defsym=__real___libc_start_main=__libc_start_main ;;
      object-unmarked)
        edit_object=("$(triplet_of "$machine")-objcopy" --remove-section=.note.gnu.property) ;;
      unmarked-library) library=$work/$machine/library-unmarked.o ;;
    esac
    build "$name" "${compile[@]}" "${more_compile[@]}" -- \
      "${link_flags[@]}" "${more_link[@]}"
    edit_object=()
    library=$work/$machine/library.o
    [ "$name" != no-gnu-stack ] || without_gnu_stack "$work/$machine/$name/ninesum"
    expect_failure "$name" "$words"
  done

  # Stripped, the binary has no symbol table: each check that reads it,
  # or ninesum's code found through it, is named as not made and none
  # passes; those of its headers, its notes and the compile commands are
  # still made; the run fails.
  mkdir -p "$work/$machine/stripped"
  "$(triplet_of "$machine")-strip" -o "$work/$machine/stripped/ninesum" \
    "$work/$machine/all/ninesum"
  cp "$work/$machine/all/compile_commands.json" "$work/$machine/stripped/"
  unread=("ninesum's code disassembled" "stack protector in ninesum's code"
    "fortified calls in ninesum's code" "_start enters the start-up memory probe"
    "no name-service or resolver code")
  ! $probes || unread+=("no frame of ninesum's passes the stack guard unprobed")
  [ -z "$cf" ] || unread+=("control-flow landing pads")
  status=0
  out=$(check stripped 2>&1) || status=$?
  for words in "${unread[@]}"; do
    if ! grep -qF "hardening check not made: $words" <<<"$out" ||
      grep -qF "hardening check passed: $words" <<<"$out"; then
      fail "$machine, stripped: \"$words\" not named as not made:
$out"
    fi
  done
  for words in "FAILED: a symbol table to look in" "passed: GNU_STACK not executable" \
    "passed: ninesum's sources compiled with its protections"; do
    grep -qF "hardening check $words" <<<"$out" ||
      fail "$machine, stripped: no \"$words\":
$out"
  done
  ((status == 1)) || fail "$machine, stripped: status $status:
$out"
  passed=$((passed + 1))

  # A compile command without the flags fails even when the code happens
  # to look protected (where GCC gives RISC-V no probes, the flag is all
  # there is to check); a warning in the build log fails.
  dropped=${cf:--fstack-clash-protection}
  sed -i "s/ $dropped//" "$work/$machine/all/compile_commands.json"
  expect_failure all "ninesum's sources compiled with its protections"
  build all "${compile[@]}" -- "${link[@]}"
  if [ "$machine" = "$first" ]; then
    echo "x.cpp:1:1: warning: unused" >"$work/warned.log"
    expect_failure all "no warning in the build log" "$work/warned.log"
  fi
  # x86's objdump cannot read another machine's code (it reads both x86).
  if [[ $machine != x86_64 && $machine != i686 ]] &&
    command -v x86_64-linux-gnu-objdump >/dev/null; then
    mkdir -p "$work/$machine/wrong"
    ln -s "$(command -v x86_64-linux-gnu-objdump)" \
      "$work/$machine/wrong/$(triplet_of "$machine")-objdump"
    PATH=$work/$machine/wrong:$PATH expect_failure all "ninesum's code disassembled"
  fi
  echo "$passed" >"$work/$machine/passed"
}

# The machines at once, each in its own directory; a failure shows its log.
jobs=() first=""
for machine in $(machines); do
  if command -v "$(triplet_of "$machine")-g++" >/dev/null; then
    first=${first:-$machine}
    mkdir -p "$work/$machine"
    (test_machine "$machine") >"$work/$machine.log" 2>&1 &
    jobs+=("$machine:$!")
  else
    skipped+=("$machine")
  fi
done
failed=0
for job in "${jobs[@]}"; do
  if wait "${job#*:}"; then
    passed=$((passed + $(cat "$work/${job%%:*}/passed")))
  else
    cat "$work/${job%%:*}.log" >&2
    failed=1
  fi
done
((failed == 0)) || exit 1

# A machine the check does not know: a fixture whose ELF header names
# another (IBM S/390, e_machine 22, in the file's own little-endian order).
for machine in $(machines); do
  [ -f "$work/$machine/all/ninesum" ] || continue
  mkdir -p "$work/$machine/unknown"
  cp "$work/$machine/all/ninesum" "$work/$machine/unknown/ninesum"
  printf '\026\000' | dd of="$work/$machine/unknown/ninesum" bs=1 seek=18 \
    conv=notrunc status=none
  expect_failure unknown "a machine this check knows"
  break
done

for machine in "${skipped[@]}"; do
  echo "tests/release/hardening_check_test.sh: $machine skipped: no $(triplet_of "$machine")-g++ here" \
    "(the release root has it: tools/release.sh runs this test there)"
done
echo "tests/release/hardening_check_test.sh: $passed passed, ${#skipped[@]} skipped, 0 failed"
