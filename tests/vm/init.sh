#!/bin/busybox sh
# shellcheck shell=dash
# shellcheck source-path=SCRIPTDIR
# /init of the guest: it runs linegate against the kernel's own 8250 driver on
# /dev/ttyS1, or against ftdi_sio on /dev/ttyUSB0 (usb_guest.sh), whose far
# end is a pty on the host playing the modem. It loads the modules the host
# put in /modules, runs the scenario that "linegate.scenario=" names on the
# kernel command line, prints what each run did as "@@" lines on the console,
# and powers off.
/bin/busybox mount -t devtmpfs dev /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mkdir -p /tmp /run/lock

scenario=
read -r cmdline </proc/cmdline
for word in $cmdline; do
    case $word in
        linegate.scenario=*) scenario=${word#*=} ;;
    esac
done
echo "@@scenario $scenario"

# The kernel modules the scenario needs, in the order /modules/order gives.
if [ -f /modules/order ]; then
    while read -r module; do
        insmod "/modules/$module.ko" || echo "@@error insmod $module failed"
    done </modules/order
fi

PORT=/dev/ttyS1
case $scenario in
    usb_*)
        # shellcheck source=usb_guest.sh
        . /usb_guest.sh
        ;;
esac
# Driver port 2 (the program's port 3) is the modem's port; the other two are
# not served.
export LINEGATE_PORTS=::$PORT LINEGATE_LOCK_DIR=/run/lock

# fact, dump, port_lines and want, shared with the systemd guest.
# shellcheck source=../lib/in_guest.sh
. /in_guest.sh

# run NAME ARGUMENTS...: one run of the program, between the port's settings
# and lines before and after it. The stty before the run opens and closes the
# port, so it stands outside the run's marks.
run() {
    name=$1
    shift
    echo "@@stty-before $name $(stty -F $PORT -g)"
    echo "@@begin $name"
    LINEGATE_TRACE="/tmp/$name.trace" linegate "$@" </dev/null >"/tmp/$name.out" 2>"/tmp/$name.err"
    echo "@@exit $name $?"
    echo "@@lines-after $name $(port_lines)"
    echo "@@stty-after $name $(stty -F $PORT -g)"
    echo "@@end $name"
    dump out "$name" <"/tmp/$name.out"
    dump trace "$name" <"/tmp/$name.trace"
    dump err "$name" <"/tmp/$name.err"
}

case $scenario in
    send | pause) run offhook 3 ;;
    onhook) run onhook 3 X ;;
    carrier) run carrier 3 ;;
    hupcl)
        run offhook 3
        want CD DSR CTS
        run carrier 3
        ;;
    held)
        mkfifo /tmp/held
        port_holder $PORT >/tmp/held &
        holder=$!
        read -r answer </tmp/held
        echo "@@holder $answer"
        echo "@@holder-pid held $holder"
        run flock 3
        kill $holder
        wait $holder
        sleep 1000 &
        sleeper=$!
        printf '%10d\n' $sleeper >/run/lock/LCK..ttyS1
        echo "@@lock-holder uucp $sleeper"
        run uucp 3
        kill $sleeper
        rm -f /run/lock/LCK..ttyS1
        # A holder that opened the UART through a node of its own (as a
        # container's /dev has): another file system and inode, the same
        # device number. No flock: the node's inode is not the port's.
        # shellcheck disable=SC2046 # the two numbers, split on purpose
        set -- $(stat -L -c '%t %T' $PORT)
        mknod /tmp/port-node c $((0x$1)) $((0x$2))
        sleep 1000 <>/tmp/port-node &
        sleeper=$!
        echo "@@node-holder node $sleeper"
        run node 3
        kill $sleeper
        ;;
    usb_*) usb_scenario "$scenario" ;;
    *) echo "@@error unknown scenario '$scenario'" ;;
esac
echo "@@done"
echo o >/proc/sysrq-trigger
sleep 10
