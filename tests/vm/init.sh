#!/bin/busybox sh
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

# The port's line of /proc/tty/driver/serial, e.g. "uart:16550A ... RTS|DTR|CD".
port_lines() { sed -n 's/^1: //p' /proc/tty/driver/serial; }

# Prints FILE's lines as "@@KIND NAME line".
dump() { tr -d '\r' <"$3" | while IFS= read -r line; do echo "@@$1 $2 $line"; done; }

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
    dump out "$name" "/tmp/$name.out"
    dump trace "$name" "/tmp/$name.trace"
    dump err "$name" "/tmp/$name.err"
}

# Waits (at most ten seconds) until the guest sees carrier detect. The UART's
# modem status is brought up to date when the port's modem control changes,
# so each look opens and closes the port (which leaves HUPCL set).
wait_for_carrier() {
    tries=0
    while [ $tries -lt 100 ]; do
        stty -F $PORT hupcl
        case "$(port_lines)" in
            *CD*) return 0 ;;
        esac
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "@@error carrier never came"
}

echo "@@scenario $scenario"
case $scenario in
    send | pause) run offhook 3 ;;
    onhook) run onhook 3 X ;;
    carrier) run carrier 3 ;;
    hupcl)
        run offhook 3
        echo "@@want carrier"
        wait_for_carrier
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
        ;;
    *) echo "@@error unknown scenario '$scenario'" ;;
esac
echo "@@done"
echo o >/proc/sysrq-trigger
sleep 10
