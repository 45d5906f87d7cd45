# Helpers for the tests against the real serial programs of a sysop's
# machine (cu, minicom, picocom, tio, mgetty). The "modem" is the master side
# of a pty, recorded byte for byte by linegate_pty_modem; the pty's slave is
# bind-mounted onto a device name of this run's own (/dev/ttyLGT<id>) and
# linked from a folder under /dev that stands in for /dev/serial/by-id. The
# program runs with the preload library that gives the pty modem lines; the
# peers run in windows of this run's own tmux server.
#
# Each run is kept apart from every other one on the machine (another
# checkout's tests, say): it runs in a mount namespace of its own, where the
# system's lock directory is a fresh empty tmpfs (cu, minicom, mgetty and the
# program still use /run/lock, but see only this run's lock files) and the
# bind mount is seen by this run alone; its device name is made with O_EXCL
# ("/dev/ttyLGT<pid>x<n>", the pid of the test's shell) and its file stays
# locked while the run lives, so that a name left by a run that was cut off is
# told from a live run's (.ci/run removes only those whose lock is free).
#
# Everything made here is named after this run's id and removed on every way
# out: the tmux server and its socket, the bind mount and its file, the link
# folder, the lock files of this run's names in the system's lock directory,
# the peers, the modem, mgetty's log and pid file.
#
# Use: source "$PEERS_LIB"; peers_need PROGRAM...; peers_make_device

set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

: "${LINEGATE_BIN:?LINEGATE_BIN must name the built binary}"
: "${PEERS_MODEM:?PEERS_MODEM must name linegate_pty_modem}"
: "${PEERS_MODEM_LINES:?PEERS_MODEM_LINES must name the modem-lines preload library}"

# Skips, or fails when CI asks for these tests (LINEGATE_PEERS_REQUIRED=1).
peers_skip() { test_skip LINEGATE_PEERS_REQUIRED "$@"; }

peers_need() {
    local program
    for program in "$@"; do
        command -v "$program" >/dev/null 2>&1 || peers_skip "$program is not installed"
    done
}

[[ $EUID == 0 ]] || peers_skip "these tests need root (bind mounts and links under /dev)"
peers_need tmux flock setpriv mount umount unshare

# The test again in a mount namespace of its own (unshare and env exec, so
# the pid stays that of the test), its lock directories private there.
if [[ "${PEERS_NAMESPACE:-}" != "$$" ]]; then
    exec unshare --mount --propagation private env PEERS_NAMESPACE="$$" bash "${BASH_SOURCE[-1]}" "$@"
fi
for directory in /run/lock /var/lock; do
    [[ -d "$directory" && ! -L "$directory" ]] || continue
    mount -t tmpfs -o mode=1777,size=4m linegate-peers-locks "$directory" ||
        peers_skip "cannot mount a private lock directory on $directory"
done
PEERS_SYSTEM_LOCKS=/run/lock
[[ -d "$PEERS_SYSTEM_LOCKS" ]] || PEERS_SYSTEM_LOCKS=/var/lock

PEERS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/linegate-peers.XXXXXX")
chmod 755 "$PEERS_DIR"
PEERS_ID=
PEERS_DEVICE=
PEERS_LINK_DIR=
PEERS_MOUNTED=
PEERS_MODEM_PID=
PEERS_PTY=
PEERS_RUN=0
PEERS_STARTED=()  # the peers and helpers started (test_process_id), ended on the way out
# The lock names of this run's device in the system's lock directory.
PEERS_NAMES=()
PEERS_WRAP=()
PEERS_PEER_WRAP=()  # a command the peers are started under (such as nsenter)
PEERS_TRACE_DIR=$PEERS_DIR
PEERS_SOCKET=
PEERS_OPEN_DIR=
PEERS_OPEN_MOUNTED=

peers_tmux() { tmux -L "$PEERS_SOCKET" -f /dev/null "$@"; }

# True when none of the PIDs is left (a zombie counts as gone).
peers_all_gone() {
    local pid
    for pid in "$@"; do
        test_gone "$pid" || return 1
    done
}

peers_cleanup() {
    local pid name tree=() processes
    # Every process of each (cu, for one, runs as two).
    for pid in "${PEERS_STARTED[@]}"; do
        read -ra processes <<<"$(test_process_tree "$pid")"
        tree+=("${processes[@]}")
    done
    for pid in "${tree[@]}"; do
        test_end_process "$pid"
    done
    if [[ -n "$PEERS_SOCKET" ]]; then
        peers_tmux kill-server >/dev/null 2>&1 || true
        rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$PEERS_SOCKET"
    fi
    for name in "${PEERS_NAMES[@]}"; do
        rm -f "$PEERS_SYSTEM_LOCKS/LCK..$name"
    done
    if [[ -n "$PEERS_MOUNTED" ]]; then
        umount "$PEERS_DEVICE" 2>/dev/null || umount -l "$PEERS_DEVICE" 2>/dev/null || true
    fi
    [[ -n "$PEERS_DEVICE" ]] && rm -f "$PEERS_DEVICE"
    [[ -n "$PEERS_LINK_DIR" ]] && rm -rf "$PEERS_LINK_DIR"
    [[ -n "$PEERS_MODEM_PID" ]] && test_end_process "$PEERS_MODEM_PID"
    rm -f "/var/log/mgetty/mg_ttyLGT$PEERS_ID.log" "/run/mgetty.pid.ttyLGT$PEERS_ID"
    if [[ -n "$PEERS_OPEN_MOUNTED" ]]; then
        umount "$PEERS_OPEN_DIR" 2>/dev/null || umount -l "$PEERS_OPEN_DIR" 2>/dev/null || true
    fi
    [[ -n "$PEERS_OPEN_DIR" ]] && rm -rf "$PEERS_OPEN_DIR"
    rm -rf "$PEERS_DIR"
}
trap peers_cleanup EXIT
trap 'exit 1' INT TERM HUP

# This run's device name. Its file is locked (flock) for as long as a process
# of this run lives: that, not the pid in the name, tells a live run's names
# from those of a run that was cut off, as the pid means nothing outside the
# PID namespace a run may be in. The file is locked under a hidden name first
# and then linked to the device name, which fails when the name is taken: the
# name is never there unlocked, and no other run has it.
PEERS_NAME_FILE=$(mktemp /dev/.linegate-peers-name.XXXXXX)
exec {PEERS_NAME_LOCK}<"$PEERS_NAME_FILE"
flock -n "$PEERS_NAME_LOCK" || fail "cannot lock $PEERS_NAME_FILE"
for _ in 1 2 3 4 5 6 7 8; do
    id="$$x$RANDOM"
    if ln "$PEERS_NAME_FILE" "/dev/ttyLGT$id" 2>/dev/null; then
        PEERS_ID=$id
        PEERS_DEVICE="/dev/ttyLGT$id"
        break
    fi
done
rm -f "$PEERS_NAME_FILE"
[[ -n "$PEERS_ID" ]] || fail "no free device name /dev/ttyLGT$$x<n>"
PEERS_SOCKET="linegate-peers-$PEERS_ID"

# A folder every user may read and search, for the files a test hands to a
# program that runs as another user (cu as uucp, the program as nobody):
# PEERS_DIR is under TMPDIR, which may be closed to them (mode 0700), so this
# one is in the machine's /tmp. It is not under /dev, so that a link in it is
# a name the program cannot derive a lock name from. It is a tmpfs of this
# run's mount namespace, so that what is in it goes with the namespace even
# when the run is cut off; its name carries this run's id like the device's
# (.ci/run removes the empty folder when its run is gone).
PEERS_OPEN_DIR=$(mktemp -d "/tmp/linegate-peers-open.$PEERS_ID.XXXXXX")
mount -t tmpfs -o mode=755,size=256m linegate-peers-open "$PEERS_OPEN_DIR" ||
    peers_skip "cannot mount a tmpfs on $PEERS_OPEN_DIR"
PEERS_OPEN_MOUNTED=1

# Waits up to SECONDS (default 10) for the command to succeed.
peers_wait() {
    test_wait_until "$2" "${@:3}" || fail "$1"
}

# The modem, the device name bound to its pty, and a by-id link to it:
# PEERS_DEVICE, PEERS_LINK; PEERS_LOG records what the modem receives.
# With --answer the modem answers "OK" to AT commands.
peers_make_device() {
    PEERS_LOG="$PEERS_DIR/modem.log"
    "$PEERS_MODEM" --raw "$PEERS_DIR/pty" "$PEERS_LOG" "$@" &
    PEERS_MODEM_PID=$!
    peers_wait "the modem did not start" 10 test -s "$PEERS_DIR/pty"
    PEERS_PTY=$(<"$PEERS_DIR/pty")
    # Opened by cu (as uucp) and by the program run as an ordinary user.
    chmod 666 "$PEERS_PTY"
    mount --bind "$PEERS_PTY" "$PEERS_DEVICE" || peers_skip "cannot bind-mount a pty onto $PEERS_DEVICE"
    PEERS_MOUNTED=1
    PEERS_LINK_DIR=$(mktemp -d "/dev/linegate-peers.$PEERS_ID.XXXXXX")
    chmod 755 "$PEERS_LINK_DIR"
    mkdir "$PEERS_LINK_DIR/by-id"
    PEERS_LINK="$PEERS_LINK_DIR/by-id/usb-LGT_Modem_$PEERS_ID-if00-port0"
    ln -s "$PEERS_DEVICE" "$PEERS_LINK"
    local below=${PEERS_LINK#/dev/} n=${PEERS_PTY##*/}
    PEERS_NAMES=("ttyLGT$PEERS_ID" "${PEERS_LINK##*/}" "${below//\//_}" "pts_$n" "$n")
}

# Another link to the device, NAME in the link folder; it is added to the names.
peers_add_link() {
    local link="$PEERS_LINK_DIR/by-id/$1" below
    ln -s "$PEERS_DEVICE" "$link"
    below=${link#/dev/}
    PEERS_NAMES+=("$1" "${below//\//_}")
    echo "$link"
}

# Bytes the modem has received so far.
peers_modem_bytes() { stat -c %s "$PEERS_LOG"; }

# Runs the program on PATH (as port 1), with ENV (NAME=VALUE...) in front and
# PEERS_WRAP (a command such as setpriv) before it; sets PEERS_OUT (its
# screen), PEERS_TRACE (in PEERS_TRACE_DIR) and PEERS_STATUS.
peers_run_linegate() {
    local path=$1
    shift
    PEERS_RUN=$((PEERS_RUN + 1))
    PEERS_OUT="$PEERS_DIR/out.$PEERS_RUN"
    PEERS_TRACE="$PEERS_TRACE_DIR/trace.$PEERS_RUN"
    PEERS_STATUS=0
    # shellcheck disable=SC2034 # PEERS_STATUS: read by the tests that source this library
    env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        LD_PRELOAD="$PEERS_MODEM_LINES" LINEGATE_PORTS="$path" LINEGATE_TRACE="$PEERS_TRACE" "$@" \
        timeout 30 "${PEERS_WRAP[@]}" "$LINEGATE_BIN" 1 </dev/null >"$PEERS_OUT" 2>&1 || PEERS_STATUS=$?
}

# Starts the program in the background the same way; PEERS_BG_PID is its pid.
peers_start_linegate() {
    local path=$1
    shift
    PEERS_RUN=$((PEERS_RUN + 1))
    PEERS_OUT="$PEERS_DIR/out.$PEERS_RUN"
    PEERS_TRACE="$PEERS_DIR/trace.$PEERS_RUN"
    env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        LD_PRELOAD="$PEERS_MODEM_LINES" LINEGATE_PORTS="$path" LINEGATE_TRACE="$PEERS_TRACE" "$@" \
        "$LINEGATE_BIN" 1 </dev/null >"$PEERS_OUT" 2>&1 &
    PEERS_BG_PID=$!
    PEERS_STARTED+=("$(test_process_id "$PEERS_BG_PID")")
}

peers_sent() { grep -q 'command sent' "$1"; }
peers_refused() { grep -q 'is not responding' "$1" && ! grep -q 'command sent' "$1"; }

# The refusal note in trace FILE (the program's own line after its pid line
# and the holder check's notes of what it passed over and could not see).
peers_refusal_note() {
    awk '/^# / && !/^# linegate pid=/ && !/not counted: it is/ && !/could not be looked into/ && !found { print; found = 1 }' "$1"
}

# Starts peer KIND (cu, minicom, picocom, tio, mgetty, agetty) on PATH in a tmux window of its
# own; sets PEER_TAG, whose files in PEERS_DIR are .pid and, once it ended, .status.
peers_start_peer() {
    local kind=$1 path=$2 command
    PEERS_RUN=$((PEERS_RUN + 1))
    PEER_TAG="peer.$PEERS_RUN"
    case "$kind" in
        cu) command=(cu -l "$path" -s 9600) ;;
        # No init or reset string: minicom then sends nothing of its own.
        minicom) command=(env HOME="$PEERS_DIR" minicom -D "$path") ;;
        picocom) command=(picocom -b 9600 "$path") ;;
        tio) command=(tio "$path") ;;
        # A getty on the line, answering calls; it takes the name below /dev.
        mgetty) command=(env LD_PRELOAD="$PEERS_MODEM_LINES" mgetty -x 4 -s 9600 "${path#/dev/}") ;;
        # util-linux's getty, as serial-getty@.service runs it (no lock).
        agetty) command=(agetty -o '-p -- \u' --keep-baud '115200,57600,38400,9600' "${path#/dev/}" vt220) ;;
        *) fail "unknown peer $kind" ;;
    esac
    command=("${PEERS_PEER_WRAP[@]}" "${command[@]}")
    printf 'pu minit\npu mreset\npu mhangup\n' >"$PEERS_DIR/.minirc.dfl"
    local script="$PEERS_DIR/$PEER_TAG.sh"
    {
        echo "cd $(printf '%q' "$PEERS_DIR")"
        echo "bash -c 'echo \$\$ >$PEER_TAG.pid; exec \"\$@\"' _ $(printf '%q ' "${command[@]}")"
        echo "echo \$? >$PEER_TAG.status.new && mv $PEER_TAG.status.new $PEER_TAG.status"
        echo 'exec sleep 3600'
    } >"$script"
    if peers_tmux has-session 2>/dev/null; then
        peers_tmux new-window -d "bash --norc --noprofile $script"
    else
        peers_tmux new-session -d -x 100 -y 30 "bash --norc --noprofile $script"
    fi
    peers_wait "$kind did not start" 10 test -s "$PEERS_DIR/$PEER_TAG.pid"
    PEERS_STARTED+=("$(test_process_id "$(<"$PEERS_DIR/$PEER_TAG.pid")")")
}

peer_pid() { cat "$PEERS_DIR/$1.pid"; }
peer_ended() { [[ -e "$PEERS_DIR/$1.status" ]]; }
peer_status() { cat "$PEERS_DIR/$1.status"; }

# True when process PID has the device open.
peers_has_device_open() {
    local pid=$1 fd want
    want=$(stat -L -c '%t:%T' "$PEERS_PTY")
    for fd in /proc/"$pid"/fd/*; do
        [[ "$(stat -L -c '%F %t:%T' "$fd" 2>/dev/null)" == "character special file $want" ]] && return 0
    done
    return 1
}

# True when the peer of TAG holds the port the way KIND does: the device open
# and its lock file (cu, minicom) or its flock (picocom, tio) in place.
peers_peer_holds() {
    local kind=$1 tag=$2 pid
    pid=$(peer_pid "$tag")
    peers_has_device_open "$pid" || return 1
    case "$kind" in
        cu | minicom) grep -lqs "^ *$pid\\b" "$PEERS_SYSTEM_LOCKS"/LCK..* ;;
        *) ! flock -n "$PEERS_DEVICE" true ;;
    esac
}

# Starts peer KIND on PATH and waits until it holds the port.
peers_peer_holding() {
    local kind=$1
    peers_start_peer "$@"
    peers_wait "$kind never took the port" 10 peers_peer_holds "$kind" "$PEER_TAG"
}

# Ends the peer of TAG (SIGNAL, default TERM) and waits until it is gone. A
# peer killed with SIGKILL dies as a crashed program does, every process of it
# at once; on another signal it ends its other processes itself.
peers_stop_peer() {
    local tag=$1 signal=${2:-TERM} pids
    pids=$(peer_pid "$tag")
    [[ $signal == KILL ]] && pids=$(test_process_tree "$pids")
    kill "-$signal" $pids 2>/dev/null || true
    peers_wait "peer $tag did not end" 10 peers_all_gone $pids
}

# The lock files of this run's names in the system's lock directory.
peers_system_locks() {
    local name
    for name in "${PEERS_NAMES[@]}"; do
        [[ -e "$PEERS_SYSTEM_LOCKS/LCK..$name" || -L "$PEERS_SYSTEM_LOCKS/LCK..$name" ]] &&
            echo "LCK..$name"
    done
    return 0
}
