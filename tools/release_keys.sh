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
# A key protected by a passphrase is unlocked by gpg-agent's own prompt
# (pinentry, on the terminal that GPG_TTY names), or, with
#   NINESUM_PASSPHRASE_FILE  a file (or a pipe) whose first line is the
#                         passphrase, read once at the start,
# by gpg's loopback pinentry, the passphrase given on a pipe.
# The public keys that users pin are the FINGERPRINT.asc of
# packaging/release-keys (NINESUM_RELEASE_KEYS names another directory, for
# the tests' throwaway keys). A key that signs must be one of them, and one
# that the keyring users already hold held too.
#
# This run's homes go in TMPDIR when it is set, otherwise in a tmpfs
# (XDG_RUNTIME_DIR's or /dev/shm) where there is one, so that an imported
# secret key is never written to a disk, otherwise in /tmp. Each way out
# (an error, HUP, INT, TERM) removes them and stops their agents; the homes
# of a run that was killed outright are removed by the next run.
#
# Each function checks every step itself and stops the script on a
# failure, so that it is as safe in a condition (where errexit is off) as
# outside one: gpg given an empty --homedir would take ~/.gnupg.

release_keys=${NINESUM_RELEASE_KEYS:-$(dirname "${BASH_SOURCE[0]}")/../packaging/release-keys}
signing_home=""
signing_passphrase=""
passphrase_given=false
own_homes=()
home_locks=()

# True when the environment names a secret key; nothing is touched.
signing_key_named() {
  [ -n "${NINESUM_SIGNING_KEY:-}" ] || [ -n "${NINESUM_GNUPGHOME:-}" ]
}

# The directory that this run's homes go in.
homes_base() {
  local dir
  if [ -n "${TMPDIR:-}" ]; then
    echo "$TMPDIR"
    return 0
  fi
  for dir in "${XDG_RUNTIME_DIR:-}" /dev/shm; do
    if [ -n "$dir" ] && [ -d "$dir" ] && [ -w "$dir" ] &&
      [ "$(stat -f -c %T "$dir" 2>/dev/null)" = tmpfs ]; then
      echo "$dir"
      return 0
    fi
  done
  echo /tmp
}

# Sets the variable named to a new directory that only this user can
# enter; close_signing_key removes it. Each home is locked (flock) for as
# long as this run holds it: one that nobody holds is a dead run's, which
# is removed first. The base directory is locked while homes are made and
# removed, so that no run takes another's home before it is locked.
new_home() {  # variable
  local base dir lock base_lock
  base=$(homes_base)
  [ -d "$base" ] || die "cannot make a directory in $base: not a directory"
  if ! exec {base_lock}<"$base" || ! flock -w 30 "$base_lock"; then
    die "cannot lock $base"
  fi
  for dir in "$base"/ninesum-gpg.*; do
    if [ -d "$dir" ] && [ ! -L "$dir" ] && [ -O "$dir" ] &&
      exec {lock}<"$dir"; then
      if flock -n "$lock"; then
        gpgconf --homedir "$dir" --kill all 2>/dev/null || true
        rm -rf "$dir"
      fi
      exec {lock}<&-
    fi
  done
  dir=$(mktemp -d "$base/ninesum-gpg.XXXXXXXX") || {
    exec {base_lock}<&-
    die "cannot make a directory in $base"
  }
  if [ -z "$dir" ] || [ ! -d "$dir" ]; then die "mktemp made no directory"; fi
  own_homes+=("$dir")
  if ! exec {lock}<"$dir" || ! flock -n "$lock"; then die "cannot lock $dir"; fi
  home_locks+=("$lock")
  exec {base_lock}<&-
  chmod 700 "$dir" || die "cannot make $dir private"
  printf -v "$1" %s "$dir"
}

# Stops the script unless the home is named, exists, is this user's and is
# closed to everyone else.
require_private_home() {  # home
  if [ -z "$1" ] || [ ! -d "$1" ] || [ ! -O "$1" ] ||
    [ -n "$(find "$1" -maxdepth 0 -perm /077)" ]; then
    die "not a private GnuPG home: '$1'"
  fi
}

# gpg in such a home; any other home stops the script before gpg runs.
gpg_in() {  # home gpg-argument...
  local home=$1
  shift
  require_private_home "$home"
  gpg --homedir "$home" "$@"
}

# A signal ends the script through exit, so that its EXIT trap (which
# calls close_signing_key) runs.
exit_on_signals() {
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Sets signing_home to the home that holds the secret key, and reads the
# passphrase if one is named, or stops the script; only when
# signing_key_named.
open_signing_key() {
  if [ -n "${NINESUM_PASSPHRASE_FILE:-}" ]; then
    [ -r "$NINESUM_PASSPHRASE_FILE" ] || die "cannot read NINESUM_PASSPHRASE_FILE"
    # The first line, newline or not; kept in this shell alone (not
    # exported), and given to gpg on a pipe.
    IFS= read -r signing_passphrase <"$NINESUM_PASSPHRASE_FILE" ||
      [ -n "$signing_passphrase" ] ||
      die "NINESUM_PASSPHRASE_FILE: no passphrase in $NINESUM_PASSPHRASE_FILE"
    passphrase_given=true
  fi
  if [ -n "${NINESUM_SIGNING_KEY:-}" ]; then
    [ -r "$NINESUM_SIGNING_KEY" ] || die "cannot read NINESUM_SIGNING_KEY"
    new_home signing_home
    gpg_in "$signing_home" --batch --quiet --import "$NINESUM_SIGNING_KEY" \
      2>/dev/null || die "NINESUM_SIGNING_KEY holds no key that gpg can import"
  elif [ -n "${NINESUM_GNUPGHOME:-}" ]; then
    [ -d "$NINESUM_GNUPGHOME" ] || die "NINESUM_GNUPGHOME is not a directory"
    signing_home=$(cd "$NINESUM_GNUPGHOME" && pwd -P) ||
      die "cannot enter NINESUM_GNUPGHOME"
    require_private_home "$signing_home"
  else
    die "no key (NINESUM_SIGNING_KEY or NINESUM_GNUPGHOME)"
  fi
}

# Removes the homes that this run made (their agents first), a second
# signal notwithstanding; a home named by NINESUM_GNUPGHOME stays as it was.
close_signing_key() {
  local home lock
  trap '' HUP INT TERM
  for home in "${own_homes[@]}"; do
    [ -d "$home" ] || continue
    gpgconf --homedir "$home" --kill all 2>/dev/null || true
    rm -rf "$home"
  done
  for lock in "${home_locks[@]}"; do
    exec {lock}<&-
  done
  own_homes=() home_locks=() signing_passphrase=""
}

# gpg's --with-colons listing of the keys in a keyring file; gpg runs in a
# scratch home (made by the caller).
keyring_listing() {  # home keyring
  gpg_in "$1" --batch --with-colons --show-keys "$2" 2>/dev/null ||
    die "$2 is not a keyring"
}

# The fingerprints of the primary keys in a keyring file, one a line.
keyring_fingerprints() {  # home keyring
  local listing
  listing=$(keyring_listing "$1" "$2")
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

# Adds to a keyring of the release keys every signature that a published
# keyring holds on them, in place. A key extended since keeps the
# self-signature it had, by which a verifier that judges a signature by the
# key as it was when it signed (sqv, Debian 13's apt) still takes what it
# signed before; a key of the published keyring that is no release key any
# more is left out. The published keyring's own signatures come first, so
# that the same keys give the same bytes.
keep_signatures() {  # published-keyring keyring
  local home list fingerprints
  new_home home
  list=$(keyring_fingerprints "$home" "$2")
  mapfile -t fingerprints <<<"$list"
  if ! gpg_in "$home" --batch --quiet --import "$1" "$2" 2>/dev/null ||
    ! gpg_in "$home" --batch --export "${fingerprints[@]}" >"$2.merged" ||
    [ ! -s "$2.merged" ]; then
    die "cannot add to the release keys the signatures that $1 holds"
  fi
  mv "$2.merged" "$2" || die "cannot write $2"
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
# for .asc and Release.gpg) or clear (InRelease). With a passphrase named,
# gpg takes it on a pipe (a here-string that small is one in bash 5.1 and
# later), for each key it signs with.
sign_file() {  # detach|clear input output fingerprint...
  local mode=--detach-sign input=$2 output=$3 users=() fingerprint unlock=()
  [ "$1" = detach ] || mode=--clearsign
  shift 3
  for fingerprint in "$@"; do
    users+=(--local-user "$fingerprint")
  done
  ! $passphrase_given || unlock=(--pinentry-mode loopback --passphrase-fd 3)
  gpg_in "$signing_home" --batch --yes --quiet --armor --digest-algo SHA512 \
    "${unlock[@]}" "${users[@]}" "$mode" --output "$output" "$input" \
    3<<<"$signing_passphrase" ||
    die "gpg could not sign $input (a key with a passphrase takes" \
      "NINESUM_PASSPHRASE_FILE, or GPG_TTY for gpg-agent's prompt)"
}

# The primary fingerprints of the keys whose signatures on a file gpgv
# finds good, one a line, sorted. gpgv's status is 0 for a signature by a
# revoked or expired key too, so its status lines decide: every signature
# must have GOODSIG and VALIDSIG, and any other outcome (BADSIG, ERRSIG,
# NO_PUBKEY, EXPSIG, EXPKEYSIG, REVKEYSIG, KEYEXPIRED, KEYREVOKED) stops the
# script, named, WHAT saying what was judged.
judge_signature() {  # what home keyring signature [data]
  local what=$1 home=$2 keyring=$3 status refusal signatures good valid
  shift 3
  if [ -z "$home" ] || [ ! -d "$home" ]; then die "judge_signature: no home"; fi
  status=$(gpgv --homedir "$home" --status-fd 1 --keyring "$keyring" "$@" \
    2>/dev/null) || true
  refusal=$(grep -oE '^\[GNUPG:\] (BADSIG|ERRSIG|NO_PUBKEY|EXPSIG|EXPKEYSIG|REVKEYSIG|KEYEXPIRED|KEYREVOKED)' \
    <<<"$status" | sed 's/^\[GNUPG:\] //' | sort -u | paste -sd' ') || true
  [ -z "$refusal" ] || die "$what: not a good signature: $refusal"
  signatures=$(grep -c '^\[GNUPG:\] NEWSIG' <<<"$status") || true
  good=$(grep -c '^\[GNUPG:\] GOODSIG ' <<<"$status") || true
  valid=$(awk '$1 == "[GNUPG:]" && $2 == "VALIDSIG" { print $12 }' <<<"$status" |
    sort -u)
  if ((signatures == 0 || good != signatures)) ||
    (($(grep -c . <<<"$valid") != signatures)); then
    die "$what: not a good signature by a key of $keyring"
  fi
  echo "$valid"
}
