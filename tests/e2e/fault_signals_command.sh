# Every ending signal besides TERM, HUP and QUIT (fault_signals_device.sh
# runs those) on the send path of a serial device: a pty whose master side
# records every byte the "modem" receives, given modem lines by a preloaded
# library that also makes each byte to it take a while, so that the command
# takes several hundred milliseconds to go out. Each signal is sent once,
# either at a random moment of the whole path or at a random moment while the
# command goes out; whenever it comes, the process dies of it (128 + N), the
# terminal and the device's settings are as found (HUPCL cleared beforehand,
# as the program leaves it cleared), no lock file is left, the flock is free,
# and the modem got the whole command or none of it.
# shellcheck source=lib.sh
source "$E2E_LIB"
e2e_signal_device_setup
BYTE_MS=80
printf 'ATH1\r\n' >"$E2E_DIR/command"
PRELOAD=(--env "LD_PRELOAD=$E2E_MODEM_LINES" --env "E2E_MODEM_DEVICE=$DEVICE"
    --env "E2E_MODEM_BYTE_MS=$BYTE_MS")

# What the modem received, shown with its control characters.
received() { cat -v "$MODEM"; }
got_whole() { cmp -s "$MODEM" "$E2E_DIR/command"; }
got_none() { [[ ! -s "$MODEM" ]]; }
# Waits until the recorder has read what the pty holds: the record has stayed
# the same for a fifth of a second (the recorder wakes on each byte).
settle() {
    local size previous=-1 stable=0 end=$((SECONDS + E2E_DEADLINE_SECONDS))
    while ((stable < 4)); do
        size=$(stat -c %s "$MODEM")
        if ((size == previous)); then
            stable=$((stable + 1))
        else
            stable=0
            previous=$size
        fi
        ((SECONDS < end)) || fail "$E2E_WHAT: the record of the modem's bytes never settles"
        sleep 0.05
    done
}

# The whole path: the command arrives whole and the outcome is as ever.
E2E_WHAT="whole path"
e2e_start "${PRELOAD[@]}" -- 2
[[ "$(e2e_status)" == 0 ]] || fail "whole path: exit status $(e2e_status)"
[[ "$(e2e_row 6)" == "                         Offhook command sent." ]] ||
    fail "whole path: row 6 is '$(e2e_row 6)'"
settle
got_whole || fail "whole path: the modem got '$(received)'"
e2e_expect_device_restored "$E2E_WHAT"

SIGNALS=()
for name in USR1 USR2 ALRM VTALRM PROF XCPU IO PWR STKFLT; do
    kill -l "$name" >/dev/null 2>&1 && SIGNALS+=("$(kill -l "$name")")
done
for ((number = $(kill -l RTMIN); number <= $(kill -l RTMAX); number++)); do
    SIGNALS+=("$number")
done

first_kind=$((RANDOM % 2))
for i in "${!SIGNALS[@]}"; do
    number=${SIGNALS[i]}
    name=$(kill -l "$number")
    expected=$((128 + number))
    rm -f "$TRACE"
    : >"$MODEM"
    if (((i + first_kind) % 2 == 0)); then
        # Anywhere on the path: it lasts about four and a half seconds; the last
        # moment leaves a margin for a late kill on a busy machine.
        e2e_signal_at "$number" $((RANDOM % 4000)) "$expected" "${PRELOAD[@]}" -- 2
        E2E_WHAT="SIG$name ($E2E_WHAT)"
        settle
        got_none || got_whole ||
            fail "$E2E_WHAT: the modem got part of the command: '$(received)'"
    else
        # While the command goes out: after its first byte has arrived, within
        # the time the other five take.
        moment=$((RANDOM % (5 * BYTE_MS)))
        e2e_start "${PRELOAD[@]}" -- 2
        pid=$(e2e_pid)
        e2e_wait_for_exec "$pid"
        test_wait_until --every 0.005 "$E2E_DEADLINE_SECONDS" test -s "$MODEM" ||
            fail "SIG$name: the command never started to go out"
        sleep "$(printf '0.%03d' "$moment")"
        kill "-$number" "$pid" 2>/dev/null || fail "SIG$name: the process had ended already"
        E2E_WHAT="SIG$name $moment ms into the command (it had '$(received)')"
        e2e_expect_ended_by_signal "$expected"
        settle
        got_whole ||
            fail "$E2E_WHAT: the modem got '$(received)', not the whole command"
    fi
    e2e_expect_device_restored "$E2E_WHAT"
    echo "$E2E_WHAT: the modem got '$(received)'"
done
echo "PASS"
