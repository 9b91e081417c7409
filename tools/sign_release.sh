#!/usr/bin/env bash
# shellcheck enable=check-set-e-suppressed
# Signs a release: DIST_DIR/SHA256SUMS.asc, an ASCII-armoured OpenPGP
# detached signature over DIST_DIR/SHA256SUMS, by the release key (during a
# rotation, by both keys).
#
#   NINESUM_SIGNING_KEY=FILE tools/sign_release.sh --published KEYRING DIST_DIR
#   NINESUM_GNUPGHOME=DIR    tools/sign_release.sh --published KEYRING DIST_DIR
#   (--first-release in place of --published for the very first release)
#
# KEYRING is the keyring users hold: the apt repository's
# ninesum-archive-keyring.gpg as last published. A key it does not hold
# does not sign (see tools/release_keys.sh).
#
# Run it after the release check: SHA256SUMS is reproducible, the signature
# is not. It signs only checksums that the files in DIST_DIR match, of one
# version, with each machine's tarball, .deb, .buildinfo and SBOM (the
# machines of packaging/machines) and nothing else, all of one build (each
# .buildinfo records the same commit and root, and the checksums of its
# machine's files as they are), with a key of
# packaging/release-keys, and checks the signature's status lines
# with gpgv before it puts it in place. Without a key nothing changes: a
# SHA256SUMS.asc that still verifies stays (status 0), one that does not is
# named (status 1), and without one the release is unsigned, which it says.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source=tools/common.sh
source "$tools/common.sh"
# shellcheck source=tools/release_keys.sh
source "$tools/release_keys.sh"
usage="usage: tools/sign_release.sh [--first-release | --published KEYRING] DIST_DIR"
published="" first=false
case ${1:-} in
  --first-release) first=true; shift ;;
  --published)
    (($# >= 2)) || { echo "$usage" >&2; exit 2; }
    [ -f "$2" ] || die "--published: no keyring $2"
    published=$(cd "$(dirname "$2")" && pwd -P)/$(basename "$2")
    shift 2 ;;
esac
(($# == 1)) || { echo "$usage" >&2; exit 2; }
dist=$(cd "$1" && pwd -P)
sums=$dist/SHA256SUMS
[ -f "$sums" ] || die "no $sums"
(cd "$dist" && sha256sum --check --quiet --strict SHA256SUMS) ||
  die "$sums does not match the files beside it"
# The files of one release, each machine's of packaging/machines, and no
# other: a machine left out would go unsigned, a file of another build
# (another version, a machine no longer released) signed with it.
listed=$(cut -c67- "$sums" | LC_ALL=C sort)
version=$(sed -n 's/^ninesum_\([^_]*\)_[^_]*\.deb$/\1/p' <<<"$listed" | sort -u)
[ -n "$version" ] || die "$sums lists no ninesum_VERSION_ARCH.deb"
[ "$(wc -l <<<"$version")" -eq 1 ] ||
  die "$sums lists the .debs of more than one version: ${version//$'\n'/ }"
expected=$(release_files "$version" | LC_ALL=C sort)
if [ "$listed" != "$expected" ]; then
  missing=$(LC_ALL=C comm -13 <(echo "$listed") <(echo "$expected") | paste -sd' ')
  other=$(LC_ALL=C comm -23 <(echo "$listed") <(echo "$expected") | paste -sd' ')
  die "$sums is not the release $version of every machine of packaging/machines:" \
    "${missing:+lacks $missing}${missing:+${other:+; }}${other:+lists $other, not of it}"
fi
# One build: tools/release.sh builds every machine in one root, so each
# .buildinfo says the same but for its machine's architecture and
# checksums. A dist/ in which one machine was built again alone
# (tools/release.sh MACHINE) holds two builds; so does one whose files
# were put together from two.
build_of() {  # buildinfo: its fields but Architecture and Checksums-*,
  # each line after the name of its field
  awk '/^[^ ]/ { field = $1 } field != "Architecture:" && field !~ /^Checksums-/ {
    print field "\t" $0 }' "$1"
}
# A machine's files with their checksums: as SHA256SUMS lists them, and as
# its .buildinfo records them.
listed_files() {  # arch
  local name
  for name in "ninesum-$version-$(machine_of_arch "$1")-linux.tar.gz" \
    "ninesum_${version}_$1.deb" "ninesum_${version}_$1.spdx.json"; do
    awk -v name="$name" '$2 == name' "$sums"
  done | LC_ALL=C sort -k2
}
recorded_files() {  # buildinfo
  awk '/^[^ ]/ { keep = $1 == "Checksums-Sha256:" }
    keep && /^ / { print $1 "  " $3 }' "$1" | LC_ALL=C sort -k2
}
first_buildinfo=""
while read -r arch; do
  buildinfo=ninesum_${version}_$arch.buildinfo
  this=$(build_of "$dist/$buildinfo")
  [ -n "$this" ] || die "$buildinfo records nothing"
  if [ -z "$first_buildinfo" ]; then
    first_buildinfo=$buildinfo build=$this
  elif [ "$this" != "$build" ]; then
    fields=$(diff <(echo "$build") <(echo "$this") | sed -n 's/^[<>] \([^\t]*\)\t.*/\1/p' |
      sort -u | paste -sd' ')
    die "the files of $dist are not of one build: $buildinfo records another" \
      "build than $first_buildinfo ($fields)"
  fi
  recorded=$(recorded_files "$dist/$buildinfo")
  files=$(listed_files "$arch")
  [ "$recorded" = "$files" ] ||
    die "$buildinfo does not record its machine's files as $sums lists them"
done < <(debian_archs)

trap close_signing_key EXIT
exit_on_signals
work=""
# shellcheck disable=SC2310 # a test of two variables, nothing to stop on
if ! signing_key_named && [ ! -e "$sums.asc" ]; then
  echo "tools/sign_release.sh: no key (NINESUM_SIGNING_KEY or NINESUM_GNUPGHOME):" \
    "the release in $dist is unsigned" >&2
  exit 0
fi
new_home work
release_keyring "$work/release.gpg"
# shellcheck disable=SC2310 # as above
if ! signing_key_named; then
  signers=$(judge_signature "no key to sign with, and $sums.asc no longer verifies (it is left as it is)" \
    "$work" "$work/release.gpg" "$sums.asc" "$sums")
  echo "tools/sign_release.sh: no key; $sums.asc stays, signed by ${signers//$'\n'/ }"
  exit 0
fi
if ! $first && [ -z "$published" ]; then
  echo "tools/sign_release.sh: name the keyring users hold (--published KEYRING)," \
    "or --first-release" >&2
  exit 2
fi

open_signing_key
list=$(signing_fingerprints "$work/release.gpg")
mapfile -t fingerprints <<<"$list"
require_continuity "$work" "$published" "${fingerprints[@]}"
sign_file detach "$sums" "$work/SHA256SUMS.asc" "${fingerprints[@]}"
signers=$(judge_signature "gpgv, of the new signature" "$work" "$work/release.gpg" \
  "$work/SHA256SUMS.asc" "$sums")
[ "$signers" = "$(printf '%s\n' "${fingerprints[@]}" | sort -u)" ] ||
  die "the new signature is not by each signing key"
cp "$work/SHA256SUMS.asc" "$sums.asc.tmp"
mv "$sums.asc.tmp" "$sums.asc"
echo "$sums.asc: signed by" "${fingerprints[@]}"
