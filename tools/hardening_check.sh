#!/usr/bin/env bash
# Fails when a build of ninesum lost one of its protections:
#
#   tools/hardening_check.sh BINARY [BUILD_LOG]
#
# BINARY is the linked ninesum before stripping (the symbol checks need its
# symbol table), of either machine; BUILD_LOG is what its build printed.
# - an ELF of type DYN flagged PIE: address-space randomisation covers it;
# - GNU_RELRO and BIND_NOW: no writable relocation left once it runs;
# - GNU_STACK without execute permission;
# - ninesum's own functions call __stack_chk_fail and a fortified *_chk
#   function (quote.cpp's snprintf is the one that fortification keeps);
# - no name-service or resolver code (__nss_*, __nscd_*, res_*, getpwnam_r):
#   the getpwnam/getpwuid stand-ins keep it out;
# - no "warning:" line in the build log.
set -euo pipefail
if (($# < 1 || $# > 2)); then
  echo "usage: tools/hardening_check.sh BINARY [BUILD_LOG]" >&2
  exit 2
fi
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

header=$(readelf -hW "$binary")
dynamic=$(readelf -dW "$binary")
segments=$(readelf -lW "$binary")
symbols=$(readelf -sW "$binary" | awk 'NF >= 8 { print $8 }')

check "ELF type DYN" grep -Eq '^ *Type: +DYN ' <<<"$header"
check "DF_1_PIE" grep -Eq '\(FLAGS_1\) +Flags:.* PIE' <<<"$dynamic"
check "GNU_RELRO" grep -Eq '^ *GNU_RELRO ' <<<"$segments"
check "BIND_NOW" grep -Eq '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' \
  <<<"$dynamic"
stack=$(awk '$1 == "GNU_STACK" { print $(NF - 1) }' <<<"$segments")
check "GNU_STACK not executable (flags ${stack:-missing})" \
  test "${stack:-E}" = "${stack//E/}"

# Calls made from ninesum's own functions, as "callee" lines.
case $(sed -n 's/^ *Machine: *//p' <<<"$header") in
  AArch64) objdump=aarch64-linux-gnu-objdump calls='^bl?$' ;;
  *) objdump=objdump calls='^(call|jmp)$' ;;
esac
command -v "$objdump" >/dev/null || objdump=objdump
our_calls=$("$objdump" -d --no-show-raw-insn "$binary" | awk -v calls="$calls" '
  /^[0-9a-f]+ <.*>:$/ { ours = $2 ~ /^<_ZN7ninesum/ || $2 == "<main>:" }
  ours && $2 ~ calls && $NF ~ /^<.*>$/ { print $NF }' | sort -u)
check "stack protector in ninesum's code" \
  grep -qx '<__stack_chk_fail>' <<<"$our_calls"
check "fortified calls in ninesum's code" grep -Eq '^<_*[a-z0-9_]+_chk>$' \
  <<<"$our_calls"

check "a symbol table to look in (give the binary before stripping)" \
  test -n "$symbols"
resolver=$(grep -E '^(__nss_|_nss_|__nscd_|__res_n|___res_|__libc_res_)|getpw(nam|uid)_r$' \
  <<<"$symbols" | head -n 3 | tr '\n' ' ' || true)
check "no name-service or resolver code${resolver:+ (has $resolver...)}" \
  test -z "$resolver"

if [ -n "$log" ]; then
  warnings=$(grep -ci 'warning:' "$log" || true)
  check "no warning in the build log ($warnings found)" test "$warnings" = 0
fi
exit "$failed"
