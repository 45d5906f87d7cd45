#!/bin/busybox sh
# shellcheck shell=dash
# /init of the guest of tests/vm/acm.sh: a USB modem whose output never goes
# out. The kernel's dummy_hcd joins a gadget to a host controller inside the
# guest; g_serial's ACM function is the gadget, and cdc-acm drives it as
# /dev/ttyACM0. The gadget's end, /dev/ttyGS0, is never opened, so the
# gadget takes none of what is written to ttyACM0. linegate runs on ttyACM0
# once on its own and once with SIGTERM while its close waits for the output;
# what each run did goes to the console as "@@" lines, then the guest powers
# off.
/bin/busybox mount -t devtmpfs dev /dev
exec </dev/console >/dev/console 2>&1
# The first line takes what the firmware left on the console.
echo "@@scenario acm"
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mkdir -p /tmp /run/lock

fact() {
    kind=$1 name=$2
    shift 2
    echo "@@$kind $name $*"
}
dump() { tr -d '\r' | while IFS= read -r line; do echo "@@$1 $2 $line"; done; }

while read -r module; do
    insmod "/modules/$module.ko" || fact error modules "insmod $module failed"
done </modules/order

PORT=/dev/ttyACM0
LOCK=/run/lock/LCK..ttyACM0
tries=0
while [ ! -c $PORT ] && [ $tries -lt 400 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
[ -c $PORT ] || fact error port "$PORT never came"
[ -c /dev/ttyGS0 ] || fact error port "the gadget's /dev/ttyGS0 never came"
# Driver port 2 (the program's port 3) is the modem's port.
export LINEGATE_PORTS=::$PORT LINEGATE_LOCK_DIR=/run/lock

# The end of run NAME: its status, whether its lock is left, what it wrote.
ended() {
    fact exit "$1" "$2"
    fact lock-after "$1" "$([ -e $LOCK ] && echo present || echo gone)"
    echo "@@end $1"
    dump out "$1" <"/tmp/$1.out"
    dump trace "$1" <"/tmp/$1.trace"
    dump err "$1" <"/tmp/$1.err"
}

echo "@@begin drain"
LINEGATE_TRACE=/tmp/drain.trace linegate 3 </dev/null >/tmp/drain.out 2>/tmp/drain.err
ended drain $?

# SIGTERM as soon as the close says that it waits for the output.
echo "@@begin sigterm"
LINEGATE_TRACE=/tmp/sigterm.trace linegate 3 </dev/null >/tmp/sigterm.out 2>/tmp/sigterm.err &
pid=$!
tries=0
until grep -q 'waiting up to' /tmp/sigterm.trace 2>/dev/null || [ $tries -ge 2000 ]; do
    sleep 0.01
    tries=$((tries + 1))
done
kill -TERM $pid
echo "@@signal sigterm"
wait $pid
ended sigterm $?

echo "@@done"
echo o >/proc/sysrq-trigger
sleep 10
