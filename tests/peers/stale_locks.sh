# Stale locks are taken over: those a serial program leaves when it is killed
# with SIGKILL, and the program's own after a SIGKILL. The program then sends,
# notes each stale lock it replaced, and leaves no lock behind.
# shellcheck source=lib.sh
source "$PEERS_LIB"
peers_need cu minicom picocom tio
peers_make_device

# Runs the program on PATH and checks it sent ATH1 and nothing else, and that
# it replaced a stale lock of PID for each of NAMES (lock file names).
expect_takeover() {
    local what=$1 path=$2 pid=$3 got name
    shift 3
    local before
    before=$(peers_modem_bytes)
    peers_run_linegate "$path"
    peers_sent "$PEERS_OUT" || fail "$what: not sent: $(cat "$PEERS_TRACE")"
    got=$(tail -c +$((before + 1)) "$PEERS_LOG" | od -An -c | tr -s ' ')
    [[ "$got" == " A T H 1 \r \n" ]] || fail "$what: the modem received '$got'"
    for name in "$@"; do
        grep -qF "replaced the stale lock $PEERS_SYSTEM_LOCKS/$name of process $pid" "$PEERS_TRACE" ||
            fail "$what: no note of replacing $name: $(cat "$PEERS_TRACE")"
    done
    [[ -z "$(peers_system_locks)" ]] || fail "$what: left $(peers_system_locks)"
}

for run in "cu LINK" "cu DEVICE" "minicom LINK" "minicom DEVICE" "picocom LINK" "tio DEVICE"; do
    read -r kind which <<<"$run"
    if [[ $which == LINK ]]; then
        peer_path=$PEERS_LINK other=$PEERS_DEVICE
    else
        peer_path=$PEERS_DEVICE other=$PEERS_LINK
    fi
    peers_peer_holding "$kind" "$peer_path"
    pid=$(peer_pid "$PEER_TAG")
    # Every process of the peer (cu runs two), so that none is left with the
    # device open: a lock is stale only when nothing holds the device.
    children=$(cat /proc/"$pid"/task/*/children 2>/dev/null || true)
    peers_stop_peer "$PEER_TAG" KILL
    for child in $children; do
        kill -KILL "$child" 2>/dev/null || true
        peers_wait "$kind's process $child did not end" 10 bash -c "! kill -0 $child 2>/dev/null"
    done
    mapfile -t left < <(peers_system_locks)
    case "$kind" in
        cu | minicom) ((${#left[@]} == 1)) || fail "$kind killed: left '${left[*]}', expected one lock" ;;
        *) ((${#left[@]} == 0)) || fail "$kind killed: left '${left[*]}'" ;;
    esac
    expect_takeover "$kind killed on ${peer_path##*/}, linegate on ${other##*/}" "$other" "$pid" "${left[@]}"
    echo "ok: $kind killed with SIGKILL on ${peer_path##*/}: stale '${left[*]}' taken over from ${other##*/}"
done

# The program's own locks after a SIGKILL, under all of its names.
peers_start_linegate "$PEERS_LINK"
pid=$PEERS_BG_PID
peers_wait "linegate took no lock" 10 grep -qs "^ *$pid\$" "$PEERS_SYSTEM_LOCKS/LCK..ttyLGT$PEERS_ID"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
mapfile -t left < <(peers_system_locks)
((${#left[@]} == ${#PEERS_NAMES[@]})) || fail "linegate killed: left '${left[*]}', expected all ${#PEERS_NAMES[@]} names"
expect_takeover "linegate killed, run again" "$PEERS_DEVICE" "$pid" "${left[@]}"
# The killed run could not clear TIOCEXCL, and the pty stays open (the modem
# holds it), so it is still set; the run that took over found it so and left
# it as found, as it would another program's.
grep -qF "the device is already open exclusively (TIOCEXCL); left so" "$PEERS_TRACE" ||
    fail "the takeover did not note the exclusive use left by the killed run: $(cat "$PEERS_TRACE")"
setpriv --reuid=nobody --regid=nogroup --clear-groups -- bash -c 'exec 3<>"$1"' _ "$PEERS_DEVICE" 2>/dev/null &&
    fail "the exclusive use found was cleared"
echo "ok: linegate killed with SIGKILL: its ${#left[@]} stale locks taken over"
echo PASS
