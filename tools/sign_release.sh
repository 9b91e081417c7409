#!/usr/bin/env bash
# Signs a release: DIST_DIR/SHA256SUMS.asc, an ASCII-armoured OpenPGP
# detached signature over DIST_DIR/SHA256SUMS, by the release key.
#
#   NINESUM_SIGNING_KEY=FILE tools/sign_release.sh DIST_DIR
#   NINESUM_GNUPGHOME=DIR    tools/sign_release.sh DIST_DIR
#
# Run it after the release check: SHA256SUMS is reproducible, the signature
# is not. It signs only checksums that the files in DIST_DIR match, with a
# key of packaging/release-keys, and checks the signature with gpgv before
# it says so. Without a key the release stays unsigned, and it says that.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source=tools/common.sh
source "$tools/common.sh"
# shellcheck source=tools/release_keys.sh
source "$tools/release_keys.sh"
dist=$(cd "${1:?usage: tools/sign_release.sh DIST_DIR}" && pwd -P)
sums=$dist/SHA256SUMS
[ -f "$sums" ] || die "no $sums"
# A signature of other checksums than these would be worse than none.
rm -f "$sums.asc"
(cd "$dist" && sha256sum --check --quiet --strict SHA256SUMS) ||
  die "$sums does not match the files beside it"

keyring=$(mktemp)
trap 'close_signing_key; rm -f "$keyring" "$sums.tmp"' EXIT
if ! open_signing_key; then
  echo "tools/sign_release.sh: no key (NINESUM_SIGNING_KEY or NINESUM_GNUPGHOME):" \
    "the release in $dist is unsigned" >&2
  exit 0
fi
release_keyring "$keyring"
fingerprint=$(signing_fingerprint "$keyring")
sign_file detach "$fingerprint" "$sums" "$sums.tmp"
gpgv --quiet --keyring "$keyring" "$sums.tmp" "$sums" 2>/dev/null ||
  { rm -f "$sums.tmp"; die "gpgv does not accept the new signature"; }
mv "$sums.tmp" "$sums.asc"
echo "$sums.asc: signed by $fingerprint"
