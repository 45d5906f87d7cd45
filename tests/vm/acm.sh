#!/bin/bash
# One boot of a QEMU guest with a USB modem whose output never goes out: the
# CDC ACM gadget (dummy_hcd, libcomposite, u_serial, usb_f_acm, g_serial) on
# the guest's own host controller, driven by cdc-acm as /dev/ttyACM0, with the
# gadget's end /dev/ttyGS0 never opened (acm_init.sh). The modules come from
# the same Debian kernel package as the kernel. What one boot must show:
#   drain    on its own: the not-responding screen, status 2, the reason (the
#            output still queued after the close's bound, and the modem may
#            have the command), no lock left; the close, which the kernel
#            would hold for the port's closing_wait (30 s), returns one pause,
#            the drain bound and at most the close's bound after the purge
#   sigterm  SIGTERM while the close waits for the output: the run ends
#            within a second, dies of it (143), says nothing on standard
#            error and leaves no lock; the wait was cut short by the signal
# Environment (set by CTest): VM_LINEGATE VM_PRELOAD VM_LINE_TOOL VM_ACM_INIT
# VM_CACHE VM_WORK; LINEGATE_VM_REQUIRED=1 turns a skip into a failure.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/guest.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/pause_window.sh"

: "${VM_LINEGATE:?}" "${VM_PRELOAD:?}" "${VM_LINE_TOOL:?}" "${VM_ACM_INIT:?}"
: "${VM_CACHE:?}" "${VM_WORK:?}"
BOOT_SECONDS=${VM_BOOT_SECONDS:-150}

skip() { test_skip LINEGATE_VM_REQUIRED "$@"; }

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
command -v cpio >/dev/null || skip "cpio is not installed"
guest_find_busybox

# The gadget, its host side and what they need, in the order they load.
MODULE_ORDER=(usb-common usbcore udc-core configfs libcomposite u_serial usb_f_acm dummy_hcd
    cdc-acm g_serial)
# The kernel and those modules: from the package that linux-image-amd64
# currently depends on, taken out of it without installing it, fetched once
# into the cache (the kernel where the other VM tests keep it).
mkdir -p "$VM_CACHE"
KERNEL="$VM_CACHE/vmlinuz"
MODULES="$VM_CACHE/acm-modules"
exec 9>"$VM_CACHE/lock"
flock 9
if [[ ! -s "$KERNEL" || ! -s "$MODULES/order" ]]; then
    fetch="$VM_CACHE/acm-fetch"
    guest_fetch_kernel_package "$fetch" './lib/modules/*/kernel/drivers/usb/*' \
        './lib/modules/*/kernel/fs/configfs/*'
    rm -rf "$MODULES.new"
    mkdir -p "$MODULES.new"
    for module in "${MODULE_ORDER[@]}"; do
        path=$(find "$fetch/lib/modules" -name "$module.ko" -print -quit)
        if [[ -z "$path" ]]; then
            echo "FAIL: the kernel package $GUEST_KERNEL_PACKAGE has no module $module"
            exit 1
        fi
        cp "$path" "$MODULES.new/"
        echo "$module" >>"$MODULES.new/order"
    done
    if [[ ! -s "$KERNEL" ]]; then
        mv "$fetch"/boot/vmlinuz-* "$KERNEL.new"
        mv "$KERNEL.new" "$KERNEL"
    fi
    rm -rf "$MODULES"
    mv "$MODULES.new" "$MODULES"
    rm -rf "$fetch"
fi
exec 9>&-

# The guest's root: busybox, the program, the modules and /init.
rm -rf "$VM_WORK"
mkdir -p "$VM_WORK/root/bin" "$VM_WORK/root/dev" "$VM_WORK/root/proc" "$VM_WORK/root/sys"
cp "$BUSYBOX" "$VM_WORK/root/bin/busybox"
cp "$VM_LINEGATE" "$VM_WORK/root/bin/linegate"
cp -r "$MODULES" "$VM_WORK/root/modules"
cp "$VM_ACM_INIT" "$VM_WORK/root/init"
chmod +x "$VM_WORK/root/init"
(cd "$VM_WORK/root" && find . | cpio -o -H newc --quiet) >"$VM_WORK/initramfs.cpio"

# The runner stamps the console's "@@" lines on the host's clock; the second
# UART's pty is there because the runner makes one, and the guest leaves it be.
TIMELINE="$VM_WORK/timeline"
CONSOLE="$VM_WORK/console"
: >"$TIMELINE"
echo "DSR CTS" >"$VM_WORK/modem-lines"
echo "booting the guest"
boot_status=0
"$VM_LINE_TOOL" --timeline "$TIMELINE" --received "$VM_WORK/received" --console "$CONSOLE" \
    --control "$VM_WORK/modem-lines" --preload "$VM_PRELOAD" --seconds "$BOOT_SECONDS" -- \
    qemu-system-x86_64 -accel tcg -m 256 -nographic -no-reboot -net none -monitor none \
    -serial stdio -chardev serial,path=@MODEM_PTY@,id=s1 -serial chardev:s1 \
    -kernel "$KERNEL" -initrd "$VM_WORK/initramfs.cpio" \
    -append "console=ttyS0 panic=-1 quiet" || boot_status=$?

GUEST_TEST=acm
# Milliseconds from mark FROM to mark TO of run NAME on the host's clock.
between() { # NAME FROM TO
    awk -v from="$(mark_time "$2" "$1")" -v to="$(mark_time "$3" "$1")" \
        'BEGIN { if (from != "" && to != "") printf "%.0f\n", (to - from) * 1000 }'
}

check_boot "$boot_status" "$BOOT_SECONDS"

NOT_RESPONDING=" The DigiBoard is not responding.  Be sure that you have enabled"
WAITING="# /dev/ttyACM0: output not sent yet"
GAVE_UP="output still queued after 1 s"
DRAIN_BOUND_MS=1000
CLOSE_BOUND_MS=100
# What the guest's clock and a loaded host may add to the close's stamp.
GUEST_LATE_MS=${VM_GUEST_LATE_MS:-40}

# On its own.
expect "drain: exit status" "$(facts exit drain)" 2
expect "drain: standard error" "$(facts err drain)" \
    "linegate: port 3 (/dev/ttyACM0): device failed (drain) after the command was sent: $GAVE_UP; the modem may have received it"
expect "drain: the lock after the run" "$(facts lock-after drain)" gone
if facts out drain | test_grep -qxF -- "$NOT_RESPONDING"; then
    pass "drain: the not-responding screen"
else
    fail "drain: not the not-responding screen:"$'\n'"$(facts out drain)"
fi
if facts trace drain | test_grep -q "^$WAITING"; then
    pass "drain: the close waited for the output: $(facts trace drain | grep "^$WAITING")"
else
    fail "drain: the trace does not say that the close waited:"$'\n'"$(facts trace drain)"
fi
# The close's call is stamped when it returns: after the pause, the drain's
# bound and the close's, three sleeps, each of which a loaded host may wake late.
close_ms=$(facts trace drain | awk '!/^#/ && / 0Ah purge / { purge = $1 } !/^#/ && / 05h deinit / && purge { print $1 - purge }')
low=$((PAUSE_WINDOW_MIN_MS + DRAIN_BOUND_MS))
high=$((PAUSE_WINDOW_MAX_MS + DRAIN_BOUND_MS + CLOSE_BOUND_MS + 3 * GUEST_LATE_MS))
if [[ -n $close_ms ]] && ((close_ms >= low && close_ms <= high)); then
    pass "drain: the close returned $close_ms ms after the purge ($low to $high)"
else
    fail "drain: the close returned '$close_ms' ms after the purge, not $low to $high:"$'\n'"$(facts trace drain)"
fi
echo "note  acm: the run on its own took $(between drain begin exit) ms on the host's clock"

# SIGTERM while the close waits.
expect "sigterm: exit status" "$(facts exit sigterm)" 143
expect "sigterm: standard error" "$(facts err sigterm)" ""
expect "sigterm: the lock after the run" "$(facts lock-after sigterm)" gone
if facts trace sigterm | test_grep -q "^$WAITING" && ! facts trace sigterm | test_grep -qF "$GAVE_UP"; then
    pass "sigterm: the signal came while the close waited, before its bound"
else
    fail "sigterm: not a wait cut short by the signal:"$'\n'"$(facts trace sigterm)"
fi
ms=$(between sigterm signal exit)
if [[ -n $ms ]] && ((ms <= 1000)); then
    pass "sigterm: the run ended $ms ms after the signal"
else
    fail "sigterm: the run ended '$ms' ms after the signal, not within 1000 ms"
fi

guest_finish acm 120 60
