#!/usr/bin/env bash
# apt as a user meets ninesum's repository: run by tests/release/publish_test.sh
# inside a fresh Debian root, as root there, from /apt-test, which holds
# what that test made (env, the README's steps, the binaries, the keyrings).
# The repository's snapshots are served from 127.0.0.1 by the test's
# server: $base/NAME serves the snapshot NAME, and $base/live the one that
# `serve NAME` (a request to $base/control/serve/NAME) picked last, as a
# host or a mirror would change what one address serves.
#
# /apt-test/env sets (shell assignments):
#   base             the server's address, http://127.0.0.1:PORT
#   port             its port
#   version          the release's version; version2 the newer build's
#   archs            every machine's Debian architecture, space-separated
#   repository_url   the address the README's steps name (replaced by $base/live)
#   new_key_id       the last 16 digits of the new key's fingerprint
#   extended_expiry  the new key's expiry after its extension (seconds)
# Each step prints "apt check passed: ..."; the first failure prints
# "apt check FAILED: ..." and ends the script with status 1.
set -euo pipefail
cd /apt-test
# shellcheck source=/dev/null # written by tests/release/publish_test.sh
source ./env
base=${base:?} port=${port:?} version=${version:?} version2=${version2:?}
repository_url=${repository_url:?} new_key_id=${new_key_id:?}
extended_expiry=${extended_expiry:?}
read -r -a archs <<<"${archs:?}"
passed() { echo "apt check passed: $*"; }
failed() { echo "apt check FAILED: $*"; exit 1; }
# Only ninesum's repository; apt-get install asks nothing.
rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90assume-yes

# Every name a hard link to the program, digesting as hashlib does.
names_run() {  # binary
  local name digest
  cmp -s /usr/bin/ninesum "$1" || failed "/usr/bin/ninesum is not $1"
  [ "$(find /usr/libexec/ninesum -mindepth 1 | wc -l)" -eq "$(wc -l <expected)" ] ||
    failed "not every name of the table"
  while read -r name digest; do
    [ "/usr/libexec/ninesum/$name" -ef /usr/bin/ninesum ] ||
      failed "$name is not a link to /usr/bin/ninesum"
    [ "$("/usr/libexec/ninesum/$name" README.md)" = "$digest  README.md" ] ||
      failed "$name digests wrongly"
  done <expected
}
installed() { dpkg-query -W -f='${Version}' "${1:-ninesum}"; }
use() { sed -i "s|^URIs: .*|URIs: $base/$1|" /etc/apt/sources.list.d/ninesum.sources; }
serve() {  # snapshot
  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$port" || failed "no server on port $port"
  printf 'GET /control/serve/%s HTTP/1.0\r\n\r\n' "$1" >&3
  IFS= read -r reply <&3 || true
  exec 3<&-
  [[ $reply == "HTTP/1.0 200 "* ]] || failed "the server does not serve $1: $reply"
}
said() { grep -E '^(E|W|N|Err):' apt.log | paste -sd' ' || true; }
update_quietly() {  # step: apt-get update, status 0 and no warning
  apt-get update >apt.log 2>&1 || { cat apt.log; failed "apt-get update, $1"; }
  if grep -qE '^(E|W|Err):' apt.log; then cat apt.log; failed "apt-get update, $1: $(said)"; fi
}
# apt-get upgrade brings ninesum at that version, and its keyring package
# at its own.
upgraded_to() {  # step version keyring-version
  apt-get upgrade >apt.log 2>&1 || { cat apt.log; failed "apt-get upgrade, $1"; }
  [ "$(installed)" = "$2" ] || failed "$1: ninesum $(installed)"
  [ "$(installed ninesum-archive-keyring)" = "$3" ] ||
    failed "$1: ninesum-archive-keyring $(installed ninesum-archive-keyring), not $3"
  names_run "ninesum-$2"
}
# The keyring installed is the one the snapshot publishes.
keyring_is() {  # step
  cmp -s /usr/share/keyrings/ninesum-archive-keyring.gpg "keyrings/$1.gpg" ||
    failed "$1: the keyring installed is not the repository's"
}

serve first
sed "s|$repository_url|$base/live|g" readme-apt >readme-apt.sh
bash -e readme-apt.sh >apt.log 2>&1 || { cat apt.log; failed "the README's apt steps"; }
[ "$(installed)" = "$version" ] || failed "installed: $(installed)"
[ "$(installed ninesum-archive-keyring)" = 1 ] || failed "no keyring package 1"
names_run "ninesum-$version"
passed "the README's apt steps check the keyring, install ninesum $version and its keyring package (1) over http, and its nine names digest like hashlib"

# Every machine's package as a user of that machine fetches it: its
# architecture added to dpkg, apt-get download, then what dpkg --info says
# of it and its checksum against the signed SHA256SUMS.
served() {  # the repository as the source has it: a word on what is wrong
  local arch name fields
  for arch in "${archs[@]}"; do
    [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --add-architecture "$arch"
  done
  apt-get update >apt.log 2>&1 || { echo "apt-get update: $(said)"; return 1; }
  rm -rf fetched
  mkdir fetched
  chown _apt fetched
  for arch in "${archs[@]}"; do
    name=ninesum_${version}_$arch.deb
    (cd fetched && apt-get download "ninesum:$arch") >apt.log 2>&1 ||
      { echo "apt-get download ninesum:$arch: $(said)"; return 1; }
    fields=$(dpkg --info "fetched/$name" control 2>/dev/null |
      sed -n 's/^\(Package\|Version\|Architecture\): //p' | paste -sd' ')
    [ "$fields" = "ninesum $version $arch" ] || { echo "$name: $fields"; return 1; }
    grep -qx "$(sha256sum "fetched/$name" | cut -d' ' -f1)  $name" SHA256SUMS ||
      { echo "$name: not as SHA256SUMS has it"; return 1; }
  done
}
unserved() {
  local arch
  for arch in $(dpkg --print-foreign-architectures); do dpkg --remove-architecture "$arch"; done
}
served >served.log || { cat served.log apt.log; failed "every machine's package: $(cat served.log)"; }
unserved
for forgery in left-out:"apt-get download ninesum:${archs[-1]}" \
  mislabelled:"ninesum_${version}_${archs[1]}.deb: ninesum $version ${archs[0]}" \
  other-bytes:"ninesum_${version}_${archs[-1]}.deb: not as SHA256SUMS has it"; do
  use "${forgery%%:*}"
  if served >served.log; then failed "every machine's package, ${forgery%%:*}: passes"; fi
  unserved
  grep -qF "${forgery#*:}" served.log ||
    failed "every machine's package, ${forgery%%:*}: $(cat served.log)"
  echo "every machine's package, ${forgery%%:*}: $(cat served.log)"
done
use live
passed "with each architecture added to dpkg (${archs[*]}), apt-get download fetches each machine's package, dpkg --info names it, its version and its architecture, and its checksum is the signed SHA256SUMS's; a machine's package left out of its index, another's in its place and one of other bytes each fail"

for forgery in other-key unsigned packages; do
  use "$forgery"
  if apt-get update >apt.log 2>&1; then cat apt.log; failed "apt-get update takes $forgery"; fi
  echo "apt-get update, $forgery: $(said)"
  apt-get upgrade >apt.log 2>&1 || true
  [ "$(installed)" = "$version" ] || failed "$forgery: installed $(installed)"
  names_run "ninesum-$version"
done
passed "apt-get update refuses a repository signed by another key, an unsigned one and one whose Packages changed, and the upgrade after it leaves ninesum $version as it was"

use deb
apt-get update >apt.log 2>&1 || { cat apt.log; failed "apt-get update of the changed .deb's repository"; }
if apt-get upgrade >apt.log 2>&1; then cat apt.log; failed "apt-get upgrade takes a changed .deb"; fi
echo "apt-get upgrade, deb: $(said)"
[ "$(installed)" = "$version" ] || failed "the changed .deb: installed $(installed)"
names_run "ninesum-$version"
passed "apt refuses a .deb changed after signing, and installs nothing"

use live
serve r2
update_quietly r2
upgraded_to r2 "$version2" 1
passed "apt-get upgrade takes the newer build from the same repository (the keyring package stays 1, its keys unchanged), and all nine names run it"

for step in announce:$version.2:2 double:$version.3:2 new-alone:$version.4:3; do
  IFS=: read -r name ninesum keyring <<<"$step"
  serve "$name"
  update_quietly "$name"
  upgraded_to "$name" "$ninesum" "$keyring"
  keyring_is "$name"
done
passed "through a rotation (the announcement, the release signed by both keys, the first by the new key alone) apt-get update and upgrade go on unattended, without a warning, and each upgrade installs the keyring the repository publishes"

# A user who skipped the announcement meets the double-signed release with
# the first keyring: apt of its own lists and source, the same packages.
mkdir -p skip/lists/partial skip/sources skip/cache
chown _apt skip/lists/partial
cp keyrings/first.gpg skip/keyring.gpg
sed -e "s|^URIs: .*|URIs: $base/double|" -e "s|^Signed-By: .*|Signed-By: /apt-test/skip/keyring.gpg|" \
  /etc/apt/sources.list.d/ninesum.sources >skip/sources/ninesum.sources
skip=(-o Dir::State::Lists=/apt-test/skip/lists -o Dir::Etc::SourceParts=/apt-test/skip/sources
  -o Dir::Etc::SourceList=/dev/null -o Dir::Cache=/apt-test/skip/cache)
apt-get "${skip[@]}" update >apt.log 2>&1 || { cat apt.log; failed "apt-get update, double-signed, first keyring"; }
echo "apt-get update, the double-signed release with the first keyring: $(said)"
if grep -qE '^(E|W|Err):' apt.log; then cat apt.log; failed "apt-get update warns, double-signed, first keyring"; fi
apt-cache "${skip[@]}" madison ninesum-archive-keyring >apt.log
grep -q "| *2 |" apt.log || { cat apt.log; failed "the double-signed release with the first keyring lists no keyring package 2"; }
passed "a user who skipped the announcement takes the double-signed release with the first keyring, and with it the keyring package that holds the new key"

# A keyring in which the release key is revoked: the same source refused.
cp revoked.gpg skip/keyring.gpg
sed -i "s|^URIs: .*|URIs: $base/r2|" skip/sources/ninesum.sources
rm -rf skip/lists/*InRelease* skip/lists/*Packages*
status=0
apt-get "${skip[@]}" update >apt.log 2>&1 || status=$?
echo "apt-get update, signed by a key that the keyring holds revoked (status $status): $(said)"
((status != 0)) || { cat apt.log; failed "apt-get update takes a signature by a revoked key"; }
apt-cache "${skip[@]}" madison ninesum >apt.log
! grep -q "| *$version2 |" apt.log || { cat apt.log; failed "the revoked key's index lists $version2"; }
passed "apt-get update refuses an InRelease by a key that the keyring holds revoked (status $status), and lists nothing of it"

serve expired
status=0
apt-get update >apt.log 2>&1 || status=$?
echo "apt-get update, expired (status $status): $(said)"
if ((status != 100)) || ! grep -q 'is expired' apt.log; then
  cat apt.log
  failed "apt-get update, expired: status $status"
fi
apt-get upgrade >apt.log 2>&1 || true
[ "$(installed)" = "$version.4" ] || failed "expired: installed $(installed)"
# The renewal published the new key extended, in keyring package 4.
serve renewed
update_quietly renewed
upgraded_to renewed "$version.5" 4
keyring_is renewed
expiry=$(gpg --batch --with-colons --show-keys /usr/share/keyrings/ninesum-archive-keyring.gpg \
  2>/dev/null | awk -F: '$1 == "pub" { print $7 }')
[ "$expiry" = "$extended_expiry" ] ||
  failed "the renewed keyring: the new key expires at $expiry, not $extended_expiry"
passed "apt-get update refuses an expired InRelease (status 100, is expired), nothing is upgraded from it; the renewed one is taken, and apt-get upgrade brings the keyring package (4) that holds the new key extended, to its new date"

# The older InRelease served again: one still valid is passed over with
# status 0 and no word (apt keeps the newer index it holds); an expired
# one is refused as expired. Either way apt stays on the newer index.
for replay in new-alone:0 expired:100; do
  serve "${replay%:*}"
  status=0
  apt-get update >apt.log 2>&1 || status=$?
  echo "apt-get update, ${replay%:*} replayed after renewed (status $status): $(said)"
  ((status == ${replay#*:})) || { cat apt.log; failed "replayed ${replay%:*}: status $status"; }
  if [ "${replay#*:}" = 0 ]; then
    [ -z "$(said)" ] || { cat apt.log; failed "replayed ${replay%:*}: apt says $(said)"; }
  else
    grep -q 'is expired' apt.log || { cat apt.log; failed "replayed ${replay%:*}: not refused as expired"; }
  fi
  apt-get upgrade >apt.log 2>&1 || true
  [ "$(installed)" = "$version.5" ] || failed "replayed ${replay%:*}: installed $(installed)"
  apt-cache madison ninesum >apt.log
  grep -q "^ *ninesum | *$version.5 | " apt.log ||
    { cat apt.log; failed "replayed ${replay%:*}: apt took the older index"; }
done
# Once the dates of what is served have passed (the clock moved on:
# Max-ValidTime makes every index older than a second lapsed), apt refuses.
status=0
apt-get -o Acquire::Max-ValidTime=1 update >apt.log 2>&1 || status=$?
echo "apt-get update, expired replayed past its validity (status $status): $(said)"
if ((status != 100)) || ! grep -q 'is expired' apt.log; then
  cat apt.log
  failed "apt-get update takes a lapsed replay: status $status"
fi
passed "an older InRelease served after a newer one leaves apt on the newer index: one still valid with status 0 and no word, an expired one refused (status 100); once its validity has passed, it is refused (status 100)"

# A user who skipped the announcement: the keyring of the first release.
dpkg -i ninesum-archive-keyring_1_all.deb >apt.log 2>&1 || { cat apt.log; failed "the first keyring package"; }
serve r7
status=0
apt-get update >apt.log 2>&1 || status=$?
echo "apt-get update, the new key unknown (status $status): $(said)"
grep -q "$new_key_id" apt.log || { cat apt.log; failed "apt does not name the new key"; }
apt-get upgrade >apt.log 2>&1 || true
[ "$(installed)" = "$version.5" ] || failed "the new key unknown: installed $(installed)"
sed "s|$repository_url|$base/live|g" readme-new-key >readme-new-key.sh
bash -e readme-new-key.sh >apt.log 2>&1 || { cat apt.log; failed "the README's steps for a new key"; }
if [ "$(installed)" != "$version.6" ] || [ "$(installed ninesum-archive-keyring)" != 4 ]; then
  failed "after the README's steps for a new key: ninesum $(installed), keyring $(installed ninesum-archive-keyring)"
fi
names_run "ninesum-$version.6"
passed "a user who skipped the announcement is told the new key's ID and upgrades after the README's steps for a new key (ninesum $version.6, keyring package 4)"
