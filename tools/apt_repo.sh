#!/usr/bin/env bash
# Publishes the .debs of a signed release into a Debian repository that any
# static web host can serve, signed by the release key:
#   OUT/pool/main/n/ninesum/*.deb                every release published
#   OUT/dists/SUITE/main/binary-ARCH/Packages{,.gz}
#   OUT/dists/SUITE/{Release,InRelease,Release.gpg}
#   OUT/ninesum-archive-keyring.gpg              the release keys, binary
#
#   NINESUM_SIGNING_KEY=FILE tools/apt_repo.sh DIST_DIR OUT
#   (or NINESUM_GNUPGHOME=DIR; see tools/release_keys.sh)
#
# OUT is kept from one release to the next: the pool holds every version,
# the indexes (apt-ftparchive's) list them all, so apt offers the newest as
# an upgrade. Only .debs that DIST_DIR's SHA256SUMS lists, and whose
# SHA256SUMS.asc a release key made, go in; a file of the pool is never
# replaced by other bytes. SUITE is APT_SUITE of packaging/release.conf.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source=tools/common.sh
source "$tools/common.sh"
# shellcheck source=tools/release_keys.sh
source "$tools/release_keys.sh"
read_release_conf "$tools/../packaging/release.conf"
(($# == 2)) || { echo "usage: tools/apt_repo.sh DIST_DIR OUT" >&2; exit 2; }
dist=$(cd "$1" && pwd -P)
mkdir -p "$2"
out=$(cd "$2" && pwd -P)
umask 022

work=$(mktemp -d)
trap 'close_signing_key; rm -rf "$work"' EXIT
keyring=$work/keyring.gpg
release_keyring "$keyring"
gpgv --quiet --keyring "$keyring" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" \
  2>"$work/gpgv" ||
  { cat "$work/gpgv" >&2; die "$dist/SHA256SUMS.asc: not a good signature by a release key"; }
shopt -s nullglob
debs=("$dist"/*.deb)
((${#debs[@]})) || die "no .deb in $dist"
for deb in "${debs[@]}"; do
  name=${deb##*/}
  grep -q "  $name\$" "$dist/SHA256SUMS" || die "SHA256SUMS does not list $name"
done
(cd "$dist" && sha256sum --check --quiet --ignore-missing SHA256SUMS) ||
  die "the .debs of $dist do not match SHA256SUMS"
open_signing_key ||
  die "no key (NINESUM_SIGNING_KEY or NINESUM_GNUPGHOME): the repository is signed"
fingerprint=$(signing_fingerprint "$keyring")

pool=pool/main/n/ninesum
mkdir -p "$out/$pool"
# apt holds a published file's checksums: new bytes under an old name would
# fail every download. A new build takes a new version.
for deb in "${debs[@]}"; do
  published=$out/$pool/${deb##*/}
  [ ! -e "$published" ] || cmp -s "$deb" "$published" ||
    die "$published exists with other bytes (give the new build a new version)"
done
for deb in "${debs[@]}"; do
  published=$out/$pool/${deb##*/}
  [ ! -e "$published" ] || continue
  cp "$deb" "$published.tmp"
  mv "$published.tmp" "$published"
done

# The indexes, written beside the published ones and put in place at the
# end, so that a failure leaves the repository as it was.
suite=dists/$APT_SUITE
next=$work/next
mkdir -p "$next"
mapfile -t architectures < <(for deb in "$out/$pool"/ninesum_*_*.deb; do
  arch=${deb##*_}
  echo "${arch%.deb}"
done | sort -u)
((${#architectures[@]})) || die "no ninesum_VERSION_ARCH.deb in $out/$pool"
for arch in "${architectures[@]}"; do
  index=$next/main/binary-$arch
  mkdir -p "$index"
  (cd "$out" && apt-ftparchive --arch "$arch" packages pool) >"$index/Packages"
  gzip -9n <"$index/Packages" >"$index/Packages.gz"
done
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=ninesum \
  -o APT::FTPArchive::Release::Label=ninesum \
  -o APT::FTPArchive::Release::Suite="$APT_SUITE" \
  -o APT::FTPArchive::Release::Codename="$APT_SUITE" \
  -o APT::FTPArchive::Release::Architectures="${architectures[*]}" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Description="ninesum releases" \
  release "$next" >"$work/Release"
mv "$work/Release" "$next/Release"
sign_file clear "$fingerprint" "$next/Release" "$next/InRelease"
sign_file detach "$fingerprint" "$next/Release" "$next/Release.gpg"
if ! gpgv --quiet --keyring "$keyring" "$next/InRelease" 2>/dev/null ||
  ! gpgv --quiet --keyring "$keyring" "$next/Release.gpg" "$next/Release" \
    2>/dev/null; then
  die "gpgv does not accept the new signatures"
fi

cp "$keyring" "$out/ninesum-archive-keyring.gpg"
rm -rf "$out/$suite.old"
[ ! -d "$out/$suite" ] || mv "$out/$suite" "$out/$suite.old"
mkdir -p "$out/dists"
mv "$next" "$out/$suite"
rm -rf "$out/$suite.old"
echo "$out: ${architectures[*]}, signed by $fingerprint"
