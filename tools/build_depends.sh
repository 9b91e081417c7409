#!/usr/bin/env bash
# Prints the packages of packaging/build-depends that the named uses need
# (the builds x86_64, aarch64, aarch64-test; test, release-host, cross), one
# a line, each once.
#
#   tools/build_depends.sh x86_64 test
set -euo pipefail
(($#)) || { echo "usage: tools/build_depends.sh TAG..." >&2; exit 2; }
awk -v builds="$*" '
  BEGIN { n = split(builds, wanted, " "); for (i = 1; i <= n; i++) want[wanted[i]] = 1 }
  { sub(/#.*/, "") }
  NF >= 2 { for (i = 2; i <= NF; i++) if ($i in want) { used[$i] = 1; if (!seen[$1]++) print $1 } }
  # A misspelt tag would otherwise install nothing without a word.
  END { for (i = 1; i <= n; i++) if (!(wanted[i] in used)) {
          print "tools/build_depends.sh: no package is tagged " wanted[i] > "/dev/stderr"; exit 2 } }
' "$(dirname "$0")/../packaging/build-depends"
