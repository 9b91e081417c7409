#!/usr/bin/env bash
# Says whether a release is due a rebuild: whether a library linked into it
# has had a Debian update since it was built. Reads the SBOMs in DIST_DIR
# and asks a fresh root of today's base (packaging/release.conf's, with its
# updates and its security suite) for the newest version of each
# component's package.
#
#   tools/outdated.sh [--mirror M]... DIST_DIR
#
# Prints "current" and exits 0; or prints each component whose linked
# version is older than the archive's, "NAME (PACKAGE:ARCH): linked V, now
# W", and exits 1. Exit 2: no SBOM, or no root could be made. Run as root
# (mmdebstrap's root mode); --mirror as for tools/buildroot.sh.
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
# The names go to apt, and the architectures to mmdebstrap: Debian's forms
# only, whatever a doctored SBOM says.
architectures=amd64
while IFS=$'\t' read -r name package version; do
  [[ $package =~ ^[a-z0-9][a-z0-9+.-]+:([a-z0-9]+)$ ]] ||
    { echo "tools/outdated.sh: $name: no Debian package: $package" >&2; exit 2; }
  case ",$architectures," in
    *",${BASH_REMATCH[1]},"*) ;;
    *) architectures+=",${BASH_REMATCH[1]}" ;;
  esac
  echo "$package" >>"$work/packages"
done <"$work/linked"

# A root of nothing but apt's package lists; the hook asks apt, outside the
# root, with the root's configuration.
cat >"$work/ask.sh" <<'EOF'
while read -r package; do
  candidate=$(APT_CONFIG=$MMDEBSTRAP_APT_CONFIG apt-cache policy "$package" |
    sed -n 's/^  Candidate: //p')
  printf '%s\t%s\n' "$package" "${candidate:-(none)}"
done <"$1" >"$2"
EOF
status=0
mmdebstrap --mode=root --variant=custom --architectures="$architectures" \
  --skip=check/empty --aptopt='Acquire::Retries "3"' \
  --customize-hook="sh $work/ask.sh $work/packages $work/now" \
  "$DISTRIBUTION_SUITE" /dev/null "${mirrors[@]}" 2>"$work/log" || status=$?
if ((status != 0)) || [ ! -s "$work/now" ]; then
  grep -v '^I: ' "$work/log" >&2 || true
  echo "tools/outdated.sh: no root of today's $DISTRIBUTION $DISTRIBUTION_VERSION (mmdebstrap status $status)" >&2
  exit 2
fi

due=0
while IFS=$'\t' read -r name package version; do
  now=$(awk -F'\t' -v p="$package" '$1 == p { print $2 }' "$work/now")
  if [ "$now" = "(none)" ] || dpkg --compare-versions "$version" lt "$now"; then
    echo "$name ($package): linked $version, now $now"
    due=1
  fi
done <"$work/linked"
((due)) && exit 1
echo current
