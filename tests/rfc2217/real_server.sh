# The program against RFC 2217 servers on loopback, one case per run:
# bash real_server.sh CASE. The cases are the arms of the case statement at
# the end, each with what it checks; CTest reads them from there and runs
# each as rfc2217_CASE (an arm a line of its own: "    NAME)" or
# "    NAME | NAME)").
# shellcheck source=../e2e/lib.sh
source "$E2E_LIB"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
CASE=${1:?a case}
command -v python3 >/dev/null || rfc_skip "python3 is not installed"
e2e_seed

TRACE="$E2E_DIR/trace"
ERR="$E2E_DIR/stderr"
export LINEGATE_TRACE="$TRACE" LINEGATE_LOCK_DIR="$E2E_DIR"

# A pause lies in the pause window (tests/lib/pause_window.sh). The trace stamps a
# call when it returns, and a call over the network returns when the server
# has confirmed it: the program and the server, both on this machine, may each
# wake late (PAUSE_WINDOW_NETWORK_LATE_MS).
PAUSE_MIN_MS=$PAUSE_WINDOW_MIN_MS
PAUSE_MAX_MS=$((PAUSE_WINDOW_MAX_MS + PAUSE_WINDOW_NETWORK_LATE_MS))
# The bounds: connecting and negotiating, each later confirmation; and what a
# loaded machine may add to them.
CONNECT_BOUND_MS=3000
CONFIRM_BOUND_MS=1000
BOUND_SLACK_MS=500
# The memory a run may reach, whatever the server sends: a plain run takes
# about 3.5 MiB (the sanitizers' runtime and shadow memory take more).
if [[ -n "${LINEGATE_SANITIZED:-}" ]]; then MEMORY_LIMIT_KIB=262144; else MEMORY_LIMIT_KIB=8192; fi
# The hostile servers' runs are also held to 4 MiB of data segment and heap: a
# plain run needs well under 1 MiB, so a reply kept whole fails the run.
HOSTILE_DATA_LIMIT=$((4 << 20))

NOT_RESPONDING=" The DigiBoard is not responding.  Be sure that you have enabled"
CARRIER="                     Carrier detected -- no command sent!"

# The bytes of FILE in hex, without spaces.
hex() { od -An -tx1 "$1" | tr -d ' \n'; }

# Runs the program with ARGS on the server at RFC_PORT to its end; sets
# RUN_STATUS and RUN_PEAK_KIB, the program's peak resident memory (VmHWM) as
# last read while it ran, every 20 ms (0 when it ended before the first look).
# With RUN_DATA_LIMIT (bytes) the program runs under that limit of its data
# segment and heap (not in the sanitizer build, whose runtime maps far more).
run_program() {
    rm -f "$TRACE" "$ERR"
    local pid binary peak=0 now
    binary=$(readlink -f "$LINEGATE_BIN")
    if [[ -n "${RUN_DATA_LIMIT:-}" && -z "${LINEGATE_SANITIZED:-}" ]]; then
        LINEGATE_BIN=$(command -v prlimit) e2e_start --stderr "$ERR" \
            --env "LINEGATE_PORTS=rfc2217://127.0.0.1:$RFC_PORT" -- --data="$RUN_DATA_LIMIT" "$binary" "$@"
    else
        e2e_start --stderr "$ERR" --env "LINEGATE_PORTS=rfc2217://127.0.0.1:$RFC_PORT" -- "$@"
    fi
    pid=$(e2e_pid)
    while [[ ! -e "$E2E_DIR/status" ]]; do
        if [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$binary" ]]; then
            now=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
            [[ -n "$now" ]] && ((now > peak)) && peak=$now
        fi
        sleep 0.02
    done
    RUN_STATUS=$(e2e_status)
    RUN_PEAK_KIB=$peak
}

expect_screen_row() {
    local row=$1 text=$2 actual
    e2e_wait_for_text "[exit:"
    actual=$(e2e_row "$row")
    [[ "${actual%"${actual##*[! ]}"}" == "$text" ]] || fail "$CASE: row $row is '$actual', expected '$text'; trace:"$'\n'"$(cat "$TRACE" 2>/dev/null)"
}

expect_not_responding() {
    [[ "$RUN_STATUS" == 2 ]] || fail "$CASE: exit status $RUN_STATUS, expected 2"
    expect_screen_row 5 "$NOT_RESPONDING"
}

# Standard error holds exactly the line "linegate: port 1 (ENTRY): REASON",
# ENTRY the entry of the server at RFC_PORT (or RFC_ENTRY), for one of the
# REASONs given.
expect_reason() {
    local reason line actual
    actual=$(cat "$ERR"; echo .)
    for reason in "$@"; do
        line="linegate: port 1 (${RFC_ENTRY:-rfc2217://127.0.0.1:$RFC_PORT}): $reason"
        if [[ "$actual" == "$line"$'\n.' ]]; then
            echo "$CASE: standard error '$line'"
            return
        fi
    done
    fail "$CASE: standard error is '$(cat -v "$ERR")', expected the reason '$*'; trace:"$'\n'"$(cat "$TRACE" 2>/dev/null)"
}

# Standard error is empty.
expect_no_reason() {
    [[ ! -s "$ERR" ]] || fail "$CASE: standard error is '$(cat -v "$ERR")', expected nothing"
}

# The trace's calls without their times and answers must be LIST (lines).
expect_calls() {
    local actual
    actual=$(e2e_trace_calls "$TRACE")
    [[ "$actual" == "$1" ]] || fail "$CASE: the calls differ:"$'\n'"$(cat "$TRACE")"
}

# The time of the first trace call matching PATTERN (ms since the start).
time_of() { awk -v p="$1" '!/^#/ && $0 ~ p { print $1; exit }' "$TRACE"; }

# The four pauses of the send path, from the program's own trace (after
# e2e_send_calls: E2E_SEND_AFTER_PAUSE says which calls follow a pause).
expect_pauses_whole() {
    e2e_expect_send_pauses "$TRACE" "$CASE" "${1:-$PAUSE_MAX_MS}"
}

# The peak resident memory of the last run stays within the limit (a run
# that ended before its memory could be read was held by its data limit).
expect_memory_bounded() {
    if ((RUN_PEAK_KIB == 0)); then
        echo "$CASE: ended before its memory could be read (data limit: ${RUN_DATA_LIMIT:-none})"
        return
    fi
    ((RUN_PEAK_KIB <= MEMORY_LIMIT_KIB)) ||
        fail "$CASE: peak resident memory $RUN_PEAK_KIB KiB (limit $MEMORY_LIMIT_KIB KiB)"
    echo "$CASE: peak resident memory $RUN_PEAK_KIB KiB (limit $MEMORY_LIMIT_KIB KiB)"
}

# Ends within MS milliseconds of its start, by the trace's clock.
expect_ended_within() {
    local last
    last=$(rfc_trace_last_ms "$TRACE")
    [[ -n "$last" ]] || fail "$CASE: the trace is empty"
    ((last <= $1)) || fail "$CASE: the last call came at $last ms (bound $1 ms):"$'\n'"$(cat "$TRACE")"
    echo "$CASE: ended at $last ms (bound $1 ms)"
}

# The send path on a server with the timeline of its device.
send_path() {
    local server=$1 hupcl=$2 command=$3 args=("${@:4}") expected_screen dtr gap
    if [[ "$server" == ser2net ]]; then server="ser2net_start $hupcl ${SER2NET_OPTIONS:-}"; else server="${server}_start $hupcl"; fi
    if [[ "$command" == ATH1 ]]; then
        expected_screen="                         Offhook command sent."
    else
        expected_screen="                         Onhook command sent."
    fi
    eval "rfc_$server"
    run_program "${args[@]}"
    [[ "$RUN_STATUS" == 0 ]] || fail "$CASE: exit status $RUN_STATUS"
    expect_screen_row 6 "$expected_screen"
    expect_no_reason
    e2e_send_calls 0 "$command"
    expect_calls "$(printf '%s\n' "${E2E_SEND_CALLS[@]}")"
    expect_pauses_whole
    # The device has been closed once the program has gone.
    rfc_wait_closes 1
    [[ "$(hex "$RFC_RECEIVED")" == "$(printf '%s\r\n' "$command" | od -An -tx1 | tr -d ' \n')" ]] ||
        fail "$CASE: the device received '$(od -An -c "$RFC_RECEIVED")'"
    # DTR: raised by the open, then one drop and one rise a pause later.
    mapfile -t dtr < <(rfc_dtr_changes)
    local open_to_close
    open_to_close=$(awk '/ close HUPCL=/ { exit } / lines DTR=/ { split($3, d, "="); if (seen && d[2] != last) printf "%s ", (d[2] == 1 ? "up" : "down"); last = d[2]; seen = 1 }' "$RFC_TIMELINE")
    [[ "$open_to_close" == "down up " ]] ||
        fail "$CASE: DTR changed '$open_to_close' while the device was open:"$'\n'"$(cat "$RFC_TIMELINE")"
    gap=$(awk '{ print $1 }' <<<"${dtr[1]}")
    gap=$(awk -v up="$gap" -v down="${dtr[0]%% *}" 'BEGIN { printf "%.3f", up - down }')
    # The device sees the pause plus the difference of two trips through the
    # connection and the server's event loop: the first trip late by as much
    # as a server may wake late, the second by the program's lateness and the
    # server's.
    local device_min=$((PAUSE_WINDOW_MIN_MS - PAUSE_WINDOW_LATE_MS))
    local device_max=$((PAUSE_WINDOW_MAX_MS + PAUSE_WINDOW_NETWORK_LATE_MS))
    awk -v gap="$gap" -v low="$device_min" -v high="$device_max" 'BEGIN { exit !(gap * 1000 >= low && gap * 1000 <= high) }' ||
        fail "$CASE: DTR rose $gap s after its drop at the device ($device_min to $device_max ms)"
    echo "$CASE: DTR dropped and rose again $gap s later at the device"
    # The purge reaches the device after the command, before the close.
    awk '/ rx / { sent = 1 } / flush 0$/ && sent { found = 1 } / close / { exit } END { exit !found }' \
        "$RFC_TIMELINE" || fail "$CASE: no purge of the device's input after the command:"$'\n'"$(cat "$RFC_TIMELINE")"
    # After the program and the server's close: DTR as HUPCL leaves it.
    dtr_last=$(rfc_dtr_last)
    if [[ "$hupcl" == -hupcl ]]; then
        [[ "$dtr_last" == 1 ]] || fail "$CASE: DTR is down after the server closed the device:"$'\n'"$(cat "$RFC_TIMELINE")"
        echo "$CASE: DTR still raised after the program has gone"
    else
        [[ "$dtr_last" == 0 ]] || fail "$CASE: DTR stayed up though the device has HUPCL set"
        grep -q ' close HUPCL=1' "$RFC_TIMELINE" || fail "$CASE: the device was closed without HUPCL"
        echo "$CASE: with HUPCL set, the server's close dropped DTR"
    fi
    rfc_stop
}

# The Debian python3 that python3-serial is installed for (a python3 found
# first on PATH, such as one of pyenv's, may not have it).
PORTMANAGER_PYTHON=/usr/bin/python3

# Starts the PortManager-based server on a fresh pty whose flow control is
# FLOW (stty words, e.g. "crtscts -ixon -ixoff"): as rfc_sredird_start, with
# RFC_LOG the server's "accept" and "closed" lines.
rfc_portmanager_start() {
    local flow=$1 dir options=()
    dir=$(mktemp -d "$E2E_DIR/portmanager.XXXXXX")
    RFC_TIMELINE=$dir/timeline RFC_RECEIVED=$dir/received RFC_CONTROL=$dir/control
    RFC_LOG=$dir/log
    echo "DSR CTS" >"$RFC_CONTROL"
    [[ " $flow " == *" crtscts "* ]] && options+=(--rtscts)
    [[ " $flow " == *" ixon "* ]] && options+=(--xonxoff)
    LINEGATE_VM_SERIAL_OPEN=1 "$RFC_LINE_TOOL" --timeline "$RFC_TIMELINE" \
        --received "$RFC_RECEIVED" --console "$dir/console" --control "$RFC_CONTROL" \
        --preload "$RFC_PRELOAD" --seconds 600 -- \
        sh -c 'cd "$1" && echo "$2" >device.new && mv device.new device &&
               LD_PRELOAD="" stty -F "$2" -hupcl $3 && echo $$ >pid.new && mv pid.new pid &&
               shift 4 && exec "$0" "$@"' \
        "$PORTMANAGER_PYTHON" "$dir" @MODEM_PTY@ "$flow" "" "$(dirname "$RFC_FAKE_SERVER")/portmanager_server.py" \
        --port-file port --log log "${options[@]}" @MODEM_PTY@ 2>>"$dir/errors" &
    RFC_JOBS+=($!)
    rfc_wait_for "$dir/pid"
    RFC_SERVER_PID=$(cat "$dir/pid")
    RFC_SERVERS+=("$RFC_SERVER_PID")
    RFC_DEVICE=$(cat "$dir/device")
    rfc_wait_for "$dir/port"
    RFC_PORT=$(cat "$dir/port")
    rfc_wait_listening "$RFC_PORT" "$RFC_SERVER_PID" "the PortManager server" ||
        fail "the PortManager server ended: $(cat "$dir/errors")"
}

# The device's flow control as "crtscts=0|1 ixon=0|1".
flow_of() {
    local settings
    settings=$(stty -F "$RFC_DEVICE" -a) || fail "$CASE: cannot read the device's settings"
    printf 'crtscts=%d ixon=%d' "$([[ " $settings " =~ [[:space:]]crtscts[[:space:]] ]] && echo 1 || echo 0)" \
        "$([[ " $settings " =~ [[:space:]]ixon[[:space:]] ]] && echo 1 || echo 0)"
}

# The changes of the device's settings on the timeline from the server's open
# of the device to its close (or to the end), as "SERVER|LAST|OFF": the flow
# control (as flow_of says it) the server set up before the program switched
# it off (the last other than none before the first change to none that
# follows one, or none), the flow control of the last change, and OFF 1 when
# it was switched off in between. Servers make several changes (ser2net also
# on every change of DTR). With DROP_LAST=1 the last change is left out: the server's own
# restore of the device as it found it, which ser2net and sredird make at the
# close.
flow_on_timeline() {
    awk -v drop="${DROP_LAST:-0}" '
        / open$/ && !opened { opened = 1 }
        / close HUPCL=/ && opened { closed = 1 }
        / termios / && opened && !closed {
            split($3, c, "="); split($4, x, "=")
            change[++n] = "crtscts=" c[2] " ixon=" x[2]
            off[n] = c[2] == 0 && x[2] == 0
        }
        END {
            k = (closed && drop) ? n - 1 : n
            for (i = 1; i <= k; i++) {
                if (!off[i] && !set_up) server = i
                if (off[i] && server) set_up = 1
            }
            for (i = server + 1; i < k; i++) if (off[i]) switched = 1
            print (server ? change[server] : "crtscts=0 ixon=0") "|" change[k] "|" (switched ? 1 : 0)
        }' "$RFC_TIMELINE"
}

# One outcome of the flow-control table on SERVER ("ser2net", "sredird" or
# "portmanager") with the device's flow control FLOW (stty words). The server
# tells the program the device's flow control; the program switches it off and
# sets it back. Checked: the last change the program made while it was the
# server's client (from the timeline) and the device after the outcome (stty)
# are the flow control before it. A server killed mid-run takes the connection
# with it: the program says it could not set the flow control back, and the
# device is shown as the dead server left it.
flow_outcome() {
    local server=$1 outcome=$2 flow=$3 before after found pid what child=
    what="$server, $outcome, device $flow"
    case "$server" in
        ser2net)
            # ser2net sets the device as its connector says when it opens it.
            if [[ " $flow " == *" crtscts "* ]]; then rfc_ser2net_start -hupcl ,rtscts; else rfc_ser2net_start -hupcl ,xonxoff; fi ;;
        sredird) rfc_sredird_start -hupcl ;;
        portmanager) rfc_portmanager_start "$flow" ;;
    esac
    # ser2net and sredird open the device when the client comes.
    [[ "$server" == portmanager ]] || LD_PRELOAD="" stty -F "$RFC_DEVICE" $flow
    before=$(flow_of)
    rm -f "$TRACE"
    [[ "$outcome" == carrier ]] && echo "CD DSR CTS" >"$RFC_CONTROL"
    local args=(1)
    [[ "$outcome" == onhook ]] && args=(1 X)
    e2e_start --env "LINEGATE_PORTS=rfc2217://127.0.0.1:$RFC_PORT" -- "${args[@]}"
    pid=$(e2e_pid)
    if [[ "$outcome" == killed || "$outcome" == sigterm ]]; then
        # After the change: DTR is down in the first pause.
        local end=$((SECONDS + E2E_DEADLINE_SECONDS))
        until rfc_dtr_changes | test_grep -q down; do
            ((SECONDS < end)) || fail "$what: DTR was never dropped"
            sleep 0.01
        done
        if [[ "$outcome" == sigterm ]]; then
            kill -TERM "$pid"
        elif [[ "$server" == sredird ]]; then
            # The sredird that serves this client, not its listener.
            read -ra children <<<"$(ps -o pid= --ppid "$RFC_SERVER_PID" | tr '\n' ' ')"
            ((${#children[@]} > 0)) || fail "$what: no sredird serves the client"
            # Ended with the servers on every way out (see below).
            for child in "${children[@]}"; do
                RFC_SERVERS+=("$(test_process_id "$child")")
            done
            kill -TERM "${children[@]}"
        else
            kill -TERM "$RFC_SERVER_PID"
        fi
    fi
    RUN_STATUS=$(e2e_status)
    case "$outcome" in
        sent | onhook) [[ "$RUN_STATUS" == 0 ]] ;;
        carrier) [[ "$RUN_STATUS" == 3 ]] ;;
        killed) [[ "$RUN_STATUS" == 2 ]] ;;
        sigterm) [[ "$RUN_STATUS" == 143 ]] ;;
    esac || fail "$what: exit status $RUN_STATUS; trace:"$'\n'"$(cat "$TRACE" 2>/dev/null)"
    found=$(sed -n 's/^# rfc2217:.*, flow control \([0-9]*\) .*/\1/p' "$TRACE")
    [[ -n "$found" ]] || fail "$what: the flow control was not asked for:"$'\n'"$(cat "$TRACE")"
    if [[ "$outcome" == carrier ]]; then
        [[ -z "$(rfc_dtr_changes)" ]] || fail "$what: DTR changed: $(rfc_dtr_changes | tr '\n' ' ')"
        [[ ! -s "$RFC_RECEIVED" ]] || fail "$what: the device received '$(od -An -c "$RFC_RECEIVED")'"
    fi
    # Until the server is done with the client: it has closed the device
    # (sredird also when it is killed), logged the client's end (the
    # PortManager server, which keeps the device open) or died.
    local end=$((SECONDS + E2E_DEADLINE_SECONDS))
    until if [[ "$server" == sredird ]]; then
            grep -q ' close HUPCL=' "$RFC_TIMELINE"
        elif [[ "$outcome" == killed ]]; then
            [[ ! -e "/proc/$RFC_SERVER_PID" ]]
        elif [[ "$server" == portmanager ]]; then
            grep -q ' closed$' "$RFC_LOG"
        else
            grep -q ' close HUPCL=' "$RFC_TIMELINE"
        fi; do
        ((SECONDS < end)) || fail "$what: the server did not let the client go"
        sleep 0.02
    done
    # sredird 2.2 goes on running after SIGTERM, spinning, once it has set its
    # device back and closed it: it is ended here.
    if [[ "$server" == sredird && "$outcome" == killed ]]; then
        kill -KILL "$child" 2>/dev/null || true
    fi
    local changes set_up last off
    changes=$(if [[ "$server" == portmanager ]]; then flow_on_timeline; else DROP_LAST=1 flow_on_timeline; fi)
    IFS='|' read -r set_up last off <<<"$changes"
    if [[ "$outcome" == killed ]]; then
        # The pty may have gone with the server (and its name been given to
        # another): the device as the timeline shows it last.
        IFS='|' read -r _ after _ <<<"$(flow_on_timeline)"
        grep -q '^# rfc2217://.*: flow control not set back to .*: the connection is lost' "$TRACE" ||
            fail "$what: no note that the flow control could not be set back:"$'\n'"$(cat "$TRACE")"
        echo "$what: before $before, after $after: as the server left it when it ended"
        rfc_stop
        return
    fi
    after=$(flow_of)
    # Where the program ends by deinitialising the port, the server's answer
    # to the restore is noted (the carrier refusal and a signal end through
    # the cleanup list, which writes no trace).
    if [[ "$outcome" == sent || "$outcome" == onhook ]]; then
        grep -q "^# rfc2217://.*: flow control set back to $found " "$TRACE" ||
            fail "$what: the flow control was not set back:"$'\n'"$(cat "$TRACE")"
    fi
    # What the server told is what its device had when it served the client
    # (sredird, for one, switches XON/XOFF off itself when it opens the device).
    local told=("" "crtscts=0 ixon=0" "crtscts=0 ixon=1" "crtscts=1 ixon=0")
    echo "$what: before $before; set up by the server $set_up, told $found; switched off $off, left by the program $last; after $after"
    [[ "${told[found]:-}" == "$set_up" ]] ||
        fail "$what: the server told flow control $found for a device with $set_up"
    [[ "$last" == "$set_up" && "$after" == "$before" ]] ||
        fail "$what: the device's flow control was $before, the program left $last, it is $after; timeline:"$'\n'"$(cat "$RFC_TIMELINE")"$'\n'"trace:"$'\n'"$(cat "$TRACE")"
    # Switched off and set back (unseen when the server's setting is none).
    ((found == 1 || off == 1)) || fail "$what: the flow control was never switched off"
    rfc_stop
}

case "$CASE" in
    # A scripted server that never answers the request for its flow control:
    # not responding after the bound, nothing changed.
    flow-unanswered)
        rfc_fake_start answer --no-flow-answer
        run_program 1
        expect_not_responding
        expect_calls "04h init port=0"
        expect_reason "server did not answer the request for its flow control within 1 s"
        # Asked, and nothing changed: no flow control, DTR or data at the server.
        grep -q ' flow asked$' "$RFC_LOG" || fail "$CASE: the flow control was not asked for: $(cat "$RFC_LOG")"
        grep -qE ' (flow [0-9]|dtr|data|purge) ' "$RFC_LOG" && fail "$CASE: the server got a change: $(cat "$RFC_LOG")"
        # Given up after the bound, not before it.
        init=$(time_of '04h init')
        ((init >= CONFIRM_BOUND_MS)) || fail "$CASE: gave up after $init ms, before the bound"
        expect_ended_within $((CONFIRM_BOUND_MS + BOUND_SLACK_MS))
        rfc_stop
        ;;
    # The device's flow control (crtscts, ixon) left as it was found by each
    # outcome of the table: sent, on hook, carrier, server killed mid-run,
    # SIGTERM mid-run; against ser2net, sredird and a server built on
    # python3-serial's PortManager, which keeps what a client set.
    flow-ser2net | flow-sredird | flow-portmanager)
        server=${CASE#flow-}
        [[ "$server" == portmanager ]] && { "$PORTMANAGER_PYTHON" -c 'import serial.rfc2217' 2>/dev/null || rfc_skip "python3-serial is not installed"; }
        [[ "$server" == portmanager ]] || rfc_need "$server"
        for outcome in sent onhook carrier killed sigterm; do
            for flow in "crtscts -ixon -ixoff" "-crtscts ixon ixoff"; do
                flow_outcome "$server" "$outcome" "$flow"
            done
        done
        ;;
    # The send path: exactly "ATH1"/"ATH0" CR LF at the device, one DTR drop
    # and a rise one pause later, the purge, the trace's pauses whole, DTR still
    # raised when the server has closed the device (its HUPCL cleared); also on
    # hook and on sredird.
    send-ser2net)
        rfc_need ser2net
        send_path ser2net -hupcl ATH1 1
        ;;
    onhook-ser2net)
        rfc_need ser2net
        send_path ser2net -hupcl ATH0 1 X
        ;;
    # The same with HUPCL set on the device: the server's close after the
    # program has gone drops DTR.
    hupcl)
        rfc_need ser2net
        send_path ser2net hupcl ATH1 1
        ;;
    # The same with ser2net's hangup-when-done=false and dtr=on: no help.
    hupcl-options)
        # Neither of ser2net's options for the device's lines keeps DTR up.
        rfc_need ser2net
        SER2NET_OPTIONS=,hangup-when-done=false,dtr=on send_path ser2net hupcl ATH1 1
        ;;
    send-sredird)
        rfc_need sredird
        send_path sredird -hupcl ATH1 1
        ;;
    # The same on sredird, which closes the device when its client goes.
    hupcl-sredird)
        rfc_need sredird
        send_path sredird hupcl ATH1 1
        ;;
    # Carrier present: the refusal, nothing sent, DTR untouched.
    carrier)
        rfc_need ser2net
        rfc_ser2net_start -hupcl
        echo "CD DSR CTS" >"$RFC_CONTROL"
        run_program 1
        [[ "$RUN_STATUS" == 3 ]] || fail "$CASE: exit status $RUN_STATUS, expected 3"
        expect_screen_row 5 "$CARRIER"
        expect_reason "carrier detected: a call is in progress; nothing sent"
        grep -v '^#' "$TRACE" | test_grep -qE ' (06h|01h) ' && fail "$CASE: DTR set or a byte sent:"$'\n'"$(cat "$TRACE")"
        rfc_wait_closes 1
        [[ ! -s "$RFC_RECEIVED" ]] || fail "$CASE: the device received '$(od -An -c "$RFC_RECEIVED")'"
        [[ -z "$(rfc_dtr_changes)" ]] || fail "$CASE: DTR changed: $(rfc_dtr_changes | tr '\n' ' ')"
        rfc_stop
        ;;
    # Carrier raised during the run, after the carrier test: the command still
    # goes out.
    carrier-during)
        rfc_need ser2net
        rfc_ser2net_start -hupcl
        run_program_async() { rm -f "$TRACE"; e2e_start --env "LINEGATE_PORTS=rfc2217://127.0.0.1:$RFC_PORT" -- 1; }
        run_program_async
        # Once DTR is down the carrier test lies behind: the call comes in.
        test_wait_until --every 0.01 "$E2E_DEADLINE_SECONDS" rfc_dtr_dropped ||
            fail "$CASE: DTR was never dropped"
        echo "CD DSR CTS" >"$RFC_CONTROL"
        [[ "$(e2e_status)" == 0 ]] || fail "$CASE: exit status $(e2e_status)"
        expect_screen_row 6 "                         Offhook command sent."
        rfc_wait_closes 1
        [[ "$(hex "$RFC_RECEIVED")" == 415448310d0a ]] ||
            fail "$CASE: the device received '$(od -An -c "$RFC_RECEIVED")'"
        rfc_stop
        ;;
    # A scripted server reports carrier half a second late: the carrier test
    # waits for the report and refuses.
    carrier-late-report)
        # The first report of the modem lines comes late, with carrier
        # detect: the carrier test waits for it and refuses.
        rfc_fake_start answer --carrier --report-delay 0.5
        run_program 1
        [[ "$RUN_STATUS" == 3 ]] || fail "$CASE: exit status $RUN_STATUS, expected 3"
        expect_screen_row 5 "$CARRIER"
        grep -v '^#' "$TRACE" | test_grep -qE ' (06h|01h) ' && fail "$CASE: DTR set or a byte sent:"$'\n'"$(cat "$TRACE")"
        grep -qE ' (dtr|data) ' "$RFC_LOG" && fail "$CASE: the server got DTR or data: $(cat "$RFC_LOG")"
        rfc_stop
        ;;
    # This and the arms up to closed-mid-run: the not-responding screen, each
    # within its bound.
    nothing-listening)
        RFC_PORT=$(rfc_free_port)
        run_program 1
        expect_not_responding
        expect_reason "connection refused"
        expect_calls "04h init port=0"
        expect_ended_within "$BOUND_SLACK_MS"
        ;;
    silent | refused)
        mode=$CASE
        [[ "$CASE" == refused ]] && mode=refuse
        rfc_fake_start "$mode"
        run_program 1
        expect_not_responding
        expect_calls "04h init port=0"
        if [[ "$CASE" == silent ]]; then
            expect_reason "server did not answer the negotiation within 3 s"
            # Not given up before the bound, nor long after it.
            init=$(time_of '04h init')
            ((init >= CONNECT_BOUND_MS - 100)) || fail "$CASE: gave up after $init ms, before the bound"
            expect_ended_within $((CONNECT_BOUND_MS + BOUND_SLACK_MS))
        else
            expect_reason "server refused COM-PORT-OPTION"
            grep -q '^# rfc2217://127.0.0.1:'"$RFC_PORT"': server refused COM-PORT-OPTION' "$TRACE" ||
                fail "$CASE: no note of the refusal:"$'\n'"$(cat "$TRACE")"
            expect_ended_within "$BOUND_SLACK_MS"
        fi
        rfc_stop
        ;;
    no-modem-lines)
        # ser2net on a plain pty: it negotiates, reports the lines, and then
        # never confirms a change of DTR (the pty has no modem lines). Each
        # confirmation is given up after its bound; nothing is sent.
        rfc_need ser2net
        RFC_NO_MODEM_LINES=1 rfc_ser2net_start -hupcl
        run_program 1
        expect_not_responding
        expect_reason "device failed: server did not confirm DTR off within 1 s"
        grep -q 'within 1 s' "$TRACE" || fail "$CASE: no confirmation given up:"$'\n'"$(cat "$TRACE")"
        grep -v '^#' "$TRACE" | test_grep -q ' 01h transmit' && fail "$CASE: a byte was sent:"$'\n'"$(cat "$TRACE")"
        [[ ! -s "$RFC_RECEIVED" ]] || fail "$CASE: the device received '$(od -An -c "$RFC_RECEIVED")'"
        # The call that waited in vain took its bound, no more.
        waited=$(awk '/^#/ { next } ++n > 1 && $1 - prev >= 900 { print $1 - prev; exit } { prev = $1 }' "$TRACE")
        [[ -n "$waited" ]] && ((waited >= CONFIRM_BOUND_MS && waited <= CONFIRM_BOUND_MS + PAUSE_MAX_MS + BOUND_SLACK_MS)) ||
            fail "$CASE: no call took the confirmation's bound (longest wait '$waited' ms):"$'\n'"$(cat "$TRACE")"
        echo "$CASE: a call gave up after $waited ms"; grep '^#' "$TRACE" | tail -n +3
        expect_ended_within $((CONNECT_BOUND_MS + 4 * PAUSE_MAX_MS + CONFIRM_BOUND_MS + BOUND_SLACK_MS))
        rfc_stop
        ;;
    refused-ser2net)
        # A ser2net port with plain Telnet refuses the option.
        rfc_need ser2net
        RFC_TELNET=telnet rfc_ser2net_start -hupcl
        run_program 1
        expect_not_responding
        expect_reason "server refused COM-PORT-OPTION"
        expect_calls "04h init port=0"
        grep -q '^# rfc2217://127.0.0.1:'"$RFC_PORT"': server refused COM-PORT-OPTION' "$TRACE" ||
            fail "$CASE: no note of the refusal:"$'\n'"$(cat "$TRACE")"
        expect_ended_within "$BOUND_SLACK_MS"
        [[ ! -s "$RFC_RECEIVED" ]] || fail "$CASE: the device received '$(od -An -c "$RFC_RECEIVED")'"
        rfc_stop
        ;;
    unknown-host)
        # A name the resolver refuses at once ("a..b" has an empty label), in
        # a network namespace of its own so that no query can leave the machine.
        unshare -rn true 2>/dev/null || rfc_skip "unshare -rn (a user and network namespace) is not allowed here"
        RFC_ENTRY=rfc2217://a..b:2001
        rm -f "$TRACE" "$ERR"
        LINEGATE_BIN=$(command -v unshare) e2e_start --stderr "$ERR" --env "LINEGATE_PORTS=$RFC_ENTRY" \
            -- -rn "$(readlink -f "$LINEGATE_BIN")" 1
        RUN_STATUS=$(e2e_status)
        expect_not_responding
        expect_reason "cannot resolve a..b: Name or service not known"
        expect_calls "04h init port=0"
        ;;
    in-use-ser2net)
        # Another client holds the ser2net port: ser2net says so and closes.
        rfc_need ser2net
        rfc_ser2net_start -hupcl
        exec 7<>"/dev/tcp/127.0.0.1/$RFC_PORT"
        run_program 1
        exec 7>&-
        expect_not_responding
        # ser2net closes or resets the connection, before or after it has
        # taken the option, as its reply and the program's answers cross.
        reasons=()
        for how in "server closed the connection" "connection failed: Connection reset by peer"; do
            for when in "during the negotiation" "before it reported the modem state"; do
                reasons+=("$how $when; it said \"Port already in use\"")
            done
        done
        expect_reason "${reasons[@]}"
        expect_calls "04h init port=0"
        rfc_stop
        ;;
    stalled-after-command)
        # ser2net is stopped (SIGSTOP) once DTR is up again, before the
        # command: the command goes into the connection, the purge is never
        # confirmed, and the reason says the modem may have got the command.
        rfc_need ser2net
        rfc_ser2net_start -hupcl
        rm -f "$TRACE" "$ERR"
        e2e_start --stderr "$ERR" --env "LINEGATE_PORTS=rfc2217://127.0.0.1:$RFC_PORT" -- 1
        end=$((SECONDS + E2E_DEADLINE_SECONDS))
        until grep -q ' dtr port=0 on=1' "$TRACE" 2>/dev/null; do
            ((SECONDS < end)) || fail "$CASE: DTR was never raised again"
            sleep 0.01
        done
        kill -STOP "$RFC_SERVER_PID"
        RUN_STATUS=$(e2e_status)
        kill -CONT "$RFC_SERVER_PID"
        expect_not_responding
        grep -q ' 01h transmit' "$TRACE" || fail "$CASE: the command was not sent:"$'\n'"$(cat "$TRACE")"
        expect_reason "connection lost after the command was sent (server did not confirm the purge within 1 s); the modem may have received it"
        rfc_stop
        echo "$CASE: after the server went on, the device had received '$(od -An -c "$RFC_RECEIVED" | tr -s ' ')'"
        ;;
    server-killed)
        # ser2net is stopped while DTR is down: the connection closes in the
        # first pause, the command never goes out, the pauses stay whole and
        # the not-responding screen comes at the end.
        rfc_need ser2net
        rfc_ser2net_start -hupcl
        rm -f "$TRACE" "$ERR"
        e2e_start --stderr "$ERR" --env "LINEGATE_PORTS=rfc2217://127.0.0.1:$RFC_PORT" -- 1
        test_wait_until --every 0.01 "$E2E_DEADLINE_SECONDS" rfc_dtr_dropped ||
            fail "$CASE: DTR was never dropped"
        kill "$RFC_SERVER_PID"
        RUN_STATUS=$(e2e_status)
        expect_not_responding
        expect_reason "device failed: server closed the connection"
        [[ ! -s "$RFC_RECEIVED" ]] || fail "$CASE: the device received '$(od -An -c "$RFC_RECEIVED")'"
        # With the device failed the command is not sent: the second and third
        # pause follow each other.
        expect_calls "$(printf '%s\n' "04h init port=0" "0Fh flow port=0 value=00h" "03h status port=0" \
            "06h dtr port=0 on=0" "06h dtr port=0 on=1" "0Ah purge port=0" "05h deinit port=0")"
        mapfile -t times < <(grep -v '^#' "$TRACE" | cut -d' ' -f1)
        for gap in "$((times[4] - times[3]))" "$(((times[5] - times[4]) / 2))" "$((times[6] - times[5]))"; do
            ((gap >= PAUSE_MIN_MS && gap <= PAUSE_MAX_MS)) ||
                fail "$CASE: a pause lasted $gap ms:"$'\n'"$(cat "$TRACE")"
        done
        grep -q '^# rfc2217://.*device failed' "$TRACE" || fail "$CASE: no note of the fault:"$'\n'"$(cat "$TRACE")"
        rfc_stop
        ;;
    closed-mid-run)
        # The server confirms DTR low, then closes: the program goes on with
        # whole pauses and shows the not-responding screen at the end.
        rfc_fake_start answer --close-after-dtr 1
        run_program 1
        expect_not_responding
        expect_reason "device failed: server closed the connection"
        grep -q ' hung-up$' "$RFC_LOG" || fail "$CASE: the server did not hang up: $(cat "$RFC_LOG")"
        grep -q ' data ' "$RFC_LOG" && fail "$CASE: bytes reached the server: $(cat "$RFC_LOG")"
        t_low=$(time_of 'dtr port=0 on=0')
        t_high=$(time_of 'dtr port=0 on=1')
        [[ -n "$t_low" && -n "$t_high" ]] || fail "$CASE: the DTR calls are missing:"$'\n'"$(cat "$TRACE")"
        ((t_high - t_low >= PAUSE_MIN_MS)) || fail "$CASE: the first pause lasted $((t_high - t_low)) ms"
        expect_ended_within $((CONNECT_BOUND_MS + 4 * PAUSE_MAX_MS + CONFIRM_BOUND_MS + BOUND_SLACK_MS))
        rfc_stop
        ;;
    # Hostile servers that still answer in the end: the command goes out,
    # memory bounded.
    flood | malformed-then-answer)
        rfc_fake_start "$CASE"
        RUN_DATA_LIMIT=$HOSTILE_DATA_LIMIT run_program 1
        [[ "$RUN_STATUS" == 0 ]] || fail "$CASE: exit status $RUN_STATUS"
        expect_screen_row 6 "                         Offhook command sent."
        e2e_send_calls 0 ATH1
        expect_calls "$(printf '%s\n' "${E2E_SEND_CALLS[@]}")"
        # In a flood, each confirmation waits behind the data the kernel has
        # queued before it: up to 100 ms more between two stamps of the trace.
        if [[ "$CASE" == flood ]]; then expect_pauses_whole $((PAUSE_MAX_MS + 100)); else expect_pauses_whole; fi
        [[ "$(grep ' data ' "$RFC_LOG" | awk '{ print $3 }' | tr -d '\n')" == 415448310d0a ]] ||
            fail "$CASE: the server received: $(grep ' data ' "$RFC_LOG")"
        expect_memory_bounded
        rfc_stop
        ;;
    # Hostile servers: the not-responding screen within its bound, memory
    # bounded.
    endless-sb | huge-sb | malformed | storm)
        rfc_fake_start "$CASE"
        RUN_DATA_LIMIT=$HOSTILE_DATA_LIMIT run_program 1
        expect_not_responding
        # A storm fills the answers (before or after the server takes the
        # option) or the time, whichever the machine's speed makes come first.
        if [[ "$CASE" == storm ]]; then
            expect_reason "server did not report the modem state within 3 s" \
                "server sent more negotiation than it takes answers during the negotiation" \
                "server sent more negotiation than it takes answers before it reported the modem state"
        else
            expect_reason "server did not report the modem state within 3 s"
        fi
        expect_calls "04h init port=0"
        expect_ended_within $((CONNECT_BOUND_MS + BOUND_SLACK_MS))
        expect_memory_bounded
        rfc_stop
        ;;
    # SIGTERM at a random moment: terminal restored, connection closed, exit
    # status 143, no driver call after the signal.
    sigterm)
        rfc_need ser2net
        rfc_ser2net_start -hupcl
        for _ in 1 2 3; do
            rm -f "$TRACE"
            closes=$(grep -c ' close HUPCL=' "$RFC_TIMELINE" || true)
            e2e_send_calls 0 ATH1
            e2e_signal_at TERM $((300 + RANDOM % 3600)) 143 \
                --env "LINEGATE_PORTS=rfc2217://127.0.0.1:$RFC_PORT" -- 1
            e2e_expect_trace_before_signal "$TRACE"
            # The connection is closed: the server has closed its device.
            rfc_wait_closes $((closes + 1))
            (($(rfc_open_connections "$RFC_PORT") == 0)) ||
                fail "$E2E_WHAT: a connection to the server is still open"
        done
        rfc_stop
        ;;
    *)
        fail "unknown case $CASE"
        ;;
esac
echo "PASS"
