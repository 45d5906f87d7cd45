#!/bin/busybox sh
# shellcheck shell=dash
# /init of the guest: it runs linegate against the kernel's own 8250 driver on
# /dev/ttyS1, whose far end is a pty on the host playing the modem. It runs the
# scenario that "linegate.scenario=" names on the kernel command line, prints
# what each run did as "@@" lines on the console, and powers off.
/bin/busybox mount -t devtmpfs dev /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mkdir -p /tmp /run/lock

PORT=/dev/ttyS1
# Driver port 2 (the program's port 3) is ttyS1; the other two are not served.
export LINEGATE_PORTS=::$PORT LINEGATE_LOCK_DIR=/run/lock

scenario=
read -r cmdline </proc/cmdline
for word in $cmdline; do
    case $word in
        linegate.scenario=*) scenario=${word#*=} ;;
    esac
done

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

echo "@@scenario $scenario"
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
        run flock 3
        kill $holder
        wait $holder
        sleep 1000 &
        sleeper=$!
        printf '%10d\n' $sleeper >/run/lock/LCK..ttyS1
        echo "@@lock-holder uucp $sleeper"
        run uucp 3
        kill $sleeper
        ;;
    *) echo "@@error unknown scenario '$scenario'" ;;
esac
echo "@@done"
echo o >/proc/sysrq-trigger
sleep 10
