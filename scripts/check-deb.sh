#!/usr/bin/env bash
# Checks the Debian package as a user meets it, in a throwaway Debian 12 root: `apt-get install ./PACKAGE`
# (its dependencies from the archive), `quorvel-updater --version` and the demo's update check from the
# installed files (scripts/check-demo.sh), then `apt-get purge`, after which nothing of the package is left.
#   scripts/check-deb.sh PACKAGE.deb
# The root is a minimal debootstrap of bookworm from the archive this machine's apt uses, kept as a tarball
# in $QUORVEL_DEB_CHECK_CACHE (default /var/cache/quorvel-deb-check) with every package apt fetched into it,
# so that a second run downloads nothing. The tarball's name carries a key of the suite and this machine's
# apt sources; another key makes a new root. Needs root (chroot and mounts), debootstrap and zstd.
set -euo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: scripts/check-deb.sh PACKAGE.deb" >&2; exit 2; }
deb=$(realpath "$1")
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check-deb.sh: needs root (chroot and mounts)" >&2; exit 2; }
# Every mount below belongs to a namespace of this process alone: it goes when the process ends, however.
if [ -z "${QUORVEL_CHECK_DEB_NAMESPACE:-}" ]; then
    QUORVEL_CHECK_DEB_NAMESPACE=1 exec unshare --mount --propagation private "$PWD/scripts/check-deb.sh" "$deb"
fi
started=$SECONDS
step() { echo "== $* ($((SECONDS - started)) s)"; }

suite=bookworm
cache=${QUORVEL_DEB_CHECK_CACHE:-/var/cache/quorvel-deb-check}
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ]; then
    mirror=$(awk '$1 == "URIs:" { print $2; exit }' "$sources")
else
    sources=/etc/apt/sources.list
    mirror=$(awk '$1 == "deb" && $3 == "'$suite'" { print $2; exit }' "$sources")
fi
mirror=${mirror:-http://deb.debian.org/debian}
key=$({ echo "minbase $suite amd64 1"; cat "$sources"; } | sha256sum | cut -c1-16)
tarball=$cache/root-$suite-$key.tar.zst
mkdir -p "$cache/archives/partial"

apt_options=(-y -q -o APT::Sandbox::User=root -o Dpkg::Use-Pty=0)
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

if [ ! -f "$tarball" ]; then
    step "Making the Debian 12 root from $mirror (once; kept as $tarball)"
    making=$(mktemp -d -p "$cache" .making.XXXXXX)
    trap 'rm -rf "$making"' EXIT
    root=$making/root
    if ! debootstrap --variant=minbase --arch=amd64 "$suite" "$root" "$mirror" >"$making/log" 2>&1; then
        tail -n 20 "$making/log"
        exit 1
    fi
    # The same archive, suites and keys as this machine's apt.
    rm -f "$root/etc/apt/sources.list"
    cp "$sources" "$root/etc/apt/sources.list.d/"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    in_root apt-get "${apt_options[@]}" update >/dev/null
    in_root apt-get clean
    tar -C "$root" --zstd -cf "$making/root.tar.zst" .
    find "$cache" -maxdepth 1 -name "root-$suite-*.tar.zst" -delete
    mv "$making/root.tar.zst" "$tarball"
    rm -rf "$making"
    trap - EXIT
fi

step "Unpacking the root"
work=$(mktemp -d)
root=$work/root
mounts=("$root/proc" "$root/var/cache/apt/archives")
# The cache's packages are mounted into the root: the root goes only once nothing is mounted there.
cleanup() {
    local m
    for m in "${mounts[@]}"; do
        if mountpoint -q "$m"; then umount "$m" || { echo "check-deb.sh: $m is still mounted; $work stays"; return; }; fi
    done
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mkdir "$root"
tar -C "$root" --zstd -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
cp "$deb" "$root/tmp/"
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)

# What the root holds apart from apt's and dpkg's own records and logs.
snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./var/cache/apt -o -path ./var/lib/apt -o \
        -path ./var/lib/dpkg -o -path ./var/log -o -path ./tmp \) -prune -o -print) | sort
}
snapshot >"$work/before"

step "apt-get install ./$(basename "$deb")"
install() { in_root apt-get "${apt_options[@]}" install --no-install-recommends "/tmp/$(basename "$deb")"; }
if ! install >"$work/install.log" 2>&1; then
    # The lists in the cached root may name packages the archive has replaced since.
    in_root apt-get "${apt_options[@]}" update >/dev/null
    install >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
fi
grep -E '^(Need to get|After this operation)' "$work/install.log" || true
in_root dpkg-query -W -f='${Installed-Size} KiB installed: ${Package} ${Version}\n' "$package"

step "Running the installed program"
shown=$(in_root quorvel-updater --version)
echo "quorvel-updater --version: $shown"
case $shown in
    *"${version%%-*}"*) ;;
    *) echo "the installed program does not tell the package's version $version"; exit 1 ;;
esac
scripts/check-demo.sh --root "$root" /usr/bin

step "apt-get purge $package"
in_root dpkg-query -L "$package" >"$work/files"
in_root apt-get "${apt_options[@]}" purge "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
snapshot >"$work/after"
left=()
if in_root dpkg-query -W "$package" >/dev/null 2>&1; then
    left+=("dpkg still knows $package: $(in_root dpkg-query -W -f='${Status}' "$package")")
fi
# A path of the package may stay only where it was before or where another package owns it too.
while read -r path; do
    [ -e "$root$path" ] || continue
    grep -qxF ".$path" "$work/before" && continue
    in_root dpkg-query -S "$path" >/dev/null 2>&1 && continue
    left+=("$path")
done <"$work/files"
while read -r path; do
    left+=("${path#.}")
done < <(comm -13 "$work/before" "$work/after" | grep -i quorvel || true)
if [ ${#left[@]} -gt 0 ]; then
    echo "apt-get purge left behind:"
    printf '  %s\n' "${left[@]}"
    exit 1
fi
# The cache keeps only what the archive still offers.
in_root apt-get "${apt_options[@]}" autoclean >/dev/null
echo "Nothing of $package is left; what its dependencies added stays: $(comm -13 "$work/before" "$work/after" | wc -l) paths."
step "The package installs, runs and goes again"
