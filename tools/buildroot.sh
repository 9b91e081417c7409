#!/usr/bin/env bash
# Runs a command on ninesum's source inside a fresh root of the base that
# packaging/release.conf names (with its -updates and -security suites),
# which mmdebstrap makes for this one run and throws away afterwards. Nothing of
# the host's own packages takes part, and the host's dpkg is not touched.
#
#   tools/buildroot.sh [options] BUILD... -- COMMAND...
#
# BUILD names the machines of packaging/machines to build for, and MACHINE-test
# the tests of each (tools/build_depends.sh); the root always holds the
# x86_64 build's packages, and has dpkg architecture of each machine
# named.
#   --source TAR   the source tree, unpacked at --path in the root
#   --path DIR     where the source sits in the root (/build/ninesum)
#   --dist DIR     copied to DIR/dist in the root before, and back after
#   --cache DIR    keeps the downloaded .debs between roots
#   --pin FILE     a root of exactly these package:arch=version lines and
#                  nothing else; a version that cannot be had exits 2
#   --mirror M     an archive (URL, or a "deb ..." line), repeatable; without
#                  one, Debian's own archive with its updates and security
#                  suites
#   --suite SUITE  a root of another Debian release than the base (with its
#                  -updates and -security suites): the previous one's,
#                  whose archive still serves s390x here
#   --vary         COMMAND runs as a build elsewhere would (tools/vary.sh:
#                  the clock, CPUs, host name, kernel, user, HOME, file order)
# COMMAND runs in the source folder as the root's root (with --vary, as
# nobody), with the caller's TZ, LANG and umask, so that a build that leaks
# them shows it. Root or not, the caller needs no more than mmdebstrap's
# unshare mode does (tools/common.sh, make_root).
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source=tools/common.sh
source "$tools/common.sh"
read_release_conf "$tools/../packaging/release.conf"
usage() {
  echo "usage: tools/buildroot.sh [--source TAR] [--path DIR] [--dist DIR]" \
    "[--cache DIR] [--pin FILE] [--mirror M]... [--suite SUITE] [--vary] BUILD... -- COMMAND..." >&2
  exit 2
}
path=/build/ninesum source="" dist="" cache="" pin="" mirrors=() builds=()
suite=$DISTRIBUTION_SUITE
vary=false
while (($#)); do
  case "$1" in
    --vary) vary=true; shift ;;
    --source|--path|--dist|--cache|--pin|--mirror|--suite)
      (($# >= 2)) || usage
      case "$1" in
        --source) source=$(realpath "$2") ;;
        --path) path=$2 ;;
        --dist) dist=$(realpath "$2") ;;
        --cache) cache=$(realpath "$2") ;;
        --pin) pin=$(realpath "$2") ;;
        --mirror) mirrors+=("$2") ;;
        --suite) suite=$2 ;;
      esac
      shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) builds+=("$1"); shift ;;
  esac
done
((${#builds[@]} && $#)) || usage
# The path goes into hooks, which split at white space and run under sh.
[[ $path =~ ^(/[A-Za-z0-9._+-]+)+$ ]] ||
  { echo "tools/buildroot.sh: --path must be absolute, of letters, digits and ._+-" >&2; exit 2; }
unavailable=$(roots_unavailable)
[ -z "$unavailable" ] ||
  { echo "tools/buildroot.sh: cannot make a root: $unavailable" >&2; exit 1; }

architectures=amd64
for build in "${builds[@]}"; do
  arch=$(debian_arch "${build%-test}") || exit 1
  case ",$architectures," in *",$arch,"*) ;; *) architectures+=",$arch" ;; esac
done
if [ -n "$pin" ]; then
  # Every package of the recorded root, at its recorded version.
  variant=custom
  include=$(paste -sd, "$pin")
else
  variant=apt
  include=$("$tools/build_depends.sh" x86_64 "${builds[@]}" | paste -sd,)
fi

# What passes in and out of the root, named relative to this folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The command as the root runs it, in a script of its own (hooks run under
# sh, which cannot take bash's quoting): the caller's TZ, LANG and umask
# pass through, nothing else of the caller's environment does.
{
  echo "set -e"
  printf 'export TZ=%q LANG=%q\n' "${TZ:-}" "${LANG:-}"
  echo "umask $(umask)"
  printf 'mkdir -p %q && cd %q\n' "$path" "$path"
  [ -z "$source" ] || echo "tar -xf /ninesum-source.tar"
  printf 'exec'
  printf ' %q' "$@"
  echo
} >"$work/run.sh"
hooks=(--customize-hook="upload run.sh /ninesum-run.sh")
if [ -n "$source" ]; then
  ln -s "$source" "$work/source.tar"
  hooks+=(--customize-hook="upload source.tar /ninesum-source.tar")
fi
if [ -n "$dist" ]; then
  mkdir -p "$dist"
  ln -s "$dist" "$work/dist"
  hooks+=(--customize-hook="mkdir -p \"\$1$path/dist\""
    --customize-hook="sync-in dist $path/dist")
fi
if $vary; then
  # tools/vary.sh works on the root from outside it, as the hooks' root,
  # who may not read the caller's checkout: it goes in as a file.
  ln -s "$tools/vary.sh" "$work/vary.sh"
  # shellcheck disable=SC2016 # "$1" is the root, to the hook's shell
  hooks+=(--customize-hook='mkdir -p "$1/ninesum-vary"'
    --customize-hook="upload vary.sh /ninesum-vary/vary.sh"
    --customize-hook="bash \"\$1/ninesum-vary/vary.sh\" $path \"\$1\"")
else
  # shellcheck disable=SC2016 # "$1" is the root, to the hook's shell
  hooks+=(--customize-hook='chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash /ninesum-run.sh')
fi
[ -z "$dist" ] || hooks+=(--customize-hook="sync-out $path/dist dist")
apt_cache_hooks "$work" "$cache"

status=0
# The cache goes out first, so that a failed build keeps its downloads.
make_root "$work" --variant="$variant" --architectures="$architectures" \
  --include="$include" --aptopt='Acquire::Retries "3"' \
  "${cache_hooks[@]}" "${hooks[@]}" \
  "$suite" /dev/null "${mirrors[@]}" 2>"$work/log" || status=$?
if ((status != 0)); then
  if [ -n "$pin" ]; then
    # apt's words for a version or a package the archive does not have.
    missing=$(sed -n -e "s/.*Version '\([^']*\)' for '\([^']*\)' was not found.*/\2=\1/p" \
      -e "s/.*Unable to locate package \(.*\)$/\1/p" "$work/log" | sort -u)
    if [ -n "$missing" ]; then
      echo "tools/buildroot.sh: the archive does not have these recorded versions" \
        "(try --mirror with an archive snapshot):" >&2
      mapfile -t missing <<<"$missing"
      printf '  %s\n' "${missing[@]}" >&2
      exit 2
    fi
  fi
  grep -v '^I: ' "$work/log" >&2 || true
  echo "tools/buildroot.sh: mmdebstrap failed (status $status)" >&2
  exit 1
fi
# mmdebstrap gives a hook's output to standard error, beside its own "I:"
# lines: the command's output goes on to standard output.
grep -v '^I: ' "$work/log" || true
