# Called without arguments: the banner in yellow on red with its shade shadow,
# the calling syntax at once, the cursor shown again on row 12, exit status 1
# and the terminal's settings as they were.
# shellcheck source=lib.sh
source "$E2E_LIB"

ESC=$'\e'
SHADE=$'\u2592'

e2e_start --
[[ "$(e2e_status)" == 1 ]] || fail "exit status $(e2e_status), expected 1"
e2e_wait_for_text "[exit:1]"

row1=$(e2e_row 1)
row2=$(e2e_row 2)
row3=$(e2e_row 3)
[[ "${row1:0:29}" == "      LINEGATE  version 1.0  " ]] || fail "title row is '$row1'"
[[ ${#row1} -le 73 ]] || fail "row 1 has something right of the box: '$row1'"
[[ "${row2:0:10}" == "          " && "${row2:10:1}" != " " ]] ||
    fail "the origin line does not start with five blanks at column 6: '$row2'"
[[ "${row2:73}" == "$SHADE$SHADE" ]] || fail "row 2 does not end in two shades at 74-75: '$row2'"
shades=$(printf "$SHADE%.0s" $(seq 68))
[[ "$row3" == "       $shades" ]] || fail "row 3 is not 68 shades from column 8: '$row3'"
[[ -z "$(e2e_row 4)" ]] || fail "row 4 is not blank"

e2e_expect_calling_syntax
[[ "$(e2e_row 12)" == "[exit:1]" ]] || fail "the shell did not continue on row 12: '$(e2e_row 12)'"
for r in $(seq 13 25); do
    [[ -z "$(e2e_row "$r")" ]] || fail "row $r is not blank: '$(e2e_row "$r")'"
done

# Colours: plain cells light grey on black (not the terminal's own), the box and
# the shadow yellow on red.
colours=$(e2e_screen_colours)
c1=$(sed -n 1p <<<"$colours")
c2=$(sed -n 2p <<<"$colours")
c3=$(sed -n 3p <<<"$colours")
banner="($ESC\\[93m$ESC\\[41m|$ESC\\[93;41m|$ESC\\[41;93m)"
plain="($ESC\\[37m$ESC\\[40m|$ESC\\[37;40m|$ESC\\[40;37m)"
row1="^$plain     $banner LINEGATE  version 1\.0  "
[[ "$c1" =~ $row1 ]] ||
    fail "row 1 colours: $(cat -v <<<"$c1")"
# tmux carries the colours of a row's end into the next row without repeating them.
row2="$SHADE$SHADE$plain\$"
[[ "$c2" =~ $row2 ]] || fail "row 2 colours: $(cat -v <<<"$c2")"
row3="^$plain?       $banner$shades"
[[ "$c3" =~ $row3 ]] || fail "row 3 colours: $(cat -v <<<"$c3")"

[[ "$(e2e_pane '#{cursor_flag}')" == 1 ]] || fail "the cursor is not shown after the end"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" ||
    fail "terminal settings changed: $(cat "$E2E_DIR/stty.before") -> $(cat "$E2E_DIR/stty.after")"
echo "PASS"
