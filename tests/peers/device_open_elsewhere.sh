# A port that another process has open is in use, whether or not it holds a
# lock or the flock: util-linux's agetty waiting on the line, and a process
# that merely has the device open. The program refuses it on every name of the
# device (status 2), the modem receives nothing, and the note names the
# process and its command. A calling shell that opened the device and then
# runs the program is its ancestor, not another user: the program goes ahead
# and says in the trace that it passed the shell over.
# shellcheck source=lib.sh
source "$PEERS_LIB"
peers_need agetty
peers_make_device

# expect_refused WHAT PID COMMAND: the program on every name, refused for PID.
expect_refused() {
    local what=$1 pid=$2 process_name=$3 path before note expected
    for path in "$PEERS_LINK" "$PEERS_DEVICE"; do
        before=$(peers_modem_bytes)
        peers_run_linegate "$path"
        ((PEERS_STATUS == 2)) || fail "$what, on ${path##*/}: status $PEERS_STATUS (2 expected): $(cat "$PEERS_OUT")"
        peers_refused "$PEERS_OUT" || fail "$what, on ${path##*/}: not refused: $(cat "$PEERS_TRACE")"
        note=$(peers_refusal_note "$PEERS_TRACE")
        expected="$path: in use by process $pid ($process_name), which has the device open"
        [[ "$note" == "# $expected" ]] || fail "$what, on ${path##*/}: the note is '$note', expected '$expected'"
        [[ "$(peers_modem_bytes)" == "$before" ]] ||
            fail "$what, on ${path##*/}: the modem received $(($(peers_modem_bytes) - before)) bytes"
        [[ -z "$(peers_system_locks)" ]] || fail "$what: lock files left: $(peers_system_locks)"
        echo "ok: $what, linegate on ${path##*/}: refused, 0 bytes at the modem (${note#"# "})"
    done
}

# agetty, waiting for a login name: no lock, no flock.
peers_start_peer agetty "$PEERS_DEVICE"
tag=$PEER_TAG
agetty_pid=$(peer_pid "$tag")
peers_wait "agetty never opened the device" 10 peers_has_device_open "$agetty_pid"
peers_wait "agetty never prompted" 10 grep -qa 'login:' "$PEERS_LOG"
[[ -z "$(peers_system_locks)" ]] || fail "agetty holds $(peers_system_locks)"
flock -n "$PEERS_DEVICE" true || fail "agetty holds the device's flock"
expect_refused "agetty waiting" "$agetty_pid" agetty
peer_ended "$tag" && fail "agetty ended"
grep -qa 'Password' "$PEERS_LOG" && fail "agetty went on to log in: $(cat -v "$PEERS_LOG")"
peers_stop_peer "$tag"

# A process that merely has the device open.
sleep 3600 <>"$PEERS_DEVICE" &
holder=$!
PEERS_STARTED+=("$(test_process_id "$holder")")
peers_wait "the holder never opened the device" 10 peers_has_device_open "$holder"
expect_refused "a process holding the device open" "$holder" sleep
kill "$holder"
peers_wait "the holder did not end" 10 test_gone "$holder"

# The calling shell opened the device, then runs the program: it goes ahead.
before=$(peers_modem_bytes)
PEERS_RUN=$((PEERS_RUN + 1))
PEERS_OUT="$PEERS_DIR/out.$PEERS_RUN"
PEERS_TRACE="$PEERS_DIR/trace.$PEERS_RUN"
status=0
# The shell's script is for that shell to expand.
# shellcheck disable=SC2016
env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    LD_PRELOAD="$PEERS_MODEM_LINES" LINEGATE_PORTS="$PEERS_LINK" LINEGATE_TRACE="$PEERS_TRACE" \
    LINEGATE_BIN="$LINEGATE_BIN" DEVICE="$PEERS_DEVICE" \
    timeout 30 bash -c 'exec 3<>"$DEVICE"; echo $$ >"$0"; "$LINEGATE_BIN" 1 </dev/null' "$PEERS_DIR/shell.pid" \
    >"$PEERS_OUT" 2>&1 || status=$?
shell=$(<"$PEERS_DIR/shell.pid")
((status == 0)) || fail "the calling shell's program: status $status: $(cat "$PEERS_TRACE")"
peers_sent "$PEERS_OUT" || fail "the calling shell's program did not send: $(cat "$PEERS_TRACE")"
tail -c +$((before + 1)) "$PEERS_LOG" | test_grep -q $'^ATH1\r' || fail "the modem did not receive ATH1"
grep -q "^# $PEERS_LINK: process $shell (bash) has the device open; not counted: it is an ancestor of this one, and this one holds the device through a descriptor it inherited\$" \
    "$PEERS_TRACE" || fail "the trace does not pass the shell over: $(cat "$PEERS_TRACE")"
echo "ok: the calling shell (process $shell) opened the device: passed over, ATH1 sent"
[[ -z "$(peers_system_locks)" ]] || fail "lock files left: $(peers_system_locks)"
echo PASS
