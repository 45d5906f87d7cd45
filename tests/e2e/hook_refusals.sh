# The outcomes that send nothing: a call in progress is refused after the
# carrier test alone; a port the driver does not serve gets the explanation
# after the initialise call alone. Each gives its reason on standard error;
# the refusal ends with exit status 3, the explanation with 2.
# shellcheck source=lib.sh
source "$E2E_LIB"

TRACE="$E2E_DIR/trace"
calls() { grep -v '^#' "$TRACE" | cut -d' ' -f2-; }
export LINEGATE_TRACE="$TRACE"

# A call in progress on port 2.
rm -f "$TRACE"
export LINEGATE_PORTS=simulated:simulated-carrier
e2e_start -- 2
[[ "$(e2e_status)" == 3 ]] || fail "carrier: exit status $(e2e_status), expected 3"
[[ "$(e2e_row 5)" == "                     Carrier detected -- no command sent!" ]] ||
    fail "carrier: row 5 is '$(e2e_row 5)'"
# Once the terminal is restored, the refusal's line on standard error,
# wrapped at the 80th column.
line="linegate: port 2 (simulated-carrier): carrier detected: a call is in progress; nothing sent"
[[ "$(e2e_row 7)$(e2e_row 8)" == "$line" ]] || fail "carrier: rows 7 and 8 are '$(e2e_row 7)$(e2e_row 8)'"
[[ "$(e2e_row 9)" == "[exit:3]" ]] || fail "carrier: row 9 is '$(e2e_row 9)'"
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
# After the screen, once the terminal is restored, one line on standard error
# (here the terminal) says why, and the shell goes on below it.
for run in "5|simulated|port 5: no entry in LINEGATE_PORTS (it has 1 entry)" \
    "1|/nonexistent/ttyS9|port 1 (/nonexistent/ttyS9): No such file or directory" \
    "-1|simulated|port -1: no entry in LINEGATE_PORTS (it has 1 entry)" \
    "2|simulated:/|port 2 (/): not a character device"; do
    IFS='|' read -r port ports reason <<<"$run"
    rm -f "$TRACE"
    export LINEGATE_PORTS="$ports"
    e2e_start -- "$port"
    [[ "$(e2e_status)" == 2 ]] || fail "$run: exit status $(e2e_status), expected 2"
    for i in "${!explanation[@]}"; do
        [[ "$(e2e_row $((5 + i)))" == "${explanation[$i]}" ]] ||
            fail "$run: row $((5 + i)) is '$(e2e_row $((5 + i)))'"
    done
    [[ "$(e2e_row 16)" == "linegate: $reason" ]] || fail "$run: row 16 is '$(e2e_row 16)'"
    [[ "$(e2e_row 17)" == "[exit:2]" ]] || fail "$run: row 17 is '$(e2e_row 17)'"
    [[ "$(e2e_screen_colours | sed -n 5p)" == *$'\e[97m'* ]] ||
        fail "$run: the explanation is not bright white"
    [[ "$(calls | wc -l)" == 1 && "$(calls)" == "04h init port="*" -> 0000h" ]] ||
        fail "$run: trace is '$(calls)'"
done
echo "PASS"
