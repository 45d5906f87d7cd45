# A trace file that cannot grow (the program run under ulimit -f, the file at
# or near the limit): the write fails instead of ending the program, the
# outcome screen and the exit status are those of a run without the limit,
# standard error gets exactly one note of it, and the file stops at the limit.
# shellcheck source=lib.sh
source "$E2E_LIB"

TRACE="$E2E_DIR/trace"
ERRORS="$E2E_DIR/errors"
export LINEGATE_PORTS=simulated:simulated:simulated LINEGATE_TRACE="$TRACE"

# The outcome without the limit.
e2e_start --stderr "$ERRORS" -- 3
[[ "$(e2e_status)" == 0 ]] || fail "without a limit: exit status $(e2e_status)"
e2e_wait_for_text "[exit:0]"
expected_screen=$(e2e_screen)
[[ ! -s "$ERRORS" ]] || fail "without a limit: standard error got '$(cat "$ERRORS")'"

# The trace already full, and room for its first lines only (one write then
# goes in part).
for filled in 1024 900; do
    { head -c $((filled - 1)) /dev/zero | tr '\0' '.'; echo; } >"$TRACE"
    rm -f "$ERRORS"
    e2e_start --stderr "$ERRORS" --file-size-limit 1 -- 3
    what="trace of $filled bytes under ulimit -f 1"
    [[ "$(e2e_status)" == 0 ]] || fail "$what: exit status $(e2e_status)"
    e2e_wait_for_text "[exit:0]"
    [[ "$(e2e_screen)" == "$expected_screen" ]] || fail "$what: the screen differs"
    [[ "$(cat "$ERRORS")" == "linegate: cannot write the trace file $TRACE: File too large" &&
        "$(wc -l <"$ERRORS")" == 1 ]] || fail "$what: standard error got '$(cat "$ERRORS")'"
    [[ "$(stat -c %s "$TRACE")" == 1024 ]] || fail "$what: the trace has $(stat -c %s "$TRACE") bytes"
    if ((filled < 1024)); then
        grep -q "^# linegate pid=" "$TRACE" || fail "$what: the first note is missing"
    fi
    echo "$what: $(cat "$ERRORS")"
done
echo "PASS"
