#!/bin/bash
# Makes (once) the systemd guest's root file system and kernel, cached between
# runs: a minimal Debian root of the host's release with systemd, udev, dbus
# and kmod, packed whole as an initramfs whose /init is systemd, and the kernel
# of the linux-image-amd64 package apt offers, taken out of its package without
# installing it, with the modules of a USB serial adapter put in the root and
# depmod run there. The packages come from the mirror that apt on this machine
# uses. Prints the cache entry's folder, which holds root.cpio and vmlinuz.
#
# Use: build_image.sh CACHE_DIR
# The entry is named by a key over everything that goes into it (the release,
# the package list, the modules, debootstrap's version, the kernel package's
# version, this script), so a change of any of them builds a new one. It is built in a
# temporary folder beside the entries and renamed into place when complete, so
# an interrupted build never leaves a half-made entry; a lock keeps two runs
# from building at once. Exit status 77 (with "SKIP: reason"): it cannot be
# made here; anything else but 0: it failed.
set -euo pipefail

cache=${1:?use: build_image.sh CACHE_DIR}
DEBOOTSTRAP_SECONDS=${LINEGATE_SYSTEMD_DEBOOTSTRAP_SECONDS:-600}
DOWNLOAD_SECONDS=${LINEGATE_SYSTEMD_DOWNLOAD_SECONDS:-300}
# What the guest needs beyond minbase: systemd as PID 1 and its tools, udev for
# the device units a getty waits for and the names of USB serial devices, dbus
# for systemctl's calls, kmod for depmod.
INCLUDE=systemd,systemd-sysv,dbus,udev,kmod
# The kernel modules of a USB serial adapter on an xHCI controller (QEMU's
# FTDI one), from the same kernel package, for udev to load as the devices
# show up.
MODULES="usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio"

skip() {
    echo "SKIP: $*"
    exit 77
}

[[ $(id -u) -eq 0 ]] || skip "building the guest's root needs root (debootstrap)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
command -v cpio >/dev/null || skip "cpio is not installed"
[[ $(dpkg --print-architecture 2>/dev/null) == amd64 ]] || skip "the guest is amd64; this host is not"
# shellcheck disable=SC1091
release=$( . /etc/os-release && [[ ${ID:-} == debian ]] && echo "${VERSION_CODENAME:-}") || true
[[ -n $release ]] || skip "the host is not a Debian release that debootstrap can make again"

# The mirror of the host's release that apt uses: the first "deb" source,
# one-line or deb822, whose suites include the release.
mirror() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -r $file ]] || continue
        awk -v suite="$release" '$1 == "deb" {
                i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                if (!found && $(i + 1) == suite) { print $i; found = 1 }
            }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -r $file ]] || continue
        awk -v suite="$release" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uri != "") { print uri; found = 1 }
                types = suites = uri = ""
            }
            /^[ \t]*$/ { if (!found) flush(); next }
            /^#/ { next }
            tolower($1) == "types:" { types = substr($0, index($0, ":") + 1) }
            tolower($1) == "suites:" { suites = substr($0, index($0, ":") + 1) }
            tolower($1) == "uris:" { uri = $2 }
            END { if (!found) flush() }' "$file"
    done
}
# Every reader of a pipeline here reads to the end of its input: under
# pipefail, a reader that stops early (head, awk's exit) would end a writer
# still writing with SIGPIPE, and the pipeline's status 141 would end the
# script without a word.
url=$(mirror | sed -n 1p)
[[ -n $url ]] || skip "apt has no source for $release to take the guest's packages from"

kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '!found && /Depends: linux-image-/ { print $2; found = 1 }') || true
[[ -n $kernel_package ]] || skip "apt-cache knows no linux-image-amd64 (run apt-get update)"
kernel_version=$(apt-cache policy "$kernel_package" | awk '!found && /Candidate:/ { print $2; found = 1 }')

key=$( {
    echo "$release $INCLUDE $MODULES"
    debootstrap --version
    echo "$kernel_package $kernel_version"
    cat "$0"
} | sha256sum | cut -c1-16)
entry="$cache/$release-$key"
# An entry's time is when it was last used.
found() {
    if [[ -s $entry/root.cpio && -s $entry/vmlinuz ]]; then
        touch "$entry"
        echo "$entry"
        exit 0
    fi
}
found

# An interrupted debootstrap may leave its mounts (/proc, /sys) inside its
# root: they go first, and the removal never leaves the folder's own file
# system.
remove() { # FOLDER...
    local folder mount
    for folder in "$@"; do
        awk -v under="$(realpath "$folder")/" 'index($2 "/", under) == 1 { print $2 }' /proc/mounts |
            sort -r | while read -r mount; do umount -l "$mount" || true; done
        rm -rf --one-file-system "$folder"
    done
}
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
found
# Under the lock nobody else builds: a temporary folder is what an interrupted
# build left. Entries of other keys go once unused for an hour (another tree
# may still use its own: a run touches its entry as it starts, and reads it
# within seconds).
for old in "$cache"/.build.*; do
    if [[ -d $old ]]; then remove "$old"; fi
done
find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name '.build.*' -mmin +60 -print0 |
    xargs -0 -r rm -rf --one-file-system
build=$(mktemp -d "$cache/.build.XXXXXX")
# bounded SECONDS LOG COMMAND...: COMMAND with its output in LOG, ended after
# SECONDS; waited for in the background, so that a signal to this script ends
# it at once (timeout passes the signal on to the command's whole group).
running=""
bounded() {
    local seconds=$1 log=$2
    shift 2
    timeout "$seconds" "$@" >"$log" 2>&1 &
    running=$!
    local status=0
    wait $running || status=$?
    running=""
    return $status
}
finish() {
    if [[ -n $running ]]; then
        kill -TERM "$running" 2>/dev/null || true
        wait "$running" || true
    fi
    remove "$build"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
started=$SECONDS

echo "building the guest's root: debootstrap $release from the host's mirror" >&2
if ! bounded "$DEBOOTSTRAP_SECONDS" "$build/debootstrap.log" \
    debootstrap --variant=minbase --include="$INCLUDE" "$release" "$build/root" "$url"; then
    tail -n 30 "$build/debootstrap.log" >&2
    [[ -f $build/root/debootstrap/debootstrap.log ]] && tail -n 30 "$build/root/debootstrap/debootstrap.log" >&2
    echo "build_image: debootstrap failed (or took more than $DEBOOTSTRAP_SECONDS s)" >&2
    exit 1
fi
root=$build/root
# The guest has no network: the downloaded packages, translations and
# documentation only fill its memory.
rm -f "$root"/var/cache/apt/archives/*.deb
rm -rf "$root"/usr/share/locale/* "$root"/usr/share/doc/*
rm -rf "$root"/var/lib/apt/lists/*
ln -s /lib/systemd/systemd "$root/init"
echo linegate-guest >"$root/etc/hostname"
# Nothing but the test on the console; no timers but the package's.
ln -sf /dev/null "$root/etc/systemd/system/serial-getty@ttyS0.service"
rm -f "$root"/etc/systemd/system/getty.target.wants/* "$root"/etc/systemd/system/timers.target.wants/*

echo "fetching $kernel_package $kernel_version" >&2
mkdir "$build/kernel"
if ! bounded "$DOWNLOAD_SECONDS" "$build/kernel/download.log" \
    env -C "$build/kernel" apt-get download "$kernel_package"; then
    cat "$build/kernel/download.log" >&2
    echo "build_image: apt-get download $kernel_package failed" >&2
    exit 1
fi
patterns=('./boot/vmlinuz-*' './lib/modules/*/modules.order' './lib/modules/*/modules.builtin*')
for module in $MODULES; do patterns+=("./lib/modules/*/$module.ko"); done
dpkg-deb --fsys-tarfile "$build"/kernel/*.deb |
    tar -x -C "$build/kernel" --wildcards --wildcards-match-slash "${patterns[@]}"
mv "$build"/kernel/boot/vmlinuz-* "$build/vmlinuz"
version=$(basename "$build"/kernel/lib/modules/*)
for module in $MODULES; do
    if [[ -z $(find "$build/kernel/lib/modules/$version" -name "$module.ko") ]]; then
        echo "build_image: $kernel_package has no module $module" >&2
        exit 1
    fi
done
mkdir -p "$root/lib/modules"
mv "$build/kernel/lib/modules/$version" "$root/lib/modules/"
rm -rf "$build/kernel"
if ! chroot "$root" depmod "$version" >"$build/depmod.log" 2>&1; then
    cat "$build/depmod.log" >&2
    echo "build_image: depmod $version failed in the guest's root" >&2
    exit 1
fi

(cd "$root" && find . -path ./debootstrap -prune -o -print | cpio -o -H newc --quiet) >"$build/root.cpio"
remove "$root"
echo "$release $INCLUDE $kernel_package $kernel_version ($MODULES), built in $((SECONDS - started)) s" >"$build/made"
mv "$build" "$entry"
trap - EXIT
echo "$entry"
