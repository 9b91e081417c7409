#!/usr/bin/env bash
# Builds the release artifacts for machines of packaging/machines into
# dist/, all in one fresh root of the base that packaging/release.conf names,
# which mmdebstrap makes from packaging/build-depends (the newest packages of
# that release, its updates and its security fixes):
#   ninesum_<version>_<debian arch>.deb
#   ninesum-<version>-<arch>-linux.tar.gz
#   ninesum_<version>_<debian arch>.spdx.json   what is linked in (SPDX 2.3)
#   ninesum_<version>_<debian arch>.buildinfo   the commit, the archive's
#                                               dates, the root's packages,
#                                               the checksums
#   SHA256SUMS (of every artifact in dist/, written by the new ninesum)
#
#   tools/release.sh [--path DIR] [--cache DIR] [--pin FILE] [--mirror M]...
#                    [--vary] [--test] [MACHINE...]   (default: every machine)
#
# --test: then, in the same root, each machine's tests on its tarball's
# binary (tests/release/machines_test.sh --in-root), with their packages
# added once the release's records are written (so the records name the
# build's packages alone); their output goes to build-release-tests/, and
# a machine whose tests fail fails the run.
#
# One root serves every machine named: the cross compilers and each
# architecture's libraries install side by side, so each .buildinfo
# records the same root, and a rebuild makes it once for all of them.
# The options go to tools/buildroot.sh (the release checks build in other
# paths; tools/rebuild.sh pins the recorded packages). The committed HEAD
# is built, not the working tree. The same commit and the same packages
# give the same bytes wherever and whenever they are built: times come from
# the commit (SOURCE_DATE_EPOCH), paths are mapped away from the binary, and
# the archives fix their order, owners and modes.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
source=$(pwd -P)

root_options=() in_root_options=()
while (($#)); do
  case "$1" in
    --path|--cache|--pin|--mirror)
      (($# >= 2)) || { echo "tools/release.sh: $1 needs a value" >&2; exit 2; }
      # A pinned build is a rebuild (tools/rebuild.sh): the build it
      # reproduces ran the hardening check's own test in the same packages.
      [ "$1" != --pin ] || in_root_options=(--rebuild)
      root_options+=("$1" "$2"); shift 2 ;;
    --vary) root_options+=("$1"); shift ;;
    --test) test=true; in_root_options+=(--test); shift ;;
    --in-root) in_root=true; shift ;;
    --rebuild) rebuild=true; shift ;;
    *) break ;;
  esac
done
usage() {
  echo "usage: tools/release.sh [--path DIR] [--cache DIR] [--pin FILE]" \
    "[--mirror M]... [--vary] [--test] [MACHINE...]" >&2
  exit 2
}
listed=$(machines)
[ -n "$listed" ] || die "no machine in packaging/machines"
mapfile -t known <<<"$listed"
if (($#)); then built=("$@"); else built=("${known[@]}"); fi
for arch in "${built[@]}"; do
  case " ${known[*]} " in *" $arch "*) ;; *) usage ;; esac
done
version=$(project_version CMakeLists.txt)
read_release_conf packaging/release.conf

if [ "${in_root:-}" != true ]; then
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "tools/release.sh: warning: uncommitted changes are not in this build" >&2
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  commit=$(git rev-parse HEAD)
  git archive --format=tar HEAD >"$work/source.tar"
  mkdir -p dist
  # SHA256SUMS is written anew: a signature of the old one would not match.
  rm -f dist/SHA256SUMS.asc
  tools/buildroot.sh --source "$work/source.tar" --dist dist \
    "${root_options[@]}" "${built[@]}" -- env \
    SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}" \
    NINESUM_COMMIT="$commit" tools/release.sh --in-root "${in_root_options[@]}" \
    "${built[@]}"
  if [ "${test:-}" = true ]; then
    # The tests' output is no part of the release.
    rm -rf build-release-tests
    mv dist/tests build-release-tests
  fi
  ls -l dist
  [ "${test:-}" != true ] ||
    tests/release/machines_test.sh --report build-release-tests "${built[@]}"
  exit 0
fi

# From here on, inside the root.
export SOURCE_DATE_EPOCH NINESUM_COMMIT
export LC_ALL=C.UTF-8 LANG=C.UTF-8 TZ=UTC
umask 022

# One machine's artifacts.
release() {  # machine
  arch=$1
  debian_arch=$(debian_arch "$arch")
  toolchain=()
  [ "$arch" = x86_64 ] ||
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/cross.cmake" -DNINESUM_MACHINE="$arch")
  build="$source/build-release-$arch"
  stage="$build/stage"
  rm -rf "$build"
  mkdir -p "$build/maps"
  # No build path in the binary (file names in assertions, say); it carries
  # no debug information, and is stripped besides. The link map says which
  # libraries' code went in (ld names it maps/ninesum.map); it changes no byte
  # of the binary.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNINESUM_BUILD_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${toolchain[@]}" \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$source=." \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-Map=$build/maps" >/dev/null
  cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 ||
    { cat "$build/build.log" >&2; exit 1; }
  # The binary as linked, before stripping, keeps its protections, and the
  # compile commands say that ninesum's code was built with them.
  # Each line says the machine: the release check reads them all in one log.
  tools/hardening_check.sh --compile-commands "$build/compile_commands.json" \
    "$build/ninesum" "$build/build.log" | sed "s/^/$arch: /"
  # The components of the link, each with its Debian package; the link and
  # packaging/components must agree, and THIRD-PARTY-NOTICES must name them.
  record=tools/release_record.py
  python3 "$record" check-notices packaging/components THIRD-PARTY-NOTICES
  python3 "$record" linked "$build/maps/ninesum.map" "$build" \
    packaging/components >"$build/linked.tsv"
  # The program makes its nine names itself, as hard links to bin/ninesum.
  # --strip strips bin/ninesum before the links are made (strip writes a new
  # file, which would part it from links made earlier).
  DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null

  # Runs the new ninesum, under qemu-user when it was built for another
  # machine.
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
  identity=(MAINTAINER="$MAINTAINER" EMAIL="$EMAIL" HOMEPAGE="$HOMEPAGE")
  fill_template packaging/changelog.in "${identity[@]}" VERSION="$version" \
    DATE="$(date -u -d "@$SOURCE_DATE_EPOCH" -R)" >"$build/changelog"
  gzip -9n <"$build/changelog" >"$doc/changelog.gz"
  cp packaging/lintian-overrides "$stage/usr/share/lintian/overrides/ninesum"
  size=$(du -sk --apparent-size --exclude=DEBIAN "$stage" | cut -f1)
  # Built-Using names the sources of the libraries linked in (Debian Policy
  # 7.8), which is what Debian's tools follow when one of them is fixed.
  built_using=$(python3 "$record" built-using "$build/linked.tsv")
  fill_template packaging/control.in "${identity[@]}" VERSION="$version" \
    ARCH="$debian_arch" SIZE="$size" BUILT_USING="$built_using" \
    >"$stage/DEBIAN/control"
  # Every regular file of the package, at any depth, each name made literal
  # for ninesum's patterns; a file left out would fail the count.
  (cd "$stage" && find usr -type f -print0 | sed -z 's/[*?[\\]/\\&/g') >"$build/files"
  mapfile -d '' files <"$build/files"
  (cd "$stage" && ninesum md5sum "${files[@]}") >"$stage/DEBIAN/md5sums"
  (($(wc -l <"$stage/DEBIAN/md5sums") == ${#files[@]})) ||
    die "DEBIAN/md5sums does not list the package's ${#files[@]} files, one a line"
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
    packaging/names.sh "$tree/"
  fix_tree "$tree"
  chmod 0755 "$tree/ninesum" "$tree/install.sh"
  tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" --directory="$build/tarball" "$top" |
    gzip -9n >"dist/$top.tar.gz"

  name="ninesum_${version}_${debian_arch}"
  python3 "$record" sbom "$build/linked.tsv" "$version" "$debian_arch" \
    "$NINESUM_COMMIT" "$SOURCE_DATE_EPOCH" >"dist/$name.spdx.json"
  # Each component's package URL against what dpkg installed: the binary
  # package, its version and its source.
  python3 "$record" check-sources "dist/$name.spdx.json"
  python3 "$record" buildinfo "$version" "$debian_arch" "$NINESUM_COMMIT" \
    "$SOURCE_DATE_EPOCH" "$deb" "dist/$top.tar.gz" "dist/$name.spdx.json" \
    >"dist/$name.buildinfo"
}
# The hardening check's own test, on each machine whose compiler this root
# has: the check that each release binary passes must fail on a build that
# lacks what it checks. A rebuild has the recorded build's packages, whose
# compilers that build's run tested.
[ "${rebuild:-}" = true ] || tests/release/hardening_check_test.sh
for arch in "${built[@]}"; do
  release "$arch"
done
# Every artifact, written by the last machine's new ninesum.
(cd dist && ninesum sha256sum '*.deb' '*.tar.gz' '*.spdx.json' '*.buildinfo') \
  >dist/SHA256SUMS

# The tests, their packages added now that the records are written.
if [ "${test:-}" = true ]; then
  tests=(x86_64-test)
  for arch in "${built[@]}"; do
    [ "$arch" = x86_64 ] || tests+=("$arch-test")
  done
  listed=$(tools/build_depends.sh "${tests[@]}")
  mapfile -t packages <<<"$listed"
  mkdir -p dist/tests
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o Acquire::Retries=3 "${packages[@]}" >dist/tests/install.log 2>&1 ||
    { cat dist/tests/install.log >&2; die "the tests' packages: ${packages[*]}"; }
  tests/release/machines_test.sh --in-root --results dist/tests --release-builds "${built[@]}"
fi
