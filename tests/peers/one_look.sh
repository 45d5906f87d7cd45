# How often a run lists /proc before it opens the device, counted by strace:
# once, however many other live locks its lock directory holds. Each of those
# locks names a live process that does not have the device open (as the runs
# on the other lines of a bank busied out beside it), and a stale lock under
# the device's own name has to be judged too; every answer comes from the one
# listing, and the run sends. With nobody else holding the device, the locks
# under other names cannot make it in use, and are not even opened.
# shellcheck source=lib.sh
source "$PEERS_LIB"
peers_need strace
peers_make_device

OTHERS=24
for i in $(seq 1 "$OTHERS"); do
    sleep 600 >/dev/null 2>&1 &
    PEERS_STARTED+=("$(test_process_id $!)")
    printf '%10d\n' $! >"$PEERS_SYSTEM_LOCKS/LCK..ttyOTHER$i"
done
true &
gone=$!
wait "$gone"
printf '%10d\n' "$gone" >"$PEERS_SYSTEM_LOCKS/LCK..${PEERS_NAMES[0]}"

calls="$PEERS_DIR/calls"
PEERS_WRAP=(strace -f -qq -e "trace=open,openat" -o "$calls")
peers_run_linegate "$PEERS_DEVICE"
PEERS_WRAP=()
peers_sent "$PEERS_OUT" || fail "not sent (status $PEERS_STATUS): $(cat "$PEERS_TRACE")"
grep -qF "replaced the stale lock $PEERS_SYSTEM_LOCKS/LCK..${PEERS_NAMES[0]}" "$PEERS_TRACE" ||
    fail "the stale lock was not replaced: $(cat "$PEERS_TRACE")"

# The opens of /proc itself up to the device's open: the one listing, and the
# look at whether /proc hides other users' processes.
device_open=$(grep -n -m1 -F "\"$PEERS_DEVICE\", O_RDWR" "$calls" | cut -d: -f1) ||
    fail "no open of $PEERS_DEVICE in the calls:"$'\n'"$(cat "$calls")"
listings=$(head -n "$device_open" "$calls" | grep -c -F '"/proc", ' || true)
((listings <= 2)) ||
    fail "/proc was opened $listings times before the device's open:"$'\n'"$(head -n "$device_open" "$calls" | grep -F '"/proc", ')"
other_locks=$(grep -c -F "$PEERS_SYSTEM_LOCKS/LCK..ttyOTHER" "$calls" || true)
((other_locks == 0)) || fail "the locks under other names were opened $other_locks times"
echo "ok: $OTHERS other live locks and a stale one judged; /proc opened $listings times before the device's open"
echo PASS
