# Helpers for the terminal end-to-end tests: each test runs the built binary
# in a pane of its own tmux server (its own socket, 80x25, UTF-8), sends keys,
# reads the screen with and without colours, and waits with a deadline.
#
# Use: source "$E2E_LIB"; e2e_start [--stdout FILE | --close-stdout] [--stdin FILE | --close-stdin] [--leftover]
#                  [--stderr FILE] [--as-user UID] [--size COLUMNSxROWS] [--env NAME=VALUE]...
#                  [--args-file FILE] [--file-size-limit BLOCKS] [--program-env NAME[=VALUE]]... -- ARGS...
# --as-user runs the binary as user and group UID, without supplementary groups.
# --args-file takes the arguments from FILE, each ended by a NUL byte, for lists
# too long to pass through a shell command line. --file-size-limit runs the
# binary under ulimit -f BLOCKS (1024-byte blocks). --env sets a variable in the
# pane, --program-env in the binary's own environment (NAME alone unsets it):
# tmux gives every pane its own TERM, whatever --env says.
# The pane runs a small script: it notes the terminal settings, runs the binary
# (its pid is written to $E2E_DIR/pid), writes the exit status to
# $E2E_DIR/status, notes the settings again, prints "[exit:N]" where the cursor
# is, optionally reads what the program left in the terminal's input, and stays.

set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
# The screens are compared in their colours: a NO_COLOR of the caller's own
# would take them away (a test sets it where it means to).
unset NO_COLOR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/pause_window.sh"

: "${LINEGATE_BIN:?LINEGATE_BIN must name the built binary}"
# Without tmux the test cannot run; ctest shows it as skipped, not passed.
command -v tmux >/dev/null || test_skip "" "tmux is not installed"

E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/linegate-e2e.XXXXXX")
E2E_SOCKET="linegate-e2e-$$-${RANDOM}"
E2E_DEADLINE_SECONDS=${E2E_DEADLINE_SECONDS:-10}
# The test's tmux sockets live in its folder and go with it.
export TMUX_TMPDIR=$E2E_DIR
# Each pane gets a server on a socket never used before: a server told to
# exit still accepts a connection on its socket and then drops it, so a
# new-session right after kill-server on the same socket fails now and then
# with "server exited unexpectedly".
E2E_SERVER=0

e2e_tmux() { tmux -u -L "$E2E_SOCKET.$E2E_SERVER" -f "$E2E_DIR/tmux.conf" "$@"; }

# Ends the current tmux server and waits (bounded) until it and the processes
# of its panes are gone: a pane's script that is still ending writes its
# status files into the test's folder, which must not come after the folder
# is emptied or removed.
e2e_kill_server() {
    local pids pid
    pids=$(e2e_tmux list-panes -a -F '#{pane_pid}' 2>/dev/null; e2e_tmux display -p '#{pid}' 2>/dev/null) || true
    e2e_tmux kill-server >/dev/null 2>&1 || true
    for pid in $pids; do
        test_wait_until --every 0.02 "$E2E_DEADLINE_SECONDS" test_gone "$pid" || true
    done
}

e2e_cleanup() {
    e2e_kill_server
    rm -rf "$E2E_DIR"
}
trap e2e_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [[ -n "${E2E_STARTED:-}" ]]; then
        echo "--- screen ---" >&2
        e2e_tmux capture-pane -p -t e2e >&2 || true
    fi
    exit 1
}

# Ends the pane and forgets what the last run left.
e2e_stop() {
    e2e_kill_server
    E2E_SERVER=$((E2E_SERVER + 1))
    rm -f "$E2E_DIR"/{pid,status,left,stty.before,stty.after}
    E2E_STARTED=
}

# Starts the binary in a fresh pane, 80x25 unless --size says otherwise (ending
# any earlier one).
e2e_start() {
    local stdout_file="" stdin_file="" stderr_file="" as_user="" leftover=0 width=80 height=25
    local environment=() args_file="" file_size_limit="" program_env=()
    e2e_stop
    while [[ $# -gt 0 && "$1" != "--" ]]; do
        case "$1" in
            --stdout) stdout_file=$2; shift 2 ;;
            --close-stdout) stdout_file="&-"; shift ;;
            --stdin) stdin_file=$2; shift 2 ;;
            --close-stdin) stdin_file="&-"; shift ;;
            --stderr) stderr_file=$2; shift 2 ;;
            --as-user) as_user=$2; shift 2 ;;
            --leftover) leftover=1; shift ;;
            --size) width=${2%x*}; height=${2#*x}; shift 2 ;;
            --env) environment+=(-e "$2"); shift 2 ;;
            --program-env)
                if [[ "$2" == *=* ]]; then program_env+=("$2"); else program_env+=(-u "$2"); fi
                shift 2 ;;
            --args-file) args_file=$2; shift 2 ;;
            --file-size-limit) file_size_limit=$2; shift 2 ;;
            *) fail "e2e_start: unknown option $1" ;;
        esac
    done
    [[ "${1:-}" == "--" ]] && shift
    printf 'set -g status off\nset -g history-limit 0\n' >"$E2E_DIR/tmux.conf"

    local run="$E2E_DIR/run.sh" invocation prefix=""
    invocation=$(printf '%q ' "$LINEGATE_BIN" "$@")
    if [[ ${#program_env[@]} -gt 0 ]]; then
        invocation="env $(printf '%q ' "${program_env[@]}")$invocation"
    fi
    if [[ -n "$as_user" ]]; then
        invocation="setpriv --reuid=$as_user --regid=$as_user --clear-groups -- $invocation"
    fi
    if [[ -n "$args_file" ]]; then
        prefix="mapfile -d \"\" -t a <$(printf '%q' "$args_file"); "
        invocation+=' "${a[@]}"'
    fi
    if [[ "$stdout_file" == "&-" ]]; then
        invocation+=" >&-"
    elif [[ -n "$stdout_file" ]]; then
        invocation+=" >$(printf '%q' "$stdout_file")"
    fi
    if [[ -n "$file_size_limit" ]]; then
        prefix="ulimit -f $((file_size_limit)); $prefix"
    fi
    if [[ -n "$stderr_file" ]]; then
        invocation+=" 2>$(printf '%q' "$stderr_file")"
    fi
    if [[ "$stdin_file" == "&-" ]]; then
        invocation+=" <&-"
    elif [[ -n "$stdin_file" ]]; then
        invocation+=" <$(printf '%q' "$stdin_file")"
    fi
    {
        echo 'cd "$1"'
        echo 'stty -g >stty.before'
        echo "bash -c 'echo \$\$ >pid; ${prefix}exec $invocation'"
        echo 'status=$?'
        echo 'stty -g >stty.after'
        echo 'echo "$status" >status.new && mv status.new status'
        echo 'printf "[exit:%s]" "$status"'
        if [[ $leftover == 1 ]]; then
            echo 'x=; read -r -t 1 -n 64 x || true'
            echo 'printf "%s" "$x" >left.new && mv left.new left'
        fi
        echo 'exec sleep 3600'
    } >"$run"
    e2e_tmux new-session -d -s e2e -x "$width" -y "$height" -e LC_ALL=C.UTF-8 "${environment[@]}" \
        "bash --norc --noprofile $(printf '%q' "$run") $(printf '%q' "$E2E_DIR")"
    E2E_STARTED=1
}

# The screen as text (25 lines) or with its colours as SGR sequences.
e2e_screen() { e2e_tmux capture-pane -p -t e2e; }
e2e_screen_colours() { e2e_tmux capture-pane -p -e -t e2e; }
# One row of the screen (1-based).
e2e_row() { e2e_screen | sed -n "${1}p"; }
# A pane property in tmux format, e.g. '#{cursor_flag}'.
e2e_pane() { e2e_tmux display -p -t e2e "$1"; }

e2e_keys() { e2e_tmux send-keys -t e2e "$@"; }

# True when the screen shows TEXT.
e2e_screen_has() { e2e_screen | test_grep -qF -- "$1"; }

# Waits until the screen shows TEXT.
e2e_wait_for_text() {
    test_wait_until "$E2E_DEADLINE_SECONDS" e2e_screen_has "$1" ||
        fail "'$1' did not appear on the screen"
}

# Waits until the file NAME exists in E2E_DIR.
e2e_wait_for_file() {
    test_wait_until "$E2E_DEADLINE_SECONDS" test -e "$E2E_DIR/$1" || fail "$1 did not appear"
}

# The binary's exit status as the pane's shell saw it, once it has ended.
e2e_status() {
    e2e_wait_for_file status
    cat "$E2E_DIR/status"
}

e2e_pid() {
    e2e_wait_for_file pid
    cat "$E2E_DIR/pid"
}

# Waits until process PID sleeps in an untimed poll for input, i.e. it is
# waiting for a key and not in a timed sleep before that. Where the system
# call cannot be read (not x86-64), a short pause stands in.
e2e_wait_for_key_wait() {
    local pid=$1
    if [[ "$(uname -m)" != x86_64 || ! -r "/proc/$pid/syscall" ]]; then
        sleep 0.5
        return
    fi
    test_wait_until --every 0.02 "$E2E_DEADLINE_SECONDS" e2e_waits_for_key "$pid" ||
        fail "process $pid never waited for a key"
}
# poll(fds, 1, -1): system call 7 with one descriptor and no time limit.
e2e_waits_for_key() { grep -qE '^7 0x[0-9a-f]+ 0x1 0xffffffff ' "/proc/$1/syscall" 2>/dev/null; }

# CPU time (user + system, in clock ticks) a running process has used so far.
e2e_cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# The calling-syntax screen, rows 5 to 11.
E2E_CALLING_SYNTAX=(
    " Calling syntax:   LINEGATE <PORT> <X>"
    ""
    " <PORT> (required): "
    "                         3        -- any DigiBoard port (1 - 8)"
    ""
    " X   (optional)     -- restores ON HOOK condition"
    ""
)

# Checks that rows 5 to 11 hold the calling syntax; trailing blanks of a row
# are not shown by tmux and are not compared.
e2e_expect_calling_syntax() {
    local i row expected
    for i in "${!E2E_CALLING_SYNTAX[@]}"; do
        row=$(e2e_row $((5 + i)))
        expected="${E2E_CALLING_SYNTAX[$i]}"
        [[ "${row%"${row##*[! ]}"}" == "${expected%"${expected##*[! ]}"}" ]] ||
            fail "row $((5 + i)) is '$row', expected '$expected'"
    done
}

# Waits until process PID runs the binary (it starts as the pane's shell).
e2e_wait_for_exec() {
    local binary
    binary=$(readlink -f "$LINEGATE_BIN")
    test_wait_until --every 0.005 "$E2E_DEADLINE_SECONDS" e2e_runs "$1" "$binary" ||
        fail "process $1 never ran $LINEGATE_BIN"
}
e2e_runs() { [[ "$(readlink "/proc/$1/exe" 2>/dev/null)" == "$2" ]]; }

# Starts the pty recorder on a new pty, the modem's bytes going to
# $E2E_DIR/modem, and waits for it to print the device: sets MODEM, RECORDER
# and DEVICE, and makes the exit end the recorder before the usual cleanup.
e2e_start_recorder() {
    MODEM="$E2E_DIR/modem"
    : >"$MODEM"
    "$E2E_PTY_RECORDER" - "$MODEM" >"$E2E_DIR/device" &
    RECORDER=$!
    trap 'kill "$RECORDER" 2>/dev/null || true; e2e_cleanup' EXIT
    test_wait_until --every 0.02 "$E2E_DEADLINE_SECONDS" test -s "$E2E_DIR/device" ||
        fail "the pty recorder printed no device"
    DEVICE=$(<"$E2E_DIR/device")
    [[ -c "$DEVICE" ]] || fail "no pty for the device: '$DEVICE'"
}

# The setting of the tests that signal the program on a serial device's send
# path (fault_signals_device.sh, fault_signals_command.sh): skips without the
# modem-lines library, the pty recorder or flock; seeds $RANDOM; starts the
# recorder (MODEM, RECORDER, DEVICE) and clears the device's HUPCL, as the
# program leaves it cleared, keeping its settings for
# e2e_expect_device_restored; sets TRACE and LOCKS (an empty lock directory)
# and exports LINEGATE_PORTS ("simulated:$DEVICE"), LINEGATE_TRACE and
# LINEGATE_LOCK_DIR for the runs.
e2e_signal_device_setup() {
    local tool
    for tool in E2E_MODEM_LINES E2E_PTY_RECORDER; do
        [[ -n "${!tool:-}" && -e "${!tool:-}" ]] || test_skip "" "$tool does not name the test tool"
    done
    command -v flock >/dev/null || test_skip "" "flock is not installed"
    e2e_seed
    e2e_start_recorder
    stty -F "$DEVICE" -hupcl
    E2E_DEVICE_SETTINGS=$(stty -F "$DEVICE" -g)
    TRACE="$E2E_DIR/trace"
    LOCKS="$E2E_DIR/locks"
    mkdir "$LOCKS"
    export LINEGATE_PORTS="simulated:$DEVICE" LINEGATE_TRACE="$TRACE" LINEGATE_LOCK_DIR="$LOCKS"
    # The library comes ahead of a sanitizer's runtime.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
}

# Fails, saying WHAT, unless the device is as e2e_signal_device_setup found
# it: no lock file left, the flock free, the settings unchanged.
# Use: e2e_expect_device_restored WHAT
e2e_expect_device_restored() {
    [[ -z "$(ls -A "$LOCKS")" ]] || fail "$1: left in the lock directory: $(ls -A "$LOCKS")"
    flock -n "$DEVICE" true || fail "$1: the device's flock is still held"
    [[ "$(stty -F "$DEVICE" -g)" == "$E2E_DEVICE_SETTINGS" ]] ||
        fail "$1: device settings $E2E_DEVICE_SETTINGS became $(stty -F "$DEVICE" -g)"
}

# Seeds $RANDOM from E2E_SEED (or a fresh seed) and prints the seed, so that a
# failing run of random moments can be repeated.
e2e_seed() {
    E2E_SEED=${E2E_SEED:-$(($(date +%s%N) % 1000000))}
    RANDOM=$E2E_SEED
    echo "seed: $E2E_SEED (E2E_SEED=$E2E_SEED repeats this run)"
}

# Milliseconds since boot, from /proc/uptime (10 ms steps).
e2e_uptime_ms() {
    local up
    read -r up _ </proc/uptime
    echo $((10#${up/./} * 10))
}

# When process PID started, in milliseconds since boot (10 ms steps).
e2e_start_ms() {
    local stat fields
    stat=$(<"/proc/$1/stat")
    read -r -a fields <<<"${stat##*) }"
    # Field 22 of the whole line is the 20th after the name.
    echo $((fields[19] * 1000 / $(getconf CLK_TCK)))
}

# Sets E2E_SEND_CALLS to the driver calls of the send path on driver port PORT
# (one less than the program's) sending COMMAND, in order, as the trace writes
# them without their times and answers.
e2e_send_calls() {
    local port=$1 command=$2 i code
    E2E_SEND_CALLS=("04h init port=$port" "0Fh flow port=$port value=00h" "03h status port=$port"
        "06h dtr port=$port on=0" "06h dtr port=$port on=1")
    for ((i = 0; i < ${#command}; i++)); do
        code=$(printf '%d' "'${command:i:1}")
        E2E_SEND_CALLS+=("03h status port=$port" "01h transmit port=$port char=$code" "03h status port=$port")
    done
    for code in 13 10; do
        E2E_SEND_CALLS+=("03h status port=$port" "01h transmit port=$port char=$code" "03h status port=$port")
    done
    E2E_SEND_CALLS+=("0Ah purge port=$port" "05h deinit port=$port")
    # The calls that come one pause after the call before them.
    E2E_SEND_AFTER_PAUSE=(4 5 $((${#E2E_SEND_CALLS[@]} - 2)) $((${#E2E_SEND_CALLS[@]} - 1)))
}

# Checks the pauses of the send path in trace FILE (after e2e_send_calls):
# each call of E2E_SEND_AFTER_PAUSE comes within the pause window after the one
# before it, at most MAX ms (default: the window plus the lateness of a loaded
# machine). WHAT names the run in the failure.
e2e_expect_send_pauses() {
    local trace=$1 what=$2 max=${3:-$((PAUSE_WINDOW_MAX_MS + PAUSE_WINDOW_LATE_MS))} times i gap
    mapfile -t times < <(grep -v '^#' "$trace" | cut -d' ' -f1)
    for i in "${E2E_SEND_AFTER_PAUSE[@]}"; do
        gap=$((times[i] - times[i - 1]))
        ((gap >= PAUSE_WINDOW_MIN_MS && gap <= max)) ||
            fail "$what: a pause lasted $gap ms:"$'\n'"$(cat "$trace")"
    done
}

# The driver calls in trace FILE without their times and answers, one a line.
e2e_trace_calls() {
    grep -v '^#' "$1" | cut -d' ' -f2- | sed -E 's/ -> [0-9A-F]{4}h$//'
}

# Starts the binary with e2e_start's OPTIONS -- ARGS, sends it SIGNAL MOMENT ms
# after its process started, and checks how the run ended: exit status EXPECTED,
# the terminal's settings as found and the cursor shown. Sets E2E_SIGNAL_MS
# (when the signal was sent, in ms after the start, at most 10 ms late) and
# E2E_WHAT (a description of the run for messages).
e2e_signal_at() {
    local signal=$1 moment=$2 expected=$3
    shift 3
    e2e_start "$@"
    local pid started wait_ms
    pid=$(e2e_pid)
    started=$(e2e_start_ms "$pid")
    e2e_wait_for_exec "$pid"
    wait_ms=$((started + moment - $(e2e_uptime_ms)))
    ((wait_ms <= 0)) || sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
    kill "-$signal" "$pid" 2>/dev/null ||
        fail "$signal at $moment ms: the process had ended already ($(($(e2e_uptime_ms) - started)) ms)"
    E2E_SIGNAL_MS=$(($(e2e_uptime_ms) - started))
    E2E_WHAT="$signal at $moment ms (sent at $E2E_SIGNAL_MS ms)"
    e2e_expect_ended_by_signal "$expected"
}

# After a signal sent to the binary: exit status EXPECTED, the terminal's
# settings as found and the cursor shown (E2E_WHAT describes the run).
e2e_expect_ended_by_signal() {
    local expected=$1
    [[ "$(e2e_status)" == "$expected" ]] || fail "$E2E_WHAT: status $(e2e_status), expected $expected"
    cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" ||
        fail "$E2E_WHAT: settings $(cat "$E2E_DIR/stty.before") became $(cat "$E2E_DIR/stty.after")"
    e2e_wait_for_text "[exit:$expected]"
    [[ "$(e2e_pane '#{cursor_flag}')" == 1 ]] || fail "$E2E_WHAT: the cursor is hidden"
}

# After e2e_signal_at: checks that TRACE holds no driver call made after the
# signal. It must be a prefix of E2E_SEND_CALLS, no call stamped later than the
# signal (the stamps count from a moment a little after the process started;
# both clocks step by 10 ms), and each pause in it whole, as a call made by the
# ending itself would cut one short.
e2e_expect_trace_before_signal() {
    local trace=$1 lines=() times=() i call
    [[ -e "$trace" ]] && mapfile -t lines < <(grep -v '^#' "$trace")
    ((${#lines[@]} <= ${#E2E_SEND_CALLS[@]})) || fail "$E2E_WHAT: ${#lines[@]} calls in the trace"
    for i in "${!lines[@]}"; do
        times[i]=${lines[i]%% *}
        call=${lines[i]#* }
        call=${call% -> *}
        [[ "$call" == "${E2E_SEND_CALLS[i]}" ]] ||
            fail "$E2E_WHAT: call $((i + 1)) is '$call', expected '${E2E_SEND_CALLS[i]}'"
        ((times[i] <= E2E_SIGNAL_MS + 20)) || fail "$E2E_WHAT: '${lines[i]}' was made after the signal"
    done
    for i in "${E2E_SEND_AFTER_PAUSE[@]}"; do
        ((i < ${#lines[@]})) || break
        ((times[i] - times[i - 1] >= PAUSE_WINDOW_MIN_MS)) ||
            fail "$E2E_WHAT: '${lines[i]}' came $((times[i] - times[i - 1])) ms after the call before it"
    done
    echo "$E2E_WHAT: ${#lines[@]} of ${#E2E_SEND_CALLS[@]} calls made"
}
