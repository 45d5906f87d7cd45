# Command tails from the parse table, as DOS puts them in the program segment
# prefix. Each either reaches the driver, or names no port and leads to the
# help prompt, or holds a number too large and ends in the fatal report (the
# last two call no driver). A tail that reaches the driver shows its port as
# the driver port of the initialise call; on a line without carrier the X
# option shows as the command sent and the confirmation, on a line with
# carrier (a short run) the refusal follows. The numbers with fractions and
# exponents are read with the machine's floating-point unit; the last three
# lie close to a halfway point, where only exact rounding gives the same
# port as on Linux (the emulator's unit carries fewer digits than a 387).
# shellcheck source=lib.sh
source "$DOS_LIB"
DOS_DEADLINE_SECONDS=120

# name | the tail as the batch file has it | driver port | outcome: the command
# sent, "carrier", "help" or "overflow"
cases=(
    "PLAIN|3|2|ATH1"
    "COMLOWX|com3 x|2|ATH0"
    "XFIRST|X COM3|2|ATH0"
    "TWOWORDS|1 2|11|carrier"
    "MINUS|-1|65534|carrier"
    "BLANKS|   5  |4|carrier"
    "FRACTION|3 .5|3|carrier"
    "PERCENT|3%%|2|carrier"
    "ZERO|0||help"
    "ONLYX|X||help"
    "HALFDOWN|2.5|1|carrier"
    "LOWEST|-32768.5|32767|carrier"
    "HIGHEST|32767|32766|carrier"
    "HEXMINUS|&HFFFF|65534|carrier"
    "EXPONENT|1d1|9|carrier"
    "EXPWORDS|3 E 1|29|carrier"
    "HALFUP|32767.5||overflow"
    "EXPBIG|1E5||overflow"
    "NEARHALF|0.5000000000000000555||help"
    "OVERHALF|0.5000000000000000556|0|carrier"
    "TIE19|1.4999999999999999999|1|carrier"
)

# The runs without carrier first, then those with it, each group behind its driver.
dos_line "TESTFOS 2"
for group in clear carrier; do
    [[ $group == clear ]] || dos_line "TESTFOS C 11 65534 4 3 2 1 0 32767 32766 9 29"
    for c in "${cases[@]}"; do
        IFS='|' read -r name tail port outcome <<<"$c"
        if [[ $outcome == carrier ]]; then in_group=carrier; else in_group=clear; fi
        [[ $in_group == "$group" ]] || continue
        case $outcome in
            help) dos_line "KEYS 10 k" ;;
            overflow) dos_line "KEYS 20 y" ;;
        esac
        dos_linegate "$name" "$tail"
        dos_driver_log "$name"
    done
done
dos_go

for c in "${cases[@]}"; do
    IFS='|' read -r name tail port outcome <<<"$c"
    mapfile -t calls < <(dos_calls "$name")
    case $outcome in
        help | overflow)
            [[ ${#calls[@]} == 0 ]] || fail "$name ('$tail'): the driver was called: ${calls[0]}"
            if [[ $outcome == help ]]; then
                dos_expect_status "$name" 1
                dos_expect_screen "$name" calling-syntax
            else
                dos_expect_status "$name" 255
                dos_expect_screen "$name" overflow-report
            fi
            continue
            ;;
    esac
    if [[ $outcome == carrier ]]; then dos_expect_status "$name" 3; else dos_expect_status "$name" 0; fi
    ((${#calls[@]} > 0)) || fail "$name ('$tail'): no driver call"
    [[ "${calls[0]% *}" == "init($port,0)" ]] || fail "$name ('$tail'): first call ${calls[0]}, expected init($port,0)"
    if [[ $outcome == carrier ]]; then
        dos_expect_screen "$name" carrier-refusal
        continue
    fi
    # The bytes that went out, as codes: the command, carriage return, line feed.
    sent="" want=""
    for call in "${calls[@]}"; do
        [[ ! "$call" =~ ^transmit\($port,([0-9]+)\) ]] || sent+=" ${BASH_REMATCH[1]}"
    done
    for ((i = 0; i < ${#outcome}; i++)); do want+=" $(printf '%d' "'${outcome:$i:1}")"; done
    want+=" 13 10"
    [[ "$sent" == "$want" ]] || fail "$name ('$tail'): sent codes$sent, expected$want ($outcome CR LF)"
    if [[ $outcome == ATH0 ]]; then
        dos_expect_screen "$name" onhook-sent
    else
        dos_expect_screen "$name" offhook-sent
    fi
done
echo PASS
