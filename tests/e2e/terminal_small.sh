# On a terminal smaller than 80x25 the screen keeps its top-left corner: what
# does not fit is left out, nothing wraps and nothing scrolls the terminal,
# and the cursor ends inside the terminal.
# shellcheck source=lib.sh
source "$E2E_LIB"

SHADE=$'\u2592'
e2e_start --size 60x9 --
[[ "$(e2e_status)" == 1 ]] || fail "exit status $(e2e_status), expected 1"
e2e_wait_for_text "[exit:1]"

row1=$(e2e_row 1)
[[ "${row1:0:29}" == "      LINEGATE  version 1.0  " && ${#row1} -le 60 ]] || fail "row 1 is '$row1'"
row3=$(e2e_row 3)
[[ "$row3" == "       $(printf "$SHADE%.0s" $(seq 53))" ]] || fail "row 3 is not cut at column 60: '$row3'"
[[ "$(e2e_row 5)" == " Calling syntax:   LINEGATE <PORT> <X>" ]] || fail "row 5 is '$(e2e_row 5)'"
expected8="                         3        -- any DigiBoard port (1 - 8)"
[[ "$(e2e_row 8)" == "${expected8:0:60}" ]] || fail "row 8 is '$(e2e_row 8)'"
# The calling syntax reaches row 11; the cursor of row 12 is kept on the last row.
[[ "$(e2e_row 9)" == "[exit:1]" ]] || fail "the shell did not continue on the last row: '$(e2e_row 9)'"
[[ "$(e2e_row 4)" == "" && "$(e2e_row 6)" == "" && "$(e2e_row 7)" == " <PORT> (required):" ]] ||
    fail "the screen moved: $(e2e_screen)"
echo "PASS"
