#!/usr/bin/env bash
# Builds the release artifacts for one machine into dist/:
#   ninesum_<version>_<debian arch>.deb
#   ninesum-<version>-<arch>-linux.tar.gz
#   SHA256SUMS (of every artifact in dist/, written by the new ninesum)
#
#   tools/release.sh [x86_64|aarch64]     (default: x86_64)
#
# The same commit gives the same bytes wherever and whenever it is built:
# times come from the commit (SOURCE_DATE_EPOCH), paths are mapped away
# from the binary, and the archives fix their order, owners and modes.
# Needs `tools/setup.sh --release` (and `--cross` for aarch64).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
source=$(pwd -P)

arch=${1:-x86_64}
case "$arch" in
  x86_64) toolchain=() ;;
  aarch64)
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/aarch64-linux-gnu.cmake") ;;
  *) echo "usage: tools/release.sh [x86_64|aarch64]" >&2; exit 2 ;;
esac
debian_arch=$(debian_arch "$arch")
version=$(project_version CMakeLists.txt)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "tools/release.sh: warning: uncommitted changes are in this build" >&2
fi
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

build="$source/build-release-$arch"
stage="$build/stage"
rm -rf "$build"
# No build path in the binary (file names in assertions, say); it carries
# no debug information, and is stripped besides.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNINESUM_BUILD_TESTS=OFF \
  "${toolchain[@]}" \
  -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$source=." >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
# The program makes its nine names itself, as hard links to bin/ninesum.
# --strip strips bin/ninesum before the links are made (strip writes a new
# file, which would part it from links made earlier).
DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null

# Runs the new ninesum, under qemu-user when it was built for AArch64.
ninesum() { run_on "$arch" "$stage/usr/bin/ninesum" "$@"; }

# Every file and directory: fixed modes and the commit's time.
fix_tree() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  find "$1" -type f -path '*/bin/*' -exec chmod 0755 {} +
  find "$1" -type f -path '*/libexec/*' -exec chmod 0755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The Debian package.
doc="$stage/usr/share/doc/ninesum"
mkdir -p "$doc" "$stage/usr/share/lintian/overrides" "$stage/DEBIAN"
gzip -9n "$stage/usr/share/man/man1/ninesum.1"
# Debian keeps the license texts in /usr/share/common-licenses, and the
# copyright file refers to them; the notices go in whole beside it.
{
  cat LICENSE
  echo
  sed '/^LICENSE TEXTS$/,$d' THIRD-PARTY-NOTICES | head -n -2
  echo
  echo "The full notices, with the license texts, are in THIRD-PARTY-NOTICES.gz."
} >"$doc/copyright"
gzip -9n <THIRD-PARTY-NOTICES >"$doc/THIRD-PARTY-NOTICES.gz"
date=$(date -u -d "@$SOURCE_DATE_EPOCH" -R)
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" packaging/changelog.in |
  gzip -9n >"$doc/changelog.gz"
cp packaging/lintian-overrides "$stage/usr/share/lintian/overrides/ninesum"
size=$(du -sk --apparent-size --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$debian_arch/" \
  -e "s/@SIZE@/$size/" packaging/control.in >"$stage/DEBIAN/control"
(cd "$stage" && ninesum md5sum 'usr/*/*' 'usr/*/*/*' 'usr/*/*/*/*' \
  'usr/*/*/*/*/*') >"$stage/DEBIAN/md5sums"
fix_tree "$stage"
mkdir -p dist
deb="dist/ninesum_${version}_${debian_arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

# The tarball: one top folder.
top="ninesum-$version-$arch-linux"
tree="$build/tarball/$top"
mkdir -p "$tree"
cp "$stage/usr/bin/ninesum" "$tree/"
cp doc/ninesum.1 README.md LICENSE THIRD-PARTY-NOTICES packaging/install.sh \
  "$tree/"
fix_tree "$tree"
chmod 0755 "$tree/ninesum" "$tree/install.sh"
tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" --directory="$build/tarball" "$top" |
  gzip -9n >"dist/$top.tar.gz"

(cd dist && ninesum sha256sum '*.deb' '*.tar.gz') >dist/SHA256SUMS
ls -l dist
