# The modem's answer to the command on a network port: ser2net's device is
# the pty of the fake modem (linegate_pty_modem --answer=MODE), given the
# modem lines of a serial port by the modem-lines library preloaded into
# ser2net, so the answer travels back through the server as it would from a
# real modem. Each
# row gives the trace note, the exit status and the line on standard error,
# with and without LINEGATE_EXPECT_OK=1; the calls and pauses are those of
# the send path in every run.
# shellcheck source=../e2e/lib.sh
source "$E2E_LIB"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
rfc_need ser2net
[[ -n "${RFC_PTY_MODEM:-}" && -x "${RFC_PTY_MODEM:-}" ]] ||
    fail "RFC_PTY_MODEM does not name linegate_pty_modem"
PRELOAD=$(realpath "$RFC_PRELOAD")
# A call over the network is stamped when the server has confirmed it: the
# pause window's allowance for a server on this machine, as the other RFC 2217
# tests take it.
PAUSE_MAX_MS=$((PAUSE_WINDOW_MAX_MS + PAUSE_WINDOW_NETWORK_LATE_MS))

e2e_send_calls 0 ATH1
EXPECTED_CALLS=$(printf '%s\n' "${E2E_SEND_CALLS[@]}")

# mode | the trace's note | status | reason | status and reason with
# LINEGATE_EXPECT_OK=1 ("-": no reason line; @ is "port 1 (ENTRY)").
ROWS=(
    'verbose-echo|the modem answered "ATH1\x0d\x0d\x0aOK\x0d\x0a"|0|-|0|-'
    'numeric|the modem answered "0\x0d"|0|-|0|-'
    'ring-before|the modem answered "\x0d\x0aOK\x0d\x0a"|0|-|0|-'
    'error|the modem answered "ATH1\x0d\x0d\x0aERROR\x0d\x0a"|4|@: the modem answered ERROR to ATH1|4|@: the modem answered ERROR to ATH1'
    'quiet|the modem answered nothing|0|-|4|@: no answer from the modem'
    'late|the modem answered nothing|0|-|4|@: no answer from the modem'
    'ring|the modem answered "\x0d\x0aRING\x0d\x0a"|0|-|4|@: the modem answered "RING"'
)

# One run: a fake modem in MODE behind its own ser2net, the program on it.
run_row() {
    local mode=$1 expect_ok=$2 dir=$3 port device status
    mkdir -p "$dir"
    "$RFC_PTY_MODEM" --answer="$mode" "$dir/device" "$dir/received" &
    RFC_SERVERS+=($!)
    RFC_JOBS+=($!)
    rfc_wait_for "$dir/device"
    device=$(cat "$dir/device")
    echo "DSR CTS" >"$dir/control"
    port=$(rfc_free_port)
    printf 'connection: &modem\n    accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n    connector: serialdev,%s,9600n81,local\n' \
        "$port" "$device" >"$dir/config.yaml"
    (cd "$dir" && LD_PRELOAD="$PRELOAD" LINEGATE_VM_PTY="$device" LINEGATE_VM_CONTROL="$dir/control" \
        LINEGATE_VM_TIMELINE="$dir/timeline" LINEGATE_VM_SERIAL_OPEN=1 \
        exec ser2net -n -d -c config.yaml >"$dir/log" 2>&1) &
    RFC_SERVERS+=($!)
    RFC_JOBS+=($!)
    rfc_wait_listening "$port" "$!" ser2net || fail "$mode: ser2net did not start: $(cat "$dir/log")"
    echo "rfc2217://127.0.0.1:$port" >"$dir/entry"
    status=0
    (
        export LINEGATE_PORTS="rfc2217://127.0.0.1:$port" LINEGATE_TRACE="$dir/trace"
        export LINEGATE_LOCK_DIR="$dir"
        if [[ $expect_ok == 1 ]]; then export LINEGATE_EXPECT_OK=1; else unset LINEGATE_EXPECT_OK; fi
        exec "$LINEGATE_BIN" 1 </dev/null >"$dir/out" 2>"$dir/err"
    ) || status=$?
    echo "$status" >"$dir/status"
}

checked=0
for i in "${!ROWS[@]}"; do
    IFS='|' read -r mode note status reason status_ok reason_ok <<<"${ROWS[i]}"
    for ok in 0 1; do
        dir="$E2E_DIR/$i-$ok"
        what="$mode${ok/1/, LINEGATE_EXPECT_OK=1}"
        what=${what%0}
        run_row "$mode" "$ok" "$dir"
        entry=$(cat "$dir/entry")
        want_status=$status want_reason=$reason
        [[ $ok == 0 ]] || { want_status=$status_ok want_reason=$reason_ok; }
        [[ "$(cat "$dir/status")" == "$want_status" ]] ||
            fail "$what: status $(cat "$dir/status"), expected $want_status; stderr: $(cat -v "$dir/err")"
        want_line=
        [[ $want_reason == - ]] || want_line="linegate: ${want_reason/@/port 1 ($entry)}"$'\n'
        [[ "$(cat "$dir/err"; echo .)" == "$want_line." ]] ||
            fail "$what: standard error '$(cat -v "$dir/err")', expected '$want_line'"
        grep -qxF "# $entry: $note" "$dir/trace" ||
            fail "$what: no note '$note' in the trace:"$'\n'"$(grep '^#' "$dir/trace")"
        [[ "$(e2e_trace_calls "$dir/trace")" == "$EXPECTED_CALLS" ]] ||
            fail "$what: the driver calls differ:"$'\n'"$(cat "$dir/trace")"
        e2e_expect_send_pauses "$dir/trace" "$what" "$PAUSE_MAX_MS"
        [[ "$(cat "$dir/received"; echo .)" == $'ATH1\r\n.' ]] ||
            fail "$what: the modem received '$(cat -v "$dir/received")'"
        echo "$what: status $want_status, ${want_line:-no reason line}"
        checked=$((checked + 1))
        rfc_cleanup
    done
done
echo "PASS: $checked runs"
