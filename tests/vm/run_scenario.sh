#!/bin/bash
# One boot of a QEMU guest in which the statically linked linegate drives the
# kernel's own 8250 driver on ttyS1, whose far end is a host pty playing the
# modem: the harness sets the modem's lines (carrier detect), sees the bytes
# the modem receives and the guest's DTR with time stamps, and checks what one
# scenario must show. Use: run_scenario.sh SCENARIO
#   send     the send path: exactly "ATH1" CR LF, one DTR pulse of one pause,
#            DTR never dropped after it, settings restored but HUPCL
#   onhook   the same with X: "ATH0" CR LF and "Onhook command sent."
#   carrier  carrier present before the run: nothing sent, DTR untouched
#   hupcl    HUPCL set before the run, on the send path and then the carrier
#            refusal of the same boot: DTR still raised after each
#   held     the port held (open with its flock by another process, found by
#            its descriptor; then a UUCP lock of a live process): the
#            not-responding screen, nothing sent, DTR untouched
#   pause    carrier raised during the first pause: the sequence goes on,
#            nothing hangs the port up
#   usb_*    the modem on a USB serial device (usb.sh)
# Environment (set by CTest): VM_LINEGATE VM_HOLDER VM_PRELOAD VM_LINE_TOOL
# VM_INIT VM_CACHE VM_WORK; LINEGATE_VM_REQUIRED=1 turns a skip into a failure.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/guest.sh"
# The helpers that follow the timeline end with the test, however it ends.
trap guest_stop_helpers EXIT

scenario=${1:?use: run_scenario.sh SCENARIO}
: "${VM_LINEGATE:?}" "${VM_HOLDER:?}" "${VM_PRELOAD:?}" "${VM_LINE_TOOL:?}"
: "${VM_INIT:?}" "${VM_CACHE:?}" "${VM_WORK:?}"
BOOT_SECONDS=${VM_BOOT_SECONDS:-150}
source "$(dirname "${BASH_SOURCE[0]}")/../lib/pause_window.sh"

skip() { test_skip LINEGATE_VM_REQUIRED "$@"; }

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
command -v cpio >/dev/null || skip "cpio is not installed"
guest_find_busybox

# The kernel: the image that linux-image-amd64 currently depends on, taken out
# of its package without installing it, fetched once into the cache, with the
# package's USB modules (its kernel/drivers/usb) for the scenarios on a USB
# device.
mkdir -p "$VM_CACHE"
KERNEL="$VM_CACHE/vmlinuz"
MODULES="$VM_CACHE/modules"
exec 9>"$VM_CACHE/lock"
flock 9
if [[ ! -s "$KERNEL" || ! -d "$MODULES" ]]; then
    guest_fetch_kernel_package "$VM_CACHE/fetch" './lib/modules/*/kernel/drivers/usb/*'
    rm -rf "$MODULES" "$KERNEL"
    mv "$VM_CACHE"/fetch/lib/modules/* "$MODULES"
    mv "$VM_CACHE"/fetch/boot/vmlinuz-* "$KERNEL.new"
    mv "$KERNEL.new" "$KERNEL"
    rm -rf "$VM_CACHE/fetch"
fi
exec 9>&-

# The guest's root: busybox, the program, the port holder and /init.
rm -rf "$VM_WORK"
mkdir -p "$VM_WORK/root/bin" "$VM_WORK/root/dev" "$VM_WORK/root/proc" "$VM_WORK/root/sys"
cp "$BUSYBOX" "$VM_WORK/root/bin/busybox"
cp "$VM_LINEGATE" "$VM_WORK/root/bin/linegate"
cp "$VM_HOLDER" "$VM_WORK/root/bin/port_holder"
cp "$VM_INIT" "$VM_WORK/root/init"
cp "$(dirname "${BASH_SOURCE[0]}")/../lib/in_guest.sh" "$VM_WORK/root/in_guest.sh"
chmod +x "$VM_WORK/root/init"
# guest_modules NAME...: the kernel modules NAME.ko from the cache, which /init
# loads in this order.
guest_modules() {
    local module path
    mkdir -p "$VM_WORK/root/modules"
    for module in "$@"; do
        path=$(find "$MODULES" -name "$module.ko" -print -quit)
        if [[ -z "$path" ]]; then
            echo "FAIL: the kernel package has no module $module in kernel/drivers/usb"
            exit 1
        fi
        cp "$path" "$VM_WORK/root/modules/"
        echo "$module" >>"$VM_WORK/root/modules/order"
    done
}
# The emulator's devices: the modem on the second UART, or on a USB device.
devices=(-chardev "serial,path=@MODEM_PTY@,id=s1" -serial chardev:s1)
# The port as the program names it in its reasons.
PORT_NAME=/dev/ttyS1
case "$scenario" in
    usb_*) source "$(dirname "${BASH_SOURCE[0]}")/usb.sh" ;;
esac
(cd "$VM_WORK/root" && find . | cpio -o -H newc --quiet) >"$VM_WORK/initramfs.cpio"

TIMELINE="$VM_WORK/timeline"
CONTROL="$VM_WORK/modem-lines"
CONSOLE="$VM_WORK/console"
RECEIVED="$VM_WORK/received"
: >"$TIMELINE"
# The modem is on and ready; a call in progress raises carrier detect.
if [[ "$scenario" == carrier || "$scenario" == usb_carrier ]]; then
    echo "CD DSR CTS" >"$CONTROL"
else
    echo "DSR CTS" >"$CONTROL"
fi

# when MARK EVENT LINES: once the guest's console has shown "@@MARK" and then
# EVENT has happened ("at-once": nothing more; "dtr-drop": the guest's DTR
# falls), the modem's lines become LINES. It reads the timeline as it grows.
watchers=()
tails=()
when() {
    local mark=$1 event=$2 lines=$3
    local fifo="$VM_WORK/watch.${#watchers[@]}"
    mkfifo "$fifo"
    tail -n +1 -F "$TIMELINE" 2>/dev/null >"$fifo" &
    tails+=($!)
    (
        armed=0 dtr="" state="" line=""
        while IFS= read -r line; do
            [[ "$line" == *" mark $mark" ]] && armed=1
            [[ $armed == 1 && $event == at-once ]] && break
            if [[ "$line" == *" lines DTR="* ]]; then
                state=${line#* lines DTR=}
                state=${state%% *}
                [[ $armed == 1 && $dtr == 1 && $state == 0 ]] && break
                dtr=$state
            fi
        done
        # The end of the timeline (the boot is over) is no event.
        [[ -n "$line" && $armed == 1 ]] && echo "$lines" >"$CONTROL"
    ) <"$fifo" &
    watchers+=($!)
}
case "$scenario" in
    pause) when "begin offhook" dtr-drop "CD DSR CTS" ;;
    hupcl) guest_follow_wants ;;
    usb_unplug) usb_follow_plugs ;;
esac

echo "booting the guest for '$scenario'"
boot_status=0
"$VM_LINE_TOOL" --timeline "$TIMELINE" --received "$RECEIVED" --console "$CONSOLE" \
    --control "$CONTROL" --preload "$VM_PRELOAD" --seconds "$BOOT_SECONDS" -- \
    qemu-system-x86_64 -accel tcg -m 256 -nographic -no-reboot -net none -monitor none \
    -serial stdio "${devices[@]}" \
    -kernel "$KERNEL" -initrd "$VM_WORK/initramfs.cpio" \
    -append "console=ttyS0 panic=-1 quiet linegate.scenario=$scenario" || boot_status=$?
for pid in "${tails[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${watchers[@]}"; do wait "$pid" 2>/dev/null || true; done
guest_stop_helpers

GUEST_TEST=$scenario
check_exit() { # NAME EXPECTED
    local status
    status=$(facts exit "$1")
    if [[ "$status" == "$2" ]]; then pass "$1: exit status $2"; else fail "$1: exit status '$status', expected $2"; fi
}
# Standard error: nothing (EXPECTED empty), or one line, the port's refusal,
# that starts with EXPECTED.
check_stderr() { # NAME EXPECTED
    local err
    err=$(facts err "$1")
    if [[ -z "$2" && -z "$err" ]]; then
        pass "$1: nothing on standard error"
    elif [[ -n "$2" && "$err" == "$2"* && "$err" != *$'\n'* ]]; then
        pass "$1: standard error says '$err'"
    else
        fail "$1: standard error is '$err', expected '${2:-nothing}'"
    fi
}
check_screen() {
    if facts out "$1" | test_grep -qxF -- "$2"; then
        pass "$1: the screen shows '${2#"${2%%[! ]*}"}'"
    else
        fail "$1: no line '$2' on the screen:"$'\n'"$(facts out "$1")"
    fi
}
check_received() {
    local got
    got=$(received_in "$1")
    if [[ "$got" == "$2" ]]; then
        pass "$1: the modem received '${2:-nothing}'"
    else
        fail "$1: the modem received '${got:-nothing}', not '${2:-nothing}'"
    fi
}
# The guest's trace of run NAME, its notes left out: "<ms> <call>" a line.
trace_calls() { facts trace "$1" | grep -v '^#'; }
# The send path's four pauses in the guest's trace, "<what> <ms>" a line: DTR
# low to DTR high, DTR high to the send, the send to the purge, the purge to
# the close, each from the stamp of the call before it to that of the call after.
pauses() {
    trace_calls "$1" | awk '
        { t = $1 }
        state == 0 && / 06h dtr / && / on=0$/ { low = t; state = 1 }
        state == 1 && / 06h dtr / && / on=1$/ { print "dtr-pulse", t - low; high = t; state = 2; next }
        state == 2 { print "before-send", t - high; state = 3 }
        state == 3 && / 0Ah purge / { print "after-send", t - prev; purge = t; state = 4 }
        state == 4 && / 05h deinit / { print "before-close", t - purge; state = 5 }
        { prev = t }'
}
# Every pause lies in the pause window (tests/lib/pause_window.sh): never less,
# whatever the load, as a pause never ends early. It may show more only by
# the time the guest took to wake from it and to make the call that ends it
# (the trace stamps a call when it returns): under a millisecond on an idle
# host (the close's drain and release up to 6 ms), up to 24 ms measured with 30
# busy loops on 15 cores, since the guest's clock runs with the host's while
# the emulator waits for the CPU. GUEST_LATE_MS bounds that.
GUEST_LATE_MS=${VM_GUEST_LATE_MS:-40}
check_pauses() {
    local listed what ms high=$((PAUSE_WINDOW_MAX_MS + GUEST_LATE_MS)) count=0
    listed=$(pauses "$1")
    while read -r what ms; do
        [[ -n "$what" ]] || continue
        count=$((count + 1))
        if ((ms >= PAUSE_WINDOW_MIN_MS && ms <= high)); then
            pass "$1: pause $what lasted $ms ms in the guest's trace ($PAUSE_WINDOW_MIN_MS to $high)"
        else
            fail "$1: pause $what lasted $ms ms in the guest's trace ($PAUSE_WINDOW_MIN_MS to $high expected)"
        fi
    done <<<"$listed"
    ((count == 4)) || fail "$1: $count pauses found in the guest's trace, not 4:"$'\n'"$(trace_calls "$1")"
}
# The send path's DTR, seen from the host: possibly raised by the open, then
# one drop and one raise, and no drop after that up to the window's end (after
# the close and a later open and close of the port). The host sees each change
# when the emulator passes the guest's write to the modem-control register on
# to the pty, a little before the guest's call returns and is stamped; that
# latency varies with the load on the host, so the host's pulse must match the
# guest's traced pulse to within HOST_LATENCY_MS: the two latencies differed
# by at most 1 ms on an idle host and 9 ms with 30 busy loops on 15 cores;
# twice that, rounded up.
HOST_LATENCY_MS=${VM_HOST_LATENCY_MS:-20}
check_dtr_pulse() {
    local changes
    changes=$(dtr_changes "$1")
    if [[ "${changes#up }" != "down up" ]]; then
        fail "$1: DTR changed '$changes', not one drop and one raise"
        return
    fi
    local host guest
    host=$(window "$1" | awk '$2 == "down" { low = $1 } $2 == "up" && low && !gap { gap = $1 - low; printf "%.0f\n", gap * 1000 }')
    guest=$(pauses "$1" | awk '$1 == "dtr-pulse" { print $2 }')
    if [[ -z "$guest" ]]; then
        fail "$1: no DTR pulse in the guest's trace"
        return
    fi
    local difference=$((host - guest))
    echo "note  $1: DTR pulse $host ms seen by the host, $guest ms in the guest's trace (difference $difference ms)"
    if ((difference >= -HOST_LATENCY_MS && difference <= HOST_LATENCY_MS)); then
        pass "$1: DTR dropped and raised again $host ms later (guest $guest ms), never dropped after"
    else
        fail "$1: the host saw a DTR pulse of $host ms, the guest's trace $guest ms (more than $HOST_LATENCY_MS ms apart)"
    fi
}
# DTR untouched: no drop in the window (up to the mark named by the second
# argument). The only change allowed is the raise that the kernel makes when
# it opens a port whose last close dropped DTR.
check_dtr_untouched() {
    local changes
    changes=$(dtr_changes "$1" "${2:-end}")
    if [[ -z "$changes" || "$changes" == "up" ]]; then
        pass "$1: no DTR drop (changes: '${changes:-none}')"
    else
        fail "$1: DTR changed '$changes'"
    fi
    if facts trace "$1" | test_grep -q ' 06h dtr '; then
        fail "$1: the program called the DTR function"
    fi
}
check_dtr_after() {
    local lines
    lines=$(facts lines-after "$1")
    if [[ "$lines" =~ (^|[ |])DTR($|[ |]) ]]; then
        pass "$1: the guest shows DTR raised after the run ($lines)"
    else
        fail "$1: the guest shows '$lines' after the run: DTR is down"
    fi
}
# The settings the port had before the run and has after it, as stty -g shows
# them: equal but for HUPCL, which was set before and is cleared after.
check_settings_back() {
    local before after
    before=$(facts stty-before "$1")
    after=$(facts stty-after "$1")
    local -a b a
    IFS=: read -r -a b <<<"$before"
    IFS=: read -r -a a <<<"$after"
    local hupcl=$((0x400))
    if [[ ${#b[@]} -lt 4 || ${#b[@]} -ne ${#a[@]} ]]; then
        fail "$1: settings before '$before' and after '$after' cannot be compared"
        return
    fi
    if (((0x${b[2]} & hupcl) == 0)); then
        fail "$1: HUPCL was not set before the run ($before)"
        return
    fi
    local expected=("${b[@]}")
    expected[2]=$(printf '%x' $((0x${b[2]} & ~hupcl)))
    if [[ "${expected[*]}" == "${a[*]}" ]]; then
        pass "$1: settings restored as found except HUPCL ($before -> $after)"
    else
        fail "$1: settings before $before, after $after (only HUPCL may differ)"
    fi
}
check_trace_note() {
    if facts trace "$1" | test_grep -qF -- "$2"; then
        pass "$1: the trace says '$2'"
    else
        fail "$1: the trace does not say '$2':"$'\n'"$(facts trace "$1")"
    fi
}

OFFHOOK="                         Offhook command sent."
ONHOOK="                         Onhook command sent."
REFUSAL="                     Carrier detected -- no command sent!"
NOT_RESPONDING=" The DigiBoard is not responding.  Be sure that you have enabled"
ATH1=415448310d0a
ATH0=415448300d0a

sent() { # NAME SCREEN COMMAND
    check_exit "$1" 0
    check_stderr "$1" ""
    check_screen "$1" "$2"
    check_received "$1" "$3"
    check_pauses "$1"
    check_dtr_pulse "$1"
    check_dtr_after "$1"
    check_settings_back "$1"
}
carrier_refused() {
    check_exit "$1" 3
    check_stderr "$1" "linegate: port 3 ($PORT_NAME): carrier detected: a call is in progress; nothing sent"
    check_screen "$1" "$REFUSAL"
    check_received "$1" ""
    check_dtr_untouched "$1"
    check_dtr_after "$1"
    check_settings_back "$1"
}
refused() { # NAME REASON
    check_exit "$1" 2
    check_stderr "$1" "linegate: port 3 ($PORT_NAME): $2"
    check_screen "$1" "$NOT_RESPONDING"
    check_received "$1" ""
    # The port keeps HUPCL, so the stty after the run drops DTR: look only
    # until the program has ended.
    check_dtr_untouched "$1" exit
    check_trace_note "$1" "$2"
}

check_boot "$boot_status" "$BOOT_SECONDS"
case "$scenario" in
    send) sent offhook "$OFFHOOK" "$ATH1" ;;
    onhook) sent onhook "$ONHOOK" "$ATH0" ;;
    carrier) carrier_refused carrier ;;
    hupcl)
        sent offhook "$OFFHOOK" "$ATH1"
        carrier_refused carrier
        ;;
    held)
        refused flock "in use by process $(facts holder-pid held) (port_holder), which has the device open"
        refused uucp "in use by process $(facts lock-holder uucp)"
        refused node "in use by process $(facts node-holder node) (sleep), which has the device open"
        ;;
    pause)
        sent offhook "$OFFHOOK" "$ATH1"
        # The carrier test saw no carrier; the status calls around the
        # characters saw the carrier that came during the first pause.
        statuses=$(facts trace offhook | awk '$3 == "status" { print substr($NF, 3, 1) }' | tr -d '\n')
        if [[ "$statuses" =~ ^[0-7][89A-F]{12}$ ]]; then
            pass "offhook: carrier tested once before it came, then seen on every send status"
        else
            fail "offhook: carrier bits of the status answers '$statuses'"
        fi
        lines=$(facts lines-after offhook)
        if [[ "$lines" =~ (^|[ |])CD($|[ |]) ]]; then
            pass "offhook: carrier still up after the run ($lines)"
        else
            fail "offhook: no carrier after the run ($lines)"
        fi
        ;;
    usb_*) usb_checks "$scenario" ;;
    *) fail "unknown scenario" ;;
esac

guest_finish "$scenario" 120 80
