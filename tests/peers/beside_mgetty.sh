# The program beside a waiting mgetty. An idle mgetty holds no lock, so the
# program goes ahead and sends its command; mgetty, woken by the modem's
# answer, finds the program's lock and ends; started again (as init does) it
# initialises the modem with a string that ends in H0, which puts the line
# back on hook. That is why a line a getty serves is busied out with the
# getty stopped.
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
echo "ok: mgetty waits for a call and holds no lock"

before=$(peers_modem_bytes)
peers_run_linegate "$PEERS_LINK"
peers_sent "$PEERS_OUT" || fail "the program did not send beside the waiting mgetty: $(cat "$PEERS_TRACE")"
pid=$(sed -n 's/^# linegate pid=\([0-9]*\) .*/\1/p' "$PEERS_TRACE")
tail -c +$((before + 1)) "$PEERS_LOG" | test_grep -q $'^ATH1\r' || fail "the modem did not receive ATH1"
echo "ok: the program went ahead and sent ATH1 (pid $pid)"

started=$SECONDS
peers_wait "mgetty did not end after the program's run" 90 peer_ended "$tag"
grep -q "lock file exists (pid=$pid)" "$MGETTY_LOG" || fail "mgetty's log: $(tail -5 "$MGETTY_LOG")"
echo "ok: mgetty saw the program's lock and ended with status $(peer_status "$tag") about $((SECONDS - started)) s after the run"

# Started again, as init would: it resets the modem, ending in H0.
: >"$MGETTY_LOG"
before=$(peers_modem_bytes)
peers_start_peer mgetty "$PEERS_DEVICE"
peers_wait "mgetty never waited again" 30 waiting
init=$(tail -c +$((before + 1)) "$PEERS_LOG" | tr '\r' '\n' | test_grep -m1 '^AT')
[[ "$init" == *H0 ]] || fail "mgetty's first command was '$init'"
echo "ok: mgetty started again sent '$init' first: the line is back on hook"
peers_stop_peer "$PEER_TAG"
echo PASS
