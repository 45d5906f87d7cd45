# SIGTERM, SIGHUP and SIGQUIT at random moments of the send road and of the
# help prompt: whenever the signal comes, the terminal's settings are those
# found, the cursor shows, the process dies of the signal (128 + N), no lock
# is left, and the trace holds no driver call made after the signal: it is a
# prefix of the road's calls, none stamped later than the signal, and each of
# its pauses is whole (a call made by the ending itself would cut one short).
source "$E2E_LIB"
e2e_seed

TRACE="$E2E_DIR/trace"
LOCKS="$E2E_DIR/locks"
mkdir "$LOCKS"
export LINEGATE_PORTS=simulated:simulated:simulated LINEGATE_TRACE="$TRACE" LINEGATE_LOCK_DIR="$LOCKS"

e2e_road_calls 2 ATH1
ROAD=("${E2E_ROAD[@]}")
# The calls that come one pause after the call before them.
AFTER_PAUSE=(4 5 23 24)

# Starts ARGS, sends SIGNAL MOMENT ms after the process started and checks the
# road out; sets SIGNAL_MS to the signal's time after the start.
signal_at() {
    local signal=$1 moment=$2 expected=$3
    shift 3
    rm -f "$TRACE"
    e2e_start -- "$@"
    local pid started wait_ms
    pid=$(e2e_pid)
    started=$(e2e_start_ms "$pid")
    e2e_wait_for_exec "$pid"
    wait_ms=$((started + moment - $(e2e_uptime_ms)))
    ((wait_ms <= 0)) || sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
    kill "-$signal" "$pid" 2>/dev/null || fail "$signal at $moment ms: the process had ended already"
    SIGNAL_MS=$(($(e2e_uptime_ms) - started))
    local what="$signal at $moment ms (sent at $SIGNAL_MS ms)"
    [[ "$(e2e_status)" == "$expected" ]] || fail "$what: status $(e2e_status), expected $expected"
    cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" ||
        fail "$what: settings $(cat "$E2E_DIR/stty.before") became $(cat "$E2E_DIR/stty.after")"
    e2e_wait_for_text "[exit:$expected]"
    [[ "$(e2e_pane '#{cursor_flag}')" == 1 ]] || fail "$what: the cursor is hidden"
    [[ -z "$(ls -A "$LOCKS")" ]] || fail "$what: left in the lock directory: $(ls -A "$LOCKS")"
    WHAT=$what
}

# Checks that the trace is a prefix of ROAD made before SIGNAL_MS with whole pauses.
# The stamps count from a moment a little after the process started, and both
# clocks step by 10 ms.
expect_trace_before_signal() {
    local lines=() times=() i call
    [[ -e "$TRACE" ]] && mapfile -t lines < <(grep -v '^#' "$TRACE")
    ((${#lines[@]} <= ${#ROAD[@]})) || fail "$WHAT: ${#lines[@]} calls in the trace"
    for i in "${!lines[@]}"; do
        times[i]=${lines[i]%% *}
        call=${lines[i]#* }
        call=${call% -> *}
        [[ "$call" == "${ROAD[i]}" ]] || fail "$WHAT: call $((i + 1)) is '$call', expected '${ROAD[i]}'"
        ((times[i] <= SIGNAL_MS + 20)) || fail "$WHAT: '${lines[i]}' was made after the signal"
    done
    for i in "${AFTER_PAUSE[@]}"; do
        ((i < ${#lines[@]})) || break
        ((times[i] - times[i - 1] >= 933)) ||
            fail "$WHAT: '${lines[i]}' came $((times[i] - times[i - 1])) ms after the call before it"
    done
    echo "$WHAT: ${#lines[@]} of ${#ROAD[@]} calls made"
}

for run in "TERM 143" "HUP 129" "QUIT 131"; do
    read -r signal expected <<<"$run"
    # The send road lasts about four seconds from the start.
    for _ in 1 2 3; do
        signal_at "$signal" $((RANDOM % 3850)) "$expected" 3
        expect_trace_before_signal
    done
    # The help prompt, also while it is being drawn.
    for _ in 1 2; do
        signal_at "$signal" $((RANDOM % 800)) "$expected" 0
        [[ ! -s "$TRACE" ]] || [[ -z "$(grep -v '^#' "$TRACE")" ]] ||
            fail "$WHAT: the help prompt called the driver: $(cat "$TRACE")"
        echo "$WHAT: help prompt"
    done
done
echo "PASS"
