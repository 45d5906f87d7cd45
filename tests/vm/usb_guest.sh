# shellcheck shell=dash
# The scenarios on a USB serial device in the VM test's guest, sourced by
# /init (which defines run, fact and the rest): the modem's port is
# /dev/ttyUSB0, QEMU's FTDI device on its xHCI controller, driven by ftdi_sio.
# usb_scenario NAME runs one; "@@unplug NAME" and "@@plug NAME" ask the host
# to take the device away and to plug it in again.
PORT=/dev/ttyUSB0
LOCK=/run/lock/LCK..ttyUSB0

# usb_wait present|absent SECONDS: waits (at most SECONDS) until the port is
# there, or gone; false when it did not come to that.
usb_wait() {
    local tries=0
    while [ $tries -lt $(($2 * 20)) ]; do
        case $1 in
            present) [ -c $PORT ] && return 0 ;;
            absent) [ -e $PORT ] || return 0 ;;
        esac
        sleep 0.05
        tries=$((tries + 1))
    done
    return 1
}
usb_wait present 20 || fact error usb "$PORT never came"

# usb_unplug NAME STEP: one run from which the host takes the device away as
# soon as the program's trace shows STEP taken (an awk program that prints the
# line that ends it), in the pause that follows; then whether the lock is
# left, and the device plugged in again.
usb_unplug() {
    local name=$1 step=$2 watcher
    (
        while [ -z "$(awk "$step" "/tmp/$name.trace" 2>/dev/null)" ]; do sleep 0.02; done
        echo "@@unplug $name"
    ) &
    watcher=$!
    run "$name" 3
    kill $watcher 2>/dev/null
    wait $watcher 2>/dev/null
    fact lock-after "$name" "$([ -e $LOCK ] && echo present || echo gone)"
    usb_wait absent 10 || fact error "$name" "$PORT still there after the run"
    echo "@@plug $name"
    usb_wait present 20 || fact error "$name" "$PORT did not come back"
}

usb_scenario() {
    case $1 in
        usb_send) run offhook 3 ;;
        usb_onhook) run onhook 3 X ;;
        usb_carrier) run carrier 3 ;;
        usb_unplug)
            run normal 3
            fact lock-after normal "$([ -e $LOCK ] && echo present || echo gone)"
            usb_unplug dtr-low '/ 06h dtr port=2 on=0$/ { print; exit }'
            usb_unplug dtr-high '/ 06h dtr port=2 on=1$/ { print; exit }'
            # The command's last character, and the status call after it.
            usb_unplug command '/ 01h transmit port=2 char=10$/ { sent = 1; next }
                sent && / 03h status / { print; exit }'
            usb_unplug purge '/ 0Ah purge port=2$/ { print; exit }'
            run again 3
            ;;
        *) fact error usb "unknown scenario '$1'" ;;
    esac
}
