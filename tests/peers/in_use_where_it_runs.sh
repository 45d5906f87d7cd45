# Who uses the port, seen from where a sysop starts the program: a table of
# rows, each a real setup, on a pty bound to a device name as the other peer
# tests do (the modem answers OK, so that a command that went out shows in a
# holder's input).
#
#   screen_window       GNU screen holds the device in one window, the program
#                       runs in another window of the same session: the screen
#                       server is an ancestor but handed nothing down: refused
#   inherited_stale     the calling shell holds the device and hands it down,
#                       while a stale lock lies in the lock directory: the lock
#                       is replaced and the command sent
#   newcomer            a root process opens the device during the run, after
#                       DTR is raised: status 2, nothing at the modem (so no
#                       answer of it in the newcomer's input)
#   dialout_plain       run as a dialout user beside a root process that only
#                       has the device open: it cannot see it, and says so on
#                       standard error
#   dialout_session     run as a dialout user beside a root session whose
#                       controlling terminal is the line: refused
#   dialout_hidepid     the same session, with /proc mounted hidepid=invisible
#                       in a mount namespace of the row's own: nothing of it can
#                       be seen, and standard error says so
#   socat_pair          socat's pty pair with the pty modem on its far side:
#                       socat holds the slave of the line too, but it is the
#                       line's far end: the command reaches the far side
#   socat_pair_user     the same pair with a terminal program (script, which
#                       holds a pty master of its own) on the line: refused
#   shell_on_pty        a shell on a pty (script): refused
#
# IN_USE_ROWS (names, space-separated) runs some of them.
# shellcheck source=lib.sh
source "$PEERS_LIB"
peers_need screen socat script setsid
peers_make_device --answer
# Every run here has the modem-line library preloaded, which a sanitizer
# build's runtime would refuse to follow.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

DIALOUT_GID=$(getent group dialout | cut -d: -f3) || peers_skip "no dialout group"
# An ordinary user in the dialout group, as a sysop's own account is.
AS_DIALOUT=(setpriv --reuid=65534 --regid=65534 "--groups=$DIALOUT_GID" --)
# What the dialout user's runs must reach, in the folder every user may
# search: copies of the program and the preload library, and the traces.
TRACES="$PEERS_OPEN_DIR/traces"
mkdir -m 1777 "$TRACES"
mkdir -m 755 "$PEERS_OPEN_DIR/bin"
cp "$LINEGATE_BIN" "$PEERS_MODEM_LINES" "$PEERS_OPEN_DIR/bin/"
chmod 755 "$PEERS_OPEN_DIR/bin/"*
USER_BIN="$PEERS_OPEN_DIR/bin/${LINEGATE_BIN##*/}"
USER_MODEM_LINES="$PEERS_OPEN_DIR/bin/${PEERS_MODEM_LINES##*/}"
SCREEN_SESSION="linegate-peers-$PEERS_ID"
export SCREENDIR="$PEERS_DIR/screen"
mkdir -m 700 "$SCREENDIR"

in_use_cleanup() {
    screen -S "$SCREEN_SESSION" -X quit >/dev/null 2>&1 || true
    peers_cleanup
}
trap in_use_cleanup EXIT

# The processes here that have the device open, one pid a line.
device_holders() {
    local entry
    for entry in /proc/[0-9]*; do
        peers_has_device_open "${entry#/proc/}" 2>/dev/null && echo "${entry#/proc/}"
    done
    return 0
}

# Starts COMMAND... in the background as a process of this row; HOLDER is its pid.
start_holder() {
    "$@" &
    HOLDER=$!
    PEERS_STARTED+=("$(test_process_id "$HOLDER")")
}

# The same with DEVICE open for reading and writing as its standard input
# (a background command's input is otherwise /dev/null).
start_holder_on() {
    "${@:2}" <>"$1" &
    HOLDER=$!
    PEERS_STARTED+=("$(test_process_id "$HOLDER")")
}

end_holder() {
    test_end_process "$1"
    peers_wait "process $1 did not end" 10 test_gone "$1"
}

# The controlling terminal number of process PID (its stat file's seventh field).
terminal_of() {
    local stat fields
    stat=$(<"/proc/$1/stat")
    read -r -a fields <<<"${stat##*) }"
    echo "${fields[4]}"
}

expect_status() {
    ((PEERS_STATUS == $2)) || fail "$1: status $PEERS_STATUS ($2 expected): $(cat "$PEERS_OUT" "$PEERS_TRACE" 2>/dev/null)"
}

# The modem received nothing since BEFORE bytes.
expect_nothing_at_modem() {
    [[ "$(peers_modem_bytes)" == "$2" ]] ||
        fail "$1: the modem received $(($(peers_modem_bytes) - $2)) bytes"
}

expect_note() {
    grep -qF -- "$2" "$PEERS_TRACE" || fail "$1: the trace lacks '$2': $(cat "$PEERS_TRACE")"
}

expect_stderr() {
    grep -qF -- "linegate: port 1 ($2): $3" "$PEERS_OUT" ||
        fail "$1: standard error lacks '$3': $(cat "$PEERS_OUT")"
}

UNSEEN_END="a holder among them would not be seen; run as root, or through the package's units, for full sight"

row_screen_window() {
    local what="screen holds the device, the run in another window" server before script status
    screen -dmS "$SCREEN_SESSION" "$PEERS_DEVICE" 9600
    peers_wait "screen never opened the device" 10 test -n "$(device_holders)"
    server=$(device_holders)
    PEERS_STARTED+=("$(test_process_id "$server")")
    before=$(peers_modem_bytes)
    PEERS_RUN=$((PEERS_RUN + 1))
    PEERS_OUT="$PEERS_DIR/out.$PEERS_RUN"
    PEERS_TRACE="$PEERS_DIR/trace.$PEERS_RUN"
    script="$PEERS_DIR/window.$PEERS_RUN.sh"
    {
        printf 'env LD_PRELOAD=%q LINEGATE_PORTS=%q LINEGATE_TRACE=%q %q 1 </dev/null >%q 2>&1\n' \
            "$PEERS_MODEM_LINES" "$PEERS_DEVICE" "$PEERS_TRACE" "$LINEGATE_BIN" "$PEERS_OUT"
        printf 'echo $? >%q.new && mv %q.new %q\n' "$PEERS_OUT.status" "$PEERS_OUT.status" "$PEERS_OUT.status"
    } >"$script"
    screen -S "$SCREEN_SESSION" -X screen bash --norc --noprofile "$script"
    peers_wait "the run in the second window did not end" 30 test -e "$PEERS_OUT.status"
    status=$(<"$PEERS_OUT.status")
    PEERS_STATUS=$status
    expect_status "$what" 2
    peers_refused "$PEERS_OUT" || fail "$what: not refused: $(cat "$PEERS_OUT")"
    expect_note "$what" "$PEERS_DEVICE: process $server (screen) is an ancestor of this one; counted: this one holds no descriptor of the device that it inherited"
    expect_stderr "$what" "$PEERS_DEVICE" "in use by process $server (screen), which has the device open"
    expect_nothing_at_modem "$what" "$before"
    screen -S "$SCREEN_SESSION" -X quit >/dev/null 2>&1 || true
    peers_wait "screen did not end" 10 test_gone "$server"
    echo "ok: $what: refused, naming the screen server (process $server), 0 bytes at the modem"
}

row_inherited_stale() {
    local what="the calling shell hands the device down beside a stale lock" gone lock before shell
    true &
    gone=$!
    wait "$gone"
    lock="$PEERS_SYSTEM_LOCKS/LCK..ttyLGT$PEERS_ID"
    printf '%10d\n' "$gone" >"$lock"
    before=$(peers_modem_bytes)
    PEERS_RUN=$((PEERS_RUN + 1))
    PEERS_OUT="$PEERS_DIR/out.$PEERS_RUN"
    PEERS_TRACE="$PEERS_DIR/trace.$PEERS_RUN"
    PEERS_STATUS=0
    # The shell's script is for that shell to expand.
    # shellcheck disable=SC2016
    env LD_PRELOAD="$PEERS_MODEM_LINES" LINEGATE_PORTS="$PEERS_DEVICE" LINEGATE_TRACE="$PEERS_TRACE" \
        LINEGATE_BIN="$LINEGATE_BIN" DEVICE="$PEERS_DEVICE" \
        timeout 30 bash -c 'exec 3<>"$DEVICE"; echo $$ >"$0"; "$LINEGATE_BIN" 1 </dev/null' "$PEERS_DIR/shell.pid" \
        >"$PEERS_OUT" 2>&1 || PEERS_STATUS=$?
    shell=$(<"$PEERS_DIR/shell.pid")
    expect_status "$what" 0
    peers_sent "$PEERS_OUT" || fail "$what: not sent: $(cat "$PEERS_TRACE")"
    tail -c +$((before + 1)) "$PEERS_LOG" | test_grep -q $'^ATH1\r' || fail "$what: the modem did not receive ATH1"
    expect_note "$what" "replaced the stale lock $lock of process $gone"
    expect_note "$what" "process $shell (bash) has the device open; not counted: it is an ancestor of this one, and this one holds the device through a descriptor it inherited"
    [[ -z "$(peers_system_locks)" ]] || fail "$what: lock files left: $(peers_system_locks)"
    echo "ok: $what: the stale lock of process $gone replaced, the shell (process $shell) passed over, ATH1 sent"
}

row_newcomer() {
    local what="a root process opens the device during the run" before newcomer status=0
    before=$(peers_modem_bytes)
    peers_start_linegate "$PEERS_DEVICE"
    peers_wait "the run never raised DTR" 10 grep -q ' dtr port=0 on=1' "$PEERS_TRACE"
    # Held still while the newcomer opens the device, so that it is there
    # before the command however late this shell gets the processor.
    kill -STOP "$PEERS_BG_PID"
    start_holder_on "$PEERS_DEVICE" sleep 3600
    newcomer=$HOLDER
    peers_wait "the newcomer never opened the device" 10 peers_has_device_open "$newcomer"
    kill -CONT "$PEERS_BG_PID"
    wait "$PEERS_BG_PID" || status=$?
    PEERS_STATUS=$status
    expect_status "$what" 2
    peers_refused "$PEERS_OUT" || fail "$what: not refused: $(cat "$PEERS_OUT")"
    expect_stderr "$what" "$PEERS_DEVICE" "in use by process $newcomer (sleep), which opened the device during the run"
    expect_note "$what" "$PEERS_DEVICE: another process opened the device since the last look; looking again"
    expect_nothing_at_modem "$what" "$before"
    [[ -z "$(peers_system_locks)" ]] || fail "$what: lock files left: $(peers_system_locks)"
    end_holder "$newcomer"
    # With nothing at the modem, no answer of it reached the newcomer.
    echo "ok: $what: status 2, naming the newcomer (process $newcomer), 0 bytes at the modem"
}

# The device as a serial port is: root's, group dialout, mode 0660.
dialout_device() {
    chgrp dialout "$PEERS_PTY"
    chmod 660 "$PEERS_PTY"
}

row_dialout_plain() {
    local what="a dialout user's run beside a root process that has the device open" holder
    dialout_device
    start_holder_on "$PEERS_DEVICE" sleep 3600
    holder=$HOLDER
    peers_wait "the holder never opened the device" 10 peers_has_device_open "$holder"
    local PEERS_WRAP=("${AS_DIALOUT[@]}") PEERS_TRACE_DIR=$TRACES
    local LINEGATE_BIN=$USER_BIN PEERS_MODEM_LINES=$USER_MODEM_LINES
    peers_run_linegate "$PEERS_DEVICE"
    # It cannot see the holder: it goes ahead, and says that it was partly blind.
    expect_status "$what" 0
    grep -q 'linegate: port 1 ('"$PEERS_DEVICE"'): the descriptors of [0-9]* processes\? of other users could not be looked into (this user may not): ' "$PEERS_OUT" ||
        fail "$what: standard error lacks the count: $(cat "$PEERS_OUT")"
    grep -qF -- "$UNSEEN_END" "$PEERS_OUT" || fail "$what: standard error lacks the advice: $(cat "$PEERS_OUT")"
    end_holder "$holder"
    echo "ok: $what: $(grep -o 'the descriptors of [0-9]* process[es]* of other users could not be looked into' "$PEERS_OUT") (on standard error)"
}

# A root session whose controlling terminal is the line, as a login on it
# has; HOLDER is its leader.
start_session_on_line() {
    start_holder_on "$PEERS_DEVICE" setsid -c sleep 3600
    peers_wait "the session never took the line as its terminal" 10 \
        test "$(terminal_of "$HOLDER")" != 0
}

row_dialout_session() {
    local what="a dialout user's run beside a root session on the line" before session
    dialout_device
    start_session_on_line
    session=$HOLDER
    before=$(peers_modem_bytes)
    local PEERS_WRAP=("${AS_DIALOUT[@]}") PEERS_TRACE_DIR=$TRACES
    local LINEGATE_BIN=$USER_BIN PEERS_MODEM_LINES=$USER_MODEM_LINES
    peers_run_linegate "$PEERS_DEVICE"
    expect_status "$what" 2
    peers_refused "$PEERS_OUT" || fail "$what: not refused: $(cat "$PEERS_OUT")"
    expect_stderr "$what" "$PEERS_DEVICE" "in use by process $session (sleep), whose controlling terminal is the device"
    # Refused before it touched the port: what it could not see is not told.
    ! grep -q 'could not be looked into' "$PEERS_OUT" || fail "$what: standard error: $(cat "$PEERS_OUT")"
    expect_nothing_at_modem "$what" "$before"
    end_holder "$session"
    echo "ok: $what: refused, naming the session's leader (process $session), 0 bytes at the modem"
}

row_dialout_hidepid() {
    local what="a dialout user's run under hidepid=invisible" session
    dialout_device
    start_session_on_line
    session=$HOLDER
    # The proc mount of the run's own mount namespace; the row's shell keeps
    # the system's.
    # shellcheck disable=SC2016 # for the inner shell
    local PEERS_WRAP=(unshare --mount --propagation private
        bash -c 'mount -t proc -o hidepid=invisible proc /proc && exec "$@"' _ "${AS_DIALOUT[@]}")
    local PEERS_TRACE_DIR=$TRACES
    local LINEGATE_BIN=$USER_BIN PEERS_MODEM_LINES=$USER_MODEM_LINES
    peers_run_linegate "$PEERS_DEVICE"
    # Nothing of root's can be seen, not even the session: it goes ahead, and
    # says so.
    expect_status "$what" 0
    expect_stderr "$what" "$PEERS_DEVICE" "/proc hides other users' processes from this one (hidepid=invisible): $UNSEEN_END"
    expect_note "$what" "/proc hides other users' processes from this one (hidepid=invisible)"
    end_holder "$session"
    echo "ok: $what: the hidden session not seen, and standard error says that /proc hid it"
}

# socat's pty pair, A the line and B its far side, the pty modem on B; sets
# SOCAT (its pid), LINE (A) and FAR_LOG (what the modem on B receives).
start_socat_pair() {
    LINE="$PEERS_DIR/line-a"
    local far="$PEERS_DIR/line-b"
    FAR_LOG="$PEERS_DIR/far.log"
    start_holder socat "pty,link=$LINE,raw,echo=0" "pty,link=$far,raw,echo=0"
    SOCAT=$HOLDER
    peers_wait "socat never made its pair" 10 test -L "$LINE" -a -L "$far"
    start_holder "$PEERS_MODEM" --raw --answer "--line=$far" "$PEERS_DIR/far.path" "$FAR_LOG"
    FAR_MODEM=$HOLDER
    peers_wait "the modem on the far side did not start" 10 test -s "$PEERS_DIR/far.path"
    rm -f "$PEERS_DIR/far.path"
}

row_socat_pair() {
    local what="socat's pty pair with the pty modem on its far side"
    start_socat_pair
    peers_run_linegate "$LINE"
    expect_status "$what" 0
    peers_sent "$PEERS_OUT" || fail "$what: not sent: $(cat "$PEERS_TRACE")"
    peers_wait "the far side did not receive ATH1" 10 test_grep -q $'^ATH1\r' "$FAR_LOG"
    expect_note "$what" "process $SOCAT (socat) holds the master of the pty that is the device; not counted: it is the line's far end"
    end_holder "$FAR_MODEM"
    end_holder "$SOCAT"
    echo "ok: $what: socat (process $SOCAT) passed over as the far end, ATH1 at the far side"
}

row_socat_pair_user() {
    local what="socat's pty pair with a process on the line" user before
    start_socat_pair
    # A terminal program on the line that holds a pty master of its own:
    # the master of another pty makes no far end.
    start_holder_on "$LINE" script -qfc "exec sleep 3600" /dev/null
    user=$HOLDER
    peers_wait "script never took the line" 10 test -e "/proc/$user/fd/3"
    : >"$FAR_LOG"
    peers_run_linegate "$LINE"
    expect_status "$what" 2
    expect_stderr "$what" "$LINE" "in use by process $user (script), which has the device open"
    [[ ! -s "$FAR_LOG" ]] || fail "$what: the far side received $(cat -v "$FAR_LOG")"
    end_holder "$user"
    end_holder "$FAR_MODEM"
    end_holder "$SOCAT"
    echo "ok: $what: refused, naming the process on the line (process $user)"
}

row_shell_on_pty() {
    local what="a shell on a pty (script)" pty shell
    local tty_file="$PEERS_DIR/script.tty" pid_file="$PEERS_DIR/script.pid"
    start_holder script -qfc "tty >$tty_file; echo \$\$ >$pid_file.new; mv $pid_file.new $pid_file; exec sleep 3600" /dev/null </dev/null
    peers_wait "script's shell did not start" 10 test -s "$pid_file"
    pty=$(<"$tty_file")
    shell=$(<"$pid_file")
    peers_run_linegate "$pty"
    expect_status "$what" 2
    expect_stderr "$what" "$pty" "in use by process $shell (sleep), which has the device open"
    end_holder "$HOLDER"
    echo "ok: $what: refused on $pty, naming the shell's process $shell"
}

# screen sets TIOCEXCL on the line and the pty modem keeps the line open
# after screen is gone, so that it stays set: its row comes last.
ROWS=(inherited_stale newcomer dialout_plain dialout_session dialout_hidepid
    socat_pair socat_pair_user shell_on_pty screen_window)
read -r -a chosen <<<"${IN_USE_ROWS:-${ROWS[*]}}"
for row in "${chosen[@]}"; do
    "row_$row"
done
echo PASS
