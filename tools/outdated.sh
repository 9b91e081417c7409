#!/usr/bin/env bash
# Says whether releases are due a rebuild: whether their base is still
# Debian's stable release, and whether a library linked into them has had a
# Debian update since they were built. Reads the SBOMs and build records in
# each DIST_DIR and asks one fresh root of their base, with its updates and
# its security suite, for the base's Suite: and Version: and the newest
# version of each component's package. Before that, each SBOM is held to
# itself and to the .buildinfo beside it (tools/release_record.py
# records): the versions, packages and base release its package URLs name
# against its versionInfo and the build record's packages and base (the
# codename of its Archive-Dates).
#
#   tools/outdated.sh [--mirror M]... DIST_DIR...
#
# Prints "current" and exits 0; or exits 1 after "the base Debian 13 is now
# oldstable; Debian 14 is stable" when the base is no longer stable, and
# after each component whose linked version is older than the archive's,
# or which the archive no longer has: "NAME (PACKAGE:ARCH): linked V, now
# W" (W "(none)"). With more than one DIST_DIR, each line begins with its
# DIST_DIR and ": ", and the status is 1 when any is due. Exit 2: no SBOM,
# an SBOM that contradicts itself or its build record, a package or release
# not in Debian's form, releases of more than one base, or no root could
# be made. Runs as root or as a user (mmdebstrap's unshare mode: uidmap and
# /etc/subuid entries); --mirror as for tools/buildroot.sh.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source=tools/common.sh
source "$tools/common.sh"
read_release_conf "$tools/../packaging/release.conf"
usage() { echo "usage: tools/outdated.sh [--mirror M]... DIST_DIR..." >&2; exit 2; }
mirrors=()
while (($#)) && [ "$1" = --mirror ]; do
  (($# >= 2)) || usage
  mirrors+=("$2")
  shift 2
done
(($#)) || usage
dists=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# "DIST<TAB>name<TAB>package:arch<TAB>version<TAB>N<TAB>codename" lines,
# each package in Debian's form: the names go to apt, the architectures
# and the suite to mmdebstrap.
python3 "$tools/release_record.py" records "${dists[@]}" >"$work/linked" ||
  exit 2
bases=$(cut -f5,6 "$work/linked" | sort -u)
[[ $bases =~ ^[0-9]+$'\t'[a-z]+$ ]] ||
  { echo "tools/outdated.sh: one root serves them all, but they name more" \
      "than one base (give each its own run):" \
      "$(awk -F'\t' -v d="$DISTRIBUTION" '{ printf "%s%s %s (%s)", (NR > 1 ? ", " : ""), d, $1, $2 }' \
        <<<"$bases")" >&2; exit 2; }
IFS=$'\t' read -r base suite <<<"$bases"
cut -f3 "$work/linked" | sort -u >"$work/packages"
architectures=$(cut -d: -f2 "$work/packages" | sort -u | paste -sd,)

# A root of nothing but apt's package lists; the hook asks apt, outside the
# root, with the root's configuration, and reads the Suite: and Version: of
# the base's own Release file (apt keeps it as URL_dists_SUITE_InRelease,
# or _Release; the fields come before the first file list). It answers on
# its output, which mmdebstrap gives to its standard error: as a user, the
# hook runs in a user namespace as an owner that may not write here. The
# packages and the suite are in Debian's forms (release_record.py records).
# shellcheck disable=SC2016 # "$1" and the rest are the hook's own
ask='root=$1
shift
for package do
  candidate=$(APT_CONFIG=$MMDEBSTRAP_APT_CONFIG apt-cache policy "$package" |
    sed -n "s/^  Candidate: //p")
  printf "outdated.sh now: %s\t%s\n" "$package" "${candidate:-(none)}"
done
for release in "$root/var/lib/apt/lists/"*_dists_'"$suite"'_InRelease \
  "$root/var/lib/apt/lists/"*_dists_'"$suite"'_Release; do
  [ -f "$release" ] || continue
  sed -n "/^ /q; s/^\(Suite\|Version\): */outdated.sh base: \1 /p" "$release"
  break
done'
mapfile -t packages <"$work/packages"
status=0
# shellcheck disable=SC2016 # "$1" is the root, to the hook's shell
make_root "$work" --variant=custom --architectures="$architectures" \
  --skip=check/empty --aptopt='Acquire::Retries "3"' \
  --customize-hook="set -- \"\$1\" $(printf '%q ' "${packages[@]}"); $ask" \
  "$suite" /dev/null "${mirrors[@]}" 2>"$work/log" || status=$?
sed -n 's/^outdated\.sh now: //p' "$work/log" >"$work/now"
sed -n 's/^outdated\.sh base: //p' "$work/log" >"$work/suite"
if ((status != 0)) || [ ! -s "$work/now" ] || [ ! -s "$work/suite" ]; then
  grep -v -e '^I: ' -e '^outdated\.sh ' "$work/log" >&2 || true
  echo "tools/outdated.sh: no root of today's $DISTRIBUTION $base ($suite," \
    "mmdebstrap status $status)" >&2
  exit 2
fi
base_suite=$(sed -n 's/^Suite //p' "$work/suite")
base_version=$(sed -n 's/^Version //p' "$work/suite")
# The archive's own word on which release the codename is.
[ "${base_version%%.*}" = "$base" ] ||
  { echo "tools/outdated.sh: the records name $DISTRIBUTION $base as $suite," \
      "but the archive's $suite is version ${base_version:-(none)}" >&2; exit 2; }

due=0
for dist in "${dists[@]}"; do
  prefix=""
  ((${#dists[@]} == 1)) || prefix="$dist: "
  dist_due=0
  # Debian's releases count up one at a time, and each "old" of a suite is
  # one release since: oldstable is the release before stable.
  if [ "$base_suite" != stable ]; then
    if [[ $base_suite =~ ^(old)+stable$ ]]; then
      olds=${base_suite%stable}
      echo "${prefix}the base $DISTRIBUTION $base is now $base_suite;" \
        "$DISTRIBUTION $((base + ${#olds} / 3)) is stable"
    else
      echo "${prefix}the base $DISTRIBUTION $base is $base_suite, not stable"
    fi
    dist_due=1
  fi
  while IFS=$'\t' read -r from name package version _; do
    [ "$from" = "$dist" ] || continue
    now=$(awk -F'\t' -v p="$package" '$1 == p { print $2 }' "$work/now")
    # A package the archive no longer has is due whatever its version: one
    # with an epoch would rank above "(none)".
    if [ "$now" = "(none)" ] || dpkg --compare-versions "$version" lt "$now"; then
      echo "$prefix$name ($package): linked $version, now $now"
      dist_due=1
    fi
  done < <(sort -u "$work/linked")
  ((dist_due)) || echo "${prefix}current"
  ((due |= dist_due)) || true
done
exit "$due"
