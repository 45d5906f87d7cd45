# A key pressed during a pause of the send path: Ctrl+C comes in the middle of
# the second pause. It ends that pause at once and does not end the program;
# the steps keep their order, the other pauses keep their length, and the key
# stays in the keyboard buffer (the help-prompt run that comes next takes it
# as its key).
# shellcheck source=lib.sh
source "$DOS_LIB"

dos_line "TESTFOS 2"
dos_line "KEYS 27 ^C"
dos_linegate SEND 3
dos_driver_log SEND
dos_state SEND
dos_linegate NEXT 0
dos_go

dos_expect_status SEND 0
dos_expect_screen SEND offhook-sent
mapfile -t calls < <(dos_calls SEND)
# The tick of the first call of each step after a pause: DTR raised, the
# command, the purge, the release.
declare -A first=()
for call in "${calls[@]}"; do
    name=${call% *}
    case $name in
        "dtr(2,1)") first[raise]=${call##* } ;;
        "status(2)" | "transmit(2,"*) [[ -n "${first[raise]:-}" && -z "${first[send]:-}" ]] && first[send]=${call##* } ;;
        "purge(2)") first[purge]=${call##* } ;;
        "deinit(2)") first[release]=${call##* } ;;
    esac
done
for step in raise send purge release; do
    [[ -n "${first[$step]:-}" ]] || fail "no $step step among the calls:$(printf '\n  %s' "${calls[@]}")"
done
((first[raise] >= PAUSE_WINDOW_TICKS - 1 && first[raise] <= PAUSE_WINDOW_TICKS + 1)) || fail "DTR raised after ${first[raise]} ticks, expected a whole pause"
shortened=$((first[send] - first[raise]))
((shortened >= 3 && shortened <= 14)) || fail "the pause with the key lasted $shortened ticks, expected it cut short"
for pair in "send purge" "purge release"; do
    read -r from to <<<"$pair"
    length=$((first[$to] - first[$from]))
    ((length >= PAUSE_WINDOW_TICKS - 1 && length <= PAUSE_WINDOW_TICKS + 1)) ||
        fail "the pause before the $to lasted $length ticks, expected $((PAUSE_WINDOW_TICKS - 1))-$PAUSE_WINDOW_TICKS"
done
sent=$(printf '%s\n' "${calls[@]}" | sed -n 's/^transmit(2,\([0-9]*\)) .*/\1/p' | tr '\n' ' ')
[[ "$sent" == "65 84 72 49 13 10 " ]] || fail "sent codes $sent, expected ATH1 CR LF"

# The key was left where it was, the only key waiting: the help prompt of the
# next run took it.
[[ $(dos_keys_waiting SEND) == 1 ]] || fail "SEND: $(dos_keys_waiting SEND) keys waiting after the run, expected the one typed"
dos_expect_status NEXT 1
dos_expect_screen NEXT calling-syntax
echo PASS
