# Helpers for the tests under the DOS emulator. A test describes one session
# of the emulator as lines of a batch file: it installs the test driver, puts
# keys in, runs the program, and writes what it left behind (exit status,
# text screen, driver log) to files in a host folder mounted as drive C. The
# emulator always exits 0, so every result comes back through those files.
#
# Use: source "$DOS_LIB"; dos_line BATCH-LINE...; dos_linegate NAME TAIL...;
#      dos_go; then dos_status NAME, dos_expect_screen NAME GOLDEN, dos_calls NAME.
#
# Each dos_line call is one step of the session, each dos_linegate one run:
# the session notes in PROGRESS.TXT when a step begins, and a step that does
# not end within its bound (DOS_STEP_SECONDS, or DOS_RUN_SECONDS set for one
# dos_linegate call) ends the session with a failure that names it.

set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/pause_window.sh"

# LINEGATE_DOS_REQUIRED=1 (as in CI, which installs the tools) turns a skip
# into a failure, so a tool that went missing cannot pass unseen.
skip() { test_skip LINEGATE_DOS_REQUIRED "$@"; }

[[ -n "${DOSBOX:-}" && -x "${DOSBOX:-}" ]] || skip "dosbox is not installed"
[[ -n "${DOS_TOOLS:-}" && -f "$DOS_TOOLS/TESTFOS.COM" ]] || skip "the DOS test tools were not built (nasm missing)"
[[ -n "${LINEGATE_DOS_EXE:-}" && -f "${LINEGATE_DOS_EXE:-}" ]] || skip "no DOS executable was built"
: "${DOS_CHECK:?DOS_CHECK must name the host-side checker}"

# Whole seconds one session may take before it counts as a failure.
DOS_DEADLINE_SECONDS=${DOS_DEADLINE_SECONDS:-60}
# Whole seconds one step of a session (one run of the program) may take.
DOS_STEP_SECONDS=${DOS_STEP_SECONDS:-20}

DOS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/linegate-dos.XXXXXX")
DOS_C="$DOS_DIR/c"
mkdir "$DOS_C"
DOS_LISTENER_PID=""
dos_cleanup() {
    [[ -z "$DOS_LISTENER_PID" ]] || kill "$DOS_LISTENER_PID" 2>/dev/null || true
    # DOS_KEEP=1 leaves the session's folder for a look afterwards.
    [[ -n "${DOS_KEEP:-}" ]] || rm -rf "$DOS_DIR"
}
trap dos_cleanup EXIT

# The first serial port of the emulated machine; dos_listen connects it.
DOS_SERIAL1=disabled

DOS_EXE_NAME=$(basename "$LINEGATE_DOS_EXE")
DOS_EXE_NAME=${DOS_EXE_NAME^^}
cp "$LINEGATE_DOS_EXE" "$DOS_C/$DOS_EXE_NAME"
cp "$DOS_TOOLS"/*.COM "$DOS_C/"

# STATUS.BAT NAME writes the exit status of the program run before it to NAME.ST:
# "if errorlevel N" holds for every status of N or more, so the first that holds,
# counting down from 255, is the status.
{
    echo '@echo off'
    for n in $(seq 255 -1 0); do echo "if errorlevel $n goto s$n"; done
    for n in $(seq 255 -1 0); do printf ':s%d\necho %d>%%1.ST\ngoto end\n' "$n" "$n"; done
    echo ':end'
} | sed 's/\r\?$/\r/' >"$DOS_C/STATUS.BAT"

DOS_BATCH=("@echo off")
DOS_STEP_NAMES=()
DOS_STEP_BOUNDS=()

# Adds one step: its batch lines, after a line that notes in PROGRESS.TXT that
# the step begins. DOS_STEP_NAME names it (default: its first line).
dos_line() {
    DOS_BATCH+=("echo step ${#DOS_STEP_NAMES[@]} begins>>PROGRESS.TXT" "$@")
    DOS_STEP_NAMES+=("${DOS_STEP_NAME:-"'$1'"}")
    DOS_STEP_BOUNDS+=("${DOS_RUN_SECONDS:-$DOS_STEP_SECONDS}")
}

# Runs the program with TAIL (the rest of the line, as typed) and keeps its exit
# status in NAME.ST, the text screen it leaves in NAME.SCR and the cursor in
# NAME.CUR.
dos_linegate() {
    local name=$1
    shift
    DOS_STEP_NAME="run $name ('${DOS_EXE_NAME%.*} $*')" \
        dos_line "${DOS_EXE_NAME%.*} $*" "call STATUS.BAT $name" "SCRDUMP $name.SCR $name.CUR"
}

# Writes the test driver's log to NAME.LOG and empties it.
dos_driver_log() {
    dos_line "TESTFOS W $1.LOG"
}

# Connects the emulated machine's first serial port (a null-modem cable, no
# line-state bytes of its own) to a listener on 127.0.0.1 that writes what it
# receives to FILE.
dos_listen() {
    command -v perl >/dev/null || skip "perl is not installed"
    local out=$1 port_file="$DOS_DIR/listener.port"
    perl -MIO::Socket::INET -e '
        my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0,
                                           Listen => 1, ReuseAddr => 1) or die "listen: $!";
        open(my $out, ">", $ARGV[1]) or die "$ARGV[1]: $!";
        binmode $out;
        open(my $port, ">", "$ARGV[0].new") or die; print $port $server->sockport, "\n"; close $port;
        rename "$ARGV[0].new", $ARGV[0];
        my $peer = $server->accept or die "accept: $!";
        my $bytes;
        while (sysread($peer, $bytes, 4096)) { syswrite($out, $bytes) }
    ' "$port_file" "$out" &
    DOS_LISTENER_PID=$!
    test_wait_until 5 dos_listener_ready "$port_file" || fail "the listener did not start within 5 s"
    DOS_SERIAL1="nullmodem server:127.0.0.1 port:$(cat "$port_file") transparent:1"
}

# True once the listener has written its port to FILE; fails the test when
# the listener has ended instead.
dos_listener_ready() {
    [[ -f "$1" ]] && return 0
    kill -0 "$DOS_LISTENER_PID" 2>/dev/null || fail "the listener did not start"
    return 1
}

# Waits until the listener has seen the connection close (the emulator ended).
dos_listen_end() {
    test_wait_until 5 test_gone "$DOS_LISTENER_PID" || fail "the listener did not see the connection end"
    DOS_LISTENER_PID=""
}

# Watches the emulator PID until it ends: it is stopped, and the test fails,
# when the session outlives DOS_DEADLINE_SECONDS or one step its own bound.
# The failure names the step and the last line PROGRESS.TXT holds.
dos_watch() {
    local pid=$1 now step=-1 last="" since
    local start=${EPOCHREALTIME/./}
    since=$start
    while kill -0 "$pid" 2>/dev/null; do
        now=${EPOCHREALTIME/./}
        if [[ -f "$DOS_C/PROGRESS.TXT" ]]; then
            last=$(tail -n 1 "$DOS_C/PROGRESS.TXT" | tr -d '\r')
            local current=${last#step }
            current=${current%% *}
            if [[ "$current" =~ ^[0-9]+$ && "$current" != "$step" ]]; then
                step=$current
                since=$now
            fi
        fi
        local problem=""
        if ((now - start > DOS_DEADLINE_SECONDS * 1000000)); then
            problem="the session did not end within $DOS_DEADLINE_SECONDS s"
        elif ((step >= 0 && now - since > DOS_STEP_BOUNDS[step] * 1000000)); then
            problem="${DOS_STEP_NAMES[step]} did not end within ${DOS_STEP_BOUNDS[step]} s"
        fi
        if [[ -n "$problem" ]]; then
            test_end_process "$pid" 5
            wait "$pid" 2>/dev/null || true
            tail -20 "$DOS_DIR/dosbox.out" >&2
            fail "$problem; the last thing the session logged: '${last:-nothing}'"
        fi
        sleep 0.2
    done
}

# Runs the session to its end, with the deadlines; a session that does not reach
# the end of its batch file has failed.
dos_go() {
    DOS_STEP_NAME="the session's end" dos_line "echo done>DONE.TXT" "exit"
    printf '%s\r\n' "${DOS_BATCH[@]}" >"$DOS_C/RUN.BAT"
    cat >"$DOS_DIR/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=4
[cpu]
core=normal
cputype=386
cycles=fixed 20000
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[serial]
serial1=$DOS_SERIAL1
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
keyboardlayout=none
[autoexec]
mount c "$DOS_C"
c:
RUN.BAT
CONF
    local rc=0 pid
    HOME="$DOS_DIR" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        "$DOSBOX" -conf "$DOS_DIR/dosbox.conf" </dev/null >"$DOS_DIR/dosbox.out" 2>&1 &
    pid=$!
    dos_watch "$pid"
    wait "$pid" || rc=$?
    [[ -f "$DOS_C/DONE.TXT" ]] || {
        tail -20 "$DOS_DIR/dosbox.out" >&2
        fail "the session ended before its batch file did (emulator status $rc)"
    }
}

# The exit status the program ended with in the run NAME.
dos_status() {
    [[ -f "$DOS_C/$1.ST" ]] || fail "no exit status for $1"
    tr -d '\r\n ' <"$DOS_C/$1.ST"
}

dos_expect_status() {
    local got
    got=$(dos_status "$1")
    [[ "$got" == "$2" ]] || fail "$1: exit status $got, expected $2"
}

# Compares the text screen the run NAME left with the golden screen GOLDEN.
dos_expect_screen() {
    "$DOS_CHECK" screen "$2" "$DOS_C/$1.SCR" || fail "$1: the screen is not the $2 screen"
}

# The run NAME left the cursor shown at ROW and COLUMN (from 1).
dos_expect_cursor() {
    local -a cursor
    [[ -f "$DOS_C/$1.CUR" ]] || fail "$1: no cursor"
    read -ra cursor < <(od -An -tu1 "$DOS_C/$1.CUR")
    [[ "${cursor[0]},${cursor[1]}" == "$2,$3" ]] ||
        fail "$1: the cursor is at row ${cursor[0]}, column ${cursor[1]}, expected $2, $3"
    (((cursor[2] & 0x20) == 0)) || fail "$1: the cursor is hidden (shape ${cursor[2]}-${cursor[3]})"
}

# Notes the machine's state (STATE) in NAME.STA.
dos_state() {
    dos_line "STATE $1.STA"
}

# The number of keys waiting in the keyboard buffer when dos_state NAME ran.
dos_keys_waiting() {
    [[ -f "$DOS_C/$1.STA" ]] || fail "no state noted as $1"
    od -An -tu1 -j 1028 -N 1 "$DOS_C/$1.STA" | tr -d ' '
}

# The driver calls logged up to dos_driver_log NAME, one a line: the call as the
# unit tests' fake driver names it and the ticks since the first call.
dos_calls() {
    "$DOS_CHECK" calls "$DOS_C/$1.LOG" || fail "$1: unreadable driver log"
}

# Checks calls (as dos_calls gives them) against "call@pauses" lines: the calls
# in order, each made after that many one-second pauses, each one tick less
# than PAUSE_WINDOW_TICKS to PAUSE_WINDOW_TICKS (one tick more allowed for the
# tick that may pass between a call and the pause that follows it).
dos_expect_calls() {
    local name=$1
    shift
    local -a got
    mapfile -t got < <(dos_calls "$name")
    [[ ${#got[@]} == "$#" ]] || fail "$name: ${#got[@]} driver calls, expected $#:$(printf '\n  %s' "${got[@]}")"
    local i=0 want call pauses ticks
    for want in "$@"; do
        call=${want%@*}
        pauses=${want##*@}
        [[ "${got[$i]% *}" == "$call" ]] || fail "$name: call $((i + 1)) is '${got[$i]}', expected $call"
        ticks=${got[$i]##* }
        ((ticks >= (PAUSE_WINDOW_TICKS - 1) * pauses && ticks <= PAUSE_WINDOW_TICKS * pauses + (pauses > 0 ? 1 : 0))) ||
            fail "$name: $call came $ticks ticks after the first call, expected $pauses pauses of $((PAUSE_WINDOW_TICKS - 1))-$PAUSE_WINDOW_TICKS"
        i=$((i + 1))
    done
}
