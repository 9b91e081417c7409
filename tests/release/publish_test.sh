#!/usr/bin/env bash
# Checks that a release can be authenticated, over a key's whole life, with
# throwaway ed25519 keys made for this run (the release key, another, the
# key that replaces it, one that expired, the release key revoked; each
# also protected by a passphrase), on copies of DIST_DIR:
# - tools/sign_release.sh, a table, run with the keys as they are and with
#   them protected (the passphrase from NINESUM_PASSPHRASE_FILE): unsigned
#   without a key, and says so; a SHA256SUMS.asc that verifies kept, one
#   that does not named (status 1); signs with a release key that the
#   published keyring holds, with both keys in a rotation; refuses another
#   key, a revoked or expired one, a key file not named by its fingerprint,
#   a key the published keyring lacks, a GnuPG home open to others,
#   checksums that do not match or do not parse, checksums that leave out
#   a file of a machine of packaging/machines or list another's, and the
#   files of two builds (a machine built again alone, a file its
#   .buildinfo does not record); a protected key with a wrong passphrase or
#   none refused, nothing written; and unlocked by gpg-agent's prompt on
#   the terminal that GPG_TTY names, the passphrase typed there;
# - tools/sign_release.sh sent HUP, INT or TERM as it signs: it stops,
#   signs nothing and leaves no home; with a TMPDIR that cannot be written,
#   the key is opened nowhere; with none, the key's home is made on a
#   tmpfs;
# - gpgv refuses SHA256SUMS.asc for each reason, by its status line;
# - packaging/release-keys lists its keys as they are;
# - tools/apt_repo.sh, a table of refusals that leave the repository as it
#   was (a machine's .deb left out, a .deb of another version, a signing
#   that fails among them); each machine's .deb in its architecture's
#   index as SHA256SUMS has it; the keyring package, Valid-Until, a
#   rotation, --renew, which republishes an extended key in the keyring
#   package's next version; a publication with TMPDIR on another file
#   system, signed and whole at each of its renames, and killed at some of
#   them, after which the next run finishes it and removes the dead run's
#   homes; after the only key's revocation, a first release by a new key
#   into a repository that keeps the pool;
# - apt in fresh roots of the release before the base and of the base
#   (packaging/release.conf; mmdebstrap's unshare mode, as root or as a
#   user), through its http method from a server on 127.0.0.1,
#   as the README says (tests/release/publish_apt_root.sh, in the root:
#   what it checks is listed there);
# - the README's check of a signed download (tests/release/readme_test.sh --signed);
# - no GnuPG home or agent of the signing tools left behind, and no secret
#   key material in DIST_DIR, the repository or a tracked file.
# tests/release/release_test.sh runs it and counts its passes.
#
#   tests/release/publish_test.sh [--cache DIR] DIST_DIR
set -euo pipefail
cache=""
if [ "${1:-}" = --cache ]; then
  mkdir -p "${2:?--cache needs a directory}"
  cache=$(cd "$2" && pwd -P)
  shift 2
fi
dist=$(cd "${1:?usage: tests/release/publish_test.sh [--cache DIR] DIST_DIR}" && pwd -P)
cd "$(dirname "$0")/../.."
source tools/common.sh
read_release_conf packaging/release.conf
# What a check could not check here is said and counted (tools/common.sh's
# skip and closing_line, where it has them).
if ! declare -F skip >/dev/null; then
  skipped=0
  skip() {
    echo "release check skipped: $*"
    skipped=$((skipped + 1))
  }
  closing_line() {
    echo "$1: $passed passed, ${skipped:+$skipped skipped, }0 failed" |
      sed 's/ 0 skipped,//'
  }
fi
started_tmp=${TMPDIR:-/tmp}
work=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  for home in "$work"/home-* "$work"/tmp*/ninesum-gpg.*; do
    [ ! -d "$home" ] || gpgconf --homedir "$home" --kill all 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
# A maintainer's key in the environment is never used here, and gpg's own
# home is this run's. The signing tools make their homes in $work/tmp,
# where the end of the run looks for what they left.
unset NINESUM_SIGNING_KEY NINESUM_GNUPGHOME NINESUM_RELEASE_KEYS \
  NINESUM_PASSPHRASE_FILE GPG_TTY DISPLAY
export GNUPGHOME=$work/home-scratch
mkdir -m 700 "$GNUPGHOME" "$work/tmp"
export TMPDIR=$work/tmp
# The homes, and the gpg-agents, of the signing tools' runs under a
# directory: none, once every run has ended.
left_homes() {  # directory
  find "$1" -maxdepth 1 -name 'ninesum-gpg.*' -printf '%f\n' 2>/dev/null | paste -sd' '
}
left_agents() {  # directory: after 10 s at the most (an agent told to stop takes a moment)
  local agents
  for _ in $(seq 100); do
    agents=$(pgrep -a gpg-agent | grep -F -- "--homedir $1/" | paste -sd' ' || true)
    [ -n "$agents" ] || return 0
    sleep 0.1
  done
  echo "$agents"
}
started=$(date +%s)
version=$(project_version CMakeLists.txt)
deb=ninesum_${version}_amd64.deb
# Every machine's files: the release signed and published whole.
while read -r file; do
  [ -f "$dist/$file" ] || fail "no $file in $dist"
done < <(release_files "$version")
mapfile -t archs < <(debian_archs)

# The throwaway keys: each a GnuPG home, its secret key exported to a file
# (as a maintainer's would be) and its public key in a keys directory, as
# FINGERPRINT.asc: the release key, another, the key that replaces the
# release key, and one made in 2020 that expired a day later (its secret
# home has since extended it; users hold the expired copy).
make_key() {  # name [faked-time]
  local home=$work/home-$1 faked=()
  [ -z "${2:-}" ] || faked=(--faked-system-time "$2")
  mkdir -m 700 "$home"
  gpg --homedir "$home" --batch --quiet "${faked[@]}" --pinentry-mode loopback \
    --passphrase '' --quick-gen-key "ninesum $1 test key <$1@ninesum.invalid>" \
    ed25519 sign 1d 2>/dev/null
  gpg --homedir "$home" --batch --export >"$work/$1.gpg" 2>/dev/null
  gpg --homedir "$home" --batch --with-colons --list-keys 2>/dev/null |
    primary_fingerprints
}
keys_dir() {  # name key...: a keys directory of those keys' public files
  local dir=$work/keys-$1 key
  shift
  mkdir "$dir"
  for key in "$@"; do
    gpg --homedir "$work/home-$key" --batch --armor --export \
      >"$dir/$(fingerprint_of "$key").asc"
  done
}
fingerprint_of() {  # key
  gpg --batch --with-colons --show-keys "$work/$1.gpg" 2>/dev/null | primary_fingerprints
}
for key in release other new; do
  make_key "$key" >/dev/null
  gpg --homedir "$work/home-$key" --batch --armor --export-secret-keys \
    >"$work/$key.secret"
done
fingerprint=$(fingerprint_of release)
new_fingerprint=$(fingerprint_of new)
expired_fingerprint=$(make_key expired 20200101T000000)
gpg --homedir "$work/home-expired" --batch --quiet --pinentry-mode loopback \
  --passphrase '' --quick-set-expire "$expired_fingerprint" 2d 2>/dev/null
gpg --homedir "$work/home-expired" --batch --armor --export-secret-keys \
  >"$work/expired.secret"
# The release key revoked: its public key with the revocation gpg made
# beside it (whose first line gpg marks so that it is not imported by
# mistake).
mkdir -m 700 "$work/home-revoked"
sed 's/^:-----BEGIN/-----BEGIN/' \
  "$work/home-release/openpgp-revocs.d/$fingerprint.rev" >"$work/revocation.asc"
gpg --homedir "$work/home-revoked" --batch --quiet --import "$work/release.gpg" \
  "$work/revocation.asc" 2>/dev/null
keys_dir release release
keys_dir other other
keys_dir new new
keys_dir rotation release new
keys_dir revoked
gpg --homedir "$work/home-revoked" --batch --armor --export \
  >"$work/keys-revoked/$fingerprint.asc"
gpg --homedir "$work/home-revoked" --batch --export >"$work/revoked.gpg"
mkdir "$work/keys-expired"
cp "$work/expired.gpg" "$work/keys-expired/$expired_fingerprint.asc"
keys_dir misnamed
cp "$work/keys-release/$fingerprint.asc" "$work/keys-misnamed/release.asc"
# Both keys of a rotation in one file, as the maintainer signs with them.
cat "$work/release.secret" "$work/new.secret" >"$work/both.secret"
# Each secret key file also protected by a passphrase, as a maintainer's
# offline key is (KEY-protected.secret), and a home that holds the release
# key so (home-release-protected).
echo 'the passphrase of a throwaway key' >"$work/passphrase"
echo 'not the passphrase' >"$work/wrong-passphrase"
unlocked=(--batch --quiet --pinentry-mode loopback --passphrase-file "$work/passphrase")
for key in release other new expired both; do
  home=$work/home-$key-protected
  mkdir -m 700 "$home"
  gpg --homedir "$home" --batch --quiet --import "$work/$key.secret" 2>/dev/null
  for secret in $(gpg --homedir "$home" --batch --with-colons --list-secret-keys |
    primary_fingerprints); do
    gpg --homedir "$home" "${unlocked[@]}" --passwd "$secret" 2>/dev/null
  done
  gpg --homedir "$home" "${unlocked[@]}" --armor --export-secret-keys \
    >"$work/$key-protected.secret" 2>/dev/null
done
# The key, by name, for a command: KEY-protected with the passphrase given,
# KEY-protected-wrong with a wrong one, KEY-protected-none with none. The
# passphrase comes on a pipe of the command's own, as the maintainer's
# checklist gives it.
with_key() {  # key keys-dir command...
  local key=$1 passphrase=""
  case $key in
    *-protected) passphrase=$work/passphrase ;;
    *-protected-wrong)
      key=${key%-wrong}
      passphrase=$work/wrong-passphrase ;;
    *-protected-none) key=${key%-none} ;;
  esac
  if [ -n "$passphrase" ]; then
    env NINESUM_SIGNING_KEY="$work/$key.secret" NINESUM_RELEASE_KEYS="$work/keys-$2" \
      NINESUM_PASSPHRASE_FILE=<(cat "$passphrase") "${@:3}"
  else
    env NINESUM_SIGNING_KEY="$work/$key.secret" NINESUM_RELEASE_KEYS="$work/keys-$2" \
      "${@:3}"
  fi
}
# The fingerprints that a signature verifies as, by gpgv's status lines.
signed_by() {  # keyring signature [data]
  gpgv --status-fd 1 --keyring "$1" "${@:2}" 2>/dev/null |
    awk '$2 == "VALIDSIG" { print $12 }' | sort | paste -sd' '
}
a_signature() {  # key file output: a detached signature, made directly
  gpg --homedir "$work/home-$1" --batch --quiet --yes --armor --detach-sign \
    --output "$3" "$2"
}

cat "$work"/{release,other,new}.gpg >"$work/keyring-all.gpg"
cat "$work"/{release,new}.gpg >"$work/rotation.gpg"
# tools/sign_release.sh, one case a line: the key (home: the release key's
# GnuPG home; home-open: that home open to others), the keys it must be
# one of (-: packaging/release-keys as it is), the keyring users hold
# (first: --first-release; -: none named), what is done to the copy first,
# the status and words expected, and what SHA256SUMS.asc is after: none,
# same (the bytes from before) or new (a new signature, by the keys named
# after a colon). The table runs with the keys as they are; the rows in
# which the tools sign (a good signature, a rotation's two keys, and an
# expired key's signature refused after) run again with each key protected
# by a passphrase that NINESUM_PASSPHRASE_FILE names, and the rows of
# protected_cases with a protected key only.
sign_cases='
unsigned           none    -        -        none      0 is_unsigned        none
signed             release release  first    none      0 signed_by          new:release
signed-from-a-home home    release  first    none      0 signed_by          new:release
home-open-to-others home-open release first  none      1 not_a_private_GnuPG_home none
other              other   release  first    none      1 none_of_the_release_keys none
tampered           release release  first    tamper    1 does_not_match     none
malformed          release release  first    malformed 1 does_not_match     none
incomplete         release release  first    incomplete 1 lacks             none
stale              release release  first    stale     1 more_than_one_version none
unknown            release release  first    unknown   1 not_of_it          none
no-debs            release release  first    no-debs   1 lists_no           none
rebuilt-alone      release release  first    rebuilt   1 not_of_one_build   none
unrecorded         release release  first    unrecorded 1 records_another_checksum none
revoked            release revoked  first    none      1 REVKEYSIG          none
expired            expired expired  first    none      1 EXPKEYSIG          none
misnamed           release misnamed first    none      1 not_named_by_the_fingerprint none
none-held          release release  -        none      2 --published        none
announced          release rotation release  none      0 signed_by          new:release
both               both    rotation rotation none      0 signed_by          new:new_release
unannounced        new     rotation release  none      1 is_not_in          none
kept-without-a-key none    release  -        good-asc  0 stays              same
stale-without-a-key none   release  -        stale-asc 1 no_longer_verifies same
refused-keeps-it   other   release  first    good-asc  1 none_of_the_release_keys same
replaced           release release  first    other-asc 0 signed_by          new:release
'
opened_cases="signed signed-from-a-home expired announced both"
protected_cases='
wrong-passphrase   release-protected-wrong release first none 1 could_not_sign none
no-passphrase      release-protected-none  release first none 1 could_not_sign none
'
# The release key's home open to others, as gpg would take it.
cp -a "$work/home-release" "$work/home-release-open"
chmod 755 "$work/home-release-open"
# A dist/ of two builds: one machine's files built again alone, in a root
# of that machine's packages only (its .buildinfo lists no other machine's
# cross compiler), or a file that its .buildinfo does not record.
rebuilt=${archs[1]}
other_machines=$(printf '%s\n' "${archs[@]}" | grep -vx -e amd64 -e "$rebuilt" | paste -sd'|')
sign_case() {  # protection name key keys held change status words after
  local protection=$1 name=$2 key=$3 keys=$4 held=$5 change=$6 status=$7 words=$8
  local after=$9 copy=$work/sign-$2 options=() result=0 kept=true signers expected_signers
  rm -rf "$copy"
  cp -r "$dist" "$copy"
  case $change in
    tamper) printf 'x' >>"$copy/$deb" ;;
    # One machine's .deb gone, its line too: the checksums match.
    incomplete)
      rm "$copy/ninesum_${version}_${archs[-1]}.deb"
      grep -v "_${archs[-1]}\.deb\$" "$dist/SHA256SUMS" >"$copy/SHA256SUMS" ;;
    # Only the tarballs and records: no package.
    no-debs)
      rm "$copy"/*.deb
      grep -v '\.deb$' "$dist/SHA256SUMS" >"$copy/SHA256SUMS" ;;
    # A file of another build listed beside the release's: another
    # version's, or a machine's that packaging/machines lacks.
    stale|unknown)
      other=ninesum_0.0.1_amd64.deb
      [ "$change" = stale ] || other=ninesum_${version}_s390x.deb
      cp "$dist/$deb" "$copy/$other"
      (cd "$copy" && sha256sum "$other" >>SHA256SUMS) ;;
    rebuilt)
      buildinfo=$copy/ninesum_${version}_$rebuilt.buildinfo
      sed -i -E "/^ [^ ]+:($other_machines) \(/d" "$buildinfo"
      ! cmp -s "$buildinfo" "$dist/${buildinfo##*/}" ||
        fail "the .buildinfo of $rebuilt names no other machine's package"
      resum "$copy" ;;
    unrecorded)
      printf 'x' >>"$copy/ninesum_${version}_$rebuilt.deb"
      resum "$copy" ;;
    # A line that is no checksum line: --strict refuses it.
    malformed) echo 'not a checksum line' >>"$copy/SHA256SUMS" ;;
    good-asc) a_signature release "$copy/SHA256SUMS" "$copy/SHA256SUMS.asc" ;;
    stale-asc)
      echo 'other checksums' >"$work/stale"
      a_signature release "$work/stale" "$copy/SHA256SUMS.asc" ;;
    other-asc) a_signature other "$copy/SHA256SUMS" "$copy/SHA256SUMS.asc" ;;
    none) ;;
  esac
  [ ! -e "$copy/SHA256SUMS.asc" ] || cp "$copy/SHA256SUMS.asc" "$work/asc-before"
  case $held in
    first) options=(--first-release) ;;
    -) ;;
    *) options=(--published "$work/$held.gpg") ;;
  esac
  case $key in
    # "-": the repository's own packaging/release-keys.
    none) if [ "$keys" = - ]; then tools/sign_release.sh "$copy"
      else NINESUM_RELEASE_KEYS=$work/keys-$keys tools/sign_release.sh "$copy"; fi ;;
    home|home-open)
      home=$work/home-release
      [ "$key" = home ] || home=$work/home-release-open
      passphrase=()
      if [ "$protection" = protected ]; then
        [ "$key" = home-open ] || home=$work/home-release-protected
        passphrase=(NINESUM_PASSPHRASE_FILE="$work/passphrase")
      fi
      env NINESUM_GNUPGHOME="$home" NINESUM_RELEASE_KEYS="$work/keys-$keys" \
        "${passphrase[@]}" tools/sign_release.sh "${options[@]}" "$copy" ;;
    *) with_key "$key" "$keys" tools/sign_release.sh "${options[@]}" "$copy" ;;
  esac >"$work/sign.out" 2>"$work/sign.err" </dev/null || result=$?
  case $after in
    none) [ ! -e "$copy/SHA256SUMS.asc" ] ;;
    same) cmp -s "$work/asc-before" "$copy/SHA256SUMS.asc" ;;
    new:*)
      ! cmp -s "$work/asc-before" "$copy/SHA256SUMS.asc" 2>/dev/null &&
        signers=${after#new:} &&
        expected_signers=$(for key in ${signers//_/ }; do fingerprint_of "$key"; done |
          sort | paste -sd' ') &&
        [ "$(signed_by "$work/keyring-all.gpg" "$copy/SHA256SUMS.asc" \
          "$copy/SHA256SUMS")" = "$expected_signers" ] ;;
  esac || kept=false
  if ((result != status)) || ! grep -qF -- "${words//_/ }" "$work/sign.out" "$work/sign.err" ||
    ! $kept; then
    cat "$work/sign.out" "$work/sign.err" >&2
    fail "tools/sign_release.sh, $name ($protection): status $result, SHA256SUMS.asc not $after"
  fi
  rm -f "$work/asc-before"
  [ "$name" = signed ] || rm -rf "$copy"
  echo "tools/sign_release.sh, $name ($protection): $(cat "$work/sign.out" "$work/sign.err")"
}
# SHA256SUMS written anew for the files of a copy.
resum() {  # dir
  local files
  mapfile -t files < <(cut -c67- "$1/SHA256SUMS")
  (cd "$1" && sha256sum "${files[@]}" >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS)
}
for protection in plain protected; do
  while read -r name key keys held change status words after; do
    [ -n "$name" ] || continue
    if [ "$protection" = protected ]; then
      [[ " $opened_cases " == *" $name "* ]] || continue
      case $key in release|other|new|expired|both) key=$key-protected ;; esac
    fi
    sign_case "$protection" "$name" "$key" "$keys" "$held" "$change" "$status" "$words" "$after"
  done <<<"$sign_cases"
done
while read -r name key keys held change status words after; do
  [ -n "$name" ] || continue
  sign_case protected "$name" "$key" "$keys" "$held" "$change" "$status" "$words" "$after"
done <<<"$protected_cases"
[ "$(head -n 1 "$work/sign-signed/SHA256SUMS.asc")" = \
  "-----BEGIN PGP SIGNATURE-----" ] || fail "SHA256SUMS.asc is not ASCII-armoured"
pass "tools/sign_release.sh signs with release keys that users hold (a key file or a GnuPG home, both keys in a rotation), with the keys as they are and protected by a passphrase that NINESUM_PASSPHRASE_FILE names, keeps a signature that verifies, and refuses another key, a revoked or expired one, a misnamed key file, an unannounced key, a home open to others, checksums that do not match or do not parse, checksums that leave out a machine's file or list a file of another build, the files of two builds (one machine built again alone, a .deb its .buildinfo does not record), and a protected key with a wrong passphrase or none"
# The protected key unlocked at a terminal, as the maintainer's checklist
# says: GPG_TTY names it, and the passphrase is typed into gpg-agent's
# prompt (pinentry) there, in a terminal of script(1)'s. The passphrase
# goes in once the prompt is on the screen.
if command -v script >/dev/null && [ -x /usr/bin/pinentry ]; then
  typed=$work/sign-typed
  cp -r "$dist" "$typed"
  rm -f "$typed/SHA256SUMS.asc"
  : >"$work/tty.out"
  status=0
  command="GPG_TTY=\$(tty) tools/sign_release.sh --first-release $(printf %q "$typed"); echo \"status \$?\""
  with_key release-protected-none release timeout 120 script -qfc "$command" \
    "$work/tty.out" < <(
      for _ in $(seq 1200); do
        [ -e "$work/tty.done" ] && exit 0
        grep -q Passphrase "$work/tty.out" 2>/dev/null && break
        sleep 0.1
      done
      sleep 0.5
      printf '%s\r' "$(head -n 1 "$work/passphrase")"
      for _ in $(seq 1200); do [ ! -e "$work/tty.done" ] || exit 0; sleep 0.1; done
    ) >/dev/null 2>&1 || status=$?
  : >"$work/tty.done"
  # The command's status, from the terminal's typescript.
  if ((status != 0)) || ! grep -q '^status 0' "$work/tty.out" ||
    [ "$(signed_by "$work/release.gpg" "$typed/SHA256SUMS.asc" "$typed/SHA256SUMS")" != "$fingerprint" ]; then
    tr -d '\033' <"$work/tty.out" | tail -c 2000 >&2
    fail "tools/sign_release.sh with the protected key and GPG_TTY: status $status, no signature by $fingerprint"
  fi
  rm -rf "$typed"
  pass "tools/sign_release.sh unlocks a protected key by gpg-agent's prompt on the terminal that GPG_TTY names, the passphrase typed there, and signs"
else
  skip "gpg-agent's prompt on a terminal: no script(1) or no /usr/bin/pinentry here"
fi

signed=$work/sign-signed

# The key never leaves a home of its own: with a TMPDIR that cannot be
# written, opening the key (in a condition, where errexit is off, as a
# caller may call it), signing and publishing stop with status 1, import
# nothing and leave the maintainer's ~/.gnupg as it was.
maintainer=$work/maintainer
mkdir -p "$maintainer"
mkdir -m 700 "$maintainer/.gnupg"
gpg --homedir "$maintainer/.gnupg" --batch --quiet --import "$work/other.gpg" 2>/dev/null
snapshot() { (cd "$maintainer" && find . -printf '%p %s %T@\n' | sort); }
before=$(snapshot)
: >"$work/not-a-directory"
cp -r "$signed" "$work/sign-locked"
mkdir "$work/repo-locked"
while read -r name command; do
  status=0
  with_key release release env -u GNUPGHOME HOME="$maintainer" \
    TMPDIR="$work/not-a-directory" bash -c "$command" - "$work" \
    >"$work/locked.out" 2>&1 || status=$?
  if ((status != 1)) || [ "$(snapshot)" != "$before" ]; then
    cat "$work/locked.out" >&2
    fail "with TMPDIR not a directory, $name: status $status, ~/.gnupg $(
      [ "$(snapshot)" = "$before" ] && echo untouched || echo changed)"
  fi
  echo "with TMPDIR not a directory, $name: $(paste -sd' ' "$work/locked.out")"
done <<'END'
open_signing_key source tools/common.sh; source tools/release_keys.sh; if open_signing_key; then gpg_in "$signing_home" --list-secret-keys; fi; echo opened; exit 0
sign_release.sh  tools/sign_release.sh --first-release "$1/sign-locked"
apt_repo.sh      tools/apt_repo.sh --first-release "$1/sign-locked" "$1/repo-locked"
END
cmp -s "$signed/SHA256SUMS.asc" "$work/sign-locked/SHA256SUMS.asc" ||
  fail "with TMPDIR not a directory, SHA256SUMS.asc changed"
[ -z "$(ls -A "$work/repo-locked")" ] ||
  fail "with TMPDIR not a directory, tools/apt_repo.sh wrote to its repository"
pass "with a TMPDIR that cannot be written, the key is opened nowhere: status 1, nothing written, ~/.gnupg untouched"

# gpg itself, each call noted in SPY_LOG; with SPY_SIGNAL, the signal is
# sent to the script that asks gpg to sign, as it signs.
mkdir "$work/spy"
cat >"$work/spy/gpg" <<'SH'
#!/bin/sh
printf '%s\n' "$*" >>"$SPY_LOG"
case " $* " in
  *" --detach-sign "*) [ -z "${SPY_SIGNAL:-}" ] || kill -s "$SPY_SIGNAL" "$PPID" ;;
esac
exec "$SPY_GPG" "$@"
SH
chmod +x "$work/spy/gpg"
spied=(PATH="$work/spy:$PATH" SPY_LOG="$work/spy.log" SPY_GPG="$(command -v gpg)")

# A signal as it signs (HUP, INT, TERM, each sent to tools/sign_release.sh
# alone, as kill would): it stops with 128 and the signal's number, writes
# no SHA256SUMS.asc, and removes its homes and stops their agents. The run
# takes each signal's default action from its start, as at a terminal (a
# shell ignores INT in what it starts in the background, and bash cannot
# trap what it was started ignoring).
for signal in HUP:129 INT:130 TERM:143; do
  copy=$work/sign-${signal%:*}
  cp -r "$dist" "$copy"
  status=0
  with_key release release env "${spied[@]}" SPY_SIGNAL="${signal%:*}" python3 -c '
import os, signal, sys
for number in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
    signal.signal(number, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' tools/sign_release.sh --first-release "$copy" \
    >"$work/signal.out" 2>&1 || status=$?
  homes=$(left_homes "$TMPDIR") agents=$(left_agents "$TMPDIR")
  if ((status != ${signal#*:})) || [ -e "$copy/SHA256SUMS.asc" ] || [ -n "$homes$agents" ]; then
    cat "$work/signal.out" >&2
    fail "tools/sign_release.sh, SIG${signal%:*} as it signs: status $status," \
      "SHA256SUMS.asc $([ -e "$copy/SHA256SUMS.asc" ] && echo written || echo none), left: ${homes:-no home} ${agents:-no agent}"
  fi
  rm -rf "$copy"
done
pass "tools/sign_release.sh, sent HUP, INT or TERM as it signs, stops with 129, 130 or 143, writes no SHA256SUMS.asc, and leaves no GnuPG home or agent"

# Without TMPDIR, the homes go on a tmpfs (XDG_RUNTIME_DIR's, here one of
# this run's own in /dev/shm), so that the imported key never reaches a
# disk: gpg, its every call noted, is given homes there alone, and none is
# left after.
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
  runtime=$(mktemp -d /dev/shm/publish-test.XXXXXX)
  : >"$work/spy.log"
  cp -r "$dist" "$work/sign-tmpfs"
  status=0
  with_key release release env -u TMPDIR XDG_RUNTIME_DIR="$runtime" "${spied[@]}" \
    tools/sign_release.sh --first-release "$work/sign-tmpfs" >"$work/tmpfs.out" 2>&1 ||
    status=$?
  homes=$(grep -o -- '--homedir [^ ]*' "$work/spy.log" | sort -u | cut -d' ' -f2)
  elsewhere=$(grep -v "^$runtime/ninesum-gpg\." <<<"$homes" || true)
  left=$(left_homes "$runtime")
  rm -rf "$runtime"
  if ((status != 0)) || [ -z "$homes" ] || [ -n "$elsewhere" ] || [ -n "$left" ]; then
    cat "$work/tmpfs.out" >&2
    fail "without TMPDIR: status $status, homes elsewhere: ${elsewhere:-none}, left: ${left:-none}"
  fi
  pass "without TMPDIR, tools/sign_release.sh makes its GnuPG homes on a tmpfs (XDG_RUNTIME_DIR's), and removes them"
else
  skip "without TMPDIR, the homes on a tmpfs: /dev/shm is no tmpfs that $(id -un) can write"
fi

# gpgv, as a user runs it: the good signature, and each thing that must
# fail, with the status line that says why (gpgv exits 0 on a revoked or
# an expired key: only that line tells).
gpgv --keyring "$work/release.gpg" "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS" \
  2>"$work/gpgv" || { cat "$work/gpgv" >&2; fail "gpgv on SHA256SUMS.asc"; }
mkdir "$work/gpgv-cases"
cp "$signed/SHA256SUMS" "$work/gpgv-cases/byte"
# The first byte of the first digest, another hexadecimal digit.
byte=b
[ "$(head -c 1 "$signed/SHA256SUMS")" != b ] || byte=c
printf '%s' "$byte" |
  dd of="$work/gpgv-cases/byte" bs=1 count=1 conv=notrunc status=none
cmp -s "$signed/SHA256SUMS" "$work/gpgv-cases/byte" && fail "the byte did not change"
a_signature other "$signed/SHA256SUMS" "$work/gpgv-cases/other.asc"
a_signature expired "$signed/SHA256SUMS" "$work/gpgv-cases/expired.asc"
: >"$work/gpgv-cases/empty.gpg"
# (The files named relative to $work, whose path may hold a space.)
while read -r name reason keyring signature data; do
  status=0
  gpgv --status-fd 3 --keyring "$work/$keyring" "$work/$signature" "$work/$data" \
    3>"$work/gpgv.status" >"$work/gpgv" 2>&1 || status=$?
  grep -q "^\[GNUPG:\] $reason " "$work/gpgv.status" ||
    { cat "$work/gpgv" "$work/gpgv.status" >&2; fail "gpgv, $name: no $reason"; }
  if grep -q '^\[GNUPG:\] GOODSIG ' "$work/gpgv.status"; then
    fail "gpgv, $name: GOODSIG"
  fi
  echo "gpgv, $name (status $status, $reason): $(grep -v '^gpgv: \(Signature made\|  \+using\)' "$work/gpgv" | paste -sd' ')"
done <<'END'
one_byte_of_SHA256SUMS_changed BADSIG release.gpg sign-signed/SHA256SUMS.asc gpgv-cases/byte
a_signature_by_another_key NO_PUBKEY release.gpg gpgv-cases/other.asc sign-signed/SHA256SUMS
an_empty_keyring NO_PUBKEY gpgv-cases/empty.gpg sign-signed/SHA256SUMS.asc sign-signed/SHA256SUMS
a_revoked_key REVKEYSIG revoked.gpg sign-signed/SHA256SUMS.asc sign-signed/SHA256SUMS
an_expired_key EXPKEYSIG expired.gpg gpgv-cases/expired.asc sign-signed/SHA256SUMS
an_expired_key KEYEXPIRED expired.gpg gpgv-cases/expired.asc sign-signed/SHA256SUMS
END
pass "gpgv takes SHA256SUMS.asc, and refuses it with one byte changed (BADSIG), by another key and with an empty keyring (NO_PUBKEY), by a revoked key (REVKEYSIG) and by an expired one (EXPKEYSIG, KEYEXPIRED)"

# The keys directory lists each key as gpg shows it.
listing() {  # keys-dir: "FINGERPRINT  created DATE  expires DATE" a key
  local key created expires fingerprint
  for key in "$1"/*.asc; do
    [ -f "$key" ] || continue
    read -r created expires fingerprint < <(gpg --batch --with-colons \
      --show-keys "$key" | awk -F: '
        $1 == "pub" { created = $6; expires = $7 == "" ? "never" : $7; want = 1 }
        $1 == "fpr" && want { print created, expires, $10; exit }')
    [ "$expires" = never ] || expires=$(date -u -d "@$expires" +%F)
    echo "$fingerprint  created $(date -u -d "@$created" +%F)  expires $expires"
  done
}
check_listing() {  # keys-dir: its README lists exactly its keys, or none;
  # each is named by its fingerprint
  local keys lines key
  keys=$(listing "$1")
  for key in "$1"/*.asc; do
    [ ! -f "$key" ] ||
      grep -q "^$(basename "$key" .asc)  " <<<"$keys" || return 1
  done
  lines=$(grep -E '^[0-9A-F]{40}  created ' "$1/README" || true)
  if [ -z "$keys" ]; then
    [ -z "$lines" ] && grep -qx 'No release has been signed yet.' "$1/README"
  else
    [ "$keys" = "$lines" ] && ! grep -qx 'No release has been signed yet.' "$1/README"
  fi
}
check_listing packaging/release-keys ||
  fail "packaging/release-keys/README does not list its keys as they are: $(listing packaging/release-keys)"
readme_fingerprint=$(tests/release/readme_test.sh --block verify-signature |
  sed -n 's/^fingerprint=//p')
if [ -z "$(listing packaging/release-keys)" ]; then
  [ "$readme_fingerprint" = none-yet ] ||
    fail "README.md prints a fingerprint, packaging/release-keys has no key"
else
  listing packaging/release-keys | grep -q "^$readme_fingerprint " ||
    fail "README.md's fingerprint is none of packaging/release-keys"
fi
# The same comparison on the throwaway key's directory: right, then wrong.
cp packaging/release-keys/README "$work/keys-release/README"
check_listing "$work/keys-release" && fail "a key missing from the listing passes"
{
  sed '/^No release has been signed yet\.$/d' packaging/release-keys/README
  listing "$work/keys-release"
} >"$work/keys-release/README.new"
mv "$work/keys-release/README.new" "$work/keys-release/README"
check_listing "$work/keys-release" || fail "the listing of the throwaway key"
sed -i 's/expires [0-9-]*$/expires 2099-01-01/' "$work/keys-release/README"
check_listing "$work/keys-release" && fail "a wrong expiry date passes"
listing "$work/keys-misnamed" >"$work/keys-misnamed/README"
check_listing "$work/keys-misnamed" && fail "a key file not named by its fingerprint passes"
pass "packaging/release-keys lists its keys with their dates (README.md's fingerprint among them), each named by its fingerprint; a wrong date and a misnamed file fail"

# Repositories as apt takes them: InRelease good by a key of this run's
# (and by-hash on), each index it names there under its hash with those
# bytes (by-hash/, which apt fetches), and each package those name in the
# pool with its checksum. Says what is wrong in the first that is not so,
# on standard error.
whole() {  # repository...
  python3 - "$work/keyring-all.gpg" "$suite" "$@" <<'PY'
import hashlib, os, subprocess, sys
keyring, suite, repositories = sys.argv[1], sys.argv[2], sys.argv[3:]
def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()
def problem(repository):
    release = os.path.join(repository, suite, "InRelease")
    verified = subprocess.run(["gpgv", "--keyring", keyring, "--output", "-", release],
                              capture_output=True, text=True)
    if verified.returncode != 0:
        return f"{release}: no good signature"
    lines = verified.stdout.splitlines()
    if "Acquire-By-Hash: yes" not in lines:
        return f"{release}: no Acquire-By-Hash"
    listed, on = [], False
    for line in lines:
        if line == "SHA256:":
            on = True
        elif not line.startswith(" "):
            on = False
        elif on:
            digest, _, path = line.split()
            listed.append((digest, path))
    for digest, path in listed:
        indexed = os.path.join(repository, suite, os.path.dirname(path), "by-hash", "SHA256", digest)
        if not os.path.isfile(indexed) or sha256(indexed) != digest:
            return f"{path}: no by-hash/SHA256/{digest} with its bytes"
        if not path.endswith("/Packages"):
            continue
        for stanza in open(indexed, encoding="utf-8").read().split("\n\n"):
            fields = dict(line.split(": ", 1) for line in stanza.splitlines() if ": " in line)
            if "Filename" not in fields:
                continue
            package = os.path.join(repository, fields["Filename"])
            if not os.path.isfile(package) or sha256(package) != fields["SHA256"]:
                return f"{path} lists {fields['Filename']}, not in the pool with its bytes"
    return None
for repository in repositories:
    said = problem(repository)
    if said:
        print(f"{repository}: {said}", file=sys.stderr)
        sys.exit(1)
PY
}

# The repository of the first release: refused until it is named so.
www=$work/www
repo=$www/repo
status=0
with_key release release tools/apt_repo.sh "$signed" "$repo" 2>"$work/apt_repo.err" ||
  status=$?
{ ((status == 1)) && grep -q 'has no published keyring' "$work/apt_repo.err" &&
  [ -z "$(ls -A "$repo")" ]; } ||
  fail "tools/apt_repo.sh on a new repository without --first-release: status $status"
with_key release release tools/apt_repo.sh --first-release "$signed" "$repo" ||
  fail "tools/apt_repo.sh --first-release"
suite=dists/$APT_SUITE
keyring_pool=pool/main/n/ninesum-archive-keyring
keyring_deb=$keyring_pool/ninesum-archive-keyring_1_all.deb
for file in "$suite"/{Release,InRelease,Release.gpg} "$keyring_deb" \
  ninesum-archive-keyring.gpg; do
  [ -s "$repo/$file" ] || fail "the repository has no $file"
done
# Each machine's package in its architecture's index, by the checksum that
# SHA256SUMS signs, the keyring package in each; Release names them all.
[ "$(sed -n 's/^Architectures: //p' "$repo/$suite/Release")" = "${archs[*]}" ] ||
  fail "Release names the architectures $(sed -n 's/^Architectures: //p' "$repo/$suite/Release"), not ${archs[*]}"
indexed() {  # Packages package: "Architecture Filename SHA256" of each stanza
  awk -v package="$2" '/^Package: / { want = $2 == package }
    want && /^(Architecture|Filename|SHA256): / { line = line " " $2 }
    /^$/ { if (want) print substr(line, 2); line = ""; want = 0 }
    END { if (want) print substr(line, 2) }' "$1"
}
stanzas() {  # Packages package [!]: the package's stanzas (with !, the others')
  awk -v RS= -v want="^Package: $2\n" -v keep="${3:-}" '
    (keep == "!") != ($0 ~ want) { print; print "" }' "$1"
}
for arch in "${archs[@]}"; do
  name=ninesum_${version}_$arch.deb
  packages=$repo/$suite/main/binary-$arch/Packages
  [ -s "$packages" ] || fail "the repository has no $suite/main/binary-$arch/Packages"
  [ "$(indexed "$packages" ninesum)" = \
    "$arch pool/main/n/ninesum/$name $(sed -n "s/  $name\$//p" "$signed/SHA256SUMS")" ] ||
    fail "binary-$arch/Packages lists ninesum as $(indexed "$packages" ninesum)"
  [ "$(indexed "$packages" ninesum-archive-keyring | cut -d' ' -f1-2)" = "all $keyring_deb" ] ||
    fail "binary-$arch/Packages lists no keyring package"
  cmp -s "$signed/$name" "$repo/pool/main/n/ninesum/$name" || fail "the pool's $name"
done
[ "$(gpg --batch --quiet --with-colons --show-keys "$repo/ninesum-archive-keyring.gpg" |
  primary_fingerprints)" = "$fingerprint" ] ||
  fail "the repository's keyring is not the release key"
# Binary, as Signed-By takes it: no armour.
! grep -q 'BEGIN PGP' "$repo/ninesum-archive-keyring.gpg" ||
  fail "ninesum-archive-keyring.gpg is armoured"
dpkg-deb --fsys-tarfile "$repo/$keyring_deb" |
  tar -xOf - ./usr/share/keyrings/ninesum-archive-keyring.gpg |
  cmp -s - "$repo/ninesum-archive-keyring.gpg" ||
  fail "the keyring package does not hold the published keyring"
[ "$(signed_by "$work/release.gpg" "$repo/$suite/InRelease")" = "$fingerprint" ] ||
  fail "gpgv on InRelease"
whole "$repo" || fail "the first repository: $(whole "$repo" 2>&1 >/dev/null)"
# Valid-Until: APT_VALID_DAYS after Date:.
valid_days() {  # Release: the days from its Date: to its Valid-Until:
  local date until
  date=$(date -u -d "$(sed -n 's/^Date: //p' "$1")" +%s)
  until=$(date -u -d "$(sed -n 's/^Valid-Until: //p' "$1")" +%s)
  echo $(((until - date) / 86400))
}
[ "$(valid_days "$repo/$suite/Release")" = "$APT_VALID_DAYS" ] ||
  fail "Valid-Until is not $APT_VALID_DAYS days after Date"
grep -q "valid for $APT_VALID_DAYS days after its date" doc/TRUST.md ||
  fail "doc/TRUST.md does not say that the index is valid for $APT_VALID_DAYS days"
pass "tools/apt_repo.sh writes pool/ with the keyring package (1), the signed Release (valid for $APT_VALID_DAYS days), InRelease and Release.gpg, a Packages for each architecture of packaging/machines (${archs[*]}) that lists its machine's .deb as SHA256SUMS has it and the keyring package, each index under its hash too, and the binary keyring; a new repository only when named the first"
cp -al "$repo" "$www/first"

# Newer builds: the packages of this release, repacked under a higher
# version with bytes of their own after the program (which the kernel never
# loads), their changelogs and md5sums to match. The nine names are hard
# links to the program in the package, so all nine carry the new bytes.
# Each is a dist of its own, unsigned, in $work/dist-VERSION, with every
# machine's files (the tarballs and records copied under the new names).
test_dir=$work/apt-test
mkdir "$test_dir"
repack() {  # deb version output: the package under that version, its program changed
  local tree=$work/tree changelog
  rm -rf "$tree"
  dpkg-deb -R "$1" "$tree"
  echo "ninesum $2" >>"$tree/usr/bin/ninesum"
  sed -i "s/^Version: .*/Version: $2/" "$tree/DEBIAN/control"
  changelog=$tree/usr/share/doc/ninesum/changelog.gz
  {
    printf 'ninesum (%s) unstable; urgency=medium\n\n  * A test build.\n\n -- %s  %s\n\n' \
      "$2" "$MAINTAINER <$EMAIL>" "$(date -u -R)"
    gzip -dc "$changelog"
  } | gzip -9n >"$changelog.new"
  mv "$changelog.new" "$changelog"
  (cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) \
    >"$tree/DEBIAN/md5sums"
  # gzip, fast: these packages are repacked dozens of times a run.
  dpkg-deb --root-owner-group -Zgzip --build "$tree" "$3" >/dev/null
}
newer_build() {  # version
  local out=$work/dist-$1 file
  mkdir "$out"
  for arch in "${archs[@]}"; do
    repack "$dist/ninesum_${version}_$arch.deb" "$1" "$out/ninesum_${1}_$arch.deb"
  done
  dpkg-deb --fsys-tarfile "$out/ninesum_${1}_amd64.deb" |
    tar -xOf - ./usr/bin/ninesum >"$test_dir/ninesum-$1"
  while read -r file; do
    [ -e "$out/$file" ] || cp "$dist/${file//"$1"/"$version"}" "$out/$file"
  done < <(release_files "$1")
  rerecord "$out" "$1"
  sums "$out" "$1"
}
# Each .buildinfo in DIR made that of VERSION's files there, as the build
# of those files would have recorded them.
rerecord() {  # dir version
  python3 - "$1" "$2" "$version" <<'PY'
import glob, hashlib, os, re, sys
folder, new, old = sys.argv[1:4]
for path in glob.glob(os.path.join(folder, f"ninesum_{new}_*.buildinfo")):
    lines, field = [], None
    for line in open(path, encoding="utf-8").read().splitlines():
        if not line.startswith(" "):
            field = line.split(":", 1)[0]
            if field == "Version":
                line = f"Version: {new}"
        elif field and field.startswith("Checksums-"):
            algorithm = {"Checksums-Md5": "md5", "Checksums-Sha1": "sha1",
                         "Checksums-Sha256": "sha256"}[field]
            name = line.split()[2].replace(old, new, 1)
            data = open(os.path.join(folder, name), "rb").read()
            line = f" {hashlib.new(algorithm, data).hexdigest()} {len(data)} {name}"
        lines.append(line)
    open(path, "w", encoding="utf-8").write("\n".join(lines) + "\n")
PY
}
sums() {  # dir version: SHA256SUMS of the release's files there
  local files
  mapfile -t files < <(release_files "$2")
  (cd "$1" && sha256sum "${files[@]}" >SHA256SUMS)
}
# A release signed and published: the key, its keys directory, a name for
# the repository as it is then (a snapshot under www/, hard links to it).
publish() {  # version key keys-dir snapshot
  with_key "$2" "$3" tools/sign_release.sh \
    --published "$repo/ninesum-archive-keyring.gpg" "$work/dist-$1" >/dev/null ||
    fail "tools/sign_release.sh for $1"
  with_key "$2" "$3" tools/apt_repo.sh "$work/dist-$1" "$repo" >/dev/null ||
    fail "tools/apt_repo.sh for $1"
  cp -al "$repo" "$www/$4"
}
# Signs a Release again, by the key given (a forger's, or the release key
# on a Release it changed), as the tools do.
resign() {  # key keys-dir suite-dir
  NINESUM_SIGNING_KEY=$work/$1.secret NINESUM_RELEASE_KEYS=$work/keys-$2 bash -c '
    source tools/common.sh; source tools/release_keys.sh
    trap close_signing_key EXIT
    home=""; new_home home
    release_keyring "$home/keyring.gpg"
    open_signing_key
    mapfile -t fingerprints < <(signing_fingerprints "$home/keyring.gpg")
    rm -f "$1/InRelease" "$1/Release.gpg"
    sign_file clear "$1/Release" "$1/InRelease" "${fingerprints[@]}"
    sign_file detach "$1/Release" "$1/Release.gpg" "${fingerprints[@]}"' - "$3"
}
version2=$version.1
deb2=ninesum_${version2}_amd64.deb
newer_build "$version2"
newer=$work/dist-$version2

# tools/apt_repo.sh refuses each of these, and leaves the repository as it
# was: one case a line, the dist, the key and its keys directory, an
# option, the words expected.
#   unsigned     the newer build, unsigned
#   renamed      new bytes under the published name, signed
#   unlisted     a .deb that SHA256SUMS does not list, though a listed
#                name matches it as a pattern
#   changed      a .deb changed after SHA256SUMS was signed
#   unannounced  signed by a key that the published keyring lacks
#   revoked      SHA256SUMS.asc by a key that is now revoked
#   first-again  --first-release on a published repository
#   left-out     one machine's .deb missing (SHA256SUMS signed without it)
#   unknown      a .deb of an architecture that packaging/machines lacks
#   mislabelled  another architecture's .deb under one machine's name
#   unreadable   one machine's .deb not a package at all
#   other-version  a .deb named for another version beside the release's
#                (its control the release's version)
# (The last five are signed directly: tools/sign_release.sh refuses the
# first three of them too.)
#   wrong-passphrase, no-passphrase  the newer build, signed, published by
#                the release key protected, given a wrong passphrase and
#                none: the signing fails after the pool and the indexes
#                were made, and nothing of them is left
cp -r "$dist" "$work/renamed"
rm -f "$work/renamed/SHA256SUMS.asc"
repack "$dist/$deb" "$version" "$work/renamed/$deb"
rerecord "$work/renamed" "$version"
sums "$work/renamed" "$version"
with_key release release tools/sign_release.sh --first-release "$work/renamed" >/dev/null
cp -r "$newer" "$work/signed-newer"
with_key release release tools/sign_release.sh --first-release "$work/signed-newer" >/dev/null
cp -r "$work/signed-newer" "$work/unlisted"
cp "$newer/$deb2" "$work/unlisted/${deb2%_amd64.deb}.amd64.deb"
cp -r "$work/signed-newer" "$work/changed"
printf 'x' >>"$work/changed/$deb2"
signed_directly() {  # name: a copy of the newer build, changed by the caller, then signed
  local copy=$work/$1
  rm -f "$copy/SHA256SUMS" "$copy/SHA256SUMS.asc"
  (cd "$copy" && sha256sum -- * >"$work/SHA256SUMS.tmp")
  mv "$work/SHA256SUMS.tmp" "$copy/SHA256SUMS"
  a_signature release "$copy/SHA256SUMS" "$copy/SHA256SUMS.asc"
}
left_out=${archs[-1]}
cp -r "$newer" "$work/left-out"
rm "$work/left-out/ninesum_${version2}_$left_out.deb"
signed_directly left-out
cp -r "$newer" "$work/unknown"
cp "$newer/$deb2" "$work/unknown/ninesum_${version2}_s390x.deb"
signed_directly unknown
cp -r "$newer" "$work/mislabelled"
cp "$newer/ninesum_${version2}_${archs[1]}.deb" "$work/mislabelled/ninesum_${version2}_${archs[2]}.deb"
signed_directly mislabelled
cp -r "$newer" "$work/unreadable"
echo 'not a package' >"$work/unreadable/ninesum_${version2}_${archs[1]}.deb"
signed_directly unreadable
cp -r "$newer" "$work/other-version"
cp "$newer/$deb2" "$work/other-version/ninesum_9.9_amd64.deb"
signed_directly other-version
cp -a "$repo" "$work/repo-before"
while read -r name from key keys option words; do
  [ "$option" != - ] || option=""
  status=0
  # shellcheck disable=SC2086 # no option is no word
  with_key "$key" "$keys" tools/apt_repo.sh $option "$work/$from" "$repo" \
    >"$work/apt_repo.out" 2>&1 </dev/null || status=$?
  if ((status != 1)) || ! grep -qF "${words//_/ }" "$work/apt_repo.out"; then
    cat "$work/apt_repo.out" >&2
    fail "tools/apt_repo.sh, $name: status $status"
  fi
  diff -r "$work/repo-before" "$repo" >/dev/null ||
    fail "tools/apt_repo.sh, $name: the repository changed"
  echo "tools/apt_repo.sh, $name: $(paste -sd' ' "$work/apt_repo.out")"
done <<END
unsigned    ${newer##*/} release release  -               SHA256SUMS.asc
renamed     renamed      release release  -               exists_with_other_bytes
unlisted    unlisted     release release  -               does_not_list
changed     changed      release release  -               do_not_match
unannounced signed-newer new     rotation -               is_not_in
revoked     signed-newer release revoked  -               REVKEYSIG
first-again signed-newer release release  --first-release was_published_before
left-out    left-out     release release  -               each_machine_of_packaging/machines_is_published
unknown     unknown      release release  -               .deb_of_an_architecture_of_packaging/machines
mislabelled mislabelled  release release  -               Architecture:_${archs[1]}
unreadable  unreadable   release release  -               dpkg-deb_cannot_read_it
other-version other-version release release -             more_than_one_version
wrong-passphrase signed-newer release-protected-wrong release - could_not_sign
no-passphrase signed-newer release-protected-none release -   could_not_sign
END
pass "tools/apt_repo.sh refuses an unsigned release, new bytes under a published name, an unlisted .deb, a .deb changed after signing, a key the published keyring lacks, a revoked key, a second first release, a release without one machine's .deb, a .deb of an architecture of no machine, one whose control names another architecture than its name, one that is no package and one named for another version, and a protected key given a wrong passphrase or none, and leaves the repository as it was"

# The releases that apt is served, each a snapshot of the one repository:
#   first      this release (above), by the release key
#   r2         the newer build, by the release key
#   announce   a new key announced: both in the keyring, the release key signs
#   double     signed by both keys
#   new-alone  the new key alone, and alone in the keyring
#   r6         another, by the new key
#   expired    r6 with a Valid-Until one second after its Date: (a renewal
#              that lapsed), signed again by the new key
#   renewed    expired, after tools/apt_repo.sh --renew
#   r7         another, by the new key: what meets a user who skipped the
#              announcement and the double-signed release
# and forgeries of r2: other-key, unsigned, packages, deb.
#
# r2 is published by the release key protected by its passphrase, with
# TMPDIR on another file system than the repository (/dev/shm's tmpfs),
# through a wrapper of mv that notes the repository as it is before each
# of the publication's renames (hard links of it) and then renames: at
# each of those moments apt must find a whole repository, signed; what was
# staged must go in by renames (each file keeps its inode). Then the same
# publication on copies of the first, killed (KILL) at the first and the
# last of those renames: the next run finishes it, the repository whole at the end as if
# nothing had happened, and the dead run's GnuPG homes and agents gone.
with_key release-protected release tools/sign_release.sh \
  --published "$repo/ninesum-archive-keyring.gpg" "$newer" >/dev/null ||
  fail "tools/sign_release.sh for $version2"
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ] &&
  [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$work")" ]; then
  other_tmp=$(mktemp -d /dev/shm/publish-test.XXXXXX)
else
  other_tmp=""
fi
mkdir "$work/shim"
cat >"$work/shim/mv" <<'SH'
#!/bin/sh
# mv, noting each rename of a publication (mv -f -T FROM TO) first.
if [ "$1" = -f ] && [ "$2" = -T ]; then
  n=$(($(cat "$SHIM_DIR/count") + 1))
  echo "$n" >"$SHIM_DIR/count"
  cp -al "$SHIM_OUT" "$SHIM_DIR/moment-$n"
  if [ "$n" = "${SHIM_KILL_AT:-}" ]; then
    kill -KILL "$PPID"
    exit 1
  fi
  if [ "$n" = "${SHIM_HOLD_AT:-}" ]; then
    : >"$SHIM_DIR/held"
    while [ ! -e "$SHIM_DIR/go" ]; do sleep 0.1; done
  fi
fi
exec /bin/mv "$@"
SH
chmod +x "$work/shim/mv"
publish_r2() {  # repository moments-dir [kill-at [hold-at]]: status of tools/apt_repo.sh
  local status=0
  rm -rf "$2"
  mkdir "$2"
  echo 0 >"$2/count"
  env PATH="$work/shim:$PATH" SHIM_DIR="$2" SHIM_OUT="$1" SHIM_KILL_AT="${3:-}" \
    SHIM_HOLD_AT="${4:-}" \
    TMPDIR="${other_tmp:-$TMPDIR}" NINESUM_SIGNING_KEY="$work/release-protected.secret" \
    NINESUM_PASSPHRASE_FILE="$work/passphrase" NINESUM_RELEASE_KEYS="$work/keys-release" \
    tools/apt_repo.sh "$newer" "$1" >"$2/out" 2>&1 || status=$?
  return "$status"
}
cp -a "$repo" "$work/repo-first"
publish_r2 "$repo" "$work/moments" || { cat "$work/moments/out" >&2; fail "tools/apt_repo.sh for $version2"; }
renames=$(cat "$work/moments/count")
((renames > 0)) || fail "tools/apt_repo.sh for $version2: no rename into the repository"
moments=()
for ((n = 1; n <= renames; n++)); do
  moments+=("$work/moments/moment-$n")
done
whole "${moments[@]}" 2>"$work/whole.err" ||
  fail "before one of its $renames renames, the repository is not whole: $(cat "$work/whole.err")"
whole "$repo" || fail "the repository of $version2 is not whole"
# What was staged, by inode, before the first rename: each such file now
# in the repository is the same file.
staged_inodes() {  # repository: "inode path" of each file staged in it
  [ ! -d "$1/.incoming/tree" ] || (cd "$1/.incoming/tree" && find . -type f -printf '%i %P\n')
}
renamed_in() {  # repository staged-list: the paths that went in as another file
  local inode path
  while read -r inode path; do
    [ "$(stat -c %i "$1/$path" 2>/dev/null)" = "$inode" ] || echo "$path"
  done <<<"$2"
}
staged=$(staged_inodes "$work/moments/moment-1")
[ -n "$staged" ] || fail "nothing was staged in the repository's .incoming"
copied=$(renamed_in "$repo" "$staged")
[ -z "$copied" ] || fail "not renamed into place but written anew: ${copied//$'\n'/ }"
[ ! -e "$repo/.incoming" ] || fail "the publication left $repo/.incoming"
[ -z "$other_tmp" ] || [ -z "$(left_homes "$other_tmp")" ] ||
  fail "tools/apt_repo.sh left its homes in $other_tmp: $(left_homes "$other_tmp")"
cp -al "$repo" "$www/r2"
grep -q "^Version: $version2\$" "$repo/$suite/main/binary-amd64/Packages" ||
  fail "the repository does not list $version2"
for kill_at in 1 "$renames"; do
  killed=$work/killed-$kill_at
  cp -a "$work/repo-first" "$killed"
  status=0
  # (bash's word of the kill on standard error left out)
  publish_r2 "$killed" "$work/moments-$kill_at" "$kill_at" 2>/dev/null || status=$?
  ((status == 137)) || { cat "$work/moments-$kill_at/out" >&2; fail "killed at rename $kill_at: status $status"; }
  base=${other_tmp:-$TMPDIR}
  [ -n "$(left_homes "$base")" ] || fail "killed at rename $kill_at: no home left to remove"
  staged=$(staged_inodes "$killed")
  TMPDIR=$base with_key release release tools/apt_repo.sh "$newer" "$killed" >"$work/rerun.out" 2>&1 ||
    { cat "$work/rerun.out" >&2; fail "the run after one killed at rename $kill_at"; }
  grep -q 'that an interrupted run had made is in place' "$work/rerun.out" ||
    fail "the run after one killed at rename $kill_at does not say it finished the publication"
  whole "$killed" || fail "killed at rename $kill_at, then run again: not whole"
  diff -r -x Release -x InRelease -x Release.gpg "$www/r2" "$killed" >/dev/null ||
    fail "killed at rename $kill_at, then run again: not the repository of $version2"
  copied=$(renamed_in "$killed" "$(grep -v -e ' dists/[^/]*/Release$' \
    -e ' dists/[^/]*/InRelease$' -e ' dists/[^/]*/Release.gpg$' <<<"$staged")")
  [ -z "$copied" ] || fail "killed at rename $kill_at: written anew, not renamed: ${copied//$'\n'/ }"
  [ -z "$(left_homes "$base")$(left_agents "$base")" ] ||
    fail "killed at rename $kill_at, then run again: left $(left_homes "$base") $(left_agents "$base")"
  echo "tools/apt_repo.sh killed at rename $kill_at of $renames: $(tail -n 1 "$work/rerun.out")"
  rm -rf "$killed" "$work/moments-$kill_at"
done
# A second run while one is publishing (held at its first rename): refused,
# status 1, and the first goes on to the same repository.
held=$work/held
cp -a "$work/repo-first" "$held"
publish_r2 "$held" "$work/moments-held" "" 1 &
first_run=$!
for _ in $(seq 600); do
  [ ! -e "$work/moments-held/held" ] || break
  sleep 0.1
done
[ -e "$work/moments-held/held" ] || fail "the held run of tools/apt_repo.sh never reached its first rename"
status=0
with_key release release tools/apt_repo.sh --renew "$held" >"$work/second.out" 2>&1 || status=$?
: >"$work/moments-held/go"
first_status=0
wait "$first_run" || first_status=$?
{ ((status == 1)) && grep -q 'another run of tools/apt_repo.sh is publishing' "$work/second.out"; } ||
  { cat "$work/second.out" >&2; fail "a second tools/apt_repo.sh while one publishes: status $status"; }
((first_status == 0)) || { cat "$work/moments-held/out" >&2; fail "the held run: status $first_status"; }
whole "$held" || fail "after a second run while one published: not whole"
diff -r -x Release -x InRelease -x Release.gpg "$www/r2" "$held" >/dev/null ||
  fail "after a second run while one published: not the repository of $version2"
rm -rf "$held" "$work/moments-held"
[ -z "$other_tmp" ] || rmdir "$other_tmp"
rm -rf "$work/moments" "$work/repo-first"
if [ -n "$other_tmp" ]; then
  pass "tools/apt_repo.sh, TMPDIR on another file system: the publication is staged in the repository and renamed into place, the repository signed and whole before each of its $renames renames; killed at its first and at its last rename (InRelease), the next run finishes it and removes the dead run's GnuPG homes; a second run while one publishes is refused (status 1)"
else
  skip "tools/apt_repo.sh with TMPDIR on another file system: /dev/shm is no tmpfs of its own here"
  pass "tools/apt_repo.sh: the publication is staged in the repository and renamed into place, the repository signed and whole before each of its $renames renames; killed at its first and at its last rename (InRelease), the next run finishes it and removes the dead run's GnuPG homes; a second run while one publishes is refused (status 1)"
fi
while read -r step key keys name; do
  newer_build "$version.$step"
  publish "$version.$step" "$key" "$keys" "$name"
done <<'END'
2 release-protected rotation announce
3 both    rotation double
4 new     new      new-alone
5 new     new      r6
END
held() {  # snapshot: the fingerprints its keyring holds
  gpg --batch --with-colons --show-keys "$www/$1/ninesum-archive-keyring.gpg" |
    primary_fingerprints | sort | paste -sd' '
}
both=$(printf '%s\n' "$fingerprint" "$new_fingerprint" | sort | paste -sd' ')
while read -r name keys signers; do
  [ "$(held "$name")" = "${!keys}" ] || fail "$name: the keyring holds $(held "$name")"
  for file in "$suite/InRelease" "$suite/Release.gpg $suite/Release"; do
    # shellcheck disable=SC2086 # one file or two
    [ "$(cd "$www/$name" && signed_by "$work/keyring-all.gpg" $file)" = "${!signers}" ] ||
      fail "$name: ${file%% *} is not signed by ${!signers}"
  done
done <<'END'
first     fingerprint     fingerprint
announce  both            fingerprint
double    both            both
new-alone new_fingerprint new_fingerprint
END
[ "$(signed_by "$work/keyring-all.gpg" "$work/dist-$version.3/SHA256SUMS.asc" \
  "$work/dist-$version.3/SHA256SUMS")" = "$both" ] ||
  fail "SHA256SUMS.asc of the double-signed release"
pass "a rotation: the new key announced in the keyring while the old one signs, then both sign InRelease, Release.gpg and SHA256SUMS.asc, then the new key alone"

# The keyring package's version in each snapshot (its newest there), one
# a change of the keys: r2's keys are the first's.
newest_keyring() {  # snapshot
  find "$www/$1/pool/main/n/ninesum-archive-keyring" -name '*.deb' -printf '%f\n' |
    sed 's/^ninesum-archive-keyring_\([0-9]*\)_all\.deb$/\1/' | sort -n | tail -n 1
}
while read -r name number; do
  [ "$(newest_keyring "$name")" = "$number" ] ||
    fail "$name: keyring package $(newest_keyring "$name"), not $number"
done <<'END'
first     1
r2        1
announce  2
double    2
new-alone 3
r6        3
END
pass "the keyring package takes a version of its own, the next one each time the keys change (1, the same 1 for a release of the same keys, 2 for the announcement, 3 for the new key alone)"

# A renewal that lapsed, and the renewals: with the keys unchanged, the
# same indexes and packages, a new Date: and Valid-Until:; with the new key
# extended (its expiry moved, its fingerprint the same), the keyring and
# the keyring package's next version (4) too, listed in each index beside
# what was there.
cp -a "$www/r6" "$www/expired"
release=$www/expired/$suite/Release
date=$(sed -n 's/^Date: //p' "$release")
sed -i "s/^Valid-Until: .*/Valid-Until: $(date -u -R -d "$date + 1 second")/" "$release"
resign new new "$www/expired/$suite"
cp -a "$www/expired" "$www/renewed-same"
sleep 1  # a Date: of its own
with_key new new tools/apt_repo.sh --renew "$www/renewed-same" >"$work/renew.out" ||
  fail "tools/apt_repo.sh --renew"
diff -r -x Release -x InRelease -x Release.gpg "$www/expired" "$www/renewed-same" >/dev/null ||
  fail "tools/apt_repo.sh --renew changed more than the Release files"
renewed=$www/renewed-same/$suite/Release
{ [ "$(valid_days "$renewed")" = "$APT_VALID_DAYS" ] &&
  (($(date -u -d "$(sed -n 's/^Date: //p' "$renewed")" +%s) > $(date -u -d "$date" +%s))); } ||
  fail "tools/apt_repo.sh --renew: $(grep -E '^(Date|Valid-Until):' "$renewed" | paste -sd' ')"
[ "$(cd "$www/renewed-same" && signed_by "$work/new.gpg" "$suite/InRelease")" = "$new_fingerprint" ] ||
  fail "the renewed InRelease"
whole "$www/renewed-same" || fail "the renewed repository is not whole"
status=0
with_key release rotation tools/apt_repo.sh --renew "$www/renewed-same" >"$work/renew.out" 2>&1 ||
  status=$?
{ ((status == 1)) && grep -q 'is not in' "$work/renew.out"; } ||
  fail "tools/apt_repo.sh --renew by a key the keyring lacks: status $status"
rm -rf "$www/renewed-same"
# The new key extended: its secret home moves its expiry, and the keys
# directory takes its public key as it now is.
gpg --homedir "$work/home-new" --batch --quiet --pinentry-mode loopback --passphrase '' \
  --quick-set-expire "$new_fingerprint" 3d 2>/dev/null
keys_dir new-extended new
extended_expiry=$(gpg --batch --with-colons --show-keys "$work/keys-new-extended/$new_fingerprint.asc" |
  awk -F: '$1 == "pub" { print $7 }')
if [ -z "$extended_expiry" ] || [ "$extended_expiry" = "$(gpg --batch --with-colons \
  --show-keys "$work/new.gpg" | awk -F: '$1 == "pub" { print $7 }')" ]; then
  fail "the new key's expiry did not move"
fi
cp -a "$www/expired" "$www/renewed"
with_key new new-extended tools/apt_repo.sh --renew "$www/renewed" >"$work/renew.out" ||
  fail "tools/apt_repo.sh --renew, the key extended"
changed=$(cd "$www" && { diff -rq expired renewed || true; } | LC_ALL=C sort)
expected_changes=$(
  for file in InRelease Release Release.gpg; do
    echo "Files expired/$suite/$file and renewed/$suite/$file differ"
  done
  for arch in "${archs[@]}"; do
    index=$suite/main/binary-$arch
    for file in Packages Packages.gz; do
      echo "Files expired/$index/$file and renewed/$index/$file differ"
      echo "Only in renewed/$index/by-hash/SHA256: $(sha256sum <"$www/renewed/$index/$file" |
        cut -c1-64)"
    done
  done
  echo "Files expired/ninesum-archive-keyring.gpg and renewed/ninesum-archive-keyring.gpg differ"
  echo "Only in renewed/$keyring_pool: ninesum-archive-keyring_4_all.deb"
)
expected_changes=$(LC_ALL=C sort <<<"$expected_changes")
[ "$changed" = "$expected_changes" ] ||
  fail "tools/apt_repo.sh --renew, the key extended, changed: $(diff <(echo "$expected_changes") <(echo "$changed") | paste -sd' ')"
for arch in "${archs[@]}"; do
  index=$suite/main/binary-$arch/Packages
  [ "$(stanzas "$www/renewed/$index" ninesum-archive-keyring ! | LC_ALL=C sort)" = \
    "$(stanzas "$www/expired/$index" ninesum-archive-keyring ! | LC_ALL=C sort)" ] ||
    fail "tools/apt_repo.sh --renew, the key extended: binary-$arch/Packages lost or changed a package"
  [ "$(indexed "$www/renewed/$index" ninesum-archive-keyring | cut -d' ' -f2 | LC_ALL=C sort)" = \
    "$(for n in 1 2 3 4; do echo "$keyring_pool/ninesum-archive-keyring_${n}_all.deb"; done)" ] ||
    fail "tools/apt_repo.sh --renew, the key extended: binary-$arch/Packages lists not keyring packages 1 to 4"
done
dpkg-deb --fsys-tarfile "$www/renewed/$keyring_pool/ninesum-archive-keyring_4_all.deb" |
  tar -xOf - ./usr/share/keyrings/ninesum-archive-keyring.gpg |
  cmp -s - "$www/renewed/ninesum-archive-keyring.gpg" ||
  fail "tools/apt_repo.sh --renew, the key extended: keyring package 4 is not the keyring published"
[ "$(gpg --batch --with-colons --show-keys "$www/renewed/ninesum-archive-keyring.gpg" |
  awk -F: '$1 == "pub" { print $5 ":" $7 }')" = "${new_fingerprint: -16}:$extended_expiry" ] ||
  fail "tools/apt_repo.sh --renew, the key extended: the keyring is not the extended key's"
# With the self-signature it had too: sqv (Debian 13's apt) judges a
# signature by the key as it was when it signed.
self_signatures() {  # keyring: the user ID self-signatures in it
  gpg --batch --list-packets "$1" 2>/dev/null | grep -c 'sigclass 0x13' || true
}
[ "$(self_signatures "$www/renewed/ninesum-archive-keyring.gpg")" = 2 ] ||
  fail "tools/apt_repo.sh --renew, the key extended: the keyring holds $(self_signatures \
    "$www/renewed/ninesum-archive-keyring.gpg") self-signatures of the new key, not its old and its new"
whole "$www/renewed" || fail "the repository renewed with the extended key is not whole"
# The next release, after the renewal, of the same keys: no new keyring package.
newer_build "$version.6"
publish "$version.6" new new-extended r7
[ "$(newest_keyring r7)" = 4 ] || fail "r7: keyring package $(newest_keyring r7), not 4"
pass "tools/apt_repo.sh --renew signs the same indexes again with a new Date: and Valid-Until:, adds nothing, and refuses a key the keyring lacks; with a key extended in packaging/release-keys, it publishes the extended keyring (the key's earlier self-signature kept) and keyring package 4, listed in each index beside the rest, and changes nothing else; the next release of the same keys adds no keyring package"

# The only release key revoked, none announced beside it (after r2): its
# file gone from the keys, the next release is signed and published as a
# first release, by a new key, into a repository that starts from the
# pool of the last one, as the maintainer's checklist says. Its keyring
# holds the new key alone (a revoked key listed for users to pin could
# come back without its revocation), in the keyring package's next
# version; every version stays listed.
keys_dir recovery other
other_fingerprint=$(fingerprint_of other)
newer_build "$version.7"
with_key other recovery tools/sign_release.sh --first-release "$work/dist-$version.7" \
  >/dev/null || fail "tools/sign_release.sh --first-release after the revocation"
mkdir "$www/recovered"
cp -a "$www/r2/pool" "$www/recovered/"
with_key other recovery tools/apt_repo.sh --first-release "$work/dist-$version.7" \
  "$www/recovered" >/dev/null || fail "tools/apt_repo.sh --first-release after the revocation"
recovered_keyring=$www/recovered/ninesum-archive-keyring.gpg
[ "$(newest_keyring recovered)" = 2 ] ||
  fail "after the revocation: keyring package $(newest_keyring recovered), not 2"
[ "$(held recovered)" = "$other_fingerprint" ] ||
  fail "after the revocation: the keyring holds $(held recovered), not the new key alone"
[ "$(cd "$www/recovered" && signed_by "$recovered_keyring" "$suite/InRelease")" = "$other_fingerprint" ] ||
  fail "after the revocation: InRelease is not signed by the new key alone"
[ "$(signed_by "$recovered_keyring" "$work/dist-$version.7/SHA256SUMS.asc" \
  "$work/dist-$version.7/SHA256SUMS")" = "$other_fingerprint" ] ||
  fail "after the revocation: SHA256SUMS.asc is not signed by the new key alone"
for listed in "$version" "$version2" "$version.7"; do
  grep -qx "Version: $listed" "$www/recovered/$suite/main/binary-amd64/Packages" ||
    fail "after the revocation: the amd64 index does not list $listed"
done
pass "after the only key's revocation, the next release signed and published as a first release by a new key, into a repository that keeps the pool: its keyring holds the new key alone (keyring package 2), every version listed, InRelease and SHA256SUMS.asc by the new key alone"

# Signed by another key.
cp -a "$www/r2" "$www/other-key"
resign other other "$www/other-key/$suite"
# Not signed at all.
cp -a "$www/r2" "$www/unsigned"
rm "$www/unsigned/$suite/InRelease" "$www/unsigned/$suite/Release.gpg"
# Packages changed after signing: the newer build's checksum is of a .deb
# of the forger's.
cp -a "$www/r2" "$www/packages"
forged=$www/packages/pool/main/n/ninesum/$deb2
printf 'x' >>"$forged"
index=$www/packages/$suite/main/binary-amd64/Packages
sed -i -e "/^Version: $version2\$/,/^\$/s/^SHA256: .*/SHA256: $(sha256sum <"$forged" | cut -d' ' -f1)/" \
  -e "/^Version: $version2\$/,/^\$/s/^Size: .*/Size: $(stat -c %s "$forged")/" "$index"
gzip -9n <"$index" >"$index.gz"
# Served under the names that apt asks for, the hashes signed.
for file in Packages Packages.gz; do
  hash=$(awk -v path="main/binary-amd64/$file" '/^SHA256:$/ { on = 1; next }
    /^[^ ]/ { on = 0 } on && $3 == path { print $1 }' "$www/packages/$suite/InRelease")
  cp "${index%/*}/$file" "${index%/*}/by-hash/SHA256/$hash"
done
# The .deb changed after signing, its index not.
cp -a "$www/r2" "$www/deb"
printf 'x' >>"$www/deb/pool/main/n/ninesum/$deb2"

# Repositories of this release that serve a machine wrongly, each signed
# by the release key (as a slip of the maintainer's would be), that the
# check of every machine's package must fail on:
#   left-out     the last machine's index lists no ninesum
#   mislabelled  the second machine's index lists the first's package
#   other-bytes  the last machine's package of other bytes, its index to match
reindex() {  # snapshot: its indexes under their hashes, its Release's checksums made anew, then signed again
  local dir=$www/$1/$suite packages file
  rm -f "$dir/InRelease" "$dir/Release.gpg"
  mv "$dir/Release" "$work/Release.old"
  for packages in "$dir"/main/binary-*/Packages; do
    gzip -9n <"$packages" >"$packages.gz"
    for file in "$packages" "$packages.gz"; do
      cp "$file" "${file%/*}/by-hash/SHA256/$(sha256sum <"$file" | cut -c1-64)"
    done
  done
  { sed '/^[A-Za-z0-9]*:$/,$d' "$work/Release.old"
    apt-ftparchive release "$dir" | sed -n '/^[A-Za-z0-9]*:$/,$p'; } >"$dir/Release"
  resign release release "$dir"
}
for forgery in left-out mislabelled other-bytes; do
  cp -a "$www/first" "$www/$forgery"
done
index=$www/left-out/$suite/main/binary-${archs[-1]}/Packages
stanzas "$index" ninesum ! >"$index.new"
mv "$index.new" "$index"
reindex left-out
index=$www/mislabelled/$suite/main/binary-${archs[1]}/Packages
{ stanzas "$index" ninesum !
  stanzas "$www/first/$suite/main/binary-${archs[0]}/Packages" ninesum |
    sed "s/^Architecture: ${archs[0]}\$/Architecture: ${archs[1]}/"; } >"$index.new"
mv "$index.new" "$index"
reindex mislabelled
other=pool/main/n/ninesum/ninesum_${version}_${archs[-1]}.deb
repack "$dist/${other##*/}" "$version" "$www/other-bytes/$other"
(cd "$www/other-bytes" && apt-ftparchive --arch "${archs[-1]}" packages pool) \
  >"$www/other-bytes/$suite/main/binary-${archs[-1]}/Packages"
reindex other-bytes

# The README's apt steps, to run in the root: the keyring checked against
# the release key's fingerprint, then the apt block; and what the names
# must print: each name's digest of a file, by Python's hashlib.
tests/release/readme_test.sh --block apt >"$work/readme-apt"
grep -qx "URIs: $APT_REPOSITORY_URL" "$work/readme-apt" ||
  fail "README.md's apt source is not $APT_REPOSITORY_URL"
grep -qx "Suites: $APT_SUITE" "$work/readme-apt" ||
  fail "README.md's apt source is not of suite $APT_SUITE"
grep -qx "Signed-By: /usr/share/keyrings/ninesum-archive-keyring.gpg" "$work/readme-apt" ||
  fail "README.md's apt source is not signed by the keyring package's file"
check_keyring() {  # fingerprints: the README's keyring check for them
  local text
  text=$(tests/release/readme_test.sh --block check-keyring)
  grep -q "^fingerprints='none-yet'\$" <<<"$text" ||
    fail "README.md's keyring check sets no fingerprints='none-yet'"
  echo "${text//"fingerprints='none-yet'"/"fingerprints='$1'"}"
}
{ check_keyring "$fingerprint"; cat "$work/readme-apt"; } >"$test_dir/readme-apt"
{ check_keyring "$new_fingerprint"; echo 'apt-get update && apt-get upgrade'; } \
  >"$test_dir/readme-new-key"
cp README.md "$test_dir/"
dpkg-deb -x "$dist/$deb" "$work/first-tree"
cp "$work/first-tree/usr/bin/ninesum" "$test_dir/ninesum-$version"
table_names x86_64 "$test_dir/ninesum-$version" | while read -r name; do
  digest=$(hashlib_digest "$name" README.md) || exit 1
  echo "$name $digest"
done >"$test_dir/expected"
[ -s "$test_dir/expected" ] || fail "no names in the table"
cp "$work/revoked.gpg" "$signed/SHA256SUMS" "$www/first/$keyring_deb" \
  tests/release/publish_apt_root.sh "$test_dir/"
mkdir "$test_dir/keyrings"
for name in first announce double new-alone renewed; do
  cp "$www/$name/ninesum-archive-keyring.gpg" "$test_dir/keyrings/$name.gpg"
done

# The server, on a free port of 127.0.0.1: $base/NAME serves the snapshot
# www/NAME, $base/live the one that $base/control/serve/NAME named last.
# It answers each request whole (no 304 to If-Modified-Since), so that
# what apt keeps of an older index is apt's doing.
python3 -u - "$www" >"$work/server.log" 2>&1 <<'PY' &
import functools, http.server, sys
live = ["first"]
class Handler(http.server.SimpleHTTPRequestHandler):
    def translate_path(self, path):
        if path.startswith("/live/"):
            path = "/" + live[0] + path[len("/live"):]
        return super().translate_path(path)
    def do_GET(self):
        prefix = "/control/serve/"
        if self.path.startswith(prefix):
            live[0] = self.path[len(prefix):]
            self.send_response(200)
            self.end_headers()
            return
        del self.headers["If-Modified-Since"]
        super().do_GET()
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print("port", server.server_address[1])
server.serve_forever()
PY
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$work/server.log")
  [ -z "$port" ] || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.log" >&2; fail "the HTTP server did not start"; }
printf '%s=%q\n' base "http://127.0.0.1:$port" port "$port" version "$version" \
  version2 "$version2" archs "${archs[*]}" repository_url "$APT_REPOSITORY_URL" \
  new_key_id "${new_fingerprint: -16}" extended_expiry "$extended_expiry" >"$test_dir/env"

# A root of the suite given, that runs tests/release/publish_apt_root.sh:
# mmdebstrap's unshare mode (tools/common.sh's make_root), for root and a
# user alike, run in $work, its hooks naming what passes in and out
# relative to it (they split their words at spaces). As a user, the root's
# own root is a user of its own, who cannot enter this run's private
# $work: mmdebstrap's temporary root goes in the TMPDIR this test was
# started with.
unavailable=$(roots_unavailable)
[ -z "$unavailable" ] || fail "cannot make Debian roots here: $unavailable"
apt_root() {  # suite
  local root_started status=0 steps
  root_started=$(date +%s)
  rm -rf "$work/root-$1"
  mkdir "$work/root-$1"
  apt_cache_hooks "$work" "$cache"
  # shellcheck disable=SC2016 # "$1" is the root, to the hooks
  TMPDIR=$started_tmp make_root "$work" --variant=apt --architectures=amd64 --include=gpg \
    --aptopt='Acquire::Retries "3"' "${cache_hooks[@]}" \
    --customize-hook='mkdir "$1/apt-test"' \
    --customize-hook='sync-in apt-test /apt-test' \
    --customize-hook='chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash /apt-test/publish_apt_root.sh >"$1/apt-test/apt.out" 2>&1 || true' \
    --customize-hook="copy-out /apt-test/apt.out root-$1" \
    "$1" /dev/null 2>"$work/mmdebstrap.log" || status=$?
  touch "$work/root-$1/apt.out"
  grep -v '^apt check passed: ' "$work/root-$1/apt.out" || true
  if ((status != 0)) || grep -q '^apt check FAILED' "$work/root-$1/apt.out"; then
    grep -v '^I: ' "$work/mmdebstrap.log" >&2 || true
    fail "apt in a $1 root (status $status)"
  fi
  while IFS= read -r line; do
    pass "${line#apt check passed: } ($1)"
  done < <(grep '^apt check passed: ' "$work/root-$1/apt.out")
  steps=$(grep -c '^apt check passed: ' "$work/root-$1/apt.out" || true)
  ((steps == $(grep -c '^passed "' tests/release/publish_apt_root.sh))) ||
    fail "apt in a $1 root: $steps steps of $(grep -c '^passed "' tests/release/publish_apt_root.sh) passed"
  echo "apt in a $1 root, root included: $(($(date +%s) - root_started)) s"
}
# The release before the base, whose users install it too, and the base.
apt_root "$PREVIOUS_DISTRIBUTION_SUITE"
apt_root "$DISTRIBUTION_SUITE"

# The README's check of a signed download: a good one and forged ones (the
# forged tarball, its checksums and keyring, signed by the other key).
fake=$work/fake
mkdir "$fake"
tarball=$(cd "$dist" && echo ninesum-*-x86_64-linux.tar.gz)
cp "$dist/$tarball" "$fake/"
printf 'x' >>"$fake/$tarball"
(cd "$fake" && sha256sum "$tarball" >SHA256SUMS)
a_signature other "$fake/SHA256SUMS" "$fake/SHA256SUMS.asc"
cp "$work/other.gpg" "$fake/ninesum-archive-keyring.gpg"
# The release key revoked in the keyring, beside the new key: both sign.
revoked_download=$work/revoked-download
mkdir -m 700 "$revoked_download" "$work/home-both"
gpg --homedir "$work/home-both" --batch --quiet --import "$work/both.secret" 2>/dev/null
gpg --homedir "$work/home-both" --batch --quiet --yes --armor --local-user "$fingerprint" \
  --local-user "$new_fingerprint" --detach-sign --output "$revoked_download/SHA256SUMS.asc" \
  "$signed/SHA256SUMS"
cat "$work/revoked.gpg" "$work/new.gpg" >"$revoked_download/ninesum-archive-keyring.gpg"
tests/release/readme_test.sh --signed "$signed" "$www/first" "$fake" "$revoked_download" |
  tee "$work/readme"
passed=$((passed + $(grep -c '^release check passed: ' "$work/readme")))

# No secret key material where it must never be: the release, the
# repository, and every tracked file. (The pattern is put together here, so
# that this file does not hold it.)
secret='BEGIN PGP PRIVATE KEY[ ]BLOCK'
grep -q -E "$secret" "$work/release.secret" || fail "the pattern misses a secret key"
# A binary secret key: a packet of tag 5 (secret key) or 7 (secret subkey).
binary_secret() {  # file: true when gpg finds a secret key packet in it
  gpg --batch --list-packets "$1" 2>/dev/null | grep -q '^:secret \(sub\)\?key packet:'
}
gpg --batch --dearmor <"$work/release.secret" >"$work/release.secret.gpg"
binary_secret "$work/release.secret.gpg" || fail "the packet test misses a secret key"
if grep -rlE "$secret" "$signed" "$repo" ||
  git ls-files -z | xargs -0 grep -lE "$secret" 2>/dev/null; then
  fail "secret key material in the release, the repository or a tracked file"
fi
for file in "$repo/ninesum-archive-keyring.gpg" "$signed/SHA256SUMS.asc" \
  "$repo/$suite/InRelease" "$repo/$suite/Release.gpg"; do
  ! binary_secret "$file" || fail "$file holds a secret key"
done
pass "no secret key in the release, the repository or a tracked file (and the search finds one where there is)"

# Every run of the signing tools above (some refused, some killed, each
# followed by another) has removed its GnuPG homes, with the secret keys
# imported there, and stopped their agents.
homes=$(left_homes "$TMPDIR")
agents=$(left_agents "$TMPDIR")
[ -z "$homes$agents" ] ||
  fail "the signing tools left GnuPG homes or agents in $TMPDIR: ${homes:-no home}; ${agents:-no agent}"
pass "the signing tools' runs, refused, killed or not, left no GnuPG home and no gpg-agent behind"

echo "tests/release/publish_test.sh: $(($(date +%s) - started)) s"
closing_line tests/release/publish_test.sh
