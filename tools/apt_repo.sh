#!/usr/bin/env bash
# shellcheck enable=check-set-e-suppressed
# Publishes the .debs of a signed release into a Debian repository that any
# static web host can serve, signed by the release key (during a rotation,
# by both keys):
#   OUT/pool/main/n/ninesum/*.deb                every release published
#   OUT/pool/main/n/ninesum-archive-keyring/ninesum-archive-keyring_N_all.deb
#       the release keys as a package (/usr/share/keyrings/
#       ninesum-archive-keyring.gpg), a version of its own (1, 2, ...) for
#       each change of the keys, so that an upgrade brings a new key before
#       it signs, and an extended one before the old date
#   OUT/dists/SUITE/main/binary-ARCH/Packages{,.gz}, and each under its
#       SHA256 in by-hash/SHA256/ (Acquire-By-Hash: yes)
#   OUT/dists/SUITE/{Release,InRelease,Release.gpg}   with Date: and
#       Valid-Until: (APT_VALID_DAYS later)
#   OUT/ninesum-archive-keyring.gpg              the release keys, binary
#
#   NINESUM_SIGNING_KEY=FILE tools/apt_repo.sh [--first-release] DIST_DIR OUT
#   NINESUM_SIGNING_KEY=FILE tools/apt_repo.sh --renew OUT
#   (or NINESUM_GNUPGHOME=DIR, and NINESUM_PASSPHRASE_FILE for a key with a
#   passphrase; see tools/release_keys.sh)
#
# OUT is kept from one release to the next: the pool holds every version,
# the indexes (apt-ftparchive's) list them all, so apt offers the newest as
# an upgrade. Only .debs that DIST_DIR's SHA256SUMS lists, and whose
# SHA256SUMS.asc a release key made, go in: one version, each machine's of
# packaging/machines (ARCH its Debian architecture), its control saying
# what its name says; a file of the pool is never replaced by other bytes.
# Only a key that OUT's published keyring holds signs; a repository without
# one takes --first-release. --renew signs the same indexes again with a new
# Date: and Valid-Until:; when packaging/release-keys has changed since the
# keyring was published (a key extended, say), it publishes the keyring and
# its package's next version too, and changes nothing else. SUITE and the
# days are APT_SUITE and APT_VALID_DAYS of packaging/release.conf.
#
# Everything new is made and signed first, in OUT/.incoming (OUT's own file
# system), and then renamed into place in an order that keeps OUT a signed
# repository whose every index and package is there at each moment: the
# pool's new files, the indexes under their hashes, the indexes by name,
# Release and Release.gpg, then InRelease (what apt reads), then the
# keyring. A run that is interrupted before OUT/.incoming/complete leaves
# OUT as it was (the next run removes what it made); one interrupted after
# has its renames finished by the next run, whatever that run then does.
# One run at a time: OUT is locked (flock) while a run works in it.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source=tools/common.sh
source "$tools/common.sh"
# shellcheck source=tools/release_keys.sh
source "$tools/release_keys.sh"
read_release_conf "$tools/../packaging/release.conf"
[[ ${APT_VALID_DAYS:-} =~ ^[1-9][0-9]*$ ]] ||
  die "packaging/release.conf: APT_VALID_DAYS is not a number of days"
usage() {
  echo "usage: tools/apt_repo.sh [--first-release] DIST_DIR OUT" >&2
  echo "       tools/apt_repo.sh --renew OUT" >&2
  exit 2
}
first=false renew=false
case ${1:-} in
  --first-release) first=true; shift ;;
  --renew) renew=true; shift ;;
esac
if $renew; then
  (($# == 1)) || usage
  [ -d "$1/dists/$APT_SUITE" ] || die "$1 holds no repository to renew"
else
  (($# == 2)) || usage
  dist=$(cd "$1" && pwd -P)
  mkdir -p "$2"
fi
out=$(cd "${*: -1}" && pwd -P)
umask 022
suite=dists/$APT_SUITE
pool=pool/main/n
keyring_pool=$pool/ninesum-archive-keyring
incoming=$out/.incoming
tree=$incoming/tree

if ! exec {out_lock}<"$out" || ! flock -n "$out_lock"; then
  die "$out: another run of tools/apt_repo.sh is publishing into it"
fi
# Every directory of OUT on OUT's file system: a rename there is a rename.
mounts=$(find "$out" -type d -printf '%D\n' | sort -u)
[ "$mounts" = "$(stat -c %d "$out")" ] ||
  die "$out spans more than one file system: its files could not be renamed into place"

# The staged files in the order they go in (see the top), one a line.
staged_in_order() {
  local name
  cd "$tree" || die "cannot enter $tree"
  [ ! -d pool ] || find pool -type f | LC_ALL=C sort
  [ ! -d dists ] || find dists -type f -path '*/by-hash/*' | LC_ALL=C sort
  [ ! -d dists ] ||
    find dists -type f -path '*/binary-*' ! -path '*/by-hash/*' | LC_ALL=C sort
  for name in "$suite/Release" "$suite/Release.gpg" "$suite/InRelease" \
    ninesum-archive-keyring.gpg; do
    [ ! -e "$name" ] || echo "$name"
  done
}
# Renames what OUT/.incoming holds into place, and removes it once nothing
# is left in it. A file that is there already with the same bytes stays; a
# file of the pool or by-hash/ with other bytes stops the run (the checks
# before never stage one).
publish_incoming() {
  local order file
  order=$(staged_in_order)
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    if [ -e "$out/$file" ]; then
      if cmp -s "$tree/$file" "$out/$file"; then
        rm "$tree/$file"
        continue
      fi
      if [[ $file == pool/* || $file == */by-hash/* ]]; then
        die "$out/$file exists with other bytes than the staged one in $incoming"
      fi
    fi
    [[ $file != */* ]] || [ -d "$out/${file%/*}" ] || mkdir -p "$out/${file%/*}"
    mv -f -T "$tree/$file" "$out/$file"
  done <<<"$order"
  [ -z "$(find "$tree" -type f)" ] || die "$incoming: not every file went in"
  rm -rf "$incoming"
}
if [ -e "$incoming/complete" ]; then
  publish_incoming
  echo "$out: the publication that an interrupted run had made is in place"
else
  rm -rf "$incoming"
fi

cleanup() {
  close_signing_key
  [ -e "$incoming/complete" ] || rm -rf "$incoming"
}
trap cleanup EXIT
exit_on_signals
work=""
new_home work
keyring=$work/keyring.gpg
release_keyring "$keyring"
published=$out/ninesum-archive-keyring.gpg
if [ -e "$published" ]; then
  ! $first || die "$out was published before: it has no first release to come"
elif ! $first; then
  die "$out has no published keyring: name the first release (--first-release)"
else
  published=""
fi
# The keyring users get: the release keys with the signatures that the
# published keyring holds on them (tools/release_keys.sh).
[ -z "$published" ] || keep_signatures "$published" "$keyring"

if ! $renew; then
  signers=$(judge_signature "$dist/SHA256SUMS.asc (a release key's signature)" \
    "$work" "$keyring" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS")
  shopt -s nullglob
  debs=("$dist"/*.deb)
  ((${#debs[@]})) || die "no .deb in $dist"
  list=$(debian_archs)
  mapfile -t served <<<"$list"
  version=""
  for deb in "${debs[@]}"; do
    name=${deb##*/}
    cut -c67- "$dist/SHA256SUMS" | grep -qxF -- "$name" ||
      die "SHA256SUMS does not list $name"
    if [[ ! $name =~ ^ninesum_([^_]+)_([a-z0-9]+)\.deb$ ]] ||
      [[ " ${served[*]} " != *" ${BASH_REMATCH[2]} "* ]]; then
      die "$name: not ninesum_VERSION_ARCH.deb of an architecture of packaging/machines (${served[*]})"
    fi
    [ -n "$version" ] || version=${BASH_REMATCH[1]}
    [ "${BASH_REMATCH[1]}" = "$version" ] ||
      die "$dist holds more than one version: $name beside ninesum_${version}_*.deb"
  done
  # Each machine's, so that no architecture's users are left behind.
  for arch in "${served[@]}"; do
    [ -e "$dist/ninesum_${version}_$arch.deb" ] ||
      die "no ninesum_${version}_$arch.deb in $dist: each machine of packaging/machines is published"
  done
  (cd "$dist" && sha256sum --check --quiet --ignore-missing SHA256SUMS) ||
    die "the .debs of $dist do not match SHA256SUMS"
  # apt files a package by what its control says, not by its name.
  for deb in "${debs[@]}"; do
    name=${deb##*/}
    arch=${name##*_}
    fields=$(dpkg-deb --field "$deb" Package Version Architecture) ||
      die "$name: dpkg-deb cannot read it"
    [ "$fields" = "Package: ninesum
Version: $version
Architecture: ${arch%.deb}" ] || die "$name holds ${fields//$'\n'/, }"
  done
fi
open_signing_key
list=$(signing_fingerprints "$keyring")
mapfile -t fingerprints <<<"$list"
require_continuity "$work" "$published" "${fingerprints[@]}"

# The keyring as a package that installs it where Signed-By: names it. Its
# bytes follow from the keys and the version alone, so that a second run
# makes the same file.
keyring_package() {  # version output
  local root=$work/keyring-tree epoch listing
  listing=$(keyring_listing "$work" "$keyring")
  epoch=$(awk -F: '$1 == "pub" && $6 > newest { newest = $6 } END { print newest + 0 }' \
    <<<"$listing")
  rm -rf "$root"
  mkdir -p "$root/DEBIAN" "$root/usr/share/keyrings"
  cp "$keyring" "$root/usr/share/keyrings/ninesum-archive-keyring.gpg"
  cat >"$root/DEBIAN/control" <<END
Package: ninesum-archive-keyring
Version: $1
Architecture: all
Multi-Arch: foreign
Maintainer: $MAINTAINER <$EMAIL>
Section: misc
Priority: optional
Homepage: $HOMEPAGE
Description: OpenPGP keys that sign ninesum's apt repository
 The release keys of ninesum, for the Signed-By: of its apt source. A new
 key comes in an upgrade of this package one release before it signs, an
 extended one before its old date.
END
  chmod -R u=rwX,go=rX "$root"
  find "$root" -exec touch -h -d "@$epoch" {} +
  SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$root" \
    "$2" >/dev/null || die "dpkg-deb could not build the keyring package"
}

# The keyring package: its newest version in the pool, and the next one
# when the keys differ from what that one holds.
newest_keyring=0
for deb in "$out/$keyring_pool"/ninesum-archive-keyring_*_all.deb; do
  [ -e "$deb" ] || continue
  number=${deb##*/ninesum-archive-keyring_}
  number=${number%_all.deb}
  [[ $number =~ ^[1-9][0-9]*$ ]] ||
    die "$deb: not a keyring package of this repository's numbering (1, 2, ...)"
  ((number < newest_keyring)) || newest_keyring=$number
done
keyring_version=$newest_keyring
if ((newest_keyring == 0)) ||
  ! dpkg-deb --fsys-tarfile \
    "$out/$keyring_pool/ninesum-archive-keyring_${newest_keyring}_all.deb" |
  tar -xOf - ./usr/share/keyrings/ninesum-archive-keyring.gpg | cmp -s - "$keyring"; then
  keyring_version=$((newest_keyring + 1))
  mkdir -p "$tree/$keyring_pool"
  keyring_package "$keyring_version" \
    "$tree/$keyring_pool/ninesum-archive-keyring_${keyring_version}_all.deb"
fi
if [ -z "$published" ] || ! cmp -s "$keyring" "$published"; then
  mkdir -p "$tree"
  cp "$keyring" "$tree/ninesum-archive-keyring.gpg"
fi

if ! $renew; then
  # apt holds a published file's checksums: new bytes under an old name
  # would fail every download. A new build takes a new version.
  for deb in "${debs[@]}"; do
    name=${deb##*/}
    published_deb=$out/$pool/ninesum/$name
    if [ -e "$published_deb" ]; then
      cmp -s "$deb" "$published_deb" ||
        die "$published_deb exists with other bytes (give the new build a new version)"
    else
      mkdir -p "$tree/$pool/ninesum"
      cp "$deb" "$tree/$pool/ninesum/$name"
    fi
  done
  # An index for each architecture of packaging/machines (the keyring
  # package, all, in each).
  architectures=("${served[@]}")
else
  read -r -a architectures < <(sed -n 's/^Architectures: //p' "$out/$suite/Release")
  ((${#architectures[@]})) || die "$out/$suite/Release names no architecture"
fi
# The indexes: of the pool as it will be (hard links of OUT's and the new
# files), each package read once, each architecture's stanzas (its own and
# those of all) in byte order, so that the same pool gives the same bytes;
# a renewal that adds nothing keeps OUT's, byte for byte.
view=$incoming/view
for arch in "${architectures[@]}"; do
  mkdir -p "$tree/$suite/main/binary-$arch/by-hash/SHA256"
done
if $renew && ((keyring_version == newest_keyring)); then
  for arch in "${architectures[@]}"; do
    cp -p "$out/$suite/main/binary-$arch/Packages" "$out/$suite/main/binary-$arch/Packages.gz" \
      "$tree/$suite/main/binary-$arch/"
  done
else
  mkdir -p "$view/pool"
  [ ! -d "$out/pool" ] || cp -al "$out/pool/." "$view/pool/"
  [ ! -d "$tree/pool" ] || cp -al "$tree/pool/." "$view/pool/"
  (cd "$view" && apt-ftparchive packages pool) >"$work/Packages"
  awk -v RS= -v archs="${architectures[*]}" '
    { arch = $0; sub(/.*\nArchitecture: /, "", arch); sub(/\n.*/, "", arch)
      gsub(/\n/, "\001") }
    { n = split(archs, list, " ")
      for (i = 1; i <= n; i++) if (arch == list[i] || arch == "all") print list[i] "\t" $0 }' \
    "$work/Packages" | LC_ALL=C sort >"$work/Packages.sorted"
  awk -F '\t' -v dir="$tree/$suite/main" '
    { file = dir "/binary-" $1 "/Packages"; gsub(/\001/, "\n", $2); print $2 "\n" >file }' \
    "$work/Packages.sorted"
  for arch in "${architectures[@]}"; do
    index=$tree/$suite/main/binary-$arch
    [ -s "$index/Packages" ] || die "no package of $arch or all in $out's pool"
    gzip -9n <"$index/Packages" >"$index/Packages.gz"
  done
  rm -rf "$view"
fi
# Each index under its hash too (apt fetches it so); copies, not links: a
# file written over in place later must not change what its hash names.
for arch in "${architectures[@]}"; do
  index=$tree/$suite/main/binary-$arch
  while read -r hash file; do
    cp "$file" "$index/by-hash/SHA256/$hash"
  done < <(sha256sum "$index/Packages" "$index/Packages.gz")
done

apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=ninesum \
  -o APT::FTPArchive::Release::Label=ninesum \
  -o APT::FTPArchive::Release::Suite="$APT_SUITE" \
  -o APT::FTPArchive::Release::Codename="$APT_SUITE" \
  -o APT::FTPArchive::Release::Architectures="${architectures[*]}" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Description="ninesum releases" \
  -o APT::FTPArchive::Release::ValidTime=$((APT_VALID_DAYS * 86400)) \
  -o APT::FTPArchive::Release::Acquire-By-Hash=yes \
  -o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false \
  -o APT::FTPArchive::SHA512=false \
  release "$tree/$suite" >"$work/Release"
mv "$work/Release" "$tree/$suite/Release"
sign_file clear "$tree/$suite/Release" "$tree/$suite/InRelease" "${fingerprints[@]}"
sign_file detach "$tree/$suite/Release" "$tree/$suite/Release.gpg" "${fingerprints[@]}"
expected=$(printf '%s\n' "${fingerprints[@]}" | sort -u)
for signature in InRelease "Release.gpg Release"; do
  # shellcheck disable=SC2086 # one file or two
  signers=$(cd "$tree/$suite" && judge_signature "gpgv, of the new $signature" \
    "$work" "$keyring" $signature)
  [ "$signers" = "$expected" ] || die "$signature is not signed by each key"
done

# Complete: from here on a run that stops is finished by the next.
: >"$incoming/complete.tmp"
mv "$incoming/complete.tmp" "$incoming/complete"
publish_incoming
echo "$out: ${architectures[*]}, $(sed -n 's/^Valid-Until: //p' "$out/$suite/Release" |
  sed 's/^/valid until /'), keyring package $keyring_version, signed by ${expected//$'\n'/ }"
