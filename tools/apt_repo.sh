#!/usr/bin/env bash
# Publishes the .debs of a signed release into a Debian repository that any
# static web host can serve, signed by the release key (during a rotation,
# by both keys):
#   OUT/pool/main/n/ninesum/*.deb                every release published
#   OUT/pool/main/n/ninesum-archive-keyring/*.deb  the release keys as a
#       package (/usr/share/keyrings/ninesum-archive-keyring.gpg), one a
#       release, so that each upgrade brings a new key before it signs
#   OUT/dists/SUITE/main/binary-ARCH/Packages{,.gz}
#   OUT/dists/SUITE/{Release,InRelease,Release.gpg}   with Date: and
#       Valid-Until: (APT_VALID_DAYS later)
#   OUT/ninesum-archive-keyring.gpg              the release keys, binary
#
#   NINESUM_SIGNING_KEY=FILE tools/apt_repo.sh [--first-release] DIST_DIR OUT
#   NINESUM_SIGNING_KEY=FILE tools/apt_repo.sh --renew OUT
#   (or NINESUM_GNUPGHOME=DIR; see tools/release_keys.sh)
#
# OUT is kept from one release to the next: the pool holds every version,
# the indexes (apt-ftparchive's) list them all, so apt offers the newest as
# an upgrade. Only .debs that DIST_DIR's SHA256SUMS lists, and whose
# SHA256SUMS.asc a release key made, go in: one version, each machine's of
# packaging/machines (ARCH its Debian architecture), its control saying
# what its name says; a file of the pool is never
# replaced by other bytes. Only a key that OUT's published keyring holds
# signs; a repository without one takes --first-release. --renew signs the
# same indexes again with a new Date: and Valid-Until:, and changes nothing
# else. SUITE and the days are APT_SUITE and APT_VALID_DAYS of
# packaging/release.conf.
set -euo pipefail
# shellcheck enable=check-set-e-suppressed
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

trap close_signing_key EXIT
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
suite=dists/$APT_SUITE
pool=pool/main/n
next=$work/next

if ! $renew; then
  signers=$(judge_signature "$work" "$keyring" "$dist/SHA256SUMS.asc" \
    "$dist/SHA256SUMS") ||
    die "$dist/SHA256SUMS.asc: not a good signature by a release key"
  shopt -s nullglob
  debs=("$dist"/*.deb)
  ((${#debs[@]})) || die "no .deb in $dist"
  list=$(debian_archs) || exit 1
  mapfile -t served <<<"$list"
  versions=()
  for deb in "${debs[@]}"; do
    name=${deb##*/}
    cut -c67- "$dist/SHA256SUMS" | grep -qxF -- "$name" ||
      die "SHA256SUMS does not list $name"
    if [[ ! $name =~ ^ninesum_([^_]+)_([a-z0-9]+)\.deb$ ]] ||
      [[ " ${served[*]} " != *" ${BASH_REMATCH[2]} "* ]]; then
      die "$name: not ninesum_VERSION_ARCH.deb of an architecture of packaging/machines (${served[*]})"
    fi
    versions+=("${BASH_REMATCH[1]}")
  done
  version=${versions[0]}
  for other in "${versions[@]}"; do
    [ "$other" = "$version" ] || die "$dist holds more than one version"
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
list=$(signing_fingerprints "$keyring") || exit 1
mapfile -t fingerprints <<<"$list"
require_continuity "$work" "$published" "${fingerprints[@]}"

# The keyring as a package that installs it where Signed-By: names it. Its
# bytes follow from the keys and the version alone, so that a second run
# makes the same file.
keyring_package() {  # version output
  local tree=$work/keyring-tree epoch listing
  listing=$(gpg_in "$work" --batch --with-colons --show-keys "$keyring" 2>/dev/null) ||
    die "cannot read $keyring"
  epoch=$(awk -F: '$1 == "pub" && $6 > newest { newest = $6 } END { print newest + 0 }' \
    <<<"$listing")
  rm -rf "$tree"
  mkdir -p "$tree/DEBIAN" "$tree/usr/share/keyrings"
  cp "$keyring" "$tree/usr/share/keyrings/ninesum-archive-keyring.gpg"
  cat >"$tree/DEBIAN/control" <<END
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
 key comes in an upgrade of this package one release before it signs.
END
  chmod -R u=rwX,go=rX "$tree"
  find "$tree" -exec touch -h -d "@$epoch" {} +
  SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$tree" \
    "$2" >/dev/null || die "dpkg-deb could not build the keyring package"
}

if ! $renew; then
  keyring_deb=$work/ninesum-archive-keyring_${version}_all.deb
  keyring_package "$version" "$keyring_deb"
  # apt holds a published file's checksums: new bytes under an old name
  # would fail every download. A new build takes a new version.
  for deb in "${debs[@]}" "$keyring_deb"; do
    name=${deb##*/}
    published_deb=$out/$pool/${name%%_*}/$name
    [ ! -e "$published_deb" ] || cmp -s "$deb" "$published_deb" ||
      die "$published_deb exists with other bytes (give the new build a new version)"
  done
  for deb in "${debs[@]}" "$keyring_deb"; do
    name=${deb##*/}
    published_deb=$out/$pool/${name%%_*}/$name
    [ ! -e "$published_deb" ] || continue
    mkdir -p "${published_deb%/*}"
    cp "$deb" "$published_deb.tmp"
    mv "$published_deb.tmp" "$published_deb"
  done
  # The indexes, written beside the published ones and put in place at
  # the end, so that a failure leaves the repository as it was: one for
  # each architecture of packaging/machines (the keyring package, all, in
  # each).
  architectures=("${served[@]}")
  for arch in "${architectures[@]}"; do
    index=$next/main/binary-$arch
    mkdir -p "$index"
    (cd "$out" && apt-ftparchive --arch "$arch" packages pool) >"$index/Packages"
    gzip -9n <"$index/Packages" >"$index/Packages.gz"
  done
else
  # The same indexes, byte for byte; only the Release files are made anew.
  cp -a "$out/$suite" "$next"
  rm -f "$next/Release" "$next/InRelease" "$next/Release.gpg"
  read -r -a architectures < <(sed -n 's/^Architectures: //p' "$out/$suite/Release")
  ((${#architectures[@]})) || die "$out/$suite/Release names no architecture"
fi

apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=ninesum \
  -o APT::FTPArchive::Release::Label=ninesum \
  -o APT::FTPArchive::Release::Suite="$APT_SUITE" \
  -o APT::FTPArchive::Release::Codename="$APT_SUITE" \
  -o APT::FTPArchive::Release::Architectures="${architectures[*]}" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Description="ninesum releases" \
  -o APT::FTPArchive::Release::ValidTime=$((APT_VALID_DAYS * 86400)) \
  release "$next" >"$work/Release"
mv "$work/Release" "$next/Release"
sign_file clear "$next/Release" "$next/InRelease" "${fingerprints[@]}"
sign_file detach "$next/Release" "$next/Release.gpg" "${fingerprints[@]}"
expected=$(printf '%s\n' "${fingerprints[@]}" | sort -u)
for signature in InRelease "Release.gpg Release"; do
  # shellcheck disable=SC2086 # one file or two
  signers=$(cd "$next" && judge_signature "$work" "$keyring" $signature) ||
    die "gpgv does not accept the new signatures"
  [ "$signers" = "$expected" ] || die "$signature is not signed by each key"
done

$renew || cp "$keyring" "$out/ninesum-archive-keyring.gpg.tmp"
rm -rf "$out/$suite.old"
[ ! -d "$out/$suite" ] || mv "$out/$suite" "$out/$suite.old"
mkdir -p "$out/dists"
mv "$next" "$out/$suite"
rm -rf "$out/$suite.old"
$renew || mv "$out/ninesum-archive-keyring.gpg.tmp" "$out/ninesum-archive-keyring.gpg"
echo "$out: ${architectures[*]}, $(sed -n 's/^Valid-Until: //p' "$out/$suite/Release" |
  sed 's/^/valid until /'), signed by ${expected//$'\n'/ }"
