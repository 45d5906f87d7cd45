# The send path on the simulated board, off hook and on hook: the driver
# calls in the trace in their order, four pauses of 17 to 18 timer ticks in
# real time, the confirmation on row 6, DTR left raised and exit status 0.
# shellcheck source=lib.sh
source "$E2E_LIB"

TRACE="$E2E_DIR/trace"

for run in "3 ATH1 Offhook" "3 X ATH0 Onhook" "X COM3 ATH0 Onhook"; do
    read -r -a words <<<"$run"
    confirmation="${words[-1]}"
    command="${words[-2]}"
    args=("${words[@]:0:${#words[@]}-2}")
    rm -f "$TRACE"
    export LINEGATE_PORTS=simulated:simulated-carrier:simulated LINEGATE_TRACE="$TRACE"
    e2e_start -- "${args[@]}"
    [[ "$(e2e_status)" == 0 ]] || fail "$run: exit status $(e2e_status)"
    expected_row="                         $confirmation command sent."
    [[ "$(e2e_row 6)" == "$expected_row" ]] || fail "$run: row 6 is '$(e2e_row 6)'"
    [[ -z "$(e2e_row 5)" && -z "$(e2e_row 7)" ]] || fail "$run: rows 5 and 7 are not empty"
    [[ "$(e2e_row 8)" == "[exit:0]" ]] || fail "$run: row 8 is '$(e2e_row 8)'"

    e2e_send_calls 2 "$command"
    expected=$(printf '%s\n' "${E2E_SEND_CALLS[@]}")
    [[ "$(e2e_trace_calls "$TRACE")" == "$expected" ]] || fail "$run: trace differs:"$'\n'"$(cat "$TRACE")"
    grep -q '^[0-9]* 04h init port=2 -> 1954h$' "$TRACE" || fail "$run: the driver did not answer 1954h"

    # Four pauses, each in the pause window, give or take the scheduler.
    e2e_expect_send_pauses "$TRACE" "$run"
    # DTR is raised last and never lowered again.
    [[ "$(grep -o 'dtr port=2 on=[01]' "$TRACE" | tail -1)" == "dtr port=2 on=1" ]] ||
        fail "$run: DTR not left raised"
done
echo "PASS"
