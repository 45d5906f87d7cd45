# The modem's answer to the command, read before the purge and judged: a fake
# modem on a pty (linegate_pty_modem --answer=MODE) answers as firmware does in
# its modes, and each run gives the trace note, the exit status and the line on
# standard error, with and without LINEGATE_EXPECT_OK=1. In every run the
# driver calls and their pauses are those of the send path, and the device's
# timeline (the preloaded modem-lines library, playing a serial port's driver)
# shows DTR lowered once and raised again a pause later, before the command's
# first write, and the purge of its input after the command's last write,
# before the close. The program runs with redirected input and output; each run has its
# own modem and folder.
# shellcheck source=lib.sh
source "$E2E_LIB"
[[ -n "${E2E_MODEM_LINES:-}" && -e "${E2E_MODEM_LINES:-}" ]] ||
    { echo "SKIP: E2E_MODEM_LINES does not name the modem-lines preload library"; exit 77; }
[[ -n "${E2E_PTY_RECORDER:-}" && -x "${E2E_PTY_RECORDER:-}" ]] ||
    { echo "SKIP: E2E_PTY_RECORDER does not name linegate_pty_modem"; exit 77; }

# The preloaded library comes before the sanitizers' runtime in their build.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

MODEMS=()
trap 'for pid in "${MODEMS[@]}"; do kill "$pid" 2>/dev/null || true; done; e2e_cleanup' EXIT

e2e_send_calls 0 ATH1
EXPECTED_CALLS=$(printf '%s\n' "${E2E_SEND_CALLS[@]}")
FLOOD_SHOWN=$(printf 'x%.0s' $(seq 64))
FLOOD_KEPT=$(printf 'x%.0s' $(seq 512))
NO_DSR="DSR is low: the modem may be off or not connected"

# mode | "dsr-low" for a modem whose DSR is low | the trace's note | status | reason | status and
# reason with LINEGATE_EXPECT_OK=1. "-" for no reason line; in a reason, @ is
# "port 1 (DEVICE)".
ROWS=(
    'verbose-echo||the modem answered "ATH1\x0d\x0d\x0aOK\x0d\x0a"|0|-|0|-'
    'verbose||the modem answered "\x0d\x0aOK\x0d\x0a"|0|-|0|-'
    'numeric-echo||the modem answered "ATH1\x0d0\x0d"|0|-|0|-'
    'numeric||the modem answered "0\x0d"|0|-|0|-'
    'ring-before||the modem answered "\x0d\x0aOK\x0d\x0a"|0|-|0|-'
    'quiet-echo||the modem answered "ATH1\x0d"|0|-|4|@: no answer from the modem'
    'quiet||the modem answered nothing|0|-|4|@: no answer from the modem'
    "quiet|dsr-low|the modem answered nothing|0|-|4|@: no answer from the modem ($NO_DSR)"
    'error||the modem answered "ATH1\x0d\x0d\x0aERROR\x0d\x0a"|4|@: the modem answered ERROR to ATH1|4|@: the modem answered ERROR to ATH1'
    'numeric-error||the modem answered "ATH1\x0d4\x0d"|4|@: the modem answered ERROR (4) to ATH1|4|@: the modem answered ERROR (4) to ATH1'
    'reset||the modem answered nothing|0|-|4|@: no answer from the modem'
    'late||the modem answered nothing|0|-|4|@: no answer from the modem'
    "flood||the modem answered \"$FLOOD_KEPT\" and 2494 more bytes, dropped|0|-|4|@: the modem answered \"$FLOOD_SHOWN\""
    'junk||the modem answered "\xff\x00\x81\x1b[2J\x0d\x0a"|0|-|4|@: the modem answered "\xff\x00\x81\x1b[2J"'
    'ring||the modem answered "\x0d\x0aRING\x0d\x0a"|0|-|4|@: the modem answered "RING"'
)

# Runs row ROW (0-based) in its own folder with EXPECT_OK (0 or 1); writes
# "status" and "err" there, and the trace.
run_row() {
    local row=$1 expect_ok=$2 dir="$E2E_DIR/$1-$2" mode extra
    IFS='|' read -r mode extra _ <<<"${ROWS[row]}"
    mkdir -p "$dir/locks"
    "$E2E_PTY_RECORDER" --answer="$mode" "$dir/device" "$dir/received" &
    echo $! >"$dir/modem.pid"
    local end=$((SECONDS + E2E_DEADLINE_SECONDS))
    until [[ -e "$dir/device" ]]; do
        ((SECONDS < end)) || { echo "modem $mode did not start" >"$dir/err"; return; }
        sleep 0.05
    done
    local device
    device=$(cat "$dir/device")
    (
        if [[ "$extra" == dsr-low ]]; then
            # The modem's lines without DSR: a modem switched off or not connected.
            echo CTS >"$dir/control"
            export LINEGATE_VM_CONTROL="$dir/control"
        fi
        export LINEGATE_PORTS="$device" LINEGATE_TRACE="$dir/trace" LINEGATE_LOCK_DIR="$dir/locks"
        export LINEGATE_VM_TIMELINE="$dir/timeline" LINEGATE_VM_SERIAL_OPEN=1
        if [[ $expect_ok == 1 ]]; then export LINEGATE_EXPECT_OK=1; else unset LINEGATE_EXPECT_OK; fi
        status=0
        LD_PRELOAD="$E2E_MODEM_LINES" "$LINEGATE_BIN" 1 </dev/null >"$dir/out" 2>"$dir/err" ||
            status=$?
        echo "$status" >"$dir/status"
    )
    echo "$device" >"$dir/device.path"
}

for i in "${!ROWS[@]}"; do
    run_row "$i" 0 &
    run_row "$i" 1 &
done
wait_for_runs() {
    local i ok end=$((SECONDS + 60))
    for i in "${!ROWS[@]}"; do
        for ok in 0 1; do
            until [[ -e "$E2E_DIR/$i-$ok/status" ]]; do
                ((SECONDS < end)) || fail "row $i: the run did not end"
                sleep 0.1
            done
            MODEMS+=("$(cat "$E2E_DIR/$i-$ok/modem.pid")")
        done
    done
}
wait_for_runs

checked=0
for i in "${!ROWS[@]}"; do
    IFS='|' read -r mode extra note status reason status_ok reason_ok <<<"${ROWS[i]}"
    for ok in 0 1; do
        dir="$E2E_DIR/$i-$ok"
        what="$mode${extra:+ ($extra)}${ok/1/, LINEGATE_EXPECT_OK=1}"
        what=${what%0}
        device=$(cat "$dir/device.path")
        want_status=$status want_reason=$reason
        [[ $ok == 0 ]] || { want_status=$status_ok want_reason=$reason_ok; }
        [[ "$(cat "$dir/status")" == "$want_status" ]] ||
            fail "$what: status $(cat "$dir/status"), expected $want_status; stderr: $(cat -v "$dir/err")"
        want_line=
        [[ $want_reason == - ]] || want_line="linegate: ${want_reason/@/port 1 ($device)}"$'\n'
        [[ "$(cat "$dir/err"; echo .)" == "$want_line." ]] ||
            fail "$what: standard error '$(cat -v "$dir/err")', expected '$want_line'"
        grep -qxF "# $device: $note" "$dir/trace" ||
            fail "$what: no note '$note' in the trace:"$'\n'"$(grep '^#' "$dir/trace")"
        if [[ -n "$extra" ]]; then
            grep -qxF "# $device: $NO_DSR" "$dir/trace" || fail "$what: DSR low not noted"
        else
            ! grep -qF "$NO_DSR" "$dir/trace" || fail "$what: DSR low noted with DSR up"
        fi
        [[ "$(e2e_trace_calls "$dir/trace")" == "$EXPECTED_CALLS" ]] ||
            fail "$what: the driver calls differ:"$'\n'"$(cat "$dir/trace")"
        e2e_expect_send_pauses "$dir/trace" "$what"
        [[ "$(cat "$dir/received"; echo .)" == $'ATH1\r\n.' ]] ||
            fail "$what: the modem received '$(cat -v "$dir/received")'"
        # DTR at the device: one drop after the open, the raise a pause later (the
        # library stamps each change as the program makes it), then the command.
        read -r drops low high first_write < <(awk '$2 == "close" { exit }
            $2 == "lines" { dtr = substr($3, 5) }
            $2 == "lines" && dtr == 0 && last != "0" { drops++; if (!low) low = $1 }
            $2 == "lines" && dtr == 1 && low && !high { high = $1 }
            $2 == "lines" { last = dtr }
            $2 == "write" && !first { first = $1 }
            END { printf "%d %s %s %s\n", drops, low ? low : "-", high ? high : "-", first ? first : "-" }' "$dir/timeline")
        [[ $drops == 1 && $low != - && $high != - && $first_write != - ]] ||
            fail "$what: DTR was not lowered once and raised again before the command:"$'\n'"$(cat "$dir/timeline")"
        awk -v low="$low" -v high="$high" -v first="$first_write" -v min="$PAUSE_WINDOW_MIN_MS" \
            -v max=$((PAUSE_WINDOW_MAX_MS + PAUSE_WINDOW_LATE_MS)) \
            'BEGIN { gap = (high - low) * 1000; exit !(gap >= min && gap <= max && first > high) }' ||
            fail "$what: DTR low at $low s, high at $high s, the command at $first_write s at the device"
        # TCFLSH of the input (queue 0) after the command's last write, before the close.
        awk '/ write / { wrote = 1; flushed = 0 } / flush 0$/ && wrote { flushed = 1 }
            / close / { closed = 1; exit } END { exit !(wrote && flushed && closed) }' "$dir/timeline" ||
            fail "$what: no purge of the input between the command and the close:"$'\n'"$(cat "$dir/timeline")"
        checked=$((checked + 1))
    done
done
echo "PASS: $checked runs"
