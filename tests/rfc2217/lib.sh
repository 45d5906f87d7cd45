# Helpers for the tests against real RFC 2217 servers, sourced after the
# end-to-end helpers (tests/e2e/lib.sh). Each test starts its own server on a
# free loopback port: ser2net (or sredird) whose device is a fresh pty. The
# modem-lines library is preloaded into the server, so that the pty has the
# modem lines of a serial port: the test sets carrier detect through a control
# file, and every change of DTR, every open, close and purge of the device is
# appended with a monotonic time stamp to a timeline, beside the bytes the
# "modem" receives on the pty's master.
#
# Environment (set by CTest): RFC_PRELOAD the modem-lines library, RFC_LINE_TOOL
# the runner that owns the pty, RFC_FAKE_SERVER the scripted server;
# LINEGATE_RFC2217_REQUIRED=1 turns a missing server into a failure.

: "${RFC_PRELOAD:?}" "${RFC_LINE_TOOL:?}" "${RFC_FAKE_SERVER:?}"

# Skips the test (status 77), or fails it where the servers must be there.
rfc_skip() { test_skip LINEGATE_RFC2217_REQUIRED "$@"; }

rfc_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin:/sbin command -v "$tool" >/dev/null ||
            rfc_skip "$tool is not installed"
    done
    PATH=$PATH:/usr/sbin:/sbin
}

RFC_SERVERS=()
RFC_JOBS=()

# A ser2net that could not take its port does not end on SIGTERM:
# test_end_process sends SIGKILL after 2 s.
rfc_cleanup() {
    local pid
    for pid in "${RFC_SERVERS[@]}"; do
        test_end_process "$pid"
    done
    for pid in "${RFC_JOBS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    RFC_SERVERS=()
    RFC_JOBS=()
}
trap 'rfc_cleanup; e2e_cleanup' EXIT

# True when something listens on 127.0.0.1:PORT (read from /proc/net/tcp: a
# connection to ser2net would make it open and close its device).
rfc_listening() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v want="0100007F:$hex" '$2 == want && $4 == "0A" { found = 1 } END { exit !found }' \
        /proc/net/tcp
}

# A loopback port that nothing uses now, in any state.
rfc_free_port() {
    local port hex
    while :; do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        hex=$(printf ':%04X ' "$port")
        grep -qF "$hex" /proc/net/tcp /proc/net/tcp6 2>/dev/null || break
    done
    echo "$port"
}

# True when the listener on 127.0.0.1:PORT is a socket of process PID.
rfc_listening_by() {
    local hex inode
    hex=$(printf '%04X' "$1")
    inode=$(awk -v want="0100007F:$hex" '$2 == want && $4 == "0A" { print $10; exit }' /proc/net/tcp)
    [[ -n "$inode" && -n "$(find "/proc/$2/fd" -lname "socket:\[$inode\]" -print -quit 2>/dev/null)" ]]
}

# Waits until PID listens on PORT; returns 1 when the process ends first, or
# when another process holds the port (ser2net then goes on running without
# it), or when it has not listened within 3 s.
rfc_wait_listening() {
    local port=$1 pid=$2 what=$3 end=$((SECONDS + 3))
    until rfc_listening "$port"; do
        [[ -e "/proc/$pid" ]] || return 1
        ((SECONDS < end)) || { echo "$what did not listen on port $port within 3 s"; return 1; }
        sleep 0.02
    done
    rfc_listening_by "$port" "$pid" || { echo "another process listens on port $port"; return 1; }
}

# Waits until FILE exists and is not empty.
rfc_wait_for() {
    test_wait_until --every 0.02 "$E2E_DEADLINE_SECONDS" test -s "$1" || fail "$1 did not appear"
}

# Starts ser2net with its device on a fresh pty: rfc_ser2net_start HUPCL
# [OPTIONS] (HUPCL "hupcl" or "-hupcl": the device's setting when the server
# opens it; OPTIONS more serial options for the connector, ",..."; with
# RFC_TELNET=telnet the server speaks Telnet without the COM Port Control Option).
# Sets RFC_PORT, RFC_DEVICE, RFC_SERVER_PID and the files of the line:
# RFC_TIMELINE, RFC_RECEIVED, RFC_CONTROL (the modem's lines: "DSR CTS", and
# "CD" during a call) and RFC_LOG (the server's own output).
rfc_ser2net_start() {
    local hupcl=$1 options=${2:-} dir
    for _ in 1 2 3; do
        dir=$(mktemp -d "$E2E_DIR/ser2net.XXXXXX")
        RFC_PORT=$(rfc_free_port)
        RFC_TIMELINE=$dir/timeline RFC_RECEIVED=$dir/received RFC_CONTROL=$dir/control
        RFC_LOG=$dir/log
        # RFC_NO_MODEM_LINES=1: a plain pty, whose modem-line calls fail.
        bash "$(dirname "${BASH_SOURCE[0]}")/ser2net_on_pty.sh" "$RFC_LINE_TOOL" \
            "$([[ "${RFC_NO_MODEM_LINES:-}" == 1 ]] || echo "$RFC_PRELOAD")" \
            "$dir" "$RFC_PORT" "$hupcl" "$options" "${RFC_TELNET:-telnet(rfc2217)}" &
        RFC_JOBS+=($!)
        rfc_wait_for "$dir/pid"
        RFC_SERVER_PID=$(cat "$dir/pid")
        RFC_SERVERS+=("$(test_process_id "$RFC_SERVER_PID")")
        # shellcheck disable=SC2034 # read by the tests that source this library
    RFC_DEVICE=$(cat "$dir/device")
        if rfc_wait_listening "$RFC_PORT" "$RFC_SERVER_PID" ser2net; then
            return 0
        fi
        # The port was taken between the choice and the start: another one.
        echo "ser2net did not start on port $RFC_PORT: $(cat "$RFC_LOG")"
        rfc_stop
    done
    fail "ser2net would not start: $(cat "$RFC_LOG")"
}

# Starts the scripted server: rfc_fake_start MODE [ARGS...]. Sets RFC_PORT,
# RFC_SERVER_PID and RFC_LOG (what the server saw, one event a line).
rfc_fake_start() {
    local dir
    dir=$(mktemp -d "$E2E_DIR/fake.XXXXXX")
    RFC_LOG=$dir/log
    python3 "$RFC_FAKE_SERVER" --port-file "$dir/port" --log "$RFC_LOG" "$@" 2>>"$dir/errors" &
    RFC_SERVER_PID=$!
    RFC_SERVERS+=("$(test_process_id "$RFC_SERVER_PID")")
    RFC_JOBS+=("$RFC_SERVER_PID")
    rfc_wait_for "$dir/port"
    RFC_PORT=$(cat "$dir/port")
    rfc_wait_listening "$RFC_PORT" "$RFC_SERVER_PID" "the scripted server" ||
        fail "the scripted server ended: $(cat "$dir/errors")"
}

# Stops the servers started, by their PIDs, and waits for their runners.
rfc_stop() {
    rfc_cleanup
}


# The changes of DTR in the timeline as "<seconds> up|down", one a line,
# starting from DTR as the device's open leaves it.
rfc_dtr_changes() {
    awk '/ lines DTR=/ {
            split($3, dtr, "=")
            if (seen && dtr[2] != last) print $1, (dtr[2] == 1 ? "up" : "down")
            last = dtr[2]; seen = 1
        }' "$RFC_TIMELINE"
}

# DTR as the device shows it last (1 or 0).
rfc_dtr_last() {
    awk '/ lines DTR=/ { split($3, dtr, "="); last = dtr[2] } END { print last }' "$RFC_TIMELINE"
}

# True once the timeline shows DTR dropped.
rfc_dtr_dropped() { rfc_dtr_changes | test_grep -q down; }

# Waits until the timeline shows the device closed COUNT times.
rfc_wait_closes() {
    test_wait_until --every 0.02 "$E2E_DEADLINE_SECONDS" rfc_closed "$1" ||
        fail "the server did not close its device (timeline: $(cat "$RFC_TIMELINE"))"
}
rfc_closed() { (($(grep -c ' close HUPCL=' "$RFC_TIMELINE" 2>/dev/null || true) >= $1)); }

# Milliseconds the program ran, from the trace's own clock (its last line).
rfc_trace_last_ms() {
    grep -v '^#' "$1" | tail -1 | cut -d' ' -f1
}


# The program's TCP connections to 127.0.0.1:PORT that are still open, as
# "/proc/net/tcp" shows them (state not TIME_WAIT nor CLOSE).
rfc_open_connections() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v want="0100007F:$hex" '$3 == want && $4 != "06" && $4 != "07" { n++ } END { print n + 0 }' \
        /proc/net/tcp
}

# Starts sredird on a fresh pty, run for each client by a small inetd-like
# listener (sredird speaks RFC 2217 on its standard input and output): as
# rfc_ser2net_start, with RFC_LOG the listener's events.
rfc_sredird_start() {
    local hupcl=$1 dir
    dir=$(mktemp -d "$E2E_DIR/sredird.XXXXXX")
    RFC_TIMELINE=$dir/timeline RFC_RECEIVED=$dir/received RFC_CONTROL=$dir/control
    RFC_LOG=$dir/log
    echo "DSR CTS" >"$RFC_CONTROL"
    LINEGATE_VM_SERIAL_OPEN=1 "$RFC_LINE_TOOL" --timeline "$RFC_TIMELINE" \
        --received "$RFC_RECEIVED" --console "$dir/console" --control "$RFC_CONTROL" \
        --preload "$RFC_PRELOAD" --seconds 600 -- \
        sh -c 'cd "$1" && echo "$2" >device.new && mv device.new device &&
               LD_PRELOAD= stty -F "$2" "$3" && echo $$ >pid.new && mv pid.new pid &&
               exec python3 "$4" --port-file port --log log inetd -- sredird 5 "$2" "$1/LCK..modem"' \
        sh "$dir" @MODEM_PTY@ "$hupcl" "$RFC_FAKE_SERVER" 2>>"$dir/errors" &
    RFC_JOBS+=($!)
    rfc_wait_for "$dir/pid"
    RFC_SERVER_PID=$(cat "$dir/pid")
    RFC_SERVERS+=("$(test_process_id "$RFC_SERVER_PID")")
    # shellcheck disable=SC2034 # read by the tests that source this library
    RFC_DEVICE=$(cat "$dir/device")
    rfc_wait_for "$dir/port"
    RFC_PORT=$(cat "$dir/port")
    rfc_wait_listening "$RFC_PORT" "$RFC_SERVER_PID" "the listener for sredird" ||
        fail "the listener for sredird ended: $(cat "$dir/errors")"
}
