#!/usr/bin/env bash
# Runs a root's build script as a second build elsewhere would meet it
# (tools/buildroot.sh --vary; the release check's rebuild): beside the
# build path that the caller varies (its umask, TZ and LANG reach nothing
# that writes: tools/release.sh sets its own),
# - the clock a year and a month ahead (libfaketime);
# - half the CPUs, so that nproc differs;
# - another host name (a UTS namespace of its own);
# - another kernel release, as uname sees it (setarch --uname-2.6);
# - another user and group: nobody and nogroup, not root;
# - a HOME that does not exist;
# - every directory of the source folder read in a shuffled order
#   (disorderfs, over FUSE).
# It says what it varies, "tools/vary.sh: varied: ...", before the build
# runs; a variation this machine cannot make (one CPU, or FUSE in a user
# namespace whose root /dev/fuse is not open to) is named as not varied,
# and the build runs without it. A clock that libfaketime did not move in
# the root stops it before the build.
#
#   tools/vary.sh PATH ROOT
# PATH: the source folder in the root; ROOT: the root (mmdebstrap's "$1").
# Run from anywhere: tools/buildroot.sh --vary runs the copy it uploads
# into the root.
set -euo pipefail
path=${1:?usage: tools/vary.sh PATH ROOT} root=${2:?usage: tools/vary.sh PATH ROOT}
user=65534:65534  # nobody and nogroup, in every Debian root's passwd
# chroot and the rest, for a user too (as the root of a namespace).
export PATH=/usr/local/sbin:/usr/sbin:/sbin:$PATH
say() { echo "tools/vary.sh: $*" >&2; }

# libfaketime from this machine, copied below where the root's loader
# finds it; no package of the root changes (the build record lists them).
faketime=$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketime\.so\.1$' | head -n 1) ||
  true
[ -n "$faketime" ] || { say "no libfaketime (tools/setup.sh --release)"; exit 1; }

install -D -m 644 "$faketime" "$root/ninesum-vary/libfaketime.so.1"
varied=() not_varied=()

# The loader ignores a preloaded library it cannot load, with a warning
# and status 0: the clock is read in the root, as the build will read it.
faked_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin
  LD_PRELOAD=/ninesum-vary/libfaketime.so.1 FAKETIME=+395d)
now=$(date +%s)
faked=$(chroot --userspec="$user" "$root" "${faked_env[@]}" date +%s 2>&1) || true
if ! [[ $faked =~ ^[0-9]+$ ]] || ((faked - now < 394 * 86400 || faked - now > 396 * 86400)); then
  say "libfaketime does not move the clock in the root: date +%s said $faked"
  exit 1
fi
varied+=("clock (a year and a month ahead)")

# That user reads what the caller's umask kept from others, and owns the
# source folder.
for file in ninesum-run.sh ninesum-source.tar; do
  [ ! -e "$root/$file" ] || chmod a+r "$root/$file"
done
mkdir -p "$root$path"
IFS=/ read -ra parts <<<"${path#/}"
dir=$root
for part in "${parts[@]}"; do
  dir=$dir/$part
  chmod 755 "$dir"
done
chown -R "$user" "$root$path"

# The first half of the CPUs this may run on.
cpus=()
IFS=, read -ra ranges < <(taskset -pc $$ | sed 's/.*: //')
for range in "${ranges[@]}"; do
  for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do cpus+=("$cpu"); done
done
half=$((${#cpus[@]} / 2))
cpu_list=$(IFS=,; echo "${cpus[*]:0:half}")
if ((half > 0)); then
  varied+=("CPU count ($half of ${#cpus[@]})")
else
  not_varied+=("CPU count (one CPU)")
  cpu_list=${cpus[0]}
fi
varied+=("host name" "kernel release" "user and group" HOME)

# disorderfs needs FUSE. The root of a user namespace reaches /dev/fuse
# through its permissions for others alone: there the file order is not
# varied. Real root always can, and fails below where it cannot.
fuse=true
if ! grep -Eq '^ +0 +0 +4294967295$' /proc/self/uid_map &&
  ! { [ -c /dev/fuse ] && { : <>/dev/fuse; } 2>/dev/null; }; then
  fuse=false
  not_varied+=("file order (/dev/fuse is not open to a user namespace's root here)")
else
  varied+=("file order")
fi
list() { local text; text=$(printf '%s, ' "$@"); echo "${text%, }"; }
say "varied: $(list "${varied[@]}")"
((${#not_varied[@]} == 0)) || say "not varied: $(list "${not_varied[@]}")"

# The source folder's directories in a shuffled order: the folder moves
# under a name of its own, and disorderfs shows it at its path, with each
# caller's own rights. It goes back when the build ends, however it ends.
if $fuse; then
  unordered=$root$path.unordered
  mv "$root$path" "$unordered"
  mkdir "$root$path"
  mounted=false
  # shellcheck disable=SC2317 # run by the EXIT trap
  restore() {
    if $mounted; then fusermount -u "$root$path" || umount -l "$root$path"; fi
    rmdir "$root$path" && mv "$unordered" "$root$path"
  }
  trap restore EXIT
  # Attributes are not cached: tar (in dpkg-deb) would see a file it had
  # just linked and touched change while it reads it.
  disorderfs --shuffle-dirents=yes --multi-user=yes --quiet \
    -o attr_timeout=0 -o entry_timeout=0 "$unordered" "$root$path" >/dev/null
  mounted=true
fi

# The build in a process group of its own, which a signal to this script
# ends whole before the folder goes back.
set -m
taskset -c "$cpu_list" unshare --uts sh -c 'hostname ninesum-second-build && exec "$@"' sh \
  setarch "$(uname -m)" --uname-2.6 \
  chroot --userspec="$user" "$root" "${faked_env[@]}" \
  HOME=/nonexistent/second-build bash /ninesum-run.sh &
build=$!
set +m
# The whole group goes, the build's children too; the status is 1 (the
# killed build's own would stop the trap under errexit before its exit).
trap 'kill -TERM -- -"$build" 2>/dev/null; wait "$build" || true; exit 1' HUP INT TERM
status=0
wait "$build" || status=$?
exit "$status"
