# SIGTERM, SIGHUP and SIGQUIT during the help prompt: the terminal is
# restored (settings as before, cursor shown, colours reset) and the process dies
# of the signal, as the shell's status 128 + signal shows.
# shellcheck source=lib.sh
source "$E2E_LIB"

ESC=$'\e'
for run in "TERM 143" "HUP 129" "QUIT 131"; do
    read -r signal expected <<<"$run"
    e2e_start -- 0
    e2e_wait_for_text "Press any key for help"
    [[ "$(e2e_pane '#{cursor_flag}')" == 0 ]] || fail "$signal: the cursor shows while waiting"
    cmp -s "$E2E_DIR/stty.before" <(stty -g <"$(e2e_pane '#{pane_tty}')") &&
        fail "$signal: the terminal's settings were not changed for the run"
    kill "-$signal" "$(e2e_pid)"
    [[ "$(e2e_status)" == "$expected" ]] ||
        fail "$signal: status $(e2e_status), expected $expected"
    cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" ||
        fail "$signal: settings $(cat "$E2E_DIR/stty.before") became $(cat "$E2E_DIR/stty.after")"
    e2e_wait_for_text "[exit:$expected]"
    [[ "$(e2e_pane '#{cursor_flag}')" == 1 ]] || fail "$signal: the cursor is still hidden"
    # The shell's text after the end is in the terminal's own colours.
    line=$(e2e_screen_colours | grep -F "[exit:$expected]")
    before=${line%%"[exit:"*}
    [[ "$before" =~ ($ESC\[39m$ESC\[49m|$ESC\[49m$ESC\[39m|$ESC\[0m|$ESC\[39;49m)$ ]] ||
        fail "$signal: colours not reset: $(cat -v <<<"$line")"
done
echo "PASS"
