# The roads that send nothing: a call in progress is refused after the
# carrier test alone; a port the driver does not serve gets the explanation
# after the initialise call alone. Both end with exit status 0.
source "$E2E_LIB"

TRACE="$E2E_DIR/trace"
calls() { grep -v '^#' "$TRACE" | cut -d' ' -f2-; }
export LINEGATE_TRACE="$TRACE"

# A call in progress on port 2.
rm -f "$TRACE"
export LINEGATE_PORTS=simulated:simulated-carrier
e2e_start -- 2
[[ "$(e2e_status)" == 0 ]] || fail "carrier: exit status $(e2e_status)"
[[ "$(e2e_row 5)" == "                     Carrier detected -- no command sent!" ]] ||
    fail "carrier: row 5 is '$(e2e_row 5)'"
[[ "$(e2e_row 7)" == "[exit:0]" ]] || fail "carrier: row 7 is '$(e2e_row 7)'"
expected=$'04h init port=1 -> 1954h\n0Fh flow port=1 value=00h\n03h status port=1 -> '
[[ "$(calls)" == "$expected"????h ]] || fail "carrier: trace is '$(calls)'"

# Not served: a port beyond the list, a missing device, a pty, port 0 of -1.
explanation=(
    " The DigiBoard is not responding.  Be sure that you have enabled"
    " the FOSSIL driver (DIGIFOS or its equivalent)  before executing"
    " the LINEGATE program.   Then DISABLE the FOSSIL after LINEGATE."
    ""
    " Suggested batch file:"
    ""
    " @echo off"
    " df on <port>"
    " fos <port>"
    " df off <port>"
    ""
)
for run in "5 simulated" "1 /nonexistent/ttyS9" "-1 simulated" "2 simulated:$E2E_DIR"; do
    read -r port ports <<<"$run"
    rm -f "$TRACE"
    export LINEGATE_PORTS="$ports"
    e2e_start -- "$port"
    [[ "$(e2e_status)" == 0 ]] || fail "$run: exit status $(e2e_status)"
    for i in "${!explanation[@]}"; do
        [[ "$(e2e_row $((5 + i)))" == "${explanation[$i]}" ]] ||
            fail "$run: row $((5 + i)) is '$(e2e_row $((5 + i)))'"
    done
    [[ "$(e2e_row 16)" == "[exit:0]" ]] || fail "$run: row 16 is '$(e2e_row 16)'"
    [[ "$(e2e_screen_colours | sed -n 5p)" == *$'\e[97m'* ]] ||
        fail "$run: the explanation is not bright white"
    [[ "$(calls | wc -l)" == 1 && "$(calls)" == "04h init port="*" -> 0000h" ]] ||
        fail "$run: trace is '$(calls)'"
done
echo "PASS"
