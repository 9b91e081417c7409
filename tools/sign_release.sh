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
# checksums, and each file beside them is one that a .buildinfo records,
# with the checksum SHA256SUMS lists. A dist/ in which one machine was
# built again alone (tools/release.sh MACHINE) holds two builds; so does
# one whose files were put together from two.
mapfile -t buildinfos < <(grep '\.buildinfo$' <<<"$expected" | sed "s|^|$dist/|")
problem=$(awk '
  FNR == 1 { file = FILENAME; sub(/.*\//, "", file); if (NR != FNR) info[++infos] = file }
  NR == FNR { if ($2 !~ /\.buildinfo$/) listed[$2] = $1; next }
  /^[^ ]/ { field = $1 }
  field == "Checksums-Sha256:" {
    if (/^ /) { if (listed[$3] != $1) wrong = wrong " " $3; recorded[$3]++ }
    next
  }
  field != "Architecture:" && field !~ /^Checksums-/ { build[file] = build[file] field "\t" $0 "\n" }
  END {
    for (i = 2; i <= infos; i++) {
      if (build[info[i]] == build[info[1]]) continue
      n = split(build[info[1]], first, "\n"); split(build[info[i]], this, "\n")
      for (j = 1; j <= n && first[j] == this[j]; j++) ;
      split(first[j] == "" ? this[j] : first[j], where, "\t")
      sub(/:$/, "", where[1])
      print "not of one build: " info[i] " records another build than " info[1] \
        " (from its " where[1] " on)"
      exit
    }
    if (wrong != "") { print "a .buildinfo records another checksum than SHA256SUMS for" wrong; exit }
    for (name in listed) if (recorded[name] != 1) {
      print name " is recorded by " recorded[name] + 0 " .buildinfo files, not by one"
      exit
    }
  }' "$sums" "${buildinfos[@]}")
[ -z "$problem" ] || die "the files of $dist: $problem"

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
