# Break checking is off while the program runs: at the help prompt Ctrl+C and
# Ctrl+Z are keys like any other (the calling syntax follows, exit status 1,
# nothing left for the shell), and a SIGINT sent from elsewhere is ignored.
# shellcheck source=lib.sh
source "$E2E_LIB"

for key in C-c C-z 'C-\'; do
    e2e_start --leftover -- X
    e2e_wait_for_text "Press any key for help"
    e2e_keys "$key"
    [[ "$(e2e_status)" == 1 ]] || fail "$key: exit status $(e2e_status), expected 1"
    e2e_expect_calling_syntax
    e2e_wait_for_file left
    [[ -z "$(cat "$E2E_DIR/left")" ]] || fail "$key: left for the shell: $(cat -v "$E2E_DIR/left")"
    cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "$key: terminal settings changed"
done

e2e_start -- 0
e2e_wait_for_text "Press any key for help"
pid=$(e2e_pid)
kill -INT "$pid"
# The signal is delivered at once; give the process a moment to die if it would.
for _ in $(seq 20); do
    [[ ! -e "$E2E_DIR/status" ]] || fail "SIGINT ended the program (status $(e2e_status))"
    sleep 0.02
done
kill -0 "$pid" 2>/dev/null || fail "the program is gone after SIGINT"
e2e_wait_for_text "Press any key for help"
e2e_keys a
[[ "$(e2e_status)" == 1 ]] || fail "exit status $(e2e_status) after SIGINT and a key, expected 1"
e2e_expect_calling_syntax
echo "PASS"
