#!/bin/bash
# shellcheck source-path=SCRIPTDIR
# Runs in the systemd guest, started by guest-scenario.service once the boot is
# complete: installs the package from /root/test, runs its units and timers on
# /dev/ttyS1 (whose far end is a host pty playing the modem) and on a USB
# serial adapter (usb.sh) whose far end is the same pty, beside a getty
# without the getty recipe and beside a peer in a PID namespace of its own
# (both refused), tries the getty recipe from /root/test/recipe, removes and
# purges the package, and prints
# what it saw as "@@KIND NAME value" lines on the console for the host to
# judge. "@@begin NAME" and "@@end NAME" bound what the modem receives for a
# step; "@@want lines WORDS" asks the host to set the modem's lines. "@@done"
# is the last line of a scenario that ran to its end; the unit then powers the
# guest off, as it does when this script fails.
PORT=/dev/ttyS1
LOCK=/run/lock/LCK..ttyS1
cd /root/test || exit 1

# fact, dump, port_lines and want, shared with the VM test's guest.
# shellcheck source=../../lib/in_guest.sh
. ./in_guest.sh
show() { systemctl show -p "$2" --value "$1"; }
# The unit's states, result, last exit status and restarts: "activating
# auto-restart exit-code 3 1".
state() { # UNIT
    echo "$(show "$1" ActiveState) $(show "$1" SubState) $(show "$1" Result)" \
        "$(show "$1" ExecMainStatus) $(show "$1" NRestarts)"
}

# Now, as journalctl's option for what comes after it. (Not the last entry's
# cursor: with a field to match, journalctl 252 skips the first entry after a
# cursor that does not match itself.)
since() { echo "--since=@$(date +%s.%N)"; }

# The program's journal entries after SINCE (an option from since()): how
# many, how many with a MESSAGE that is not text (an array: "blob data"),
# their text, and the ones at priority err or higher; and, to judge by, all of
# the unit's entries (systemd's own among them).
journal() { # NAME UNIT SINCE
    journalctl --sync
    fact entries "$1" "$(journalctl -q -o json "$3" _SYSTEMD_UNIT="$2" | grep -c .)"
    fact blobs "$1" "$(journalctl -q -o json "$3" _SYSTEMD_UNIT="$2" | grep -c '"MESSAGE":\[')"
    journalctl -q -o cat "$3" _SYSTEMD_UNIT="$2" | dump journal "$1"
    journalctl -q -o cat -p err "$3" _SYSTEMD_UNIT="$2" | dump err "$1"
    journalctl -q -o short-monotonic "$3" -u "$2" | dump unit-journal "$1"
    # What the program wrote to its journal stream (stream_copy.so), then
    # cleared for the unit's next run.
    if [[ -e "/var/log/linegate/stream.$2" ]]; then
        dump stream "$1" <"/var/log/linegate/stream.$2"
        rm -f "/var/log/linegate/stream.$2"
    fi
}

# run NAME UNIT: starts the unit and waits for its try to end; meanwhile notes
# the UUCP lock and the unit's main process. Then the unit's result, its exit
# status, whether the lock is gone, the port's HUPCL and the journal. The unit
# is stopped first, as it stays active after a command sent; a refused try
# that the unit would try again is the end of the step: the unit is stopped
# while it waits, which also ends the start job.
run() {
    local name=$1 unit=$2 pid="" main="" status=0 tries=0 since result=""
    systemctl stop "$unit"
    stty -F $PORT hupcl
    since=$(since)
    fact since "$name" "$since"
    fact hupcl-before "$name" "$(stty -F $PORT -a | grep -o -- '-\?hupcl')"
    echo "@@begin $name"
    systemctl start "$unit" &
    local starter=$!
    # systemctl start may come back before the try has ended (when its start
    # stopped the port's other unit), so the unit's state ends the wait too.
    while [[ $tries -lt 600 ]] && { kill -0 $starter 2>/dev/null || trying "$unit"; }; do
        if [[ -z $pid && -e "$LOCK" ]]; then
            pid=$(tr -d ' \n' <"$LOCK")
            main=$(show "$unit" MainPID)
        fi
        if [[ $(show "$unit" SubState) == auto-restart ]]; then
            fact waiting "$name" "$(state "$unit")"
            # Read before the stop: systemd may unload a stopped unit, and one
            # loaded again shows no result.
            result="$(show "$unit" Result) $(show "$unit" ExecMainStatus)"
            systemctl stop "$unit"
        fi
        sleep 0.02
        tries=$((tries + 1))
    done
    wait $starter || status=$?
    echo "@@end $name"
    fact lock-during "$name" "${pid:-none} main ${main:-none}"
    fact start-status "$name" $status
    fact result "$name" "${result:-$(show "$unit" Result) $(show "$unit" ExecMainStatus)}"
    fact lock-after "$name" "$([[ -e "$LOCK" ]] && echo present || echo gone)"
    fact hupcl-after "$name" "$(stty -F $PORT -a | grep -o -- '-\?hupcl')"
    journal "$name" "$unit" "$since"
}

# Whether UNIT is in a try: starting, and not waiting to try again.
trying() { # UNIT
    [[ $(show "$1" ActiveState) == activating && $(show "$1" SubState) != auto-restart ]]
}

# Waits (at most SECONDS) until UNIT is STATE.
wait_state() { # UNIT STATE SECONDS
    local tries=0
    while [[ $tries -lt $(($3 * 10)) && $(systemctl is-active "$1") != "$2" ]]; do
        sleep 0.1
        tries=$((tries + 1))
    done
}

# Waits (at most SECONDS) until UNIT's SubState is STATE.
wait_sub() { # UNIT STATE SECONDS
    local tries=0
    while [[ $tries -lt $(($3 * 10)) && $(show "$1" SubState) != "$2" ]]; do
        sleep 0.1
        tries=$((tries + 1))
    done
}

system_state() { # NAME
    fact state "$1" "$(systemctl is-system-running)"
    systemctl --failed --no-legend --plain | dump failed "$1"
}
# dangling NAME: links under systemd's folders that point nowhere (but the
# invocation IDs of units, which systemd keeps as such links).
dangling() {
    find /etc/systemd /run/systemd /lib/systemd /usr/lib/systemd -xtype l 2>/dev/null |
        grep -v '^/run/systemd/units/invocation:' | sort | dump dangling "$1"
}

# Whatever the console shows when this unit takes it ends with this line.
echo
fact state boot "$(systemctl is-system-running --wait)"
systemctl --failed --no-legend --plain | dump failed boot
fact kernel boot "$(uname -r)"
fact systemd boot "$(systemctl --version | sed -n 1p)"

# The package, installed as a sysop would; the guest has no network, so the
# dependencies must be there already.
status=0
apt-get install -y ./linegate_*.deb >install.log 2>&1 || status=$?
fact status install $status
[[ $status -eq 0 ]] || dump log install <install.log
echo LINEGATE_PORTS=$PORT >>/etc/default/linegate
# The program's journal stream copied as it is written (the journal leaves
# empty lines out): a drop-in under /run, gone before the removal.
for unit in linegate-busy@.service linegate-release@.service; do
    mkdir -p "/run/systemd/system/$unit.d"
    printf '[Service]\nEnvironment=LD_PRELOAD=/usr/local/lib/guest-stream-copy.so LINEGATE_STREAM_COPY=/var/log/linegate/stream.%%n\n' \
        >"/run/systemd/system/$unit.d/stream-copy.conf"
done
systemctl daemon-reload

# Busy out and release by hand, no carrier.
run busy linegate-busy@1.service
run release linegate-release@1.service

# A call in progress: the unit fails, nothing is sent.
want CD DSR CTS
run carrier linegate-busy@1.service
want DSR CTS
systemctl reset-failed

# Each unit with a call in progress, tried again every second (a drop-in):
# refused six times or more (more starts in 10 s than systemd's default start
# limit lets through), then the call ends and the next try sends the command.
retry_faster() { # UNIT SECONDS
    mkdir -p "/run/systemd/system/$1.d"
    printf '[Service]\nRestartSec=%s\n' "$2" >"/run/systemd/system/$1.d/retry.conf"
    systemctl daemon-reload
}
fact restart-sec default "$(show linegate-busy@1.service RestartUSec) $(show linegate-release@1.service RestartUSec)"
retry_faster linegate-busy@.service 1
retry_faster linegate-release@.service 1
for kind in busy release; do
    name=retry-$kind
    unit=linegate-$kind@1.service
    systemctl stop linegate-busy@1.service linegate-release@1.service
    want CD DSR CTS
    since=$(since)
    echo "@@begin $name"
    systemctl start --no-block "$unit"
    wait_sub "$unit" auto-restart 30
    fact first-try "$name" "$(state "$unit")"
    # Tried again and refused again, five times.
    tries=0
    while [[ $tries -lt 300 && ! ( $(show "$unit" NRestarts) -ge 5 && $(show "$unit" SubState) == auto-restart ) ]]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    fact second-try "$name" "$(state "$unit")"
    want DSR CTS
    tries=0
    while [[ $tries -lt 300 && $(show "$unit" ActiveState) == activating ]]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "@@end $name"
    fact result "$name" "$(state "$unit")"
    journal "$name" "$unit" "$since"
done

# A release while the busy-out waits (at the interval as installed): the
# busy-out is stopped first, then the release runs.
rm /run/systemd/system/linegate-busy@.service.d/retry.conf /run/systemd/system/linegate-release@.service.d/retry.conf
systemctl daemon-reload
systemctl stop linegate-busy@1.service linegate-release@1.service
want CD DSR CTS
since=$(since)
echo "@@begin release-stops-busy"
systemctl start --no-block linegate-busy@1.service
wait_sub linegate-busy@1.service auto-restart 30
fact waiting release-stops-busy "$(state linegate-busy@1.service)"
want DSR CTS
status=0
systemctl start linegate-release@1.service || status=$?
echo "@@end release-stops-busy"
fact start-status release-stops-busy $status
fact busy release-stops-busy "$(state linegate-busy@1.service)"
fact release release-stops-busy "$(state linegate-release@1.service)"
fact order release-stops-busy "$(show linegate-busy@1.service InactiveEnterTimestampMonotonic)" \
    "$(show linegate-release@1.service ExecMainStartTimestampMonotonic)"
journal release-stops-busy linegate-busy@1.service "$since"

# A release while the busy-out is in a try (a try that sends takes seconds:
# the pauses around the command): the busy-out is ended, then the release
# runs. Started beside it, the release would find the port locked.
systemctl stop linegate-busy@1.service linegate-release@1.service
echo "@@begin release-during-try"
systemctl start --no-block linegate-busy@1.service
tries=0
while [[ $tries -lt 200 && ! -e $LOCK ]]; do
    sleep 0.05
    tries=$((tries + 1))
done
fact lock release-during-try "$([[ -e $LOCK ]] && echo present || echo absent)"
status=0
systemctl start linegate-release@1.service || status=$?
echo "@@end release-during-try"
fact start-status release-during-try $status
fact busy release-during-try "$(state linegate-busy@1.service)"
fact release release-during-try "$(state linegate-release@1.service)"
fact order release-during-try "$(show linegate-busy@1.service ExecMainExitTimestampMonotonic)" \
    "$(show linegate-release@1.service ExecMainStartTimestampMonotonic)"

# What is never tried again (tried again every second meanwhile): a usage error
# (no port 0), a fatal error (a port number too big) and a command sent but
# not confirmed (no answer, with LINEGATE_EXPECT_OK=1).
retry_faster linegate-busy@.service 1
mkdir -p /run/systemd/system/linegate-busy@1.service.d
printf '[Service]\nEnvironment=LINEGATE_EXPECT_OK=1\n' >/run/systemd/system/linegate-busy@1.service.d/expect-ok.conf
systemctl daemon-reload
for row in usage:0 fatal:99999999999999999999 unconfirmed:1; do
    name=no-retry-${row%%:*}
    unit=linegate-busy@${row#*:}.service
    systemctl stop linegate-busy@1.service linegate-release@1.service
    since=$(since)
    echo "@@begin $name"
    systemctl start --no-block "$unit"
    wait_sub "$unit" failed 30
    # Three times the interval, and the unit has not been started again.
    sleep 3
    echo "@@end $name"
    fact result "$name" "$(state "$unit")"
    journal "$name" "$unit" "$since"
done
# A unit that is tried again after all would go on sending: stopped here.
systemctl stop linegate-busy@0.service linegate-busy@99999999999999999999.service linegate-busy@1.service
rm -r /run/systemd/system/linegate-busy@.service.d/retry.conf /run/systemd/system/linegate-busy@1.service.d
systemctl daemon-reload
systemctl reset-failed

# The same units on a USB serial adapter, by udev's names for it.
# shellcheck source=usb.sh
. ./usb.sh
usb_runs

# The timers: enabled, then one edited to a time a little ahead.
systemctl enable --now linegate-busy@1.timer linegate-release@1.timer >enable.log 2>&1
fact status enable $?
systemctl list-timers --all --no-pager --no-legend 'linegate-*' | dump timers enabled
at=$(date -d '+25 seconds' '+%Y-%m-%d %H:%M:%S')
fact timer-at edited "$at"
mkdir -p /etc/systemd/system/linegate-busy@1.timer.d
printf '[Timer]\nOnCalendar=\nOnCalendar=%s\nAccuracySec=1s\n' "$at" \
    >/etc/systemd/system/linegate-busy@1.timer.d/override.conf
old=$(show linegate-busy@1.service InvocationID)
since=$(since)
systemctl daemon-reload
systemctl list-timers --all --no-pager --no-legend 'linegate-*' | dump timers edited
echo "@@begin timer"
tries=0
while [[ $tries -lt 120 ]]; do
    if [[ $(show linegate-busy@1.service InvocationID) != "$old" ]]; then
        case $(systemctl is-active linegate-busy@1.service) in
            active | inactive | failed) break ;;
        esac
    fi
    sleep 1
    tries=$((tries + 1))
done
echo "@@end timer"
# Only the timer starts the service meanwhile: a new invocation is its doing.
fact fired timer "$([[ $tries -lt 120 ]] && echo yes || echo no) $(date '+%Y-%m-%d %H:%M:%S')"
fact result timer "$(show linegate-busy@1.service Result) $(show linegate-busy@1.service ExecMainStatus)"
journal timer linegate-busy@1.service "$since"
rm -r /etc/systemd/system/linegate-busy@1.timer.d
systemctl daemon-reload

# A getty on the line without the recipe: it has the device open, so the
# busy-out refuses the port and fails; the getty waits on.
systemctl start serial-getty@ttyS1.service
wait_state serial-getty@ttyS1.service active 20
# Its greeting goes out before the busy-out.
sleep 2
fact getty-pid no-recipe "$(show serial-getty@ttyS1.service MainPID)"
run getty-no-recipe linegate-busy@1.service
fact getty after-no-recipe "$(systemctl is-active serial-getty@ttyS1.service)"
systemctl stop serial-getty@ttyS1.service
systemctl reset-failed

# A peer in a PID namespace of its own with the device open and a live lock
# that names its PID there (30001, which no process out here has): under the
# unit's capabilities the program sees its descriptor and refuses.
unshare --pid --fork --mount-proc --kill-child bash -c \
    'echo 30000 >/proc/sys/kernel/ns_last_pid || exit 1
     sleep 600 3<>/dev/ttyS1 &
     printf "%10d\n" $! >/run/lock/LCK..ttyS1
     wait' &
peer=$!
tries=0
while [[ $tries -lt 100 && ! -s $LOCK ]]; do
    sleep 0.1
    tries=$((tries + 1))
done
fact lock-pid namespace "$(tr -d ' \n' <$LOCK)"
fact pid-out-here namespace "$(kill -0 30001 2>/dev/null && echo exists || echo none)"
run namespace linegate-busy@1.service
fact lock-kept namespace "$(tr -d ' \n' <$LOCK 2>/dev/null)"
# unshare passes TERM on to its child and waits on; killed, it takes its
# child (the namespace's init, and with it the namespace) along.
kill -KILL $peer
wait $peer 2>/dev/null
rm -f $LOCK
systemctl reset-failed

# A getty on the line, with the recipe's drop-ins.
cp -r recipe/etc/systemd/system/. /etc/systemd/system/
find recipe -type f | sed 's#^recipe##' | dump recipe getty
systemctl daemon-reload
systemctl start serial-getty@ttyS1.service
wait_state serial-getty@ttyS1.service active 20
# Its greeting goes out before the busy-out.
sleep 2
fact getty before "$(systemctl is-active serial-getty@ttyS1.service)"
run getty-busy linegate-busy@1.service
fact getty after-busy "$(systemctl is-active serial-getty@ttyS1.service)"
# In microseconds since boot: the getty stopped, then the busy-out began.
fact order getty-busy "$(show serial-getty@ttyS1.service InactiveEnterTimestampMonotonic)" \
    "$(show linegate-busy@1.service ExecMainStartTimestampMonotonic)"
run getty-release linegate-release@1.service
wait_state serial-getty@ttyS1.service active 20
fact getty after-release "$(systemctl is-active serial-getty@ttyS1.service)"
# The release ended, then the getty's process was made. (The getty waits for
# an idle job queue before it runs its program, but no longer than 5 s: its
# greeting alone would not show a start ordered too early.)
fact order getty-release "$(show linegate-release@1.service ExecMainExitTimestampMonotonic)" \
    "$(show serial-getty@ttyS1.service ExecMainStartTimestampMonotonic)"
# The recipe with a call in progress: the busy-out stops the getty, is
# refused and tried again (every 2 s here) while the getty stays stopped, and
# once the call ends it sends its command; the release starts the getty again.
retry_faster linegate-busy@.service 2
want CD DSR CTS
since=$(since)
echo "@@begin getty-retry"
systemctl start --no-block linegate-busy@1.service
wait_sub linegate-busy@1.service auto-restart 30
fact first-try getty-retry "$(state linegate-busy@1.service)"
fact getty waiting-first "$(systemctl is-active serial-getty@ttyS1.service)"
tries=0
while [[ $tries -lt 300 && ! ( $(show linegate-busy@1.service NRestarts) -ge 1 && $(show linegate-busy@1.service SubState) == auto-restart ) ]]; do
    sleep 0.1
    tries=$((tries + 1))
done
fact second-try getty-retry "$(state linegate-busy@1.service)"
fact getty waiting-second "$(systemctl is-active serial-getty@ttyS1.service)"
want DSR CTS
tries=0
while [[ $tries -lt 300 && $(show linegate-busy@1.service ActiveState) == activating ]]; do
    sleep 0.1
    tries=$((tries + 1))
done
echo "@@end getty-retry"
fact result getty-retry "$(state linegate-busy@1.service)"
fact getty after-retry "$(systemctl is-active serial-getty@ttyS1.service)"
journal getty-retry linegate-busy@1.service "$since"
systemctl start linegate-release@1.service
wait_state serial-getty@ttyS1.service active 20
fact getty after-retry-release "$(systemctl is-active serial-getty@ttyS1.service)"
rm /run/systemd/system/linegate-busy@.service.d/retry.conf
systemctl stop serial-getty@ttyS1.service
find recipe -type f | sed 's#^recipe##' | xargs rm -f
rmdir /etc/systemd/system/linegate-*.service.d 2>/dev/null
systemctl daemon-reload

# Remove with the timers enabled, then purge.
rm -r /run/systemd/system/linegate-busy@.service.d /run/systemd/system/linegate-release@.service.d
systemctl daemon-reload
systemctl reset-failed
system_state before-remove
# Whether systemd had to break an ordering loop among the units at any time.
fact cycles before-remove "$(journalctl -b -q -o cat _PID=1 | grep -c 'ordering cycle' || true)"
fact enabled before-remove "$(systemctl is-enabled linegate-busy@1.timer linegate-release@1.timer | tr '\n' ' ')"
dangling before-remove
status=0
apt-get remove -y linegate >remove.log 2>&1 || status=$?
fact status remove $status
dump log remove <remove.log
dangling after-remove
systemctl daemon-reload
system_state after-remove
systemctl list-units --all --no-legend --plain 'linegate*' | dump units after-remove
status=0
apt-get purge -y linegate >purge.log 2>&1 || status=$?
fact status purge $status
dump log purge <purge.log
systemctl daemon-reload
system_state after-purge
fact dpkg after-purge "$(dpkg-query -W -f '${db:Status-Status}' linegate 2>/dev/null || echo unknown)"
find / /run -xdev \( -path /root/test -o -path /proc -o -path /sys \) -prune -o -name '*linegate*' -print |
    sort -u | dump left after-purge
echo "@@done"
