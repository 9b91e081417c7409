#!/usr/bin/env bash
# Checks that a release can be authenticated, with throwaway ed25519 keys
# made for this run (the release key and another), on a copy of DIST_DIR:
# - tools/sign_release.sh: unsigned without a key, and says so; signs with a
#   release key; refuses another key and checksums that do not match;
# - gpgv takes SHA256SUMS.asc, and refuses it when one byte of SHA256SUMS
#   changed, when another key made it, and with an empty keyring;
# - the README's check of a signed download (tools/readme_check.sh --signed);
# - packaging/release-keys lists its keys as they are;
# - tools/apt_repo.sh writes the repository, refuses an unsigned release and
#   a new build under a published name;
# - apt in a fresh Debian 12 root, through its http method from a server on
#   127.0.0.1, as the README says: installs ninesum, whose nine names digest
#   like Python's hashlib; refuses a repository signed by another key, an
#   unsigned one and one whose Packages or .deb changed after signing, and
#   installs nothing from them; upgrades to a newer build published into
#   the same repository, after which all nine names run the new binary;
# - no secret key material in DIST_DIR, the repository or a tracked file.
# tools/release_check.sh runs it and counts its passes.
#
#   tools/publish_check.sh [--cache DIR] DIST_DIR
set -euo pipefail
cache=""
if [ "${1:-}" = --cache ]; then
  mkdir -p "${2:?--cache needs a directory}"
  cache=$(cd "$2" && pwd -P)
  shift 2
fi
dist=$(cd "${1:?usage: tools/publish_check.sh [--cache DIR] DIST_DIR}" && pwd -P)
cd "$(dirname "$0")/.."
source tools/common.sh
read_release_conf packaging/release.conf
passed=0
pass() { echo "release check passed: $*"; passed=$((passed + 1)); }
fail() { echo "release check FAILED: $*" >&2; exit 1; }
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
[ -f "$dist/$deb" ] || fail "no $deb in $dist"

# The throwaway keys: each a GnuPG home, its secret key exported to a file
# (as a maintainer's would be) and its public key in a keys directory.
for key in release other; do
  home=$work/home-$key
  mkdir -m 700 "$home" "$work/keys-$key"
  gpg --homedir "$home" --batch --quiet --pinentry-mode loopback \
    --passphrase '' --quick-gen-key "ninesum $key test key <$key@ninesum.invalid>" \
    ed25519 sign 2d 2>/dev/null
  gpg --homedir "$home" --batch --armor --export-secret-keys >"$work/$key.secret"
  gpg --homedir "$home" --batch --armor --export >"$work/keys-$key/$key.asc"
  gpg --homedir "$home" --batch --export >"$work/$key.gpg"
done
fingerprint=$(gpg --batch --quiet --with-colons --show-keys "$work/release.gpg" |
  awk -F: '$1 == "fpr" { print $10; exit }')
with_key() {  # key keys-dir command...
  NINESUM_SIGNING_KEY=$work/$1.secret NINESUM_RELEASE_KEYS=$work/keys-$2 "${@:3}"
}

# tools/sign_release.sh, one case a line: the key, the keys it must be one
# of, what is done to the copy first, and the status and words expected.
while read -r name key keys change status words; do
  copy=$work/sign-$name
  cp -r "$dist" "$copy"
  case $change in
    tamper) printf 'x' >>"$copy/$deb" ;;
    none) ;;
  esac
  result=0
  case $key in
    none) tools/sign_release.sh "$copy" ;;
    home) NINESUM_GNUPGHOME=$work/home-release NINESUM_RELEASE_KEYS=$work/keys-$keys \
      tools/sign_release.sh "$copy" ;;
    *) with_key "$key" "$keys" tools/sign_release.sh "$copy" ;;
  esac >"$work/sign.out" 2>"$work/sign.err" || result=$?
  made=unsigned
  [ ! -f "$copy/SHA256SUMS.asc" ] || made=signed
  expected=unsigned
  [[ $name != signed* ]] || expected=signed
  if ((result != status)) || ! grep -q "${words//_/ }" "$work/sign.out" "$work/sign.err" ||
    [ $made != $expected ]; then
    cat "$work/sign.out" "$work/sign.err" >&2
    fail "tools/sign_release.sh, $name: status $result"
  fi
  echo "tools/sign_release.sh, $name: $(cat "$work/sign.out" "$work/sign.err")"
done <<'END'
unsigned           none    -       none   0 is_unsigned
signed             release release none   0 signed_by
signed-from-a-home home    release none   0 signed_by
other              other   release none   1 none_of_the_release_keys
tampered           release release tamper 1 does_not_match
END
[ "$(head -n 1 "$work/sign-signed/SHA256SUMS.asc")" = \
  "-----BEGIN PGP SIGNATURE-----" ] || fail "SHA256SUMS.asc is not ASCII-armoured"
gpgv --keyring "$work/release.gpg" "$work/sign-signed-from-a-home/SHA256SUMS.asc" \
  "$work/sign-signed-from-a-home/SHA256SUMS" 2>/dev/null ||
  fail "the signature made from a GnuPG home"
pass "tools/sign_release.sh signs with a release key (a key file or a GnuPG home), says when it does not, and refuses another key and checksums that do not match"
signed=$work/sign-signed

# gpgv, as a user runs it: the good signature, and each thing that must fail.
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
gpg --homedir "$work/home-other" --batch --quiet --armor --detach-sign \
  --output "$work/gpgv-cases/other.asc" "$signed/SHA256SUMS"
: >"$work/gpgv-cases/empty.gpg"
while read -r name keyring signature data; do
  if gpgv --keyring "$keyring" "$signature" "$data" >"$work/gpgv" 2>&1; then
    fail "gpgv accepts SHA256SUMS.asc with $name"
  fi
  echo "gpgv, $name: $(grep -v '^gpgv: \(Signature made\|  \+using\)' "$work/gpgv" | paste -sd' ')"
done <<END
one_byte_of_SHA256SUMS_changed $work/release.gpg $signed/SHA256SUMS.asc $work/gpgv-cases/byte
a_signature_by_another_key $work/release.gpg $work/gpgv-cases/other.asc $signed/SHA256SUMS
an_empty_keyring $work/gpgv-cases/empty.gpg $signed/SHA256SUMS.asc $signed/SHA256SUMS
END
pass "gpgv takes SHA256SUMS.asc, and refuses it with one byte changed, by another key, and with an empty keyring"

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
check_listing() {  # keys-dir: its README lists exactly its keys, or none
  local keys lines
  keys=$(listing "$1")
  lines=$(grep -E '^[0-9A-F]{40}  created ' "$1/README" || true)
  if [ -z "$keys" ]; then
    [ -z "$lines" ] && grep -qx 'No release has been signed yet.' "$1/README"
  else
    [ "$keys" = "$lines" ] && ! grep -qx 'No release has been signed yet.' "$1/README"
  fi
}
check_listing packaging/release-keys ||
  fail "packaging/release-keys/README does not list its keys as they are: $(listing packaging/release-keys)"
readme_fingerprint=$(tools/readme_check.sh --block verify-signature |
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
pass "packaging/release-keys lists its keys with their dates (README.md's fingerprint among them), and a wrong date fails"

# The repository of the first release.
repo=$work/www/repo
with_key release release tools/apt_repo.sh "$signed" "$repo" ||
  fail "tools/apt_repo.sh"
for file in dists/"$APT_SUITE"/{Release,InRelease,Release.gpg} \
  dists/"$APT_SUITE"/main/binary-{amd64,arm64}/Packages \
  "pool/main/n/ninesum/$deb" ninesum-archive-keyring.gpg; do
  [ -s "$repo/$file" ] || fail "the repository has no $file"
done
[ "$(gpg --batch --quiet --with-colons --show-keys "$repo/ninesum-archive-keyring.gpg" |
  awk -F: '$1 == "fpr" { print $10; exit }')" = "$fingerprint" ] ||
  fail "the repository's keyring is not the release key"
# Binary, as Signed-By takes it: no armour.
! grep -q 'BEGIN PGP' "$repo/ninesum-archive-keyring.gpg" ||
  fail "ninesum-archive-keyring.gpg is armoured"
gpgv --keyring "$work/release.gpg" "$repo/dists/$APT_SUITE/InRelease" 2>/dev/null ||
  fail "gpgv on InRelease"
pass "tools/apt_repo.sh writes pool/, the signed Release, InRelease and Release.gpg, Packages for amd64 and arm64, and the binary keyring"

# The newer build: the package of this release, repacked under a higher
# version with bytes of its own after the program (which the kernel never
# loads), its changelog and md5sums to match. The nine names are hard links
# to the program in the package, so all nine carry the new bytes.
version2=$version.1
deb2=ninesum_${version2}_amd64.deb
tree=$work/newer
dpkg-deb -R "$dist/$deb" "$tree"
echo "ninesum $version2" >>"$tree/usr/bin/ninesum"
sed -i "s/^Version: .*/Version: $version2/" "$tree/DEBIAN/control"
changelog=$tree/usr/share/doc/ninesum/changelog.gz
{
  printf 'ninesum (%s) unstable; urgency=medium\n\n  * A test build.\n\n -- %s  %s\n\n' \
    "$version2" "the ninesum authors <ninesum@example.com>" "$(date -u -R)"
  gzip -dc "$changelog"
} | gzip -9n >"$changelog.new"
mv "$changelog.new" "$changelog"
(cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) \
  >"$tree/DEBIAN/md5sums"
newer=$work/newer-dist
mkdir "$newer"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$newer/$deb2" >/dev/null
(cd "$newer" && sha256sum "$deb2" >SHA256SUMS)

# tools/apt_repo.sh refuses what was not signed, and new bytes under a
# published name; the repository stays as it was.
cp -a "$repo" "$work/repo-before"
status=0
with_key release release tools/apt_repo.sh "$newer" "$repo" 2>"$work/apt_repo.err" ||
  status=$?
{ ((status == 1)) && grep -q 'SHA256SUMS.asc' "$work/apt_repo.err"; } ||
  fail "tools/apt_repo.sh on an unsigned release: status $status"
cp -r "$newer" "$work/renamed"
mv "$work/renamed/$deb2" "$work/renamed/$deb"
(cd "$work/renamed" && sha256sum "$deb" >SHA256SUMS)
with_key release release tools/sign_release.sh "$work/renamed" >/dev/null
status=0
with_key release release tools/apt_repo.sh "$work/renamed" "$repo" 2>"$work/apt_repo.err" ||
  status=$?
{ ((status == 1)) && grep -q 'exists with other bytes' "$work/apt_repo.err"; } ||
  fail "tools/apt_repo.sh on new bytes under a published name: status $status"
diff -r "$work/repo-before" "$repo" >/dev/null ||
  fail "a refused tools/apt_repo.sh changed the repository"
pass "tools/apt_repo.sh refuses an unsigned release and new bytes under a published name, and leaves the repository as it was"

# What apt is served: the first release as it was, then the newer one added
# to the same repository, and forgeries of that.
www=$work/www
mv "$work/repo-before" "$www/first"
with_key release release tools/sign_release.sh "$newer" >/dev/null
with_key release release tools/apt_repo.sh "$newer" "$repo" >/dev/null ||
  fail "tools/apt_repo.sh with the newer build"
grep -q "^Version: $version2\$" "$repo/dists/$APT_SUITE/main/binary-amd64/Packages" ||
  fail "the repository does not list $version2"
suite=dists/$APT_SUITE
# Signed by another key.
cp -a "$repo" "$www/other-key"
NINESUM_SIGNING_KEY=$work/other.secret NINESUM_RELEASE_KEYS=$work/keys-other bash -c '
  source tools/common.sh; source tools/release_keys.sh
  open_signing_key; trap close_signing_key EXIT
  fingerprint=$(signing_fingerprint "$1")
  sign_file clear "$fingerprint" "$2/Release" "$2/InRelease"
  sign_file detach "$fingerprint" "$2/Release" "$2/Release.gpg"' \
  - "$work/other.gpg" "$www/other-key/$suite"
# Not signed at all.
cp -a "$repo" "$www/unsigned"
rm "$www/unsigned/$suite/InRelease" "$www/unsigned/$suite/Release.gpg"
# Packages changed after signing: the newer build's checksum is of a .deb
# of the forger's.
cp -a "$repo" "$www/packages"
forged=$www/packages/pool/main/n/ninesum/$deb2
printf 'x' >>"$forged"
index=$www/packages/$suite/main/binary-amd64/Packages
sed -i -e "/^Version: $version2\$/,/^\$/s/^SHA256: .*/SHA256: $(sha256sum <"$forged" | cut -d' ' -f1)/" \
  -e "/^Version: $version2\$/,/^\$/s/^Size: .*/Size: $(stat -c %s "$forged")/" "$index"
gzip -9n <"$index" >"$index.gz"
# The .deb changed after signing, its index not.
cp -a "$repo" "$www/deb"
printf 'x' >>"$www/deb/pool/main/n/ninesum/$deb2"

# The README's apt block, to run in the root, and what the names must print:
# each name's digest of a file, by Python's hashlib.
test_dir=$work/apt-test
mkdir "$test_dir"
tools/readme_check.sh --block apt >"$work/readme-apt"
grep -qx "URIs: $APT_REPOSITORY_URL" "$work/readme-apt" ||
  fail "README.md's apt source is not $APT_REPOSITORY_URL"
grep -qx "Suites: $APT_SUITE" "$work/readme-apt" ||
  fail "README.md's apt source is not of suite $APT_SUITE"
cp "$repo/ninesum-archive-keyring.gpg" README.md "$test_dir/"
dpkg-deb -x "$dist/$deb" "$work/first-tree"
cp "$work/first-tree/usr/bin/ninesum" "$test_dir/ninesum-first"
cp "$tree/usr/bin/ninesum" "$test_dir/ninesum-newer"
table_names x86_64 "$test_dir/ninesum-first" | while read -r name; do
  digest=$(hashlib_digest "$name" README.md) || exit 1
  echo "$name $digest"
done >"$test_dir/expected"
[ "$(wc -l <"$test_dir/expected")" -eq 9 ] || fail "not nine names in the table"

# The server, on a free port of 127.0.0.1; the root shares this network.
python3 -u -m http.server --bind 127.0.0.1 --directory "$www" 0 \
  >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$work/server.log")
  [ -z "$port" ] || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.log" >&2; fail "the HTTP server did not start"; }
base=http://127.0.0.1:$port
text=$(tools/readme_check.sh --block apt)
echo "${text//"$APT_REPOSITORY_URL"/"$base/first"}" >"$test_dir/readme-apt.sh"
cat >"$test_dir/run.sh" <<END
set -euo pipefail
cd /apt-test
passed() { echo "apt check passed: \$*"; }
failed() { echo "apt check FAILED: \$*"; exit 1; }
# Only ninesum's repository; apt-get install asks nothing.
rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90assume-yes
# Every name a hard link to the program, digesting as hashlib does.
names_run() {  # binary
  cmp -s /usr/bin/ninesum "\$1" || failed "/usr/bin/ninesum is not \$1"
  [ "\$(ls /usr/libexec/ninesum | wc -l)" -eq 9 ] || failed "not nine names"
  while read -r name digest; do
    [ /usr/libexec/ninesum/\$name -ef /usr/bin/ninesum ] ||
      failed "\$name is not a link to /usr/bin/ninesum"
    [ "\$(/usr/libexec/ninesum/\$name README.md)" = "\$digest  README.md" ] ||
      failed "\$name digests wrongly"
  done <expected
}
installed() { dpkg-query -W -f='\${Version}' ninesum; }
use() { sed -i "s|^URIs: .*|URIs: $base/\$1|" /etc/apt/sources.list.d/ninesum.sources; }

bash -e readme-apt.sh >apt.log 2>&1 || { cat apt.log; failed "the README's apt block"; }
[ "\$(installed)" = "$version" ] || failed "installed: \$(installed)"
names_run ninesum-first
passed "the README's apt block installs ninesum $version over http, and its nine names digest like hashlib"

for forgery in other-key unsigned packages; do
  use \$forgery
  if apt-get update >apt.log 2>&1; then cat apt.log; failed "apt-get update takes \$forgery"; fi
  echo "apt-get update, \$forgery: \$(grep -E '^(E|W|Err):' apt.log | paste -sd' ')"
  apt-get upgrade >apt.log 2>&1 || true
  [ "\$(installed)" = "$version" ] || failed "\$forgery: installed \$(installed)"
  names_run ninesum-first
done
passed "apt-get update refuses a repository signed by another key, an unsigned one and one whose Packages changed, and nothing is installed"

use deb
apt-get update >apt.log 2>&1 || { cat apt.log; failed "apt-get update of the changed .deb's repository"; }
if apt-get upgrade >apt.log 2>&1; then cat apt.log; failed "apt-get upgrade takes a changed .deb"; fi
echo "apt-get upgrade, deb: \$(grep -E '^(E|W|Err):' apt.log | paste -sd' ')"
[ "\$(installed)" = "$version" ] || failed "the changed .deb: installed \$(installed)"
names_run ninesum-first
passed "apt refuses a .deb changed after signing, and installs nothing"

use repo
apt-get update >apt.log 2>&1 || { cat apt.log; failed "apt-get update"; }
apt-get upgrade >apt.log 2>&1 || { cat apt.log; failed "apt-get upgrade"; }
[ "\$(installed)" = "$version2" ] || failed "after the upgrade: \$(installed)"
names_run ninesum-newer
passed "apt-get upgrade takes the newer build from the same repository, and all nine names run it"
END

root_started=$(date +%s)
apt_cache_hooks "$cache"
status=0
mmdebstrap --mode=root --variant=apt --architectures=amd64 \
  --aptopt='Acquire::Retries "3"' "${cache_hooks[@]}" \
  --customize-hook="mkdir \"\$1/apt-test\"" \
  --customize-hook="sync-in $test_dir /apt-test" \
  --customize-hook="chroot \"\$1\" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash /apt-test/run.sh >$work/apt.out 2>&1" \
  bookworm /dev/null 2>"$work/mmdebstrap.log" || status=$?
grep -v '^apt check passed: ' "$work/apt.out" || true
if ((status != 0)) || grep -q '^apt check FAILED' "$work/apt.out"; then
  grep -v '^I: ' "$work/mmdebstrap.log" >&2 || true
  fail "apt in a Debian 12 root (status $status)"
fi
while IFS= read -r line; do
  pass "${line#apt check passed: }"
done < <(grep '^apt check passed: ' "$work/apt.out")
(($(grep -c '^apt check passed: ' "$work/apt.out") == 4)) ||
  fail "apt in a Debian 12 root: not every step ran"
echo "apt in a Debian 12 root, root included: $(($(date +%s) - root_started)) s"

# The README's check of a signed download: a good one and forged ones (the
# forged tarball, its checksums and keyring, signed by the other key).
fake=$work/fake
mkdir "$fake"
tarball=$(cd "$dist" && echo ninesum-*-x86_64-linux.tar.gz)
cp "$dist/$tarball" "$fake/"
printf 'x' >>"$fake/$tarball"
(cd "$fake" && sha256sum "$tarball" >SHA256SUMS)
gpg --homedir "$work/home-other" --batch --quiet --armor --detach-sign \
  --output "$fake/SHA256SUMS.asc" "$fake/SHA256SUMS"
cp "$work/other.gpg" "$fake/ninesum-archive-keyring.gpg"
tools/readme_check.sh --signed "$signed" "$repo" "$fake" | tee "$work/readme"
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

echo "tools/publish_check.sh: $(($(date +%s) - started)) s"
echo "tools/publish_check.sh: $passed passed, 0 failed"
