# Command tails from the parse table, as DOS puts them in the program segment
# prefix: each either reaches the driver (its port as the driver port of the
# initialise call, the X option as the command sent and the confirmation
# shown) or, naming no port, leads to the help prompt and no driver call.
source "$DOS_LIB"
DOS_DEADLINE_SECONDS=120

# name | the tail as the batch file has it | driver port | command or "help"
cases=(
    "PLAIN|3|2|ATH1"
    "COMLOWX|com3 x|2|ATH0"
    "XFIRST|X COM3|2|ATH0"
    "TWOWORDS|1 2|11|ATH1"
    "MINUS|-1|65534|ATH1"
    "BLANKS|   5  |4|ATH1"
    "FRACTION|3 .5|3|ATH1"
    "PERCENT|3%%|2|ATH1"
    "ZERO|0||help"
    "ONLYX|X||help"
)

dos_line "TESTFOS 2 11 65534 4 3"
for c in "${cases[@]}"; do
    IFS='|' read -r name tail port command <<<"$c"
    [[ "$command" != help ]] || dos_line "KEYS 10 k"
    dos_linegate "$name" "$tail"
    dos_driver_log "$name"
done
dos_go

for c in "${cases[@]}"; do
    IFS='|' read -r name tail port command <<<"$c"
    dos_expect_status "$name" 0
    mapfile -t calls < <(dos_calls "$name")
    if [[ "$command" == help ]]; then
        [[ ${#calls[@]} == 0 ]] || fail "$name ('$tail'): the driver was called: ${calls[0]}"
        dos_expect_screen "$name" calling-syntax
        continue
    fi
    [[ "${calls[0]% *}" == "init($port,0)" ]] || fail "$name ('$tail'): first call ${calls[0]}, expected init($port,0)"
    # The bytes that went out, as codes: the command, carriage return, line feed.
    sent="" want=""
    for call in "${calls[@]}"; do
        [[ ! "$call" =~ ^transmit\($port,([0-9]+)\) ]] || sent+=" ${BASH_REMATCH[1]}"
    done
    for ((i = 0; i < ${#command}; i++)); do want+=" $(printf '%d' "'${command:$i:1}")"; done
    want+=" 13 10"
    [[ "$sent" == "$want" ]] || fail "$name ('$tail'): sent codes$sent, expected$want ($command CR LF)"
    if [[ "$command" == ATH0 ]]; then
        dos_expect_screen "$name" onhook-sent
    else
        dos_expect_screen "$name" offhook-sent
    fi
done
echo PASS
