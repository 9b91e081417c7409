#!/usr/bin/env bash
# Runs the documents' commands as a user runs them, on the x86-64 artifacts
# in DIST_DIR. Each command is a block marked `<!-- readme_test: NAME -->`
# in one of the documents (README.md, HACKING.md, RELEASING.md, doc/*.md),
# run with the version and the paths under test put in, so that the
# documents and the release cannot drift apart. A user pastes a block into
# a shell, or saves it and runs `bash FILE`, without errexit: so every
# block runs here in a plain bash, and a block that must refuse also under
# errexit and pipefail and fed to an interactive bash, each judged by its
# status and by what it leaves on disk.
# - the documents: each block this test knows is in one of them, each
#   marked block is one it knows, each link between them leads to a
#   heading, and the man page bears the mark recorded below (--documents
#   checks this alone, with no DIST_DIR, and shows each check failing on a
#   copy of the documents with its fault);
# - the install lines in a directory that holds one tarball: the program,
#   its page and every name; on a changed tarball, status 1, and nothing
#   unpacked or installed;
# - an upgrade to a second tarball: every name on the new binary;
# - --uninstall leaves nothing (and nothing of others' goes);
# - a prefix the user cannot write to: status 1 and a word about sudo;
# - the checksum line of a ninesum already trusted: the file's line, and
#   on a changed tarball NO MATCH and status 1;
# - the keyring check, with throwaway keys: installed when it holds the
#   keys named (one, or two in a rotation); refused (status 1, nothing
#   installed, an earlier keyring kept) for the README's own fingerprints
#   and a wrong one, another key's keyring, one with another key added, an
#   empty one and one that cannot be fetched;
# - the .deb lines (and on a changed .deb, nothing installed), the manual
#   install, the aliases, the recipe for literal names;
# - the table of downloads: each machine of packaging/machines, its
#   uname -m words, tarball, .deb and Debian architecture.
# tests/release/release_test.sh runs it and counts its passes.
#
#   tests/release/readme_test.sh DIST_DIR
#   tests/release/readme_test.sh --documents
#   tests/release/readme_test.sh --signed DIST_DIR REPOSITORY FORGED REVOKED
#   tests/release/readme_test.sh --block NAME
# --signed (tests/release/publish_test.sh, with a throwaway key) checks only
# the README's check of a signed download: it passes on DIST_DIR signed,
# with the keyring of REPOSITORY, and fails on tampered ones, FORGED among
# them (a changed tarball, its SHA256SUMS and keyring, all of another key),
# and REVOKED (a SHA256SUMS.asc by the release key and another key of a
# keyring that holds the release key revoked: a good signature beside the
# revoked one). --block prints a block, from whichever document holds it.
set -euo pipefail
mode=dist signed="" forged="" revoked="" print=""
case ${1:-} in
  --signed)
    (($# == 5)) || { echo "usage: tests/release/readme_test.sh --signed DIST_DIR REPOSITORY FORGED REVOKED" >&2; exit 2; }
    mode=signed
    signed=$(cd "$3" && pwd -P) forged=$(cd "$4" && pwd -P) revoked=$(cd "$5" && pwd -P)
    set -- "$2" ;;
  --block) mode=block print=${2:?usage: tests/release/readme_test.sh --block NAME} ;;
  --documents) mode=documents ;;
esac
dist=""
if [ "$mode" = dist ] || [ "$mode" = signed ]; then
  dist=$(cd "${1:?usage: tests/release/readme_test.sh DIST_DIR}" && pwd -P)
fi
cd "$(dirname "$0")/../.."
source tools/common.sh
root=$(pwd -P)
readme=$root/README.md

# The documents that may hold a block, and the blocks this test knows.
# tests/release/publish_test.sh runs check-keyring, apt and verify-signature
# too (--block, --signed); apt runs only there, in a root of its own.
documents=(README.md HACKING.md RELEASING.md doc/*.md)
blocks="install uninstall machines deb check-keyring apt verify verify-signature literal manual aliases"

# The mark by which install.sh knows ninesum's program and page without
# running either, recorded once: every installer of every release looks
# for it, so a page or a program with another mark would be a stranger's.
recorded_mark=ninesum-3c847426bbb900894bfdc4f5

mark_line() { echo "<!-- readme_test: $1 -->"; }

# Each mark of the documents under DIR, one a line: its document, its
# block's name, and whether a block follows it (blank lines between them
# allowed, nothing else): "yes" for a fenced block or a table, else "no".
marks() {  # dir
  local doc present=()
  for doc in "${documents[@]}"; do
    if [ -f "$1/$doc" ]; then present+=("$doc"); fi
  done
  (cd "$1" && awk '
    FNR == 1 && name != "" { print doc, name, "no"; name = "" }
    FNR == 1 { doc = FILENAME }
    name != "" && (/^```/ || /^\|/) { print doc, name, "yes"; name = ""; next }
    name != "" && NF { print doc, name, "no"; name = "" }
    /^<!-- readme_test: [^ ]+ -->$/ { name = $3 }
    END { if (name != "") print doc, name, "no" }' "${present[@]}")
}

# The documents under DIR that mark block NAME, one a line.
holders() {  # dir name
  marks "$1" | awk -v name="$2" '$2 == name { print $1 }'
}

# The fenced block that follows the mark of NAME in DOCUMENT; for the table
# of machines, its rows.
block_in() {  # document name
  awk -v mark="$(mark_line "$2")" '
    $0 == mark { state = 1; next }
    state == 1 && /^\|/ { table = 1; print; next }
    state == 1 && table { exit }
    state == 1 && /^```/ { state = 2; next }
    state == 1 && NF { exit }
    state == 2 && /^```/ { exit }
    state == 2 { print }' "$1"
}

# What is wrong with the blocks of the documents under DIR, one a line, or
# nothing: a known block that no document holds, or two do, or whose mark
# is followed by no block; a marked block that this test does not know.
block_problems() {  # dir
  marks "$1" | awk -v known="$blocks" '
    BEGIN { n = split(known, list, " "); for (i = 1; i <= n; i++) is[list[i]] = 1 }
    { where[$2] = where[$2] " " $1; count[$2]++
      if ($3 == "no") bare[$2] = $1
      if (!($2 in is)) print $1 ": the block \047" $2 "\047 is one that nothing runs" }
    END {
      for (i = 1; i <= n; i++) {
        b = list[i]
        if (!count[b]) print "the block \047" b "\047 is gone from every document"
        else if (count[b] > 1) print "the block \047" b "\047 is in more than one document:" where[b]
        else if (b in bare) print bare[b] ": the mark of \047" b "\047 is followed by no block"
      }
    }'
}

# The man page's mark, if it is not the one recorded.
mark_problems() {  # page
  local marks
  marks=$(sed -n 's/^\.\\" mark: //p' "$1")
  [ "$marks" = "$recorded_mark" ] ||
    echo "$1: its mark is '${marks//$'\n'/ }', not $recorded_mark"
}

# Each relative link of the documents under DIR that leads to no file (of
# DIR, or of this tree for one that is no document), or to a heading that
# its document does not have (GitHub's anchors: the heading in lower case,
# its punctuation dropped, spaces made hyphens).
link_problems() {  # dir
  (cd "$1" && python3 - "$root" "${documents[@]}" <<'END'
import os, re, sys
tree = sys.argv.pop(1)
def anchors(path):
    found = set()
    fence = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            fence = not fence
        elif not fence and re.match(r"#+ ", line):
            text = re.sub(r"[^\w\- ]", "", line.lstrip("#").strip().lower())
            found.add(text.replace(" ", "-"))
    return found
for doc in sys.argv[1:]:
    if not os.path.isfile(doc):
        continue
    text = re.sub(r"```.*?```", "", open(doc, encoding="utf-8").read(), flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        path = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
        if not os.path.exists(path) and not os.path.exists(os.path.join(tree, path)):
            print(f"{doc}: a link to {target}, which is no file")
        elif anchor and (not path.endswith(".md") or anchor not in anchors(path)):
            print(f"{doc}: a link to {target}, which is no heading")
END
  )
}

fail_if_any() {  # problems
  [ -z "$1" ] || fail "$1"
}

# Each version that the documents' file names give (ninesum-0.1.0-...,
# ninesum_0.1.0_...) and that is not VERSION, with its document.
version_problems() {  # dir version
  local doc
  for doc in "${documents[@]}"; do
    [ -f "$1/$doc" ] || continue
    grep -oE 'ninesum[-_][0-9]+(\.[0-9]+)+[-_]' "$1/$doc" | sed 's/^ninesum.//; s/.$//' |
      sort -u | grep -vxF -- "$2" | sed "s|^|$doc names the files of version |" || true
  done
}

# The documents of this tree: every block in place, the mark, the links,
# and the files of this version.
documents_whole() {
  fail_if_any "$(block_problems "$root")"
  fail_if_any "$(mark_problems "$root/doc/ninesum.1")"
  fail_if_any "$(link_problems "$root")"
  fail_if_any "$(version_problems "$root" "$(project_version CMakeLists.txt)")"
}

# The documents of this tree, and each check failing on a copy of them
# with the fault it looks for.
check_documents() {
  local copy name doc
  documents_whole
  copy=$work/documents
  mkdir -p "$copy/doc"
  for doc in "${documents[@]}"; do
    if [ -f "$doc" ]; then cp "$doc" "$copy/$doc"; fi
  done
  cp doc/ninesum.1 "$copy/doc/"
  # Each known block's mark taken out of the document that holds it.
  for name in $blocks; do
    doc=$(holders "$root" "$name")
    grep -vxF -- "$(mark_line "$name")" "$root/$doc" >"$copy/$doc"
    grep -qxF "the block '$name' is gone from every document" \
      <<<"$(block_problems "$copy")" ||
      fail "the documents check passes with the block '$name' gone"
    cp "$root/$doc" "$copy/$doc"
  done
  # A block in two documents, a mark with no block after it, and a marked
  # block that nothing runs: each on a copy, then the copy made whole.
  doc=$(holders "$root" install)
  printf '\n%s\n%s\ntrue\n%s\n' "$(mark_line install)" '```sh' '```' >>"$copy/HACKING.md"
  grep -q "the block 'install' is in more than one document" <<<"$(block_problems "$copy")" ||
    fail "the documents check passes a block in two documents"
  cp "$root/HACKING.md" "$copy/HACKING.md"
  sed -i "/^$(mark_line install)\$/a Text, not a block." "$copy/$doc"
  grep -q "the mark of 'install' is followed by no block" <<<"$(block_problems "$copy")" ||
    fail "the documents check passes a mark with no block after it"
  cp "$root/$doc" "$copy/$doc"
  printf '\n%s\n%s\ntrue\n%s\n' "$(mark_line unknown)" '```sh' '```' >>"$copy/RELEASING.md"
  grep -q "the block 'unknown' is one that nothing runs" <<<"$(block_problems "$copy")" ||
    fail "the documents check passes a block that nothing runs"
  cp "$root/RELEASING.md" "$copy/RELEASING.md"
  [ -z "$(block_problems "$copy")" ] || fail "the copy of the documents is not whole again"
  pass "every block the documents run is in one of them ($(marks "$root" | awk '{ print $2 ": " $1 }' | paste -sd, | sed 's/,/, /g')), and none that nothing runs; a block gone from all of them fails (each in turn), as does one in two documents, a mark without a block and a block nothing runs"
  # The mark changed by one digit.
  sed -i 's/^\(\.\\" mark: ninesum-.*\)\(.\)$/\1x/' "$copy/doc/ninesum.1"
  [ -n "$(mark_problems "$copy/doc/ninesum.1")" ] ||
    fail "the mark check passes a changed mark"
  pass "doc/ninesum.1 bears the mark $recorded_mark, recorded once (a changed one fails)"
  # A link to a heading that is not there, and to a file that is not.
  echo '[x](doc/TRUST.md#no-such-heading) [y](doc/NO-SUCH.md)' >>"$copy/README.md"
  [ "$(link_problems "$copy" | wc -l)" -eq 2 ] ||
    fail "the link check passes a link to no heading or to no file"
  pass "each link between the documents leads to a file and a heading of it (a wrong heading or file fails)"
  # The files of another version named.
  sed -i '0,/ninesum-[0-9.]*-x86_64/s//ninesum-9.9.9-x86_64/' "$copy/HACKING.md" "$copy/README.md"
  [ -n "$(version_problems "$copy" "$(project_version CMakeLists.txt)")" ] ||
    fail "the version check passes the files of another version"
  pass "the documents name the files of version $(project_version CMakeLists.txt), CMakeLists.txt's (another fails)"
}

work=$(mktemp -d)
keys=""
cleanup() {
  [ -z "$keys" ] || gpgconf --homedir "$keys" --kill all 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # the unprivileged run below reads the tarball's tree

# The lines of block NAME, from the one document that holds it.
block() {  # name
  local doc
  doc=$(holders "$root" "$1")
  [ -n "$doc" ] || fail "no document holds the block '$1'"
  (($(wc -l <<<"$doc") == 1)) || fail "more than one document holds the block '$1'"
  block_in "$root/$doc" "$1"
}

case $mode in
  block) block "$print"; exit 0 ;;
  documents)
    check_documents
    echo "tests/release/readme_test.sh: $passed passed, 0 skipped, 0 failed"
    exit 0 ;;
esac

# Runs block NAME in directory DIR as a user runs it, each FROM replaced by
# its TO: with shell=plain (the default) as `bash FILE` runs it, without
# errexit or pipefail; with shell=errexit under `bash -euo pipefail`, as a
# script that sets them; with shell=interactive fed to an interactive bash,
# as when the lines are pasted into a terminal. Its status is what the user
# sees in $? after the last line. `sudo` runs its command as it is; `dpkg`
# works in the scratch root $deb_root (for a user, with --force-not-root and
# the programs of /usr/sbin that it asks for). It runs under "${as_user[@]}", when
# set, with a HOME of its own and a TMPDIR of its own (tmp_of), which the
# caller may look into after; $then, when set, runs after the block.
shell=plain as_user=() then=""
home=$work/home
mkdir -m 700 "$home"
# The TMPDIR of block NAME run in DIR by the shell of $shell.
tmp_of() {  # name dir
  echo "$work/tmp-$1-${2//\//_}-$shell"
}
# A folder as a file: URL, whose spaces and percent signs apt would read
# otherwise (the release check's TMPDIR holds a space).
file_url() {  # dir
  local path=${1//%/%25}
  echo "file://${path// /%20}"
}

run() {  # name dir [from to]...
  local name=$1 dir=$2 text script not_root="" tmp
  shift 2
  text=$(block "$name")
  while (($#)); do
    text=${text//"$1"/"$2"}
    shift 2
  done
  [ "$(id -u)" -eq 0 ] || not_root=--force-not-root
  script=$(mktemp "$work/block-$name.XXXXXX")
  cat >"$script" <<END
sudo() { "\$@"; }
dpkg() { PATH=\$PATH:/usr/sbin:/sbin command dpkg --root='${deb_root:-}' --force-script-chrootless $not_root "\$@"; }
$text
$then
END
  chmod 644 "$script"
  tmp=$(tmp_of "$name" "$dir")
  mkdir -p "$tmp"
  chmod 1777 "$tmp"
  local env=(env HOME="$home" TMPDIR="$tmp")
  ((${#as_user[@]} == 0)) || env=(env HOME=/nonexistent TMPDIR="$tmp")
  case $shell in
    plain) (cd "$dir" && "${as_user[@]}" "${env[@]}" bash "$script") ;;
    errexit) (cd "$dir" && "${as_user[@]}" "${env[@]}" bash -euo pipefail "$script") ;;
    interactive)
      (cd "$dir" && "${as_user[@]}" "${env[@]}" PS1= PS2= bash --norc --noediting -i <"$script") ;;
  esac
}

# Files under DIR, each with its size and a digest: what a run changed.
listing() {  # dir
  (cd "$1" && find . -mindepth 1 -printf '%y %p %s\n' | LC_ALL=C sort)
}

# Bytes of FILE's middle changed: a download that is not the one listed.
change_byte() {  # file
  local size
  size=$(stat -c %s "$1")
  printf '\377' | dd of="$1" bs=1 seek=$((size / 2)) conv=notrunc status=none
}

shopt -s nullglob
tarballs=("$dist"/ninesum-*-x86_64-linux.tar.gz)
((${#tarballs[@]} == 1)) || fail "not one x86-64 tarball in $dist"
tarball=$(basename "${tarballs[0]}")
version=${tarball#ninesum-}
version=${version%-x86_64-linux.tar.gz}
readme_version=$(block install |
  sed -n 's/.*ninesum-\([0-9][0-9.]*\)-x86_64-linux.*/\1/p' | head -n 1)
[ -n "$readme_version" ] || fail "README.md: no version in the install block"
read_release_conf packaging/release.conf

# The signed download: the README's check as written, the keyring fetched
# from REPOSITORY (for the repository's address) and the fingerprint of its
# one key (for the README's).
if [ -n "$signed" ]; then
  export GNUPGHOME=$work/gnupg
  mkdir -m 700 "$GNUPGHOME"
  fingerprint() {
    gpg --batch --quiet --with-colons --show-keys "$1/ninesum-archive-keyring.gpg" |
      primary_fingerprints
  }
  key=$(fingerprint "$signed")
  [ "$(wc -w <<<"$key")" -eq 1 ] || fail "not one key in $signed's keyring"
  ours=$(block verify-signature | sed -n 's/^fingerprint=//p')
  [ -n "$ours" ] || fail "README.md: no fingerprint= in the verify-signature block"
  block verify-signature |
    grep -qF "$APT_REPOSITORY_URL/ninesum-archive-keyring.gpg" ||
    fail "README.md fetches the keyring from elsewhere than $APT_REPOSITORY_URL"
  # One case a line: what the download holds, and whence the keyring.
  #   good      the release as signed
  #   tarball   one byte of the tarball changed
  #   sums      that, and SHA256SUMS made to match it
  #   forged    that, and its signature and keyring by another key
  #   revoked   the signature and keyring of REVOKED
  # A refusal runs in each shell a user may run it in.
  for case in good tarball sums forged revoked; do
    shells=plain
    [ "$case" = good ] || shells="plain errexit interactive"
    for shell in $shells; do
      download=$work/signed-$case-$shell
      mkdir "$download"
      cp "$dist/$tarball" "$dist/SHA256SUMS" "$dist/SHA256SUMS.asc" "$download/"
      from=$signed
      case $case in
        tarball) cp "$forged/$tarball" "$download/" ;;
        sums) cp "$forged/$tarball" "$forged/SHA256SUMS" "$download/" ;;
        forged) cp "$forged"/* "$download/"; from=$forged ;;
        revoked) cp "$revoked/SHA256SUMS.asc" "$download/"; from=$revoked ;;
      esac
      before=$(listing "$download")
      status=0
      out=$(run verify-signature "$download" "fingerprint=$ours" \
        "fingerprint=$key" "$APT_REPOSITORY_URL" "$(file_url "$from")" 2>&1) || status=$?
      good=false
      if ((status == 0)) && grep -qFx "SHA256SUMS: signed by $key" <<<"$out" &&
        grep -qFx "$tarball: OK" <<<"$out" && ! grep -q 'NOT GOOD' <<<"$out"; then
        good=true
      fi
      echo "the README's check of a signed download, $case, $shell bash (status $status):"
      echo "  ${out//$'\n'/$'\n  '}"
      # The lines write gpgv.status beside the download, and nothing else.
      [ "$(listing "$download" | grep -v ' ./gpgv.status ')" = "$before" ] ||
        fail "the README's check of a signed download, $case: it changed the download directory"
      if [ "$case" = good ]; then
        $good || fail "the README's check of a signed download fails on a good one"
      else
        ! $good || fail "the README's check of a signed download passes $case ($shell)"
        ((status == 1)) ||
          fail "the README's check of a signed download ends with status $status on $case ($shell)"
      fi
    done
  done
  shell=plain
  pass "the README's check of a signed download passes it, and fails with status 1 (in a plain, an errexit and an interactive bash) on a changed tarball, changed checksums, another key's signature, and a revoked key's beside a good one, leaving only gpgv.status"
  echo "tests/release/readme_test.sh: $passed passed, 0 skipped, 0 failed"
  exit 0
fi

# The documents' own checks, with their failures shown, are --documents
# (ctest's Documents.BlocksMarkAndLinks); here the tree is held to them.
documents_whole
pass "every block the documents run is in the one document that holds it, the man page bears its mark, and each link leads to a heading"

# The table of downloads: a row for each machine of packaging/machines, in
# its order and no other, with what `uname -m` prints there, its tarball,
# its .deb and its Debian architecture (which apt serves).
machine_rows() {  # version
  local machine arch words
  for machine in $(machines); do
    arch=$(debian_arch "$machine") || exit 1
    words=$(machine_column "$machine" 5) || exit 1
    echo "| \`${words//,/\`, \`}\` | \`ninesum-$1-$machine-linux.tar.gz\` | \`ninesum_$1_$arch.deb\` | \`$arch\` |"
  done
}
table_differs() {  # document: the rows that differ from packaging/machines', or nothing
  diff <(block_in "$1" machines | tail -n +3) <(machine_rows "$readme_version") || true
}
table_doc=$root/$(holders "$root" machines)
differs=$(table_differs "$table_doc")
[ -z "$differs" ] || fail "$table_doc's table of machines is not packaging/machines':
$differs"
# The same comparison on a document without the last machine's row, and on
# one whose rows begin with another uname -m.
grep -v "_$(debian_archs | tail -n 1)\.deb\` |" "$table_doc" >"$work/table-short.md"
# shellcheck disable=SC2016 # Markdown's backticks
sed "/^$(mark_line machines)\$/,/^\$/s/^| \`[^\`]*\`/| \`other\`/" "$table_doc" \
  >"$work/table-uname.md"
for copy in short uname; do
  [ -n "$(table_differs "$work/table-$copy.md")" ] ||
    fail "the table check passes a table of machines changed ($copy)"
done
pass "the table of downloads has a row for each of packaging/machines ($(machines | paste -sd' ')): its uname -m, its tarball, its .deb and its Debian architecture (and a row left out or another uname -m fails)"

# The ninesum "already trusted" of the checksum line, on PATH for them all.
tar -xzf "$dist/$tarball" -C "$work"
mkdir "$work/trusted"
cp "$work/ninesum-$version-x86_64-linux/ninesum" "$work/trusted/"
export PATH="$work/trusted:$PATH"
names=$(table_names x86_64 "$work/trusted/ninesum") ||
  fail "no names in the tarball's ninesum"

# What a user downloads: one tarball and SHA256SUMS, which lists others.
download=$work/download
mkdir "$download"
cp "$dist/$tarball" "$dist/SHA256SUMS" "$download/"
# The same with one byte of the tarball changed.
changed=$work/changed
mkdir "$changed"
cp "$dist/$tarball" "$dist/SHA256SUMS" "$changed/"
change_byte "$changed/$tarball"
changed_listing=$(listing "$changed")

line=$(grep "  $tarball\$" "$download/SHA256SUMS" || true)
[ -n "$line" ] || fail "SHA256SUMS lists no $tarball"
out=$(run verify "$download" "$readme_version" "$version") ||
  fail "the checksum line of the README: $out"
[ "$out" = "$line" ] || fail "the checksum line of the README printed: $out"
for shell in plain errexit interactive; do
  status=0
  out=$(run verify "$changed" "$readme_version" "$version" 2>&1) || status=$?
  echo "the checksum line on a changed tarball, $shell bash (status $status):"
  echo "  ${out//$'\n'/$'\n  '}"
  { ((status == 1)) && grep -qx 'NO MATCH' <<<"$out" && ! grep -qF "$tarball" <<<"$out"; } ||
    fail "the checksum line on a changed tarball, $shell: status $status, $out"
done
shell=plain
pass "the README's checksum line prints the tarball's line of SHA256SUMS; on a changed tarball it prints NO MATCH and ends with status 1 (in a plain, an errexit and an interactive bash)"

# Each name is a hard link to PREFIX/bin/ninesum and digests rightly.
declare -A expected_digest
for name in $names; do
  expected_digest[$name]=$(hashlib_digest "$name" "$readme")
done
check_names() {
  local prefix=$1 name expected
  for name in $names; do
    if [ -L "$prefix/libexec/ninesum/$name" ] ||
      [ ! "$prefix/libexec/ninesum/$name" -ef "$prefix/bin/ninesum" ]; then
      fail "$prefix/libexec/ninesum/$name is not a hard link to bin/ninesum"
    fi
    expected=${expected_digest[$name]}
    [ "$("$prefix/libexec/ninesum/$name" "$readme")" = "$expected  $readme" ] ||
      fail "$prefix/libexec/ninesum/$name digests wrongly"
  done
  MANPAGER="cat" man -M "$prefix/share/man" ninesum 2>/dev/null |
    grep -q sha3sum256 || fail "man -M $prefix/share/man ninesum"
}

prefix=$work/prefix
mkdir "$prefix"
out=$(run install "$download" "$readme_version" "$version" /usr/local "$prefix" 2>&1) ||
  fail "the README's install: $out"
grep -qFx "$tarball: OK" <<<"$out" || fail "the README's install checked nothing: $out"
check_names "$prefix"
pass "the README's install lines check the tarball, and install the program, its man page and every name"

for shell in plain errexit interactive; do
  status=0
  mkdir "$work/refused-$shell"
  out=$(run install "$changed" "$readme_version" "$version" \
    /usr/local "$work/refused-$shell" 2>&1) || status=$?
  echo "the README's install on a changed tarball, $shell bash (status $status):"
  echo "  ${out//$'\n'/$'\n  '}"
  { ((status == 1)) && grep -qF "$tarball: FAILED" <<<"$out"; } ||
    fail "the README's install on a changed tarball, $shell: status $status"
  [ -z "$(ls -A "$work/refused-$shell")" ] ||
    fail "the README's install on a changed tarball installed: $(listing "$work/refused-$shell")"
  [ "$(listing "$changed")" = "$changed_listing" ] ||
    fail "the README's install on a changed tarball unpacked it: $(listing "$changed")"
done
shell=plain
pass "the README's install lines on a changed tarball print FAILED, end with status 1, and unpack and install nothing (in a plain, an errexit and an interactive bash)"

# The second build: the same program with bytes of its own after it (which
# the kernel never loads) under a new version, with its own SHA256SUMS.
version2=$version.1
tree2=$work/v2/ninesum-$version2-x86_64-linux
mkdir -p "$work/v2" "$work/download2"
cp -r "$work/ninesum-$version-x86_64-linux" "$tree2"
echo "ninesum $version2" >>"$tree2/ninesum"
tar -czf "$work/download2/ninesum-$version2-x86_64-linux.tar.gz" \
  -C "$work/v2" "ninesum-$version2-x86_64-linux"
(cd "$work/download2" && sha256sum ./*.tar.gz | sed 's|  \./|  |' >SHA256SUMS)
old=$(stat -c %i "$prefix/bin/ninesum")
touch "$prefix/libexec/ninesum/notes"  # not ninesum's: stays
run install "$work/download2" "$readme_version" "$version2" \
  /usr/local "$prefix" >/dev/null || fail "the README's install, as an upgrade"
cmp -s "$prefix/bin/ninesum" "$tree2/ninesum" ||
  fail "the upgrade left the old program"
[ "$(stat -c %i "$prefix/bin/ninesum")" != "$old" ] ||
  fail "the upgrade kept the old inode"
check_names "$prefix"
[ -f "$prefix/libexec/ninesum/notes" ] || fail "the upgrade removed notes"
pass "an upgrade puts every name on the new program"

out=$(run uninstall "$work/download2" "$readme_version" "$version2" \
  /usr/local "$prefix" 2>&1) || fail "the README's uninstall: $out"
[ "$(cd "$prefix" && find . ! -type d)" = ./libexec/ninesum/notes ] ||
  fail "--uninstall took too much or too little"
grep -q 'libexec/ninesum holds other files' <<<"$out" ||
  fail "--uninstall did not warn of notes: $out"
rm "$prefix/libexec/ninesum/notes"
run uninstall "$work/download2" "$readme_version" "$version2" \
  /usr/local "$prefix" >/dev/null || fail "the README's uninstall, again"
left=$(cd "$prefix" && find . ! -type d -o -path ./libexec/ninesum -print)
[ -z "$left" ] || fail "--uninstall left $left"
pass "--uninstall removes what it installed, and only that"

# A user without the right to write to the prefix (the README's sudo
# missing): no change, status 1, and the message says what to do.
locked=$work/locked
mkdir "$locked" "$work/download3"
cp "$dist/$tarball" "$dist/SHA256SUMS" "$work/download3/"
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$work/download3"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  chmod 555 "$locked"
fi
status=0
out=$(run install "$work/download3" "$readme_version" "$version" \
  /usr/local "$locked" 2>&1) || status=$?
as_user=()
((status == 1)) || fail "install.sh into a locked prefix: status $status"
grep -q 'cannot write to .*sudo' <<<"$out" || fail "the message: $out"
[ -z "$(ls -A "$locked")" ] || fail "install.sh changed a locked prefix"
pass "install.sh refuses a prefix it cannot write to, with status 1"

manual=$work/manual
run manual "$download" "$readme_version" "$version" /usr/local "$manual" \
  >/dev/null ||
  fail "the manual install"
check_names "$manual"
pass "the manual install gives every name and the page"

# The aliases, in an interactive bash: each name is a command there that
# runs the one installed.
shell=interactive then='alias; sha256sum README.md'
out=$(run aliases "$root" /usr/local "$manual" 2>/dev/null) ||
  fail "the aliases: status $?"
for name in $names; do
  grep -qFx "alias $name='$manual/libexec/ninesum/$name'" <<<"$out" ||
    fail "the aliases do not make $name: $out"
done
grep -qFx "${expected_digest[sha256sum]}  README.md" <<<"$out" ||
  fail "the alias sha256sum does not digest: $out"
shell=plain then=""
pass "the aliases make each name a command of an interactive bash, which runs the one installed"

# The .deb lines digest a file that the package holds; on a changed .deb
# nothing is installed.
debs=("$dist"/ninesum_*_amd64.deb)
((${#debs[@]} == 1)) || fail "not one amd64 .deb in $dist"
deb=$(basename "${debs[0]}")
deb_root=$work/root
scratch_dpkg_root "$deb_root"
cp "${debs[0]}" "$download/"
out=$(run deb "$download" "$readme_version" "$version" /usr/ "$deb_root/usr/" |
  grep -v '^Selecting\|^(Reading\|^Preparing\|^Unpacking\|^Setting\|: OK$') ||
  fail "the README's .deb lines"
file=$deb_root/usr/share/doc/ninesum/copyright
[ "$out" = "$(sha256sum <"$file" | cut -d' ' -f1)  $file" ] ||
  fail "the README's .deb lines printed: $out"
changed_deb=$work/changed-deb
mkdir "$changed_deb"
cp "${debs[0]}" "$dist/SHA256SUMS" "$changed_deb/"
change_byte "$changed_deb/$deb"
for shell in plain errexit interactive; do
  deb_root=$work/root-$shell
  scratch_dpkg_root "$deb_root"
  status=0
  out=$(run deb "$changed_deb" "$readme_version" "$version" /usr/ "$deb_root/usr/" 2>&1) ||
    status=$?
  echo "the README's .deb lines on a changed .deb, $shell bash (status $status):"
  echo "  ${out//$'\n'/$'\n  '}"
  { ((status == 1)) && grep -qF "$deb: FAILED" <<<"$out"; } ||
    fail "the README's .deb lines on a changed .deb, $shell: status $status, $out"
  { [ ! -e "$deb_root/usr" ] && [ ! -s "$deb_root/var/lib/dpkg/status" ]; } ||
    fail "the README's .deb lines installed a changed .deb ($shell)"
done
shell=plain
pass "the README's .deb lines install the package and digest a file it holds; on a changed .deb they end with status 1 and install nothing (in a plain, an errexit and an interactive bash)"

# The keyring check, with throwaway keys: the release key, the key that
# replaces it in a rotation, and another.
keys=$work/keys
mkdir -m 700 "$keys"
for who in release next other; do
  gpg --homedir "$keys" --batch --quiet --passphrase '' \
    --quick-generate-key "readme_test $who" ed25519 sign 1d 2>/dev/null ||
    fail "gpg cannot make a key"
done
fingerprint_of() {  # who
  gpg --homedir "$keys" --batch --with-colons --list-keys "readme_test $1" 2>/dev/null |
    primary_fingerprints
}
keyring_of() {  # file who...
  local file=$1 uid=()
  shift
  for who in "$@"; do uid+=("readme_test $who"); done
  gpg --homedir "$keys" --batch --export "${uid[@]}" >"$file"
}
readme_fingerprints=$(block check-keyring | sed -n "s/^fingerprints='\(.*\)'\$/\1/p")
[ -n "$readme_fingerprints" ] || fail "README.md's keyring check sets no fingerprints='...'"
destination=/usr/share/keyrings/ninesum-archive-keyring.gpg
block check-keyring | grep -qF "$APT_REPOSITORY_URL/ninesum-archive-keyring.gpg" ||
  fail "README.md's keyring check fetches the keyring from elsewhere than $APT_REPOSITORY_URL"
block check-keyring | grep -qF " $destination" ||
  fail "README.md's keyring check puts the keyring elsewhere than $destination"
# One case a line: the keys of the keyring served (or - for an empty file,
# none for no file), the keys whose fingerprints the lines are given (or
# the README's own), and whether the keyring is to be installed.
#   good      release              release                  yes
#   rotation  release next         release next             yes
#   readme    release              the README's own         no
#   wrong     release              next                     no
#   another   other                release                  no
#   added     release other        release                  no
#   empty     -                    release                  no
#   missing                        release                  no
# A refusal at each point where the lines can refuse (the fetch, gpg, the
# fingerprints) is run in each shell a user may run them in, the others
# in a plain bash.
while read -r -u 3 case served given expected; do
  if [ "$given" = readme ]; then
    given=$readme_fingerprints
  else
    read -ra who <<<"${given//+/ }"
    given=$(for one in "${who[@]}"; do fingerprint_of "$one"; done | paste -sd' ')
  fi
  shells=plain
  case $case in missing|empty|another) shells="plain errexit interactive" ;; esac
  for shell in $shells; do
    from=$work/served-$case-$shell into=$work/keyrings-$case-$shell
    cwd=$work/cwd-$case-$shell
    mkdir -p "$from" "$cwd"
    case $served in
      none) ;;
      -) : >"$from/ninesum-archive-keyring.gpg" ;;
      *) read -ra who <<<"${served//+/ }"
        keyring_of "$from/ninesum-archive-keyring.gpg" "${who[@]}" ;;
    esac
    # A refused keyring in plain bash finds one from before, which stays.
    if [ "$expected" = no ] && [ "$shell" = plain ]; then
      mkdir "$into"
      keyring_of "$into/ninesum-archive-keyring.gpg" release
      cp "$into/ninesum-archive-keyring.gpg" "$work/earlier.gpg"
    fi
    status=0
    out=$(run check-keyring "$cwd" "fingerprints='$readme_fingerprints'" \
      "fingerprints='$given'" "$APT_REPOSITORY_URL" "$(file_url "$from")" \
      "/usr/share/keyrings/" "$into/" 2>&1) || status=$?
    left=$(listing "$(tmp_of check-keyring "$cwd")")
    if [ "$expected" = yes ]; then
      ((status == 0)) || fail "the keyring check, $case: status $status, $out"
      cmp -s "$into/ninesum-archive-keyring.gpg" "$from/ninesum-archive-keyring.gpg" ||
        fail "the keyring check, $case: the keyring not installed"
      [ "$(stat -c %a "$into/ninesum-archive-keyring.gpg")" = 644 ] ||
        fail "the keyring check, $case: not mode 644"
    else
      if [ "$case" = another ] || [ "$case" = added ]; then
        echo "the keyring check, $case ($served), $shell bash (status $status):"
        echo "  ${out//$'\n'/$'\n  '}"
        echo "  left in TMPDIR: ${left//$'\n'/; }"
      fi
      { ((status == 1)) && grep -qx 'KEYRING NOT GOOD' <<<"$out"; } ||
        fail "the keyring check, $case ($shell): status $status, $out"
      if [ "$shell" = plain ]; then
        { cmp -s "$into/ninesum-archive-keyring.gpg" "$work/earlier.gpg" &&
          [ "$(ls -A "$into")" = ninesum-archive-keyring.gpg ]; } ||
          fail "the keyring check, $case: the earlier keyring did not stay as it was"
      else
        [ ! -e "$into" ] || fail "the keyring check, $case ($shell): it made $into"
      fi
    fi
    [ -z "$(ls -A "$cwd")" ] || fail "the keyring check, $case: it wrote to the working directory"
    # Nothing fetched is kept but in the scratch directory of its TMPDIR.
    if [ -n "$left" ] &&
      grep -vq '^d \./tmp\.[^/]* [0-9]*$\|^[fl] \./tmp\.[^/]*/keyring\.gpg [0-9]*$' <<<"$left"; then
      fail "the keyring check, $case: it left in TMPDIR $left"
    fi
  done
done 3<<END
good      release       release       yes
rotation  release+next  release+next  yes
readme    release       readme        no
wrong     release       next          no
another   other         release       no
added     release+other release       no
empty     -             release       no
missing   none          release       no
END
shell=plain
pass "the README's keyring check installs a keyring of the keys named (one, or two in a rotation), mode 644; it refuses, with KEYRING NOT GOOD and status 1, keeping an earlier keyring and installing nothing (a fetch that fails, an empty keyring and another key's, each in a plain, an errexit and an interactive bash), the README's own fingerprints ($readme_fingerprints), a wrong one, another key's keyring, one with another key added, an empty one and one it cannot fetch; the fetched copy stays in its scratch directory alone"

# The recipe for literal names, over names that are patterns.
odd=$work/odd
mkdir -p "$odd/sub"
for name in '[' '\leading' 'back\slash.txt' 'br[ack]et.txt' brket.txt \
  'q?.txt' qZ.txt - -x.txt 'a*b' 'sp ace' 'sub/[x]' sub/x; do
  printf '%s' "$name" >"$odd/$name"
done
expected=$(cd "$odd" && find . -type f -printf '%P\n' | LC_ALL=C sort |
  while IFS= read -r name; do
    echo "$(sha256sum <"$name" | cut -d' ' -f1)  $name"
  done)
out=$(run literal "$odd") || fail "the README's recipe for literal names"
[ "$out" = "$expected" ] ||
  fail "the README's recipe for literal names printed:
$out
instead of:
$expected"
pass "the README's recipe digests each name literally, once"

echo "tests/release/readme_test.sh: $passed passed, 0 skipped, 0 failed"
