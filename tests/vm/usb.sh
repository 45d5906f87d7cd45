# shellcheck shell=bash
# The scenarios on a USB serial device, sourced by run_scenario.sh once the
# guest's root is made: the modem's pty is the chardev of QEMU's usb-serial
# (an FTDI FT232 with a fixed serial number) on a qemu-xhci controller, and
# the guest drives it with ftdi_sio as /dev/ttyUSB0, from the six modules of
# the same kernel package. The emulator's QMP monitor is on a pair of fifos:
# the host takes the device away (device_del) and plugs it in again
# (device_add) when the guest asks ("@@unplug NAME", "@@plug NAME").
#   usb_send, usb_onhook, usb_carrier  as send, onhook and carrier
#   usb_unplug  a normal run, then one unplugged during the pause after each
#               step: DTR low, DTR high, the command, the purge; each ends
#               with status 2 and its reason, leaves no lock, and takes no
#               longer than the normal run; then a run that works
USB_SERIAL=LG26MODEM
PORT_NAME=/dev/ttyUSB0
guest_modules usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio
cp "$(dirname "${BASH_SOURCE[0]}")/usb_guest.sh" "$VM_WORK/root/usb_guest.sh"
USB_DEVICE='"driver":"usb-serial","id":"modem","bus":"xhci.0","chardev":"line","serial":"'$USB_SERIAL'"'
# shellcheck disable=SC2034 # the emulator's devices, for run_scenario.sh
devices=(-device "qemu-xhci,id=xhci" -chardev "serial,path=@MODEM_PTY@,id=line"
    -device "usb-serial,id=modem,bus=xhci.0,chardev=line,serial=$USB_SERIAL"
    -chardev "pipe,id=qmp,path=$VM_WORK/qmp" -mon "chardev=qmp,mode=control")
mkfifo "$VM_WORK/qmp.in" "$VM_WORK/qmp.out"

# usb_qmp COMMAND: sends one QMP command and waits (at most 20 s) for its
# answer; all that comes, events too, goes to qmp.log. Descriptors 7 and 8
# are the monitor's input and output.
usb_qmp() {
    local line
    echo "$1" >>"$VM_WORK/qmp.log"
    echo "$1" >&7
    while IFS= read -r -t 20 line <&8; do
        echo "$line" >>"$VM_WORK/qmp.log"
        [[ $line == *'"return"'* || $line == *'"error"'* ]] && return 0
    done
    echo "no answer to $1" >>"$VM_WORK/qmp.log"
}
# Unplugs and plugs the device as the guest asks, until guest_stop_helpers.
usb_follow_plugs() {
    local fifo="$VM_WORK/plugs"
    mkfifo "$fifo"
    tail -n +1 -F "$TIMELINE" 2>/dev/null >"$fifo" &
    guest_helpers+=($!)
    (
        exec 7<>"$VM_WORK/qmp.in" 8<>"$VM_WORK/qmp.out"
        usb_qmp '{"execute":"qmp_capabilities"}'
        while IFS= read -r line; do
            case $line in
                *" mark unplug "*) usb_qmp '{"execute":"device_del","arguments":{"id":"modem"}}' ;;
                *" mark plug "*) usb_qmp '{"execute":"device_add","arguments":{'"$USB_DEVICE"'}}' ;;
            esac
        done
    ) <"$fifo" &
    guest_helpers+=($!)
}

# What the host saw of DTR after run NAME (the guest has no view of an FTDI
# port's DTR): raised.
usb_dtr_after() {
    local dtr
    dtr=$(dtr_at_end "$1")
    if [[ $dtr == 1 ]]; then
        pass "$1: DTR raised after the run, as the host sees it"
    else
        fail "$1: DTR '$dtr' after the run, as the host sees it"
    fi
}
usb_sent() { # NAME SCREEN COMMAND
    check_exit "$1" 0
    check_stderr "$1" ""
    check_screen "$1" "$2"
    check_received "$1" "$3"
    check_pauses "$1"
    check_dtr_pulse "$1"
    usb_dtr_after "$1"
    check_settings_back "$1"
}

# A run unplugged ends as soon as a normal one, give or take what the host's
# stamps of the guest's console lines vary by.
USB_RUN_SLACK_MS=${VM_USB_RUN_SLACK_MS:-250}
usb_unplugged() { # NAME REASON RECEIVED NORMAL_MS
    local ms
    check_exit "$1" 2
    check_stderr "$1" "linegate: port 3 ($PORT_NAME): $2"
    check_screen "$1" "$NOT_RESPONDING"
    check_received "$1" "${3#-}"
    expect "$1: the lock after the run" "$(facts lock-after "$1")" gone
    ms=$(awk -v from="$(mark_time begin "$1")" -v to="$(mark_time exit "$1")" \
        'BEGIN { if (from != "" && to != "") printf "%.0f\n", (to - from) * 1000 }')
    if [[ -n $ms && -n $4 ]] && ((ms <= $4 + USB_RUN_SLACK_MS)); then
        pass "$1: the run took $ms ms (the normal one $4 ms)"
    else
        fail "$1: the run took '$ms' ms, the normal one '$4' ms (at most $USB_RUN_SLACK_MS ms more)"
    fi
}

usb_checks() { # SCENARIO
    case "$1" in
        usb_send) usb_sent offhook "$OFFHOOK" "$ATH1" ;;
        usb_onhook) usb_sent onhook "$ONHOOK" "$ATH0" ;;
        usb_carrier)
            check_exit carrier 3
            check_stderr carrier "linegate: port 3 ($PORT_NAME): carrier detected: a call is in progress; nothing sent"
            check_screen carrier "$REFUSAL"
            check_received carrier ""
            check_dtr_untouched carrier
            usb_dtr_after carrier
            check_settings_back carrier
            ;;
        usb_unplug)
            usb_sent normal "$OFFHOOK" "$ATH1"
            expect "normal: the lock after the run" "$(facts lock-after normal)" gone
            # The unplugs: the step after which the device goes (the name of
            # the run), what the modem received, and the reason, which names
            # the call that found the device gone.
            local gone="Input/output error" sent="after the command was sent"
            local taken="the modem may have received it"
            local unplugs=(
                "dtr-low|-|device failed (DTR): $gone"
                "dtr-high|-|device failed (status): $gone"
                "command|$ATH1|device failed (purge) $sent: $gone; $taken"
                "purge|$ATH1|device failed (drain) $sent: $gone; $taken"
            )
            local normal_ms row name reason received
            normal_ms=$(awk -v from="$(mark_time begin normal)" -v to="$(mark_time exit normal)" \
                'BEGIN { if (from != "" && to != "") printf "%.0f\n", (to - from) * 1000 }')
            for row in "${unplugs[@]}"; do
                IFS='|' read -r name received reason <<<"$row"
                usb_unplugged "$name" "$reason" "$received" "$normal_ms"
            done
            # Plugged in again, the device works.
            usb_sent again "$OFFHOOK" "$ATH1"
            ;;
        *) fail "unknown scenario" ;;
    esac
    if ((${guest_failures:-0} > 0)) && [[ -s "$VM_WORK/qmp.log" ]]; then
        echo "--- QMP ---"
        cat "$VM_WORK/qmp.log"
    fi
}
