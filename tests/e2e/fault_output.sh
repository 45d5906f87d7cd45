# Standard output closed, on /dev/full, or a pipe without a reader, where
# every write fails: each outcome is still reached as it would be on a terminal
# (the send path makes all its driver calls), nothing lands on the terminal,
# the terminal's settings are restored, and the exit status is the outcome's
# own: 0 for a command sent, 1 for the calling syntax, 255 for the fatal error
# report.
# shellcheck source=lib.sh
source "$E2E_LIB"

TRACE="$E2E_DIR/trace"
export LINEGATE_PORTS=simulated:simulated:simulated LINEGATE_TRACE="$TRACE" LINEGATE_LOCK_DIR="$E2E_DIR"

# Checks the end of a run: STATUS, the settings, an untouched terminal.
expect_end() {
    local what=$1 status=$2
    [[ "$(e2e_status)" == "$status" ]] || fail "$what: exit status $(e2e_status), expected $status"
    cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "$what: terminal settings changed"
    e2e_wait_for_text "[exit:$status]"
    [[ "$(e2e_row 1)" == "[exit:$status]" ]] || fail "$what: drawn on the terminal: '$(e2e_row 1)'"
}

for output in "--close-stdout" "--stdout /dev/full"; do
    read -r -a stdout <<<"$output"

    for run in "3|2|ATH1" "X COM2|1|ATH0"; do
        IFS='|' read -r arguments port command <<<"$run"
        read -r -a words <<<"$arguments"
        rm -f "$TRACE"
        e2e_start "${stdout[@]}" -- "${words[@]}"
        expect_end "$output, $arguments" 0
        e2e_send_calls "$port" "$command"
        expected=$(printf '%s\n' "${E2E_SEND_CALLS[@]}")
        [[ "$(e2e_trace_calls "$TRACE")" == "$expected" ]] ||
            fail "$output, $arguments: the send path was not made in full:"$'\n'"$(cat "$TRACE")"
    done

    # The help prompt waits for its key although nothing can be shown.
    rm -f "$TRACE"
    e2e_start "${stdout[@]}" -- 0
    e2e_wait_for_key_wait "$(e2e_pid)"
    [[ ! -e "$E2E_DIR/status" ]] || fail "$output, help prompt: ended without a key"
    e2e_keys Enter
    expect_end "$output, help prompt" 1
    [[ -z "$(e2e_trace_calls "$TRACE")" ]] || fail "$output, help prompt: the driver was called"

    for run in "|1" "99999|255" "1E400|255" "3.5%|255"; do
        IFS='|' read -r arguments status <<<"$run"
        rm -f "$TRACE"
        e2e_start "${stdout[@]}" -- $arguments
        expect_end "$output, '$arguments'" "$status"
        [[ -z "$(e2e_trace_calls "$TRACE")" ]] || fail "$output, '$arguments': the driver was called"
    done
done
# Standard output a pipe whose reader has gone (outside the terminal, input
# redirected): every write fails, the outcome and its status stay the same.
for run in "3|0|ATH1" "99999|255|"; do
    IFS='|' read -r arguments status command <<<"$run"
    rm -f "$TRACE"
    got=$(
        set +e +o pipefail
        "$LINEGATE_BIN" $arguments </dev/null 2>/dev/null | true
        echo "${PIPESTATUS[0]}"
    )
    [[ "$got" == "$status" ]] || fail "broken pipe, $arguments: exit status $got"
    expected=
    if [[ -n "$command" ]]; then
        e2e_send_calls 2 "$command"
        expected=$(printf '%s\n' "${E2E_SEND_CALLS[@]}")
    fi
    [[ "$(e2e_trace_calls "$TRACE")" == "$expected" ]] ||
        fail "broken pipe, $arguments: the calls differ:"$'\n'"$(cat "$TRACE")"
done
echo "PASS"
