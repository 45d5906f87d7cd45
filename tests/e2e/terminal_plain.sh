# Plain terminals. With NO_COLOR set and not empty the screen is drawn as
# always, cell for cell, but in the terminal's own colours: bright text is
# bold, and no colour sequence goes out. On a terminal that cannot move its
# cursor (TERM dumb, empty or unset) the program writes the text form it
# writes to redirected output, without a single escape sequence; its keys are
# still read one at a time with break checking off (Ctrl+C is a key), and the
# terminal's settings are restored. The bytes are those the program wrote,
# recorded on a pty of the test's own that stands in for the terminal's
# output.
# shellcheck source=lib.sh
source "$E2E_LIB"

ESC=$'\e'
export LINEGATE_PORTS=simulated:simulated:simulated
e2e_start_recorder

# The SGR parameter lists in FILE, one a line.
sgr_parameters() { LC_ALL=C grep -aoE "$ESC\\[[0-9;]*m" "$1" | sed -E "s/^$ESC\\[//; s/m\$//"; }
# True when the pane's screen, with its colours, holds a colour (39 and 49 are
# the terminal's own).
has_colours() { LC_ALL=C test_grep -qE "$ESC\\[([0-9]+;)*(3[0-8]|4[0-8]|9[0-7]|10[0-7])[;m]" <<<"$1"; }
# True when the recording is the text of FILE, each LF there a CR LF.
recorded_is() { cmp -s "$MODEM" <(sed 's/$/\r/' "$1"); }
# True when the recording ends in the sequences that restore the terminal.
recorded_restored() { LC_ALL=C tail -c 16 "$MODEM" | LC_ALL=C test_grep -qaF "${ESC}[0m${ESC}[?25h"; }

# Starts the program with e2e_start's OPTIONS -- ARGS, its standard output the
# recorder's pty.
record_run() {
    : >"$MODEM"
    e2e_start --stdout "$DEVICE" "$@"
}

# NO_COLOR, in the pane: the screen as in colour, cell for cell, without the
# colours. The calling syntax after the help prompt has the banner (14 on 4)
# and plain text (7 on 0); the help prompt (15 on 0) is looked at while it waits.
e2e_start -- 0
e2e_wait_for_text "Press any key for help"
e2e_keys a
e2e_wait_for_text "[exit:1]"
coloured=$(e2e_screen)
coloured_colours=$(e2e_screen_colours)
has_colours "$coloured_colours" || fail "colour: no colours on the screen: $(head -3 <<<"$coloured_colours" | cat -v)"
for value in 1 0 yes " "; do
    what="NO_COLOR='$value'"
    e2e_start --env "NO_COLOR=$value" -- 0
    e2e_wait_for_text "Press any key for help"
    prompt=$(e2e_screen_colours | sed -n 5p)
    bold_prompt="^${ESC}\\[1m *Press any key for help"
    [[ "$prompt" =~ $bold_prompt ]] || fail "$what: the help prompt is not bold: $(cat -v <<<"$prompt")"
    e2e_keys a
    [[ "$(e2e_status)" == 1 ]] || fail "$what: exit status $(e2e_status), expected 1"
    e2e_wait_for_text "[exit:1]"
    [[ "$(e2e_screen)" == "$coloured" ]] ||
        fail "$what: the screen differs from the coloured one:"$'\n'"$(e2e_screen)"$'\n'"expected:"$'\n'"$coloured"
    colours=$(e2e_screen_colours)
    ! has_colours "$colours" || fail "$what: colours on the screen: $(head -3 <<<"$colours" | cat -v)"
    [[ "$(sed -n 1p <<<"$colours")" == "     ${ESC}[1m LINEGATE  version 1.0 "* ]] ||
        fail "$what: the banner is not bold: $(sed -n 1p <<<"$colours" | cat -v)"
    cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "$what: terminal settings changed"
done
# Set but empty counts as unset.
e2e_start --env NO_COLOR= -- 0
e2e_wait_for_text "Press any key for help"
e2e_keys a
e2e_wait_for_text "[exit:1]"
[[ "$(e2e_screen_colours)" == "$coloured_colours" ]] || fail "NO_COLOR='': not the coloured screen"

# NO_COLOR, byte for byte: the wipe and the cursor moves as always, and every
# rendition one of the plain ones.
record_run --env NO_COLOR=1 -- 3
[[ "$(e2e_status)" == 0 ]] || fail "NO_COLOR=1 linegate 3: exit status $(e2e_status)"
test_wait_until 5 recorded_restored || fail "NO_COLOR=1: the terminal was not restored: $(cat -v "$MODEM")"
LC_ALL=C test_grep -qaF "${ESC}[0m${ESC}[H${ESC}[2J" "$MODEM" || fail "NO_COLOR=1: no wipe: $(cat -v "$MODEM")"
LC_ALL=C test_grep -qaF "${ESC}[6;26HOffhook" "$MODEM" || fail "NO_COLOR=1: the confirmation is not on row 6"
while read -r parameters; do
    case "$parameters" in
        0 | 0\;1) ;;
        *) fail "NO_COLOR=1: the rendition '$parameters' went out: $(cat -v "$MODEM")" ;;
    esac
done < <(sgr_parameters "$MODEM")

# No cursor addressing: the redirected output's text and nothing else, on the
# send path and at the help prompt (Ctrl+C a key like any other there). The
# names that mean it are told apart in the unit tests; here each of them once,
# at the help prompt, and "dumb" also on the send path both ways.
for args in "3" "3 X" "0"; do
    [[ "$args" == 0 ]] && keys=(C-c) expected=1 || keys=() expected=0
    # shellcheck disable=SC2086 # the arguments are words
    e2e_start --stdout "$E2E_DIR/text.${args// /}" -- $args
    ((${#keys[@]} == 0)) || { e2e_wait_for_key_wait "$(e2e_pid)" && e2e_keys "${keys[@]}"; }
    [[ "$(e2e_status)" == "$expected" ]] || fail "linegate $args, redirected: exit status $(e2e_status)"
done
for run in "TERM=dumb 3" "TERM=dumb 3 X" "TERM=dumb 0" "TERM= 0" "TERM 0"; do
    read -r term args <<<"$run"
    what="$term linegate $args"
    text="$E2E_DIR/text.${args// /}"
    [[ "$args" == 0 ]] && keys=(C-c) expected=1 leftover=(--leftover) || keys=() expected=0 leftover=()
    # shellcheck disable=SC2086 # the arguments are words
    record_run "${leftover[@]}" --program-env "$term" -- $args
    ((${#keys[@]} == 0)) || { e2e_wait_for_key_wait "$(e2e_pid)" && e2e_keys "${keys[@]}"; }
    [[ "$(e2e_status)" == "$expected" ]] || fail "$what: exit status $(e2e_status), expected $expected"
    test_wait_until 5 recorded_is "$text" ||
        fail "$what: not the text form:"$'\n'"$(cat -v "$MODEM")"$'\n'"expected:"$'\n'"$(cat -v "$text")"
    ! LC_ALL=C test_grep -qa "$ESC" "$MODEM" || fail "$what: escape sequences: $(cat -v "$MODEM")"
    if ((${#leftover[@]} > 0)); then
        e2e_wait_for_file left
        [[ -z "$(cat "$E2E_DIR/left")" ]] || fail "$what: left for the shell: $(cat -v "$E2E_DIR/left")"
    fi
    cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "$what: terminal settings changed"
done

# TERM=dumb on the pane itself: the text from the first column, not the screen
# from the sixth, and the cursor shown at the end.
e2e_start --program-env TERM=dumb --
e2e_wait_for_text "[exit:1]"
[[ "$(e2e_row 1)" == " LINEGATE  version 1.0 "* ]] || fail "TERM=dumb: row 1 is '$(e2e_row 1)'"
[[ "$(e2e_pane '#{cursor_flag}')" == 1 ]] || fail "TERM=dumb: the cursor is hidden"
echo "PASS"
