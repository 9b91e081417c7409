#!/usr/bin/env bash
# Follows the README's release steps on the x86-64 artifacts in DIST_DIR, as
# a new user would. The commands are the README's own: each is a block
# marked `<!-- readme_check: NAME -->`, run with the README's version and
# /usr/local replaced by those under test, so the two cannot drift apart.
# - both download checks, in a directory that holds one tarball;
# - install.sh into a scratch prefix: each of the names, the man page;
# - an upgrade to a second tarball: every name on the new binary;
# - --uninstall leaves nothing (and nothing of others' goes);
# - a prefix the user cannot write to: status 1 and a word about sudo;
# - the manual install, the .deb example, the recipe for literal names;
# - the table of downloads: each machine of packaging/machines, its
#   uname -m words, tarball, .deb and Debian architecture.
# tests/release/release_test.sh runs it and counts its passes.
#
#   tests/release/readme_test.sh DIST_DIR
#   tests/release/readme_test.sh --signed DIST_DIR REPOSITORY FORGED REVOKED
#   tests/release/readme_test.sh --block NAME
# --signed (tests/release/publish_test.sh, with a throwaway key) checks only the
# README's check of a signed download: it passes on DIST_DIR signed, with the
# keyring of REPOSITORY, and fails on tampered ones, FORGED among them (a
# changed tarball, its SHA256SUMS and keyring, all of another key), and
# REVOKED (a SHA256SUMS.asc by the release key and another key of a keyring
# that holds the release key revoked: a good signature beside the revoked
# one). --block prints a block.
set -euo pipefail
signed="" forged="" revoked="" print=""
case ${1:-} in
  --signed)
    (($# == 5)) || { echo "usage: tests/release/readme_test.sh --signed DIST_DIR REPOSITORY FORGED REVOKED" >&2; exit 2; }
    signed=$(cd "$3" && pwd -P) forged=$(cd "$4" && pwd -P) revoked=$(cd "$5" && pwd -P)
    set -- "$2" ;;
  --block) print=${2:?usage: tests/release/readme_test.sh --block NAME}; set -- . ;;
esac
dist=$(cd "${1:?usage: tests/release/readme_test.sh DIST_DIR}" && pwd -P)
cd "$(dirname "$0")/../.."
source tools/common.sh
readme=$(pwd -P)/README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the unprivileged run below reads the tarball's tree

# The lines of the fenced block after the marker NAME.
block() {
  awk -v mark="<!-- readme_check: $1 -->" '
    $0 == mark { state = 1; next }
    state == 1 && /^```/ { state = 2; next }
    state == 2 && /^```/ { exit }
    state == 2 { print }' "$readme"
}

# Runs block NAME in directory DIR as one bash script, each FROM replaced
# by its TO. `sudo` runs its command as it is; `dpkg` works in the scratch
# root $deb_root. The command runs under "${as_user[@]}", when set.
as_user=()
run() {
  local name=$1 dir=$2 text
  shift 2
  text=$(block "$name")
  [ -n "$text" ] || fail "README.md has no block '$name'"
  while (($#)); do
    text=${text//"$1"/"$2"}
    shift 2
  done
  (cd "$dir" && "${as_user[@]}" bash -c "set -euo pipefail
sudo() { \"\$@\"; }
dpkg() { command dpkg --root='${deb_root:-}' --force-script-chrootless \"\$@\"; }
$text")
}

[ -z "$print" ] || { block "$print"; exit 0; }

shopt -s nullglob
tarballs=("$dist"/ninesum-*-x86_64-linux.tar.gz)
((${#tarballs[@]} == 1)) || fail "not one x86-64 tarball in $dist"
tarball=$(basename "${tarballs[0]}")
version=${tarball#ninesum-}
version=${version%-x86_64-linux.tar.gz}
readme_version=$(block install |
  sed -n 's/.*ninesum-\([0-9][0-9.]*\)-x86_64-linux.*/\1/p' | head -n 1)
[ -n "$readme_version" ] || fail "README.md: no version in the install block"

# The signed download: the README's check as written, the keyring fetched
# from REPOSITORY (for the repository's address) and the fingerprint of its
# one key (for the README's).
if [ -n "$signed" ]; then
  export GNUPGHOME=$work/gnupg
  mkdir -m 700 "$GNUPGHOME"
  read_release_conf packaging/release.conf
  fingerprint() {
    gpg --batch --quiet --with-colons --show-keys "$1/ninesum-archive-keyring.gpg" |
      primary_fingerprints
  }
  key=$(fingerprint "$signed")
  [ "$(wc -w <<<"$key")" -eq 1 ] || fail "not one key in $signed's keyring"
  ours=$(block verify-signature | sed -n 's/^fingerprint=//p')
  [ -n "$ours" ] || fail "README.md: no fingerprint= in the verify-signature block"
  block verify-signature |
    grep -qF "$APT_REPOSITORY_URL/ninesum-archive-keyring.gpg" ||
    fail "README.md fetches the keyring from elsewhere than $APT_REPOSITORY_URL"
  # One case a line: what the download holds, and whence the keyring.
  #   good      the release as signed
  #   tarball   one byte of the tarball changed
  #   sums      that, and SHA256SUMS made to match it
  #   forged    that, and its signature and keyring by another key
  #   revoked   the signature and keyring of REVOKED
  cases="good tarball sums forged revoked"
  for case in $cases; do
    download=$work/signed-$case
    mkdir "$download"
    cp "$dist/$tarball" "$dist/SHA256SUMS" "$dist/SHA256SUMS.asc" "$download/"
    from=$signed
    case $case in
      tarball) cp "$forged/$tarball" "$download/" ;;
      sums) cp "$forged/$tarball" "$forged/SHA256SUMS" "$download/" ;;
      forged) cp "$forged"/* "$download/"; from=$forged ;;
      revoked) cp "$revoked/SHA256SUMS.asc" "$download/"; from=$revoked ;;
    esac
    status=0
    out=$(run verify-signature "$download" "fingerprint=$ours" \
      "fingerprint=$key" "$APT_REPOSITORY_URL" "file://$from" 2>&1) || status=$?
    good=false
    if ((status == 0)) && grep -qFx "SHA256SUMS: signed by $key" <<<"$out" &&
      grep -qFx "$tarball: OK" <<<"$out" && ! grep -q 'NOT GOOD' <<<"$out"; then
      good=true
    fi
    echo "the README's check of a signed download, $case (status $status):"
    echo "  ${out//$'\n'/$'\n  '}"
    if [ "$case" = good ]; then
      $good || fail "the README's check of a signed download fails on a good one"
    else
      ! $good || fail "the README's check of a signed download passes $case"
      # A script that runs the lines stops on a bad download too.
      ((status != 0)) || fail "the README's check of a signed download exits 0 on $case"
    fi
  done
  pass "the README's check of a signed download passes it, and fails (status 1) on a changed tarball, changed checksums, another key's signature, and a revoked key's beside a good one"
  echo "tests/release/readme_test.sh: $passed passed, 0 failed"
  exit 0
fi

# The table of downloads: a row for each machine of packaging/machines, in
# its order and no other, with what `uname -m` prints there, its tarball,
# its .deb and its Debian architecture (which apt serves).
machine_rows() {  # version
  local machine arch words
  for machine in $(machines); do
    arch=$(debian_arch "$machine") || exit 1
    words=$(machine_column "$machine" 5) || exit 1
    echo "| \`${words//,/\`, \`}\` | \`ninesum-$1-$machine-linux.tar.gz\` | \`ninesum_$1_$arch.deb\` | \`$arch\` |"
  done
}
table_differs() {  # readme: the rows that differ from packaging/machines', or nothing
  local rows
  rows=$(awk '$0 == "<!-- readme_check: machines -->" { state = 1; next }
    state && /^\|/ { if (++rows > 2) print; next }
    state { exit }' "$1")
  diff <(echo "$rows") <(machine_rows "$readme_version") || true
}
differs=$(table_differs "$readme")
[ -z "$differs" ] || fail "README.md's table of machines is not packaging/machines':
$differs"
# The same comparison on a README without the last machine's row, and on
# one whose rows begin with another uname -m.
grep -v "_$(debian_archs | tail -n 1)\.deb\` |" "$readme" >"$work/README-short.md"
# shellcheck disable=SC2016 # Markdown's backticks
sed '/^<!-- readme_check: machines -->$/,/^$/s/^| `[^`]*`/| `other`/' "$readme" \
  >"$work/README-uname.md"
for copy in short uname; do
  [ -n "$(table_differs "$work/README-$copy.md")" ] ||
    fail "the table check passes a README.md with its table changed ($copy)"
done
pass "README.md's table of machines has a row for each of packaging/machines ($(machines | paste -sd' ')): its uname -m, its tarball, its .deb and its Debian architecture (and a row left out or another uname -m fails)"

# The ninesum "already trusted" of the README's check, on PATH for them all.
tar -xzf "$dist/$tarball" -C "$work"
mkdir "$work/trusted"
cp "$work/ninesum-$version-x86_64-linux/ninesum" "$work/trusted/"
export PATH="$work/trusted:$PATH"
names=$(table_names x86_64 "$work/trusted/ninesum") ||
  fail "no names in the tarball's ninesum"

# What a user downloads: one tarball and SHA256SUMS, which lists others.
download=$work/download
mkdir "$download"
cp "$dist/$tarball" "$dist/SHA256SUMS" "$download/"
out=$(run verify "$download" "$readme_version" "$version") ||
  fail "the README's download checks: $out"
line=$(grep "  $tarball\$" <<<"$out" || true)
if ! grep -qFx "$tarball: OK" <<<"$out" || [ -z "$line" ] ||
  ! grep -qFx -- "$line" "$download/SHA256SUMS" || grep -q 'NO MATCH' <<<"$out"
then
  fail "the README's download checks: $out"
fi
pass "both download checks of the README pass beside one tarball"

# Each name is a hard link to PREFIX/bin/ninesum and digests rightly.
check_names() {
  local prefix=$1 name expected
  for name in $names; do
    if [ -L "$prefix/libexec/ninesum/$name" ] ||
      [ ! "$prefix/libexec/ninesum/$name" -ef "$prefix/bin/ninesum" ]; then
      fail "$prefix/libexec/ninesum/$name is not a hard link to bin/ninesum"
    fi
    expected=$(hashlib_digest "$name" "$readme")
    [ "$("$prefix/libexec/ninesum/$name" "$readme")" = "$expected  $readme" ] ||
      fail "$prefix/libexec/ninesum/$name digests wrongly"
  done
  MANPAGER="cat" man -M "$prefix/share/man" ninesum 2>/dev/null |
    grep -q sha3sum256 || fail "man -M $prefix/share/man ninesum"
}

prefix=$work/prefix
mkdir "$prefix"
run install "$download" "$readme_version" "$version" /usr/local "$prefix" \
  >/dev/null ||
  fail "the README's install"
check_names "$prefix"
pass "install.sh installs the program, its man page and every name"

# The second build: the same program with bytes of its own after it (which
# the kernel never loads) under a new version.
version2=$version.1
tree2=$work/v2/ninesum-$version2-x86_64-linux
mkdir -p "$work/v2" "$work/download2"
cp -r "$work/ninesum-$version-x86_64-linux" "$tree2"
echo "ninesum $version2" >>"$tree2/ninesum"
tar -czf "$work/download2/ninesum-$version2-x86_64-linux.tar.gz" \
  -C "$work/v2" "ninesum-$version2-x86_64-linux"
old=$(stat -c %i "$prefix/bin/ninesum")
touch "$prefix/libexec/ninesum/notes"  # not ninesum's: stays
run install "$work/download2" "$readme_version" "$version2" \
  /usr/local "$prefix" >/dev/null || fail "the README's install, as an upgrade"
cmp -s "$prefix/bin/ninesum" "$tree2/ninesum" ||
  fail "the upgrade left the old program"
[ "$(stat -c %i "$prefix/bin/ninesum")" != "$old" ] ||
  fail "the upgrade kept the old inode"
check_names "$prefix"
[ -f "$prefix/libexec/ninesum/notes" ] || fail "the upgrade removed notes"
pass "an upgrade puts every name on the new program"

out=$(run uninstall "$work/download2" "$readme_version" "$version2" \
  /usr/local "$prefix" 2>&1) || fail "the README's uninstall: $out"
[ "$(cd "$prefix" && find . ! -type d)" = ./libexec/ninesum/notes ] ||
  fail "--uninstall took too much or too little"
grep -q 'libexec/ninesum holds other files' <<<"$out" ||
  fail "--uninstall did not warn of notes: $out"
rm "$prefix/libexec/ninesum/notes"
run uninstall "$work/download2" "$readme_version" "$version2" \
  /usr/local "$prefix" >/dev/null || fail "the README's uninstall, again"
left=$(cd "$prefix" && find . ! -type d -o -path ./libexec/ninesum -print)
[ -z "$left" ] || fail "--uninstall left $left"
pass "--uninstall removes what it installed, and only that"

# A user without the right to write to the prefix (the README's sudo
# missing): no change, status 1, and the message says what to do.
locked=$work/locked
mkdir "$locked" "$work/download3"
cp "$dist/$tarball" "$work/download3/"
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$work/download3"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  chmod 555 "$locked"
fi
status=0
out=$(run install "$work/download3" "$readme_version" "$version" \
  /usr/local "$locked" 2>&1) || status=$?
as_user=()
((status == 1)) || fail "install.sh into a locked prefix: status $status"
grep -q 'cannot write to .*sudo' <<<"$out" || fail "the message: $out"
[ -z "$(ls -A "$locked")" ] || fail "install.sh changed a locked prefix"
pass "install.sh refuses a prefix it cannot write to, with status 1"

manual=$work/manual
run manual "$download" "$readme_version" "$version" /usr/local "$manual" \
  >/dev/null ||
  fail "the README's manual install"
check_names "$manual"
pass "the manual install of the README gives every name and the page"

# The .deb example digests a file that the package holds.
debs=("$dist"/ninesum_*_amd64.deb)
((${#debs[@]} == 1)) || fail "not one amd64 .deb in $dist"
deb_root=$work/root
scratch_dpkg_root "$deb_root"
cp "${debs[0]}" "$download/"
out=$(run deb "$download" "$readme_version" "$version" \
  /usr/ "$deb_root/usr/" | grep -v '^Selecting\|^(Reading\|^Preparing\|^Unpacking\|^Setting') ||
  fail "the README's .deb example"
file=$deb_root/usr/share/doc/ninesum/copyright
[ "$out" = "$(sha256sum <"$file" | cut -d' ' -f1)  $file" ] ||
  fail "the README's .deb example printed: $out"
pass "the README's .deb example prints the digest of a file it holds"

# The recipe for literal names, over names that are patterns.
odd=$work/odd
mkdir -p "$odd/sub"
for name in '[' '\leading' 'back\slash.txt' 'br[ack]et.txt' brket.txt \
  'q?.txt' qZ.txt - -x.txt 'a*b' 'sp ace' 'sub/[x]' sub/x; do
  printf '%s' "$name" >"$odd/$name"
done
expected=$(cd "$odd" && find . -type f -printf '%P\n' | LC_ALL=C sort |
  while IFS= read -r name; do
    echo "$(sha256sum <"$name" | cut -d' ' -f1)  $name"
  done)
out=$(run literal "$odd") || fail "the README's recipe for literal names"
[ "$out" = "$expected" ] ||
  fail "the README's recipe for literal names printed:
$out
instead of:
$expected"
pass "the README's recipe digests each name literally, once"

echo "tests/release/readme_test.sh: $passed passed, 0 failed"
