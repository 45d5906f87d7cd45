# The terminal goes away (its window is closed) at a random moment. In the
# terminal's session the hangup signal ends the program, and the trace holds
# no driver call made after it. In a session of its own the program gets no
# signal: a terminal that is gone is not a key, so the send path goes on with
# whole pauses to its end and exit status 0, and the help prompt ends quietly
# as at the end of redirected input (status 1, no port named).
# shellcheck source=lib.sh
source "$E2E_LIB"
e2e_seed

TRACE="$E2E_DIR/trace"
export LINEGATE_PORTS=simulated:simulated:simulated LINEGATE_TRACE="$TRACE" LINEGATE_LOCK_DIR="$E2E_DIR"
e2e_send_calls 2 ATH1

# Closes the pane, and with it the terminal, leaving the files of the run.
close_terminal() {
    e2e_tmux kill-server >/dev/null 2>&1 || true
    E2E_STARTED=
}
sleep_until_ms() {
    local wait_ms=$(($1 - $(e2e_uptime_ms)))
    ((wait_ms <= 0)) || sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
}

# In the terminal's session.
for moment in $((RANDOM % 3600)) $((RANDOM % 3600)) $((RANDOM % 3600)); do
    rm -f "$TRACE"
    e2e_start -- 3
    pid=$(e2e_pid)
    started=$(e2e_start_ms "$pid")
    e2e_wait_for_exec "$pid"
    sleep_until_ms $((started + moment))
    test_gone "$pid" && fail "closed at $moment ms: the process had ended already"
    close_terminal
    E2E_SIGNAL_MS=$(($(e2e_uptime_ms) - started))
    E2E_WHAT="terminal closed at $moment ms (at $E2E_SIGNAL_MS ms)"
    test_wait_until --every 0.02 "$E2E_DEADLINE_SECONDS" test_gone "$pid" ||
        fail "$E2E_WHAT: the program goes on after the hangup"
    e2e_expect_trace_before_signal "$TRACE"
done

# In a session of its own: the pane starts a shell in a new session that runs
# the binary and notes its exit status; closing the pane signals neither.
own_session() {
    e2e_stop
    rm -f "$E2E_DIR/shell"
    printf 'set -g status off\nset -g history-limit 0\n' >"$E2E_DIR/tmux.conf"
    local inner
    inner=$(printf 'echo $$ >shell; %q "$@"; echo $? >status.new; mv status.new status' "$LINEGATE_BIN")
    e2e_tmux new-session -d -s e2e -x 80 -y 25 -e LC_ALL=C.UTF-8 \
        "cd $(printf '%q' "$E2E_DIR") && setsid bash -c $(printf '%q' "$inner") linegate $*; sleep 3600"
    E2E_STARTED=1
    e2e_wait_for_file shell
}
for moment in $((300 + RANDOM % 3300)) $((300 + RANDOM % 3300)); do
    rm -f "$TRACE"
    own_session 3
    e2e_wait_for_file trace
    started=$(e2e_start_ms "$(cat "$E2E_DIR/shell")")
    sleep_until_ms $((started + moment))
    [[ ! -e "$E2E_DIR/status" ]] || fail "own session, closed at $moment ms: the run had ended already"
    close_terminal
    what="own session, terminal closed at $(($(e2e_uptime_ms) - started)) ms"
    [[ "$(e2e_status)" == 0 ]] || fail "$what: exit status $(e2e_status)"
    [[ "$(e2e_trace_calls "$TRACE")" == "$(printf '%s\n' "${E2E_SEND_CALLS[@]}")" ]] ||
        fail "$what: the send path was not made in full:"$'\n'"$(cat "$TRACE")"
    e2e_expect_send_pauses "$TRACE" "$what"
    echo "$what: the send path went on to its end"
done

rm -f "$TRACE"
own_session 0
e2e_wait_for_text "Press any key for help"
close_terminal
[[ "$(e2e_status)" == 1 ]] || fail "own session, help prompt: exit status $(e2e_status), expected 1"
[[ -z "$(e2e_trace_calls "$TRACE")" ]] || fail "own session, help prompt: the driver was called"
echo "own session, help prompt: ended quietly"
echo "PASS"
