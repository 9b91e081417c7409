#!/usr/bin/env bash
# Says whether a release is due a rebuild: whether its base is still
# Debian's stable release, and whether a library linked into it has had a
# Debian update since it was built. Reads the SBOMs in DIST_DIR and asks a
# fresh root of the release's base, with its updates and its security
# suite, for the base's Suite: and the newest version of each component's
# package. The base is the SBOMs' distro= release: packaging/release.conf's
# suite when it is that one, else the codename in the release's .buildinfo
# (its Archive-Dates).
#
#   tools/outdated.sh [--mirror M]... DIST_DIR
#
# Prints "current" and exits 0; or exits 1 after "the base Debian 13 is now
# oldstable; Debian 14 is stable" when the base is no longer stable, and
# after each component whose linked version is older than the archive's,
# or which the archive no longer has: "NAME (PACKAGE:ARCH): linked V, now
# W" (W "(none)"). Exit 2: no SBOM, a package or release not in Debian's
# form, or no root could be made. Run as root (mmdebstrap's root mode);
# --mirror as for tools/buildroot.sh.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source=tools/common.sh
source "$tools/common.sh"
read_release_conf "$tools/../packaging/release.conf"
usage() { echo "usage: tools/outdated.sh [--mirror M]... DIST_DIR" >&2; exit 2; }
mirrors=()
while (($# > 1)); do
  case "$1" in
    --mirror) mirrors+=("$2"); shift 2 ;;
    *) usage ;;
  esac
done
(($# == 1)) || usage
sboms=("$1"/*.spdx.json)
[ -f "${sboms[0]}" ] || { echo "tools/outdated.sh: no .spdx.json in $1" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for sbom in "${sboms[@]}"; do
  python3 "$tools/release_record.py" components "$sbom"
done | sort -u >"$work/linked"
# The names go to apt, and the architectures and the suite to mmdebstrap:
# Debian's forms only, whatever a doctored SBOM says.
architectures=amd64
distribution=${DISTRIBUTION,,}
releases=" "
while IFS=$'\t' read -r name package version release; do
  [[ $package =~ ^[a-z0-9][a-z0-9+.-]+:([a-z0-9]+)$ ]] ||
    { echo "tools/outdated.sh: $name: no Debian package: $package" >&2; exit 2; }
  case ",$architectures," in
    *",${BASH_REMATCH[1]},"*) ;;
    *) architectures+=",${BASH_REMATCH[1]}" ;;
  esac
  echo "$package" >>"$work/packages"
  [[ $release =~ ^$distribution-([0-9]+)$ ]] ||
    { echo "tools/outdated.sh: $name: no release of $DISTRIBUTION: $release" >&2; exit 2; }
  [[ $releases == *" ${BASH_REMATCH[1]} "* ]] || releases+="${BASH_REMATCH[1]} "
done <"$work/linked"
read -r base more <<<"$releases"
[ -z "${more:-}" ] ||
  { echo "tools/outdated.sh: the SBOMs name more than one base:$releases" >&2; exit 2; }
# An older base's codename is the one suite of the record's Archive-Dates
# without an -updates or -security part.
if [ "$base" = "$DISTRIBUTION_VERSION" ]; then
  suite=$DISTRIBUTION_SUITE
else
  suite=$(cat "$1"/*.buildinfo 2>/dev/null |
    awk '/^Archive-Dates:/ { on = 1; next } on && /^ / { print $1; next } { on = 0 }' |
    grep -Ex '[a-z]+' | sort -u || true)
  [[ $suite =~ ^[a-z]+$ ]] ||
    { echo "tools/outdated.sh: no .buildinfo in $1 names the codename of" \
        "$DISTRIBUTION $base" >&2; exit 2; }
fi

# A root of nothing but apt's package lists; the hook asks apt, outside the
# root, with the root's configuration, and reads the Suite: of the base's
# own Release file (apt keeps it as URL_dists_SUITE_InRelease, or _Release;
# the fields come before the first file list).
cat >"$work/ask.sh" <<'EOF'
while read -r package; do
  candidate=$(APT_CONFIG=$MMDEBSTRAP_APT_CONFIG apt-cache policy "$package" |
    sed -n 's/^  Candidate: //p')
  printf '%s\t%s\n' "$package" "${candidate:-(none)}"
done <"$1" >"$2"
for release in "$4/var/lib/apt/lists/"*_dists_"$3"_InRelease \
  "$4/var/lib/apt/lists/"*_dists_"$3"_Release; do
  [ -f "$release" ] || continue
  sed -n '/^ /q; s/^Suite: *//p' "$release"
  break
done >"$5"
EOF
status=0
# shellcheck disable=SC2016 # "$1" is the root, to the hook's shell
mmdebstrap --mode=root --variant=custom --architectures="$architectures" \
  --skip=check/empty --aptopt='Acquire::Retries "3"' \
  --customize-hook="sh $work/ask.sh $work/packages $work/now $suite \"\$1\" $work/suite" \
  "$suite" /dev/null "${mirrors[@]}" 2>"$work/log" || status=$?
if ((status != 0)) || [ ! -s "$work/now" ] || [ ! -s "$work/suite" ]; then
  grep -v '^I: ' "$work/log" >&2 || true
  echo "tools/outdated.sh: no root of today's $DISTRIBUTION $base ($suite," \
    "mmdebstrap status $status)" >&2
  exit 2
fi

due=0
# Debian's releases count up one at a time, and each "old" of a suite is
# one release since: oldstable is the release before stable.
base_suite=$(<"$work/suite")
if [ "$base_suite" != stable ]; then
  if [[ $base_suite =~ ^(old)+stable$ ]]; then
    olds=${base_suite%stable}
    echo "the base $DISTRIBUTION $base is now $base_suite;" \
      "$DISTRIBUTION $((base + ${#olds} / 3)) is stable"
  else
    echo "the base $DISTRIBUTION $base is $base_suite, not stable"
  fi
  due=1
fi
while IFS=$'\t' read -r name package version _; do
  now=$(awk -F'\t' -v p="$package" '$1 == p { print $2 }' "$work/now")
  # A package the archive no longer has is due whatever its version: one
  # with an epoch would rank above "(none)".
  if [ "$now" = "(none)" ] || dpkg --compare-versions "$version" lt "$now"; then
    echo "$name ($package): linked $version, now $now"
    due=1
  fi
done <"$work/linked"
((due)) && exit 1
echo current
