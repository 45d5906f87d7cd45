# Arguments that name no port: the help prompt in bright white waits, with the
# cursor hidden and without using the processor, until a key; the key (a whole
# escape sequence, or a lone Esc) is taken and nothing of it is left for the
# shell; the prompt is erased and the calling syntax follows; exit status 1.
# shellcheck source=lib.sh
source "$E2E_LIB"

ESC=$'\e'
PROMPT="                            Press any key for help"

# argument, key as tmux names it
runs=("0 F1" "X Up" "COM F12" "0 C-Left" "X Escape" "0 Enter")
for run in "${runs[@]}"; do
    read -r argument key <<<"$run"
    e2e_start --leftover -- "$argument"
    e2e_wait_for_text "Press any key for help"
    [[ "$(e2e_row 5)" == "$PROMPT" ]] || fail "$run: prompt row is '$(e2e_row 5)'"
    [[ "$(e2e_screen_colours | sed -n 5p)" =~ ${ESC}\[97m"$PROMPT" ]] ||
        fail "$run: the prompt is not bright white"
    [[ "$(e2e_pane '#{cursor_flag}')" == 0 ]] || fail "$run: the cursor shows while waiting"
    [[ "$(e2e_pane '#{cursor_y},#{cursor_x}')" == "4,50" ]] ||
        fail "$run: the cursor does not wait behind the prompt"

    # Still waiting after a while, and asleep meanwhile.
    pid=$(e2e_pid)
    before=$(e2e_cpu_ticks "$pid")
    sleep 0.5
    [[ ! -e "$E2E_DIR/status" ]] || fail "$run: the program ended without a key"
    used=$(($(e2e_cpu_ticks "$pid") - before))
    ((used <= 5)) || fail "$run: the wait used $used clock ticks of CPU in half a second"

    e2e_keys "$key"
    [[ "$(e2e_status)" == 1 ]] || fail "$run: exit status $(e2e_status), expected 1"
    e2e_wait_for_file left
    [[ -z "$(cat "$E2E_DIR/left")" ]] ||
        fail "$run: left for the shell: $(cat -v "$E2E_DIR/left")"
    e2e_expect_calling_syntax
    [[ "$(e2e_row 12)" == "[exit:1]" ]] || fail "$run: row 12 is '$(e2e_row 12)'"
    [[ "$(e2e_pane '#{cursor_flag}')" == 1 ]] || fail "$run: the cursor is not shown after the end"
    cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "$run: terminal settings changed"
done
echo "PASS"
