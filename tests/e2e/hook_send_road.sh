# The send road on the simulated board, off hook and on hook: the driver
# calls in the trace in their order, four pauses of 17 to 18 timer ticks in
# real time, the confirmation on row 6, DTR left raised and exit status 0.
source "$E2E_LIB"

TRACE="$E2E_DIR/trace"

# The trace without its times: "fn name port=.. [args] [-> ..]" a line.
calls() { grep -v '^#' "$TRACE" | cut -d' ' -f2-; }
# The time in ms of the first trace line matching PATTERN (after line FROM).
time_of() { grep -v '^#' "$TRACE" | awk -v p="$1" '$0 ~ p { print $1; exit }'; }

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

    expected=$'04h init port=2 -> 1954h\n0Fh flow port=2 value=00h\n03h status port=2'
    expected+=$'\n06h dtr port=2 on=0\n06h dtr port=2 on=1'
    for ((i = 0; i < ${#command}; i++)); do
        code=$(printf '%d' "'${command:i:1}")
        expected+=$'\n03h status port=2\n01h transmit port=2 char='"$code"$'\n03h status port=2'
    done
    for code in 13 10; do
        expected+=$'\n03h status port=2\n01h transmit port=2 char='"$code"$'\n03h status port=2'
    done
    expected+=$'\n0Ah purge port=2\n05h deinit port=2'
    # The status answers depend on the simulated line; compare without them.
    actual=$(calls | sed -E 's/^(03h status port=2) -> [0-9A-F]{4}h$/\1/')
    [[ "$actual" == "$expected" ]] || fail "$run: trace differs:"$'\n'"$actual"

    # Four pauses, each 17 to 18 ticks of 54.925 ms (934 to 989 ms), give or take
    # the whole milliseconds of the trace and the scheduler.
    t_low=$(time_of 'dtr port=2 on=0')
    t_high=$(time_of 'dtr port=2 on=1')
    t_send=$(grep -v '^#' "$TRACE" | awk '/transmit/ { exit } { t = $1 } END { print t }')
    t_sent=$(grep -v '^#' "$TRACE" | awk '/purge/ { print prev; exit } { prev = $1 }')
    t_purge=$(time_of 'purge')
    t_close=$(time_of 'deinit')
    for gap in "$((t_high - t_low))" "$((t_send - t_high))" "$((t_purge - t_sent))" \
        "$((t_close - t_purge))"; do
        ((gap >= 933 && gap <= 1060)) || fail "$run: a pause lasted $gap ms"
    done
    # DTR is raised last and never lowered again.
    [[ "$(grep -o 'dtr port=2 on=[01]' "$TRACE" | tail -1)" == "dtr port=2 on=1" ]] ||
        fail "$run: DTR not left raised"
done
echo "PASS"
