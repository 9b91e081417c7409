# The release key, for the scripts that sign (tools/sign_release.sh,
# tools/apt_repo.sh); sourced after tools/common.sh, never run.
# shellcheck shell=bash
#
# The secret key comes from the environment, at release time only:
#   NINESUM_SIGNING_KEY   a file that holds it (armoured or binary); it is
#                         imported into a GnuPG home of this run's own,
#                         outside the checkout, removed at the end
#   NINESUM_GNUPGHOME     a GnuPG home that holds it (the offline machine's)
# The public keys that users pin are the *.asc of packaging/release-keys
# (NINESUM_RELEASE_KEYS names another directory, for the tests' throwaway
# keys). The key that signs must be one of them.

release_keys=${NINESUM_RELEASE_KEYS:-$(dirname "${BASH_SOURCE[0]}")/../packaging/release-keys}
signing_home=""
own_home=""

# Sets signing_home to the home that holds the secret key; false when the
# environment names no key.
open_signing_key() {
  if [ -n "${NINESUM_SIGNING_KEY:-}" ]; then
    [ -r "$NINESUM_SIGNING_KEY" ] || die "cannot read NINESUM_SIGNING_KEY"
    own_home=$(mktemp -d)
    chmod 700 "$own_home"
    signing_home=$own_home
    gpg --homedir "$signing_home" --batch --quiet --import \
      "$NINESUM_SIGNING_KEY" 2>/dev/null ||
      die "NINESUM_SIGNING_KEY holds no key that gpg can import"
  elif [ -n "${NINESUM_GNUPGHOME:-}" ]; then
    [ -d "$NINESUM_GNUPGHOME" ] || die "NINESUM_GNUPGHOME is not a directory"
    signing_home=$NINESUM_GNUPGHOME
  else
    return 1
  fi
}

# Removes the home that open_signing_key made (its agent first); a home
# named by NINESUM_GNUPGHOME stays as it was.
close_signing_key() {
  [ -n "$own_home" ] || return 0
  gpgconf --homedir "$own_home" --kill all 2>/dev/null || true
  rm -rf "$own_home"
  own_home=""
}

# The fingerprints of the primary keys in a keyring file, one a line (after
# open_signing_key).
keyring_fingerprints() {  # keyring
  gpg --homedir "$signing_home" --batch --with-colons --show-keys "$1" 2>/dev/null |
    awk -F: '$1 == "pub" { want = 1 } $1 == "fpr" && want { print $10; want = 0 }'
}

# Writes the release keys as one binary keyring, which gpgv and apt's
# Signed-By read. No key there stops the script.
release_keyring() {  # output
  local home keys=("$release_keys"/*.asc)
  [ -f "${keys[0]}" ] ||
    die "no public key in $release_keys: no release can be signed yet"
  home=$(mktemp -d)
  chmod 700 "$home"
  # Imported and exported again: only public key material comes out.
  if ! gpg --homedir "$home" --batch --quiet --import "${keys[@]}" 2>/dev/null ||
    ! gpg --homedir "$home" --batch --export >"$1" || [ ! -s "$1" ]; then
    gpgconf --homedir "$home" --kill all 2>/dev/null || true
    rm -rf "$home"
    die "the keys in $release_keys do not import"
  fi
  gpgconf --homedir "$home" --kill all 2>/dev/null || true
  rm -rf "$home"
}

# The fingerprint of the one secret key in signing_home that is a release
# key: a signature no user can check is not made.
signing_fingerprint() {  # release keyring
  local secret matches
  secret=$(gpg --homedir "$signing_home" --batch --with-colons \
    --list-secret-keys 2>/dev/null |
    awk -F: '$1 == "sec" { want = 1 } $1 == "fpr" && want { print $10; want = 0 }')
  matches=$(grep -Fxf <(keyring_fingerprints "$1") <<<"$secret" || true)
  [ -n "$matches" ] ||
    die "the signing key is none of the release keys in $release_keys"
  [ "$(wc -l <<<"$matches")" -eq 1 ] ||
    die "the GnuPG home holds more than one release key"
  echo "$matches"
}

# Signs a file: detached (an ASCII-armoured .asc or Release.gpg) or clear
# (InRelease).
sign_file() {  # detach|clear fingerprint input output
  local mode=--detach-sign
  [ "$1" = detach ] || mode=--clearsign
  gpg --homedir "$signing_home" --batch --yes --quiet --armor \
    --digest-algo SHA512 --local-user "$2" "$mode" --output "$4" "$3" ||
    die "gpg could not sign $3"
}
