#!/usr/bin/env bash
# Prints the packages of packaging/build-depends that the named uses need,
# one a line, each once: tags (x86_64, x86_64-test, test, release-host,
# cross, ...), or a machine of packaging/machines other than x86_64 (its
# foreign lines, with its architecture and triplet put in), or MACHINE-test
# (its foreign-test lines).
#
#   tools/build_depends.sh x86_64 armhf armhf-test
set -euo pipefail
(($#)) || { echo "usage: tools/build_depends.sh TAG..." >&2; exit 2; }
packaging=$(cd "$(dirname "$0")/../packaging" && pwd -P)
# "tag arch triplet" lines: a machine's tags become the foreign ones, with
# what fills their placeholders; any other tag stands as it is.
wanted=$(awk -v tags="$*" '
  BEGIN { n = split(tags, tag, " ") }
  !/^#/ && NF >= 3 { arch[$1] = $2; triplet[$1] = $3 }
  END { for (i = 1; i <= n; i++) {
    name = tag[i]; kind = "foreign"
    if (name ~ /-test$/) { name = substr(name, 1, length(name) - 5); kind = "foreign-test" }
    if (name in arch && name != "x86_64") print tag[i], kind, arch[name], triplet[name]
    else print tag[i], tag[i], "-", "-" } }' "$packaging/machines")
awk '
  NR == FNR { n++; asked[n] = $1; tag[n] = $2; arch[n] = $3; triplet[n] = $4
              own[$1] = 1; next }
  { sub(/#.*/, "") }
  NF >= 2 { for (i = 1; i <= n; i++) for (j = 2; j <= NF; j++)
      if ($j == tag[i] || ($j == asked[i] && tag[i] != asked[i])) {
        name = $1; gsub(/@ARCH@/, arch[i], name); gsub(/@TRIPLET@/, triplet[i], name)
        used[asked[i]] = 1; if (!seen[name]++) print name } }
  # A misspelt tag would otherwise install nothing without a word.
  END { for (i = 1; i <= n; i++) if (!(asked[i] in used)) {
          print "tools/build_depends.sh: no package is tagged " asked[i] > "/dev/stderr"; exit 2 } }
' <(echo "$wanted") "$packaging/build-depends"
