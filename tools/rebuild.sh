#!/usr/bin/env bash
# Rebuilds a release from its build records and says whether every artifact
# came out byte for byte as SHA256SUMS has it.
#
#   tools/rebuild.sh [--mirror M]... [--cache DIR] [--vary] DIST_DIR
#
# For each *.buildinfo in DIST_DIR: a fresh root of exactly its recorded
# packages, its recorded commit (from this clone), built as tools/release.sh
# builds it; the machines whose records name the same root, commit and time
# (one release's) are rebuilt together in one root, as they were built. --mirror names an archive that still has the recorded versions
# (an archive snapshot service: give its debian archive for the base's suite,
# and its debian-security archive as "deb URL SUITE-security main"). --vary
# rebuilds as a build elsewhere would (tools/vary.sh), which the release
# check does; the recorded commit must have tools/vary.sh.
#
# A record's Archive-Dates are the Date: of each suite's Release file when
# its root was made, which Debian sets anew at least daily: the rebuilt
# records keep the recorded dates (their roots had the recorded packages,
# which is what the artifacts are made from), and when today's archive is
# dated otherwise, the dates of both are printed before the verdict.
#
# Exit status: 0 "reproduced"; 1 the files that differ are named and
# diffoscope shows the first; 2 a recorded package version or the commit
# cannot be had, which is named, with the --mirror options of the archive
# snapshot that has the record's archive state (its Archive-Dates).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
source=$(pwd -P)
usage() {
  echo "usage: tools/rebuild.sh [--mirror M]... [--cache DIR] [--vary] DIST_DIR" >&2
  exit 2
}
options=()
while (($# > 1)); do
  case "$1" in
    --mirror|--cache) options+=("$1" "$2"); shift 2 ;;
    --vary) options+=("$1"); shift ;;
    *) usage ;;
  esac
done
(($# == 1)) || usage
dist=$(realpath "$1")
[ -f "$dist/SHA256SUMS" ] || { echo "tools/rebuild.sh: no $dist/SHA256SUMS" >&2; exit 2; }
records=("$dist"/*.buildinfo)
[ -f "${records[0]}" ] || { echo "tools/rebuild.sh: no .buildinfo in $dist" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One deb822 field of a build record: its value and continuation lines.
field() {
  awk -v name="$1" '
    $0 ~ "^" name ":" { on = 1; sub("^" name ": ?", ""); if ($0 != "") print; next }
    on && /^ / { sub(/^ /, ""); print; next }
    { on = 0 }' "$2"
}
# The --mirror options of snapshot.debian.org's archives as a record's root
# saw them: each suite at the time its Release file was dated (the
# snapshot's YYYYMMDDTHHMMSSZ form; its old Release files are past their
# Valid-Until).
snapshot_mirrors() {  # record
  local codename date stamp archive
  field Archive-Dates "$1" | while read -r codename date; do
    stamp=$(date -u -d "$date" +%Y%m%dT%H%M%SZ) ||
      { echo "tools/rebuild.sh: $1: no date in \"$codename $date\"" >&2; continue; }
    archive=debian
    case $codename in *-security) archive=debian-security ;; esac
    printf '  --mirror "deb [check-valid-until=no] %s %s main"\n' \
      "https://snapshot.debian.org/archive/$archive/$stamp" "$codename"
  done
}
# Each record's root, as "pin commit epoch machine" lines: records of one
# root (one build of several machines) are rebuilt together, in one root.
for record in "${records[@]}"; do
  commit=$(field Source-Commit "$record")
  arch=$(field Architecture "$record")
  machine=$(machine_of_arch "$arch" 2>/dev/null) ||
    { echo "tools/rebuild.sh: $record: unknown Architecture $arch" >&2; exit 2; }
  epoch=$(field Environment "$record" | sed -n 's/^SOURCE_DATE_EPOCH="\(.*\)"$/\1/p')
  pin="$work/$machine.pin"
  # "libssl-dev:arm64 (= 3.0.x)," becomes "libssl-dev:arm64=3.0.x".
  field Installed-Build-Depends "$record" |
    sed -n 's/^\([^ ]*\) (= \([^)]*\)),\{0,1\}$/\1=\2/p' >"$pin"
  [ -s "$pin" ] || { echo "tools/rebuild.sh: $record lists no packages" >&2; exit 2; }
  if ! git cat-file -e "$commit^{commit}" 2>/dev/null; then
    echo "tools/rebuild.sh: commit $commit is not in this clone (git fetch it)" >&2
    exit 2
  fi
  echo "$(sha256sum <"$pin" | cut -d' ' -f1) $commit $epoch $machine"
done | sort >"$work/roots"
[ -s "$work/roots" ] || exit 2
while read -r key commit epoch; do
  # The group's machines in the table's order, as tools/release.sh builds
  # them.
  mapfile -t group < <(machines | awk -v key="$key" -v commit="$commit" -v epoch="$epoch" '
    NR == FNR { if ($1 == key && $2 == commit && $3 == epoch) wanted[$4] = 1; next }
    $1 in wanted' "$work/roots" -)
  record=$(grep -l "^Architecture: $(debian_arch "${group[0]}")$" "${records[@]}")
  clone="$work/${group[0]}"
  git clone -q --no-local --no-checkout "$source" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  status=0
  SOURCE_DATE_EPOCH=$epoch "$clone/tools/release.sh" --pin "$work/${group[0]}.pin" \
    "${options[@]}" "${group[@]}" >"$work/${group[0]}.log" 2>&1 || status=$?
  if ((status != 0)); then
    cat "$work/${group[0]}.log" >&2
    if ((status == 2)); then
      echo "tools/rebuild.sh: ${group[*]} cannot be rebuilt as recorded" >&2
      mirrors=$(snapshot_mirrors "$record")
      if [ -n "$mirrors" ]; then
        echo "tools/rebuild.sh: the archive snapshot of the record's" \
          "Archive-Dates has them (if one is still missing, the snapshot" \
          "taken next after it); rebuild with" >&2
        echo "$mirrors" >&2
      else
        echo "tools/rebuild.sh: $record has no Archive-Dates to find" \
          "an archive snapshot by" >&2
      fi
      exit 2
    fi
    echo "tools/rebuild.sh: the build of ${group[*]} failed" >&2
    exit 1
  fi
  # What --vary varied in this build, and what it could not here.
  grep '^tools/vary\.sh: ' "$work/${group[0]}.log" || true
done < <(cut -d' ' -f1-3 "$work/roots" | uniq)

# A rebuilt record with the Archive-Dates of the recorded one in place of
# its own.
with_recorded_dates() {  # rebuilt recorded
  awk 'NR == FNR {
      if (/^Archive-Dates:/) on = 1; else if (!/^ /) on = 0
      if (on) dates = dates $0 "\n"
      next }
    /^Archive-Dates:/ { printf "%s", dates; skip = 1; next }
    skip && /^ / { next }
    { skip = 0; print }' "$2" "$1"
}
# "  SUITE: recorded DATE, today DATE" for each suite dated otherwise
# today (or missing on one side).
moved_dates() {  # rebuilt recorded
  awk 'NR == FNR { today[$1] = substr($0, length($1) + 2); next }
    { recorded[$1] = substr($0, length($1) + 2) }
    END {
      for (suite in recorded) if (recorded[suite] != today[suite])
        print "  " suite ": recorded " recorded[suite] ", today " \
          (suite in today ? today[suite] : "(none)")
      for (suite in today) if (!(suite in recorded))
        print "  " suite ": recorded (none), today " today[suite]
    }' <(field Archive-Dates "$1") <(field Archive-Dates "$2")
}

# Every artifact the records name, against SHA256SUMS.
differ=() moved=""
mkdir "$work/judged"
while read -r sum name; do
  rebuilt=""
  for built in "$work"/*/dist/"$name"; do [ -f "$built" ] && rebuilt=$built; done
  if [ -z "$rebuilt" ]; then
    differ+=("$name (not rebuilt)")
    continue
  fi
  judged=$rebuilt
  if [[ $name == *.buildinfo && -f $dist/$name ]] &&
    [ "$(field Archive-Dates "$rebuilt")" != "$(field Archive-Dates "$dist/$name")" ]; then
    judged="$work/judged/$name"
    with_recorded_dates "$rebuilt" "$dist/$name" >"$judged"
    moved+=$(moved_dates "$rebuilt" "$dist/$name")$'\n'
  fi
  if [ "$(sha256sum <"$judged" | cut -d' ' -f1)" != "$sum" ]; then
    differ+=("$name")
    first=${first:-$rebuilt}
  fi
done <"$dist/SHA256SUMS"
moved=$(LC_ALL=C sort -u <<<"$moved" | sed '/^$/d' | LC_ALL=C sort -s -t: -k1,1)
if [ -n "$moved" ]; then
  echo "the archive's dates have moved since the build; the records keep" \
    "theirs, and the rebuild took the recorded packages:"
  echo "$moved"
fi
if ((${#differ[@]})); then
  echo "tools/rebuild.sh: these differ from SHA256SUMS:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  if [ -n "${first:-}" ] && [ -f "$dist/$(basename "$first")" ]; then
    diffoscope "$dist/$(basename "$first")" "$first" >&2 || true
  fi
  exit 1
fi
echo "reproduced"
