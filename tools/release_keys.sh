# The release key, for the scripts that sign (tools/sign_release.sh,
# tools/apt_repo.sh); sourced after tools/common.sh, never run.
# shellcheck shell=bash
# shellcheck enable=check-set-e-suppressed
#
# The secret key comes from the environment, at release time only:
#   NINESUM_SIGNING_KEY   a file that holds it (armoured or binary); it is
#                         imported into a GnuPG home of this run's own,
#                         outside the checkout, removed at the end
#   NINESUM_GNUPGHOME     a GnuPG home that holds it (the offline machine's)
# During a rotation the file or the home holds both keys, and both sign.
# The public keys that users pin are the FINGERPRINT.asc of
# packaging/release-keys (NINESUM_RELEASE_KEYS names another directory, for
# the tests' throwaway keys). A key that signs must be one of them, and one
# that the keyring users already hold held too.
#
# Each function checks every step itself and stops the script on a
# failure, so that it is as safe in a condition (where errexit is off) as
# outside one: gpg given an empty --homedir would take ~/.gnupg.

release_keys=${NINESUM_RELEASE_KEYS:-$(dirname "${BASH_SOURCE[0]}")/../packaging/release-keys}
signing_home=""
own_homes=()

# True when the environment names a secret key; nothing is touched.
signing_key_named() {
  [ -n "${NINESUM_SIGNING_KEY:-}" ] || [ -n "${NINESUM_GNUPGHOME:-}" ]
}

# Sets the variable named to a new directory that only this user can
# enter; close_signing_key removes it.
new_home() {  # variable
  local dir
  dir=$(mktemp -d) || die "cannot make a directory in ${TMPDIR:-/tmp}"
  if [ -z "$dir" ] || [ ! -d "$dir" ]; then die "mktemp made no directory"; fi
  own_homes+=("$dir")
  chmod 700 "$dir" || die "cannot make $dir private"
  printf -v "$1" %s "$dir"
}

# gpg in a home that is named, exists, is this user's and is closed to
# everyone else; any other home stops the script before gpg runs.
gpg_in() {  # home gpg-argument...
  local home=$1
  shift
  if [ -z "$home" ] || [ ! -d "$home" ] || [ ! -O "$home" ] ||
    [ -n "$(find "$home" -maxdepth 0 -perm /077)" ]; then
    die "not a private GnuPG home: '$home'"
  fi
  gpg --homedir "$home" "$@"
}

# Sets signing_home to the home that holds the secret key, or stops the
# script; only when signing_key_named.
open_signing_key() {
  if [ -n "${NINESUM_SIGNING_KEY:-}" ]; then
    [ -r "$NINESUM_SIGNING_KEY" ] || die "cannot read NINESUM_SIGNING_KEY"
    new_home signing_home
    gpg_in "$signing_home" --batch --quiet --import "$NINESUM_SIGNING_KEY" \
      2>/dev/null || die "NINESUM_SIGNING_KEY holds no key that gpg can import"
  elif [ -n "${NINESUM_GNUPGHOME:-}" ]; then
    [ -d "$NINESUM_GNUPGHOME" ] || die "NINESUM_GNUPGHOME is not a directory"
    signing_home=$(cd "$NINESUM_GNUPGHOME" && pwd -P) ||
      die "cannot enter NINESUM_GNUPGHOME"
  else
    die "no key (NINESUM_SIGNING_KEY or NINESUM_GNUPGHOME)"
  fi
}

# Removes the homes that this run made (their agents first); a home named
# by NINESUM_GNUPGHOME stays as it was.
close_signing_key() {
  local home
  for home in "${own_homes[@]}"; do
    [ -d "$home" ] || continue
    gpgconf --homedir "$home" --kill all 2>/dev/null || true
    rm -rf "$home"
  done
  own_homes=()
}

# The fingerprints of the primary keys in a keyring file, one a line; gpg
# runs in a scratch home (made by the caller).
keyring_fingerprints() {  # home keyring
  local listing
  listing=$(gpg_in "$1" --batch --with-colons --show-keys "$2" 2>/dev/null) ||
    die "$2 is not a keyring"
  primary_fingerprints <<<"$listing"
}

# Writes the release keys as one binary keyring, which gpgv and apt's
# Signed-By read. Each key file is named by the fingerprint of the one key
# it holds. No key there stops the script.
release_keyring() {  # output
  local home key fingerprints keys=("$release_keys"/*.asc)
  [ -f "${keys[0]}" ] ||
    die "no public key in $release_keys: no release can be signed yet"
  new_home home
  for key in "${keys[@]}"; do
    fingerprints=$(keyring_fingerprints "$home" "$key")
    [ "$fingerprints" = "$(basename "$key" .asc)" ] ||
      die "$key: not named by the fingerprint of the one key it holds (${fingerprints//$'\n'/ })"
  done
  # Imported and exported again: only public key material comes out.
  if ! gpg_in "$home" --batch --quiet --import "${keys[@]}" 2>/dev/null ||
    ! gpg_in "$home" --batch --export >"$1" || [ ! -s "$1" ]; then
    die "the keys in $release_keys do not import"
  fi
}

# The fingerprints of the secret keys in signing_home that are release
# keys, one a line: a signature no user can check is not made.
signing_fingerprints() {  # release keyring
  local listing secret matches
  listing=$(gpg_in "$signing_home" --batch --with-colons --list-secret-keys \
    2>/dev/null) || die "gpg cannot list the secret keys"
  secret=$(primary_fingerprints <<<"$listing")
  matches=$(grep -Fxf <(keyring_fingerprints "$signing_home" "$1") <<<"$secret" ||
    true)
  [ -n "$matches" ] ||
    die "the signing key is none of the release keys in $release_keys"
  echo "$matches"
}

# Stops the script unless every signing key is in the keyring that users
# already hold (the repository's published one, or the last release's
# keys): they would refuse a release by any other key. Only the first
# release, named so (--first-release), has no such keyring.
require_continuity() {  # home published-keyring|"" fingerprint...
  local home=$1 published=$2 held fingerprint
  shift 2
  [ -n "$published" ] || return 0
  held=$(keyring_fingerprints "$home" "$published")
  for fingerprint in "$@"; do
    grep -qFx "$fingerprint" <<<"$held" ||
      die "$fingerprint is not in $published, the keyring users hold:" \
        "no release may be signed by a key that the release before did not" \
        "publish (announce it in one release signed by a key they hold)"
  done
}

# Signs a file by each key given, in one file: detached (ASCII-armoured,
# for .asc and Release.gpg) or clear (InRelease).
sign_file() {  # detach|clear input output fingerprint...
  local mode=--detach-sign input=$2 output=$3 users=() fingerprint
  [ "$1" = detach ] || mode=--clearsign
  shift 3
  for fingerprint in "$@"; do
    users+=(--local-user "$fingerprint")
  done
  gpg_in "$signing_home" --batch --yes --quiet --armor --digest-algo SHA512 \
    "${users[@]}" "$mode" --output "$output" "$input" ||
    die "gpg could not sign $input"
}

# The primary fingerprints of the keys whose signatures on a file gpgv
# finds good, one a line, sorted. gpgv's status is 0 for a signature by a
# revoked or expired key too, so its status lines decide: every signature
# must have GOODSIG and VALIDSIG, and any other outcome (BADSIG, ERRSIG,
# NO_PUBKEY, EXPSIG, EXPKEYSIG, REVKEYSIG, KEYEXPIRED, KEYREVOKED) stops the
# script, named.
judge_signature() {  # home keyring signature [data]
  local home=$1 keyring=$2 status refusal signatures good valid
  shift 2
  if [ -z "$home" ] || [ ! -d "$home" ]; then die "judge_signature: no home"; fi
  status=$(gpgv --homedir "$home" --status-fd 1 --keyring "$keyring" "$@" \
    2>/dev/null) || true
  refusal=$(grep -oE '^\[GNUPG:\] (BADSIG|ERRSIG|NO_PUBKEY|EXPSIG|EXPKEYSIG|REVKEYSIG|KEYEXPIRED|KEYREVOKED)' \
    <<<"$status" | sed 's/^\[GNUPG:\] //' | sort -u | paste -sd' ') || true
  [ -z "$refusal" ] || die "${1##*/}: not a good signature: $refusal"
  signatures=$(grep -c '^\[GNUPG:\] NEWSIG' <<<"$status") || true
  good=$(grep -c '^\[GNUPG:\] GOODSIG ' <<<"$status") || true
  valid=$(awk '$1 == "[GNUPG:]" && $2 == "VALIDSIG" { print $12 }' <<<"$status" |
    sort -u)
  if ((signatures == 0 || good != signatures)) ||
    (($(grep -c . <<<"$valid") != signatures)); then
    die "${1##*/}: not a good signature by a key of $keyring"
  fi
  echo "$valid"
}
