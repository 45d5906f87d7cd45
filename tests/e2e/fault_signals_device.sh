# SIGTERM, SIGHUP and SIGQUIT at random moments of the send path on a serial
# device: a pty that a preloaded library gives modem lines, its master side
# held by the pty recorder (which, as a modem does, has no descriptor on the
# device itself). While the program
# runs the program holds the device's UUCP lock file and its flock; whenever
# the signal comes, the lock file is gone, the flock free, the device's
# settings are those found (HUPCL cleared beforehand, as the program leaves it
# cleared), the terminal is restored, and the trace holds no driver call
# made after the signal. The same when the terminal itself goes away.
# shellcheck source=lib.sh
source "$E2E_LIB"
e2e_signal_device_setup
LOCK_FILE="LCK..${DEVICE#/dev/}"
LOCK_FILE=${LOCK_FILE//\//_}

PRELOAD=(--env "LD_PRELOAD=$E2E_MODEM_LINES")
e2e_send_calls 1 ATH1

# The whole send path: the device is served, locked while in use, and restored.
rm -f "$TRACE"
e2e_start "${PRELOAD[@]}" -- 2
e2e_wait_for_file "locks/$LOCK_FILE"
pid=$(e2e_pid)
[[ "$(cat "$LOCKS/$LOCK_FILE")" == "$(printf '%10d' "$pid")" ]] ||
    fail "the lock file holds '$(cat "$LOCKS/$LOCK_FILE")', not pid $pid"
flock -n "$DEVICE" true && fail "the device's flock is not held during the run"
[[ "$(e2e_status)" == 0 ]] || fail "whole send path: exit status $(e2e_status)"
[[ "$(e2e_row 6)" == "                         Offhook command sent." ]] ||
    fail "whole send path: row 6 is '$(e2e_row 6)'"
grep -q "^# $DEVICE: served" "$TRACE" || fail "the device was not served: $(cat "$TRACE")"
[[ "$(e2e_trace_calls "$TRACE")" == "$(printf '%s\n' "${E2E_SEND_CALLS[@]}")" ]] ||
    fail "whole send path: the calls differ: $(cat "$TRACE")"
e2e_expect_device_restored "whole send path"

for run in "TERM 143" "HUP 129" "QUIT 131"; do
    read -r signal expected <<<"$run"
    for _ in 1 2; do
        rm -f "$TRACE"
        e2e_signal_at "$signal" $((RANDOM % 3600)) "$expected" "${PRELOAD[@]}" -- 2
        e2e_expect_device_restored "$E2E_WHAT"
        e2e_expect_trace_before_signal "$TRACE"
    done
done

# The terminal goes away (its window is closed) at a random moment: the hangup
# ends the program, which restores the device.
for _ in 1 2; do
    moment=$((RANDOM % 3600))
    rm -f "$TRACE"
    e2e_start "${PRELOAD[@]}" -- 2
    pid=$(e2e_pid)
    started=$(e2e_start_ms "$pid")
    e2e_wait_for_exec "$pid"
    wait_ms=$((started + moment - $(e2e_uptime_ms)))
    ((wait_ms <= 0)) || sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
    test_gone "$pid" && fail "hangup at $moment ms: the process had ended already"
    e2e_stop
    E2E_SIGNAL_MS=$(($(e2e_uptime_ms) - started))
    E2E_WHAT="terminal closed at $moment ms (at $E2E_SIGNAL_MS ms)"
    test_wait_until --every 0.02 "$E2E_DEADLINE_SECONDS" test_gone "$pid" ||
        fail "$E2E_WHAT: the program goes on without its terminal"
    e2e_expect_device_restored "$E2E_WHAT"
    e2e_expect_trace_before_signal "$TRACE"
done
echo "PASS"
