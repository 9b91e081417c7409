#!/usr/bin/env bash
# Checks that a release can be authenticated, over a key's whole life, with
# throwaway ed25519 keys made for this run (the release key, another, the
# key that replaces it, one that expired, the release key revoked), on
# copies of DIST_DIR:
# - tools/sign_release.sh, a table: unsigned without a key, and says so; a
#   SHA256SUMS.asc that verifies kept, one that does not named (status 1);
#   signs with a release key that the published keyring holds, with both
#   keys in a rotation; refuses another key, a revoked or expired one, a
#   key file not named by its fingerprint, a key the published keyring
#   lacks, checksums that do not match or do not parse, and checksums that
#   leave out a file of a machine of packaging/machines or list another's;
# - with a TMPDIR that cannot be written, the key is opened nowhere;
# - gpgv refuses SHA256SUMS.asc for each reason, by its status line;
# - packaging/release-keys lists its keys as they are;
# - tools/apt_repo.sh, a table of refusals that leave the repository as it
#   was (a machine's .deb left out among them); each machine's .deb in its
#   architecture's index as SHA256SUMS has it; the keyring package,
#   Valid-Until, a rotation, --renew;
# - apt in fresh roots of the release before the base and of the base
#   (packaging/release.conf),
#   through its http method from a server on 127.0.0.1, as the README
#   says: installs ninesum and its keyring package, whose nine names digest
#   like Python's hashlib; with every machine's architecture added to its
#   dpkg, fetches each machine's package (apt-get download) and holds it to
#   dpkg --info and SHA256SUMS, and fails on one left out of its index,
#   another's in its place and one of other bytes (no root of another
#   architecture: that would take qemu-user registered with binfmt_misc,
#   which the check does not do to its host); refuses a repository signed
#   by another key, an unsigned one and one whose Packages or .deb changed
#   after signing; goes through a rotation unattended; refuses an expired
#   InRelease and takes the renewed one; keeps the newer index when an
#   older one is replayed; tells a user who skipped the announcement
#   NO_PUBKEY, who upgrades after the README's steps;
# - the README's check of a signed download (tests/release/readme_test.sh --signed);
# - no secret key material in DIST_DIR, the repository or a tracked file.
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
work=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  for home in "$work"/home-*; do
    gpgconf --homedir "$home" --kill all 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
# A maintainer's key in the environment is never used here, and gpg's own
# home is this run's.
unset NINESUM_SIGNING_KEY NINESUM_GNUPGHOME NINESUM_RELEASE_KEYS
export GNUPGHOME=$work/home-scratch
mkdir -m 700 "$GNUPGHOME"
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
with_key() {  # key keys-dir command...
  NINESUM_SIGNING_KEY=$work/$1.secret NINESUM_RELEASE_KEYS=$work/keys-$2 "${@:3}"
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
# tools/sign_release.sh, one case a line: the key, the keys it must be one
# of (-: packaging/release-keys as it is), the keyring users hold (first:
# --first-release; -: none named), what
# is done to the copy first, the status and words expected, and what
# SHA256SUMS.asc is after: none, same (the bytes from before) or new (a
# new signature, by the keys named after a colon).
while read -r name key keys held change status words after; do
  copy=$work/sign-$name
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
  options=()
  case $held in
    first) options=(--first-release) ;;
    -) ;;
    *) options=(--published "$work/$held.gpg") ;;
  esac
  result=0
  case $key in
    # "-": the repository's own packaging/release-keys.
    none) if [ "$keys" = - ]; then tools/sign_release.sh "$copy"
      else NINESUM_RELEASE_KEYS=$work/keys-$keys tools/sign_release.sh "$copy"; fi ;;
    home) NINESUM_GNUPGHOME=$work/home-release NINESUM_RELEASE_KEYS=$work/keys-$keys \
      tools/sign_release.sh "${options[@]}" "$copy" ;;
    *) with_key "$key" "$keys" tools/sign_release.sh "${options[@]}" "$copy" ;;
  esac >"$work/sign.out" 2>"$work/sign.err" || result=$?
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
    [ "${kept:-true}" = false ]; then
    cat "$work/sign.out" "$work/sign.err" >&2
    fail "tools/sign_release.sh, $name: status $result, SHA256SUMS.asc not $after"
  fi
  unset kept
  rm -f "$work/asc-before"
  echo "tools/sign_release.sh, $name: $(cat "$work/sign.out" "$work/sign.err")"
done <<'END'
unsigned           none    -        -        none      0 is_unsigned        none
signed             release release  first    none      0 signed_by          new:release
signed-from-a-home home    release  first    none      0 signed_by          new:release
other              other   release  first    none      1 none_of_the_release_keys none
tampered           release release  first    tamper    1 does_not_match     none
malformed          release release  first    malformed 1 does_not_match     none
incomplete         release release  first    incomplete 1 lacks             none
stale              release release  first    stale     1 more_than_one_version none
unknown            release release  first    unknown   1 not_of_it          none
no-debs            release release  first    no-debs   1 lists_no           none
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
END
[ "$(head -n 1 "$work/sign-signed/SHA256SUMS.asc")" = \
  "-----BEGIN PGP SIGNATURE-----" ] || fail "SHA256SUMS.asc is not ASCII-armoured"
pass "tools/sign_release.sh signs with release keys that users hold (a key file or a GnuPG home, both keys in a rotation), keeps a signature that verifies, and refuses another key, a revoked or expired one, a misnamed key file, an unannounced key, checksums that do not match or do not parse, and checksums that leave out a machine's file or list a file of another build"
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
  (unset GNUPGHOME; export HOME=$maintainer TMPDIR=$work/not-a-directory
    with_key release release bash -c "$command" - "$work") \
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
while read -r name reason keyring signature data; do
  status=0
  gpgv --status-fd 3 --keyring "$keyring" "$signature" "$data" \
    3>"$work/gpgv.status" >"$work/gpgv" 2>&1 || status=$?
  grep -q "^\[GNUPG:\] $reason " "$work/gpgv.status" ||
    { cat "$work/gpgv" "$work/gpgv.status" >&2; fail "gpgv, $name: no $reason"; }
  if grep -q '^\[GNUPG:\] GOODSIG ' "$work/gpgv.status"; then
    fail "gpgv, $name: GOODSIG"
  fi
  echo "gpgv, $name (status $status, $reason): $(grep -v '^gpgv: \(Signature made\|  \+using\)' "$work/gpgv" | paste -sd' ')"
done <<END
one_byte_of_SHA256SUMS_changed BADSIG $work/release.gpg $signed/SHA256SUMS.asc $work/gpgv-cases/byte
a_signature_by_another_key NO_PUBKEY $work/release.gpg $work/gpgv-cases/other.asc $signed/SHA256SUMS
an_empty_keyring NO_PUBKEY $work/gpgv-cases/empty.gpg $signed/SHA256SUMS.asc $signed/SHA256SUMS
a_revoked_key REVKEYSIG $work/revoked.gpg $signed/SHA256SUMS.asc $signed/SHA256SUMS
an_expired_key EXPKEYSIG $work/expired.gpg $work/gpgv-cases/expired.asc $signed/SHA256SUMS
an_expired_key KEYEXPIRED $work/expired.gpg $work/gpgv-cases/expired.asc $signed/SHA256SUMS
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
keyring_deb=pool/main/n/ninesum-archive-keyring/ninesum-archive-keyring_${version}_all.deb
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
pass "tools/apt_repo.sh writes pool/ with the keyring package, the signed Release (valid for $APT_VALID_DAYS days), InRelease and Release.gpg, a Packages for each architecture of packaging/machines (${archs[*]}) that lists its machine's .deb as SHA256SUMS has it and the keyring package, and the binary keyring; a new repository only when named the first"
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
  sums "$out" "$1"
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
# (The last four are signed directly: tools/sign_release.sh refuses the
# first three of them too.)
cp -r "$dist" "$work/renamed"
rm -f "$work/renamed/SHA256SUMS.asc"
repack "$dist/$deb" "$version" "$work/renamed/$deb"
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
cp -a "$repo" "$work/repo-before"
while read -r name from key keys option words; do
  [ "$option" != - ] || option=""
  status=0
  # shellcheck disable=SC2086 # no option is no word
  with_key "$key" "$keys" tools/apt_repo.sh $option "$work/$from" "$repo" \
    >"$work/apt_repo.out" 2>&1 || status=$?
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
END
pass "tools/apt_repo.sh refuses an unsigned release, new bytes under a published name, an unlisted .deb, a .deb changed after signing, a key the published keyring lacks, a revoked key, a second first release, a release without one machine's .deb, a .deb of an architecture of no machine, one whose control names another architecture than its name and one that is no package, and leaves the repository as it was"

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
publish "$version2" release release r2
grep -q "^Version: $version2\$" "$repo/$suite/main/binary-amd64/Packages" ||
  fail "the repository does not list $version2"
while read -r step key keys name; do
  newer_build "$version.$step"
  publish "$version.$step" "$key" "$keys" "$name"
done <<'END'
2 release rotation announce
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

# A renewal that lapsed, and the renewal: the same indexes and packages,
# a new Date: and Valid-Until:.
cp -a "$www/r6" "$www/expired"
release=$www/expired/$suite/Release
date=$(sed -n 's/^Date: //p' "$release")
sed -i "s/^Valid-Until: .*/Valid-Until: $(date -u -R -d "$date + 1 second")/" "$release"
resign new new "$www/expired/$suite"
cp -a "$www/expired" "$www/renewed"
sleep 1  # a Date: of its own
with_key new new tools/apt_repo.sh --renew "$www/renewed" >"$work/renew.out" ||
  fail "tools/apt_repo.sh --renew"
diff -r -x Release -x InRelease -x Release.gpg "$www/expired" "$www/renewed" >/dev/null ||
  fail "tools/apt_repo.sh --renew changed more than the Release files"
renewed=$www/renewed/$suite/Release
{ [ "$(valid_days "$renewed")" = "$APT_VALID_DAYS" ] &&
  (($(date -u -d "$(sed -n 's/^Date: //p' "$renewed")" +%s) > $(date -u -d "$date" +%s))); } ||
  fail "tools/apt_repo.sh --renew: $(grep -E '^(Date|Valid-Until):' "$renewed" | paste -sd' ')"
[ "$(cd "$www/renewed" && signed_by "$work/new.gpg" "$suite/InRelease")" = "$new_fingerprint" ] ||
  fail "the renewed InRelease"
status=0
with_key release rotation tools/apt_repo.sh --renew "$www/renewed" >"$work/renew.out" 2>&1 ||
  status=$?
{ ((status == 1)) && grep -q 'is not in' "$work/renew.out"; } ||
  fail "tools/apt_repo.sh --renew by a key the keyring lacks: status $status"
# The next release, after the renewal.
newer_build "$version.6"
publish "$version.6" new new r7
pass "tools/apt_repo.sh --renew signs the same indexes again with a new Date: and Valid-Until:, adds nothing, and refuses a key the keyring lacks"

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
# The .deb changed after signing, its index not.
cp -a "$www/r2" "$www/deb"
printf 'x' >>"$www/deb/pool/main/n/ninesum/$deb2"

# Repositories of this release that serve a machine wrongly, each signed
# by the release key (as a slip of the maintainer's would be), that the
# check of every machine's package must fail on:
#   left-out     the last machine's index lists no ninesum
#   mislabelled  the second machine's index lists the first's package
#   other-bytes  the last machine's package of other bytes, its index to match
stanzas() {  # Packages package [!]: the package's stanzas (with !, the others')
  awk -v RS= -v want="^Package: $2\n" -v keep="${3:-}" '
    (keep == "!") != ($0 ~ want) { print; print "" }' "$1"
}
reindex() {  # snapshot: its Release's checksums made anew, then signed again
  local dir=$www/$1/$suite
  rm -f "$dir/InRelease" "$dir/Release.gpg"
  mv "$dir/Release" "$work/Release.old"
  for packages in "$dir"/main/binary-*/Packages; do
    gzip -9n <"$packages" >"$packages.gz"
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
cp "$test_dir/ninesum-$version2" "$test_dir/ninesum-newer"
dpkg-deb -x "$dist/$deb" "$work/first-tree"
cp "$work/first-tree/usr/bin/ninesum" "$test_dir/ninesum-$version"
table_names x86_64 "$test_dir/ninesum-$version" | while read -r name; do
  digest=$(hashlib_digest "$name" README.md) || exit 1
  echo "$name $digest"
done >"$test_dir/expected"
[ -s "$test_dir/expected" ] || fail "no names in the table"
cp -a "$www" "$test_dir/www"
cp "$work/revoked.gpg" "$test_dir/"
cp "$signed/SHA256SUMS" "$test_dir/"
first_keyring=www/first/${keyring_deb}

# In the root: one address ($base/live) whose target the script changes,
# as a host or a mirror would; the forgeries at addresses of their own.
cat >"$test_dir/run.sh" <<END
set -euo pipefail
cd /apt-test
base=\$(cat base)
passed() { echo "apt check passed: \$*"; }
failed() { echo "apt check FAILED: \$*"; exit 1; }
# Only ninesum's repository; apt-get install asks nothing.
rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90assume-yes
# Every name a hard link to the program, digesting as hashlib does.
names_run() {  # binary
  cmp -s /usr/bin/ninesum "\$1" || failed "/usr/bin/ninesum is not \$1"
  [ "\$(ls /usr/libexec/ninesum | wc -l)" -eq "\$(wc -l <expected)" ] ||
    failed "not every name of the table"
  while read -r name digest; do
    [ /usr/libexec/ninesum/\$name -ef /usr/bin/ninesum ] ||
      failed "\$name is not a link to /usr/bin/ninesum"
    [ "\$(/usr/libexec/ninesum/\$name README.md)" = "\$digest  README.md" ] ||
      failed "\$name digests wrongly"
  done <expected
}
installed() { dpkg-query -W -f='\${Version}' "\${1:-ninesum}"; }
use() { sed -i "s|^URIs: .*|URIs: \$base/\$1|" /etc/apt/sources.list.d/ninesum.sources; }
serve() { ln -sfn "\$1" www/live; }
said() { grep -E '^(E|W|N|Err):' apt.log | paste -sd' ' || true; }
update_quietly() {  # step: apt-get update, status 0 and no warning
  apt-get update >apt.log 2>&1 || { cat apt.log; failed "apt-get update, \$1"; }
  if grep -qE '^(E|W|Err):' apt.log; then cat apt.log; failed "apt-get update, \$1: \$(said)"; fi
}
upgraded_to() {  # step version: apt-get upgrade brings ninesum and its keyring at version
  apt-get upgrade >apt.log 2>&1 || { cat apt.log; failed "apt-get upgrade, \$1"; }
  [ "\$(installed)" = "\$2" ] || failed "\$1: ninesum \$(installed)"
  [ "\$(installed ninesum-archive-keyring)" = "\$2" ] ||
    failed "\$1: ninesum-archive-keyring \$(installed ninesum-archive-keyring)"
  names_run "ninesum-\$2"
}

serve first
sed "s|$APT_REPOSITORY_URL|\$base/live|g" readme-apt >readme-apt.sh
bash -e readme-apt.sh >apt.log 2>&1 || { cat apt.log; failed "the README's apt steps"; }
[ "\$(installed)" = "$version" ] || failed "installed: \$(installed)"
[ "\$(installed ninesum-archive-keyring)" = "$version" ] || failed "no keyring package"
names_run ninesum-$version
passed "the README's apt steps check the keyring, install ninesum $version and its keyring package over http, and its nine names digest like hashlib"

# Every machine's package as a user of that machine fetches it: its
# architecture added to dpkg, apt-get download, then what dpkg --info says
# of it and its checksum against the signed SHA256SUMS.
served() {  # the repository as the source has it: a word on what is wrong
  local arch name fields
  for arch in ${archs[*]}; do
    [ "\$arch" = "\$(dpkg --print-architecture)" ] || dpkg --add-architecture \$arch
  done
  apt-get update >apt.log 2>&1 || { echo "apt-get update: \$(said)"; return 1; }
  rm -rf fetched
  mkdir fetched
  chown _apt fetched
  for arch in ${archs[*]}; do
    name=ninesum_${version}_\$arch.deb
    (cd fetched && apt-get download ninesum:\$arch) >apt.log 2>&1 ||
      { echo "apt-get download ninesum:\$arch: \$(said)"; return 1; }
    fields=\$(dpkg --info fetched/\$name control 2>/dev/null |
      sed -n 's/^\(Package\|Version\|Architecture\): //p' | paste -sd' ')
    [ "\$fields" = "ninesum $version \$arch" ] || { echo "\$name: \$fields"; return 1; }
    grep -qx "\$(sha256sum fetched/\$name | cut -d' ' -f1)  \$name" SHA256SUMS ||
      { echo "\$name: not as SHA256SUMS has it"; return 1; }
  done
}
unserved() {
  for arch in \$(dpkg --print-foreign-architectures); do dpkg --remove-architecture \$arch; done
}
served >served.log || { cat served.log apt.log; failed "every machine's package: \$(cat served.log)"; }
unserved
for forgery in left-out:"apt-get download ninesum:${archs[-1]}" \
  mislabelled:"ninesum_${version}_${archs[1]}.deb: ninesum $version ${archs[0]}" \
  other-bytes:"ninesum_${version}_${archs[-1]}.deb: not as SHA256SUMS has it"; do
  use \${forgery%%:*}
  if served >served.log; then failed "every machine's package, \${forgery%%:*}: passes"; fi
  unserved
  grep -qF "\${forgery#*:}" served.log ||
    failed "every machine's package, \${forgery%%:*}: \$(cat served.log)"
  echo "every machine's package, \${forgery%%:*}: \$(cat served.log)"
done
use live
passed "with each architecture added to dpkg (${archs[*]}), apt-get download fetches each machine's package, dpkg --info names it, its version and its architecture, and its checksum is the signed SHA256SUMS's; a machine's package left out of its index, another's in its place and one of other bytes each fail"

for forgery in other-key unsigned packages; do
  use \$forgery
  if apt-get update >apt.log 2>&1; then cat apt.log; failed "apt-get update takes \$forgery"; fi
  echo "apt-get update, \$forgery: \$(said)"
  apt-get upgrade >apt.log 2>&1 || true
  [ "\$(installed)" = "$version" ] || failed "\$forgery: installed \$(installed)"
  names_run ninesum-$version
done
passed "apt-get update refuses a repository signed by another key, an unsigned one and one whose Packages changed, and nothing is installed"

use deb
apt-get update >apt.log 2>&1 || { cat apt.log; failed "apt-get update of the changed .deb's repository"; }
if apt-get upgrade >apt.log 2>&1; then cat apt.log; failed "apt-get upgrade takes a changed .deb"; fi
echo "apt-get upgrade, deb: \$(said)"
[ "\$(installed)" = "$version" ] || failed "the changed .deb: installed \$(installed)"
names_run ninesum-$version
passed "apt refuses a .deb changed after signing, and installs nothing"

use live
serve r2
update_quietly r2
upgraded_to r2 $version2
passed "apt-get upgrade takes the newer build from the same repository, and all nine names run it"

for step in announce:$version.2 double:$version.3 new-alone:$version.4; do
  serve \${step%%:*}
  update_quietly \${step%%:*}
  upgraded_to \${step%%:*} \${step#*:}
  cmp -s /usr/share/keyrings/ninesum-archive-keyring.gpg www/\${step%%:*}/ninesum-archive-keyring.gpg ||
    failed "\${step%%:*}: the keyring installed is not the repository's"
done
passed "through a rotation (the announcement, the release signed by both keys, the first by the new key alone) apt-get update and upgrade go on unattended, without a warning"

# A user who skipped the announcement meets the double-signed release with
# the first keyring: apt of its own lists and source, the same packages.
mkdir -p skip/lists/partial skip/sources skip/cache
chown _apt skip/lists/partial
cp www/first/ninesum-archive-keyring.gpg skip/keyring.gpg
sed -e "s|^URIs: .*|URIs: \$base/double|" -e "s|^Signed-By: .*|Signed-By: /apt-test/skip/keyring.gpg|" \
  /etc/apt/sources.list.d/ninesum.sources >skip/sources/ninesum.sources
skip=(-o Dir::State::Lists=/apt-test/skip/lists -o Dir::Etc::SourceParts=/apt-test/skip/sources
  -o Dir::Etc::SourceList=/dev/null -o Dir::Cache=/apt-test/skip/cache)
apt-get "\${skip[@]}" update >apt.log 2>&1 || { cat apt.log; failed "apt-get update, double-signed, first keyring"; }
echo "apt-get update, the double-signed release with the first keyring: \$(said)"
if grep -qE '^(E|W|Err):' apt.log; then cat apt.log; failed "apt-get update warns, double-signed, first keyring"; fi
apt-cache "\${skip[@]}" madison ninesum-archive-keyring >apt.log
grep -q "| *$version.3 |" apt.log || { cat apt.log; failed "the double-signed release with the first keyring lists no keyring $version.3"; }
passed "a user who skipped the announcement takes the double-signed release with the first keyring, and with it the keyring package that holds the new key"

# A keyring in which the release key is revoked: the same source refused.
cp revoked.gpg skip/keyring.gpg
sed -i "s|^URIs: .*|URIs: \$base/r2|" skip/sources/ninesum.sources
rm -rf skip/lists/*InRelease* skip/lists/*Packages*
status=0
apt-get "\${skip[@]}" update >apt.log 2>&1 || status=\$?
echo "apt-get update, signed by a key that the keyring holds revoked (status \$status): \$(said)"
((status != 0)) || { cat apt.log; failed "apt-get update takes a signature by a revoked key"; }
apt-cache "\${skip[@]}" madison ninesum >apt.log
! grep -q "| *$version2 |" apt.log || { cat apt.log; failed "the revoked key's index lists $version2"; }
passed "apt-get update refuses an InRelease by a key that the keyring holds revoked"

serve expired
status=0
apt-get update >apt.log 2>&1 || status=\$?
echo "apt-get update, expired (status \$status): \$(said)"
((status != 0)) && grep -q 'is expired' apt.log || { cat apt.log; failed "apt-get update takes an expired InRelease"; }
apt-get upgrade >apt.log 2>&1 || true
[ "\$(installed)" = "$version.4" ] || failed "expired: installed \$(installed)"
serve renewed
update_quietly renewed
upgraded_to renewed $version.5
passed "apt-get update refuses an expired InRelease (status 100), nothing is upgraded from it, and the renewed one is taken"

for replay in expired new-alone; do
  serve \$replay
  status=0
  apt-get update >apt.log 2>&1 || status=\$?
  echo "apt-get update, \$replay replayed after renewed (status \$status): \$(said)"
  apt-get upgrade >apt.log 2>&1 || true
  [ "\$(installed)" = "$version.5" ] || failed "replayed \$replay: installed \$(installed)"
  apt-cache madison ninesum >apt.log
  grep -q "^ *ninesum | *$version.5 | " apt.log ||
    { cat apt.log; failed "replayed \$replay: apt took the older index"; }
done
# Once the dates of what is served have passed (the clock moved on:
# Max-ValidTime makes every index older than a second lapsed), apt refuses.
status=0
apt-get -o Acquire::Max-ValidTime=1 update >apt.log 2>&1 || status=\$?
echo "apt-get update, new-alone replayed past its validity (status \$status): \$(said)"
((status != 0)) && grep -q 'is expired' apt.log || { cat apt.log; failed "apt-get update takes a lapsed replay"; }
passed "an older InRelease served after a newer one leaves apt on the newer index, without a word, and is refused once its validity has passed"

# A user who skipped the announcement: the keyring of the first release.
dpkg -i $first_keyring >apt.log 2>&1 || { cat apt.log; failed "the first keyring package"; }
serve r7
status=0
apt-get update >apt.log 2>&1 || status=\$?
echo "apt-get update, the new key unknown (status \$status): \$(said)"
grep -q "${new_fingerprint: -16}" apt.log || { cat apt.log; failed "apt does not name the new key"; }
apt-get upgrade >apt.log 2>&1 || true
[ "\$(installed)" = "$version.5" ] || failed "the new key unknown: installed \$(installed)"
sed "s|$APT_REPOSITORY_URL|\$base/live|g" readme-new-key >readme-new-key.sh
bash -e readme-new-key.sh >apt.log 2>&1 || { cat apt.log; failed "the README's steps for a new key"; }
[ "\$(installed)" = "$version.6" ] && [ "\$(installed ninesum-archive-keyring)" = "$version.6" ] ||
  failed "after the README's steps for a new key: \$(installed)"
names_run ninesum-$version.6
passed "a user who skipped the announcement is told the new key's ID (NO_PUBKEY) and upgrades after the README's steps for a new key"
END

# The server, on a free port of 127.0.0.1, started before the root (the
# root shares this network); it serves the root's /apt-test/www through a
# link that a hook makes, so that run.sh can change what the one address
# serves, as a host or a mirror would.
mkdir "$work/serve"
python3 -u -m http.server --bind 127.0.0.1 --directory "$work/serve" 0 \
  >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$work/server.log")
  [ -z "$port" ] || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.log" >&2; fail "the HTTP server did not start"; }
echo "http://127.0.0.1:$port/www" >"$test_dir/base"
# A root of the suite given, that runs run.sh.
apt_root() {  # suite
  local root_started status=0 steps
  root_started=$(date +%s)
  apt_cache_hooks "$cache"
  mmdebstrap --mode=root --variant=apt --architectures=amd64 --include=gpg \
    --aptopt='Acquire::Retries "3"' "${cache_hooks[@]}" \
    --customize-hook="mkdir \"\$1/apt-test\"" \
    --customize-hook="sync-in $test_dir /apt-test" \
    --customize-hook="ln -sfn \"\$1/apt-test/www\" $work/serve/www" \
    --customize-hook="chroot \"\$1\" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash /apt-test/run.sh >$work/apt.out 2>&1" \
    "$1" /dev/null 2>"$work/mmdebstrap.log" || status=$?
  rm -f "$work/serve/www"
  grep -v '^apt check passed: ' "$work/apt.out" || true
  if ((status != 0)) || grep -q '^apt check FAILED' "$work/apt.out"; then
    grep -v '^I: ' "$work/mmdebstrap.log" >&2 || true
    fail "apt in a $1 root (status $status)"
  fi
  while IFS= read -r line; do
    pass "${line#apt check passed: } ($1)"
  done < <(grep '^apt check passed: ' "$work/apt.out")
  steps=$(grep -c '^apt check passed: ' "$work/apt.out")
  ((steps == $(grep -c '^passed "' "$test_dir/run.sh"))) ||
    fail "apt in a $1 root: not every step ran"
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

echo "tests/release/publish_test.sh: $(($(date +%s) - started)) s"
echo "tests/release/publish_test.sh: $passed passed, 0 failed"
