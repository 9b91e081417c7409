#!/usr/bin/env bash
# tools/hardening_check.sh on a small static-pie program built here (the
# x86-64 compiler of this machine): with every protection it passes; with
# one taken away, the check that guards it fails and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
fail() { echo "tests/hardening_check_test.sh: FAILED: $*" >&2; exit 1; }

compile=(-O2 -fPIE -fstack-protector-strong -fstack-clash-protection
  -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -fcf-protection=full)
link=(-static-pie "-Wl,-z,relro,-z,now,-z,noexecstack")
# Builds the fixture as the build tree of one case: CASE/ninesum, its
# object where CMake puts ninesum's, and the compile_commands.json that
# names it. Arguments: the compile flags, "--", the link flags.
build() {  # case flag... -- flag...
  local dir=$work/$1 flags=() object=CMakeFiles/ninesum.dir/fixture.cpp.o
  shift
  while [ "$1" != -- ]; do flags+=("$1"); shift; done
  shift
  mkdir -p "$dir/CMakeFiles/ninesum.dir"
  (cd "$dir" && g++ -std=c++20 "${flags[@]}" -o "$object" \
    -c "$OLDPWD/tests/hardening/fixture.cpp" &&
    g++ "$@" -o ninesum "$object") >"$dir/build.log" 2>&1 ||
    { cat "$dir/build.log" >&2; fail "building $dir"; }
  python3 -c 'import json, shlex, sys
print(json.dumps([{"directory": sys.argv[1], "file": "fixture.cpp",
                   "command": shlex.join(sys.argv[2:])}]))' \
    "$dir" g++ "${flags[@]}" -o "$object" -c fixture.cpp \
    >"$dir/compile_commands.json"
}
check() {  # case [log]
  tools/hardening_check.sh --compile-commands "$work/$1/compile_commands.json" \
    "$work/$1/ninesum" ${2:+"$2"}
}

build all "${compile[@]}" -- "${link[@]}"
out=$(check all 2>&1) || fail "every protection, yet: $out"
passed=$((passed + 1))

# Each case: its name, the compile flags it adds (the last of two that
# contradict each other wins), the link flags it adds, and the words of
# the check that must fail.
cases=(
  "no-stack-protector|-fno-stack-protector||stack protector in ninesum's code"
  "no-fortify|-U_FORTIFY_SOURCE||fortified calls in ninesum's code"
  "no-stack-clash|-fno-stack-clash-protection||stack-clash probes in ninesum's code"
  "one-unprobed-frame|-DFIXTURE_UNPROBED_FRAME||no frame of ninesum's passes the stack guard unprobed"
  "no-cf-protection|-fcf-protection=none||control-flow landing pads"
  # A weaker value of a flag that is still there.
  "weak-stack-protector|-fstack-protector||ninesum's sources compiled with its protections"
  "fortify-level-1|-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=1||ninesum's sources compiled with its protections"
  "lazy-binding||-Wl,-z,lazy|BIND_NOW"
  "no-relro||-Wl,-z,norelro|GNU_RELRO"
  "not-pie|-fno-PIE|-no-pie|ELF type DYN"
  # ET_DYN too, but not flagged PIE.
  "shared-object|-fPIC|-shared|DF_1_PIE"
  "executable-stack||-Wl,-z,execstack|GNU_STACK not executable"
  "marked-binary||-Wl,-z,ibt,-z,shstk|no CET/BTI property note"
  "user-lookup|-DFIXTURE_USER_LOOKUP||no name-service or resolver code"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name more_compile more_link words <<<"$row"
  read -ra more_compile <<<"$more_compile"
  read -ra more_link <<<"$more_link"
  link_flags=("${link[@]}")
  # -static-pie gives way to -static or -shared only when it is not given
  # at all.
  case $name in
    not-pie) link_flags[0]=-static ;;
    shared-object) link_flags[0]=-shared ;;
  esac
  build "$name" "${compile[@]}" "${more_compile[@]}" -- \
    "${link_flags[@]}" "${more_link[@]}"
  status=0
  out=$(check "$name" 2>&1) || status=$?
  if ((status != 1)) || ! grep -qF "hardening check FAILED: $words" <<<"$out"
  then
    fail "$name: status $status, and no failure of \"$words\":
$out"
  fi
  passed=$((passed + 1))
done

# A compile command without the flags fails even when the code happens to
# look protected; a warning in the build log fails.
sed -i 's/ -fcf-protection=full//' "$work/all/compile_commands.json"
out=$(check all 2>&1) && fail "compile flags missing, yet: $out"
grep -qF "hardening check FAILED: ninesum's sources compiled with its protections" \
  <<<"$out" || fail "compile flags missing: $out"
passed=$((passed + 1))
build all "${compile[@]}" -- "${link[@]}"
echo "x.cpp:1:1: warning: unused" >"$work/warned.log"
out=$(check all "$work/warned.log" 2>&1) && fail "a warning, yet: $out"
grep -qF "hardening check FAILED: no warning in the build log" <<<"$out" ||
  fail "a warning in the log: $out"
passed=$((passed + 1))

echo "tests/hardening_check_test.sh: $passed passed, 0 failed"
