# SIGTERM, SIGHUP and SIGQUIT at random moments of the send path, of the
# help prompt and of the fatal error report: whenever the signal comes, the terminal's settings are those
# found, the cursor shows, the process dies of the signal (128 + N), no lock
# is left (the simulated modems take none; fault_signals_device.sh runs the
# send path of a device that does), and the trace holds no driver call made after the signal: it is a
# prefix of the send path's calls, none stamped later than the signal, and each of
# its pauses is whole (a call made by the ending itself would cut one short).
# shellcheck source=lib.sh
source "$E2E_LIB"
e2e_seed

TRACE="$E2E_DIR/trace"
LOCKS="$E2E_DIR/locks"
mkdir "$LOCKS"
export LINEGATE_PORTS=simulated:simulated:simulated LINEGATE_TRACE="$TRACE" LINEGATE_LOCK_DIR="$LOCKS"

e2e_send_calls 2 ATH1
expect_no_lock() {
    [[ -z "$(ls -A "$LOCKS")" ]] || fail "$E2E_WHAT: left in the lock directory: $(ls -A "$LOCKS")"
}

for run in "TERM 143" "HUP 129" "QUIT 131"; do
    read -r signal expected <<<"$run"
    # The send path lasts about four seconds from the start; the last moment
    # leaves a margin for a late kill on a busy machine.
    for _ in 1 2 3; do
        rm -f "$TRACE"
        e2e_signal_at "$signal" $((RANDOM % 3600)) "$expected" -- 3
        expect_no_lock
        e2e_expect_trace_before_signal "$TRACE"
    done
    # The help prompt, also while it is being drawn.
    for _ in 1 2; do
        rm -f "$TRACE"
        e2e_signal_at "$signal" $((RANDOM % 800)) "$expected" -- 0
        expect_no_lock
        [[ ! -e "$TRACE" || -z "$(e2e_trace_calls "$TRACE")" ]] ||
            fail "$E2E_WHAT: the help prompt called the driver: $(cat "$TRACE")"
        echo "$E2E_WHAT: help prompt"
    done
    # The fatal error report, also while it waits for its key.
    rm -f "$TRACE"
    e2e_signal_at "$signal" $((RANDOM % 800)) "$expected" -- 99999
    expect_no_lock
    echo "$E2E_WHAT: fatal error report"
done
echo "PASS"
