# The program beside a waiting mgetty. An idle mgetty holds no lock, but it
# has the device open, and that makes the port busy: the program refuses it
# (status 2, nothing sent, a note naming mgetty) and mgetty waits on,
# undisturbed. Were the program to go ahead, mgetty, woken by the modem's
# answer, would find the program's lock and end, and started again (as init
# does) it would initialise the modem with a string that ends in H0, putting
# the line back on hook a few seconds later; this test shows that string. A
# line a getty serves is busied out with the getty stopped (the getty recipe),
# and then the program goes ahead.
# shellcheck source=lib.sh
source "$PEERS_LIB"
peers_need mgetty
peers_make_device --answer
MGETTY_LOG="/var/log/mgetty/mg_ttyLGT$PEERS_ID.log"
[[ -d /var/log/mgetty ]] || peers_skip "mgetty has no log directory"

waiting() { grep -qs 'waiting\.\.\.' "$MGETTY_LOG"; }

peers_start_peer mgetty "$PEERS_DEVICE"
tag=$PEER_TAG
peers_wait "mgetty never waited for a call: $(cat "$MGETTY_LOG" 2>&1)" 30 waiting
[[ -z "$(peers_system_locks)" ]] || fail "the waiting mgetty holds $(peers_system_locks)"
init=$(tr '\r' '\n' <"$PEERS_LOG" | test_grep -m1 '^AT')
[[ "$init" == *H0 ]] || fail "mgetty's first command was '$init'"
mgetty_pid=$(peer_pid "$tag")
peers_has_device_open "$mgetty_pid" || fail "the waiting mgetty does not have the device open"
echo "ok: mgetty waits for a call with the device open and no lock; it began with '$init'"

for path in "$PEERS_LINK" "$PEERS_DEVICE"; do
    what="linegate on ${path##*/} beside the waiting mgetty"
    before=$(peers_modem_bytes)
    peers_run_linegate "$path"
    ((PEERS_STATUS == 2)) || fail "$what: status $PEERS_STATUS (2 expected): $(cat "$PEERS_OUT")"
    peers_refused "$PEERS_OUT" || fail "$what: not refused: $(cat "$PEERS_TRACE")"
    note=$(peers_refusal_note "$PEERS_TRACE")
    expected="in use by process $mgetty_pid (mgetty), which has the device open"
    [[ "$note" == *": $expected" ]] || fail "$what: the note is '$note', expected '$expected'"
    [[ "$(peers_modem_bytes)" == "$before" ]] ||
        fail "$what: the modem received $(($(peers_modem_bytes) - before)) bytes"
    [[ -z "$(peers_system_locks)" ]] || fail "$what: lock files left: $(peers_system_locks)"
    echo "ok: $what: refused, 0 bytes at the modem (${note#"# "})"
done
peer_ended "$tag" && fail "mgetty ended: $(tail -5 "$MGETTY_LOG")"
grep -q "lock file exists" "$MGETTY_LOG" && fail "mgetty saw a lock: $(tail -5 "$MGETTY_LOG")"
peers_has_device_open "$mgetty_pid" || fail "mgetty let go of the device"
echo "ok: mgetty still waits, and never saw a lock"

# The getty stopped, as the recipe does: the program goes ahead.
peers_stop_peer "$tag"
before=$(peers_modem_bytes)
peers_run_linegate "$PEERS_LINK"
peers_sent "$PEERS_OUT" || fail "the program did not send with mgetty stopped: $(cat "$PEERS_TRACE")"
tail -c +$((before + 1)) "$PEERS_LOG" | test_grep -q $'^ATH1\r' || fail "the modem did not receive ATH1"
echo "ok: with mgetty stopped the program sent ATH1"
echo PASS
