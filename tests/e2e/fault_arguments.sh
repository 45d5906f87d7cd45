# Hostile argument lists: carriage returns, control characters, escape
# sequences, bytes above 127, numbers longer than the number reader looks,
# and lists of hundreds of kilobytes. Each gets the outcome that the
# command-line rules give it (nothing of the input is ever shown), and the
# time a run takes grows no faster than its argument list.
# shellcheck source=lib.sh
source "$E2E_LIB"
export LC_ALL=C

TRACE="$E2E_DIR/trace"
ARGS="$E2E_DIR/args"
# Port 2 is idle, ports 1 and 3 have a call in progress (a run that ends at once).
export LINEGATE_PORTS=simulated-carrier:simulated:simulated-carrier LINEGATE_TRACE="$TRACE"
export LINEGATE_LOCK_DIR="$E2E_DIR"

# About 100 bytes that no number can start with and that hold no carriage
# return: bytes above 127, control characters, an escape sequence, blanks and
# a lower-case x.
JUNK=$'\xff\x80\x01\x1b[2J\x1b[31m\x7f\t\n\xe9\x9b\x07 abc x\x02\x1f\xfe'
while ((${#JUNK} < 100)); do JUNK+=$'\xa0\x8f\x1b]0;t\x07\x7f\x04 '; done
JUNK=${JUNK:0:100}

# Writes ARGS: FIRST, then arguments of junk up to about KB kilobytes.
write_long_list() {
    local first=$1 kilobytes=$2 list=()
    list=("$first")
    while ((${#list[@]} * 101 < kilobytes * 1024)); do list+=("$JUNK"); done
    printf '%s\0' "${list[@]}" >"$ARGS"
}

zeros() { printf '0%.0s' $(seq "$1"); }

# The reference screen of the help prompt, from "linegate 0".
e2e_start -- 0
e2e_wait_for_key_wait "$(e2e_pid)"
PROMPT_SCREEN=$(e2e_screen_colours)

# Checks the outcome of the run in the pane: help (the prompt, then the calling
# syntax after a key), syntax (the calling syntax at once), carrier:N (port N's
# call in progress refused), refused:N (port N not served), sent:N:COMMAND (the
# whole send path on port N) or fatal:TEXT (the report). The exit status goes
# with each: 1 for help and syntax, 3 carrier, 2 refused, 0 sent, 255 fatal.
expect_outcome() {
    local what=$1 outcome=$2 first port
    case "$outcome" in
        help)
            e2e_wait_for_key_wait "$(e2e_pid)"
            [[ "$(e2e_screen_colours)" == "$PROMPT_SCREEN" ]] ||
                fail "$what: the help prompt screen differs from that of 'linegate 0'"
            e2e_keys Enter
            [[ "$(e2e_status)" == 1 ]] || fail "$what: exit status $(e2e_status), expected 1"
            e2e_expect_calling_syntax
            [[ -z "$(e2e_trace_calls "$TRACE")" ]] || fail "$what: the driver was called: $(cat "$TRACE")"
            ;;
        syntax)
            [[ "$(e2e_status)" == 1 ]] || fail "$what: exit status $(e2e_status), expected 1"
            e2e_expect_calling_syntax
            [[ "$(e2e_row 5)" != *"Press any key"* ]] || fail "$what: a help prompt"
            [[ -z "$(e2e_trace_calls "$TRACE")" ]] || fail "$what: the driver was called: $(cat "$TRACE")"
            ;;
        carrier:* | refused:*)
            port=${outcome#*:}
            local expected=2
            [[ "$outcome" == refused:* ]] || expected=3
            [[ "$(e2e_status)" == "$expected" ]] || fail "$what: exit status $(e2e_status), expected $expected"
            first=$(awk '!/^#/ { sub(/^[^ ]* /, ""); print; exit }' "$TRACE")
            if [[ "$outcome" == carrier:* ]]; then
                [[ "$first" == "04h init port=$((port - 1)) -> 1954h" ]] || fail "$what: trace: $(cat "$TRACE")"
                [[ "$(e2e_row 5)" == *"Carrier detected -- no command sent!" ]] ||
                    fail "$what: row 5 is '$(e2e_row 5)'"
            else
                [[ "$first" == "04h init port=$((port - 1)) -> 0000h" ]] || fail "$what: trace: $(cat "$TRACE")"
                [[ "$(e2e_row 5)" == " The DigiBoard is not responding."* ]] ||
                    fail "$what: row 5 is '$(e2e_row 5)'"
            fi
            ;;
        sent:*)
            IFS=: read -r _ port command <<<"$outcome"
            [[ "$(e2e_status)" == 0 ]] || fail "$what: exit status $(e2e_status)"
            e2e_send_calls $((port - 1)) "$command"
            [[ "$(e2e_trace_calls "$TRACE")" == "$(printf '%s\n' "${E2E_SEND_CALLS[@]}")" ]] ||
                fail "$what: not the send path of $command on port $port: $(cat "$TRACE")"
            ;;
        fatal:*)
            [[ "$(e2e_status)" == 255 ]] || fail "$what: exit status $(e2e_status)"
            e2e_screen | test_grep -qF "${outcome#fatal:} in line 0 of module LINEGATE" ||
                fail "$what: no report '${outcome#fatal:}'"
            [[ -z "$(e2e_trace_calls "$TRACE")" ]] || fail "$what: the driver was called: $(cat "$TRACE")"
            ;;
    esac
    cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "$what: terminal settings changed"
    echo "$what: $outcome"
}

# Short lists: name | arguments (as bash words) | outcome.
cases=(
    "CR ends the command line|\$'3\\r9'|carrier:3"
    "CR first|\$'\\r3'|syntax"
    "tab and LF before the number|\$'\\t\\n3'|carrier:3"
    "tab inside the number|\$'2\\t3'|refused:23"
    "control character word, then the port|\$'\\x01' 3|carrier:3"
    "bytes above 127, then 0|\$'\\xff\\xfe' 0|help"
    "escape sequences are not shown|\$'\\e[2J\\e[31m\\e]0;t\\a' 0|help"
    "a port after 254 zeros|$(zeros 254)3|carrier:3"
    "a port after 255 zeros is not looked at|$(zeros 255)3|help"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name words outcome <<<"$case"
    eval "list=($words)"
    printf '%s\0' "${list[@]}" >"$ARGS"
    rm -f "$TRACE"
    e2e_start --args-file "$ARGS" --
    expect_outcome "$name" "$outcome"
done

# Lists of hundreds of kilobytes.
long_cases=("COM2|400|sent:2:ATH0" "0|400|help" "99999|300|fatal:Overflow")
for case in "${long_cases[@]}"; do
    IFS='|' read -r first kilobytes outcome <<<"$case"
    write_long_list "$first" "$kilobytes"
    rm -f "$TRACE"
    if [[ "$outcome" == fatal:* ]]; then
        e2e_start --args-file "$ARGS" --stdin /dev/null --
    else
        e2e_start --args-file "$ARGS" --
    fi
    expect_outcome "'$first' and $kilobytes KB of junk" "$outcome"
done
# Empty arguments only: the command line is all blanks.
list=()
for ((i = 0; i < 100000; i++)); do list+=(""); done
printf '%s\0' "${list[@]}" >"$ARGS"
rm -f "$TRACE"
e2e_start --args-file "$ARGS" --
expect_outcome "100000 empty arguments" syntax

# The time of a run against the length of its list, on the help prompt's path
# with input and output redirected (the end of the input ends the wait).
# Median of runs taken in turns; a list four times as long may take up to
# eight times as long, a cost that grows with its square would take sixteen.
unset LINEGATE_TRACE
for kilobytes in 100 400; do
    write_long_list 0 "$kilobytes"
    mapfile -d '' -t "list_$kilobytes" <"$ARGS"
done
run_once() {
    local -n arguments=$1
    local start=$EPOCHREALTIME status=0
    timeout 20 "$LINEGATE_BIN" "${arguments[@]}" </dev/null >/dev/null 2>&1 || status=$?
    ((status == 1)) || fail "a run with ${#arguments[@]} arguments ended with status $status"
    local end=$EPOCHREALTIME
    echo $((10#${end/./} - 10#${start/./}))
}
times_100=()
times_400=()
for _ in $(seq 9); do
    times_100+=("$(run_once list_100)")
    times_400+=("$(run_once list_400)")
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
m100=$(median "${times_100[@]}")
m400=$(median "${times_400[@]}")
echo "median run: 100 KB ${m100} us, 400 KB ${m400} us"
((m400 <= 8 * m100 + 10000)) || fail "400 KB took ${m400} us against ${m100} us for 100 KB"
echo "PASS"
