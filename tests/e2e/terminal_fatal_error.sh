# The fatal error report on the terminal: a number that cannot be represented
# gives the report and its key prompt; after a key the program ends with exit
# code 255, the terminal restored (settings as before, cursor shown) and
# nothing of the key left for the shell.
# shellcheck source=lib.sh
source "$E2E_LIB"

e2e_start --leftover -- 99999
e2e_wait_for_text "Hit any key to return to system"
e2e_screen | test_grep -qF "Overflow in line 0 of module LINEGATE" || fail "no error report on the screen"
[[ "$(e2e_pane '#{cursor_flag}')" == 0 ]] || fail "the cursor shows while the report waits"
[[ ! -e "$E2E_DIR/status" ]] || fail "the report did not wait for a key"
# The report lets keys already typed settle and throws them away before it waits.
e2e_wait_for_key_wait "$(e2e_pid)"
e2e_keys F5
[[ "$(e2e_status)" == 255 ]] || fail "exit status $(e2e_status), expected 255"
e2e_wait_for_file left
[[ -z "$(cat "$E2E_DIR/left")" ]] || fail "left for the shell: $(cat -v "$E2E_DIR/left")"
[[ "$(e2e_pane '#{cursor_flag}')" == 1 ]] || fail "the cursor is not shown after the end"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "terminal settings changed"
echo "PASS"
