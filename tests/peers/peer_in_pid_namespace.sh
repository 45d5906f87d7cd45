# Each serial program holding the port from a PID namespace of its own, as in
# a container that shares the lock directory and the device with the host:
# the PID in its lock file is its own namespace's and names no process where
# the program looks. The program sees the process that has the device open
# and refuses, on every name of the device, with a note naming that process
# by its PID as the program sees it; the modem receives nothing and the
# peer's lock file stays. A lock so left by a peer that is gone (its
# namespace killed) is stale and is taken over.
#
# The program runs in a PID namespace of the test's own and each peer in one
# below it, entered with nsenter (its mounts are copies of the host's: the
# same /run/lock and /dev). The peer gets PID $NS_PID in its namespace, a
# number the program's namespace, where only this test's few processes run,
# never reaches: so no process there can have the PID the lock names, however
# loaded the host.
# shellcheck source=lib.sh
source "$PEERS_LIB"
peers_need cu minicom picocom tio unshare nsenter
peers_make_device
# (In the open folder: cu, run as uucp, must reach the link.)
mkdir -m 755 "$PEERS_OPEN_DIR/mine"
OUTSIDE="$PEERS_OPEN_DIR/mine/modem-$PEERS_ID"
ln -s "$PEERS_DEVICE" "$OUTSIDE"
PEERS_NAMES+=("${OUTSIDE##*/}")
NS_PID=20000

# The host pid of the first child of process PID.
first_child() {
    local children
    children=$(cat "/proc/$1/task/$1/children" 2>/dev/null) || return 1
    [[ -n "$children" ]] || return 1
    echo "${children%% *}"
}

# The program's namespace: its init is NS_INIT (a host pid).
unshare --pid --fork --mount-proc --kill-child sleep 3600 &
PEERS_STARTED+=("$!")
has_child() { first_child "$1" >/dev/null; }
peers_wait "the program's PID namespace did not start" 10 has_child "$!"
NS_INIT=$(first_child "$!")
PEERS_WRAP=(nsenter --target "$NS_INIT" --pid --mount --)
PEERS_PEER_WRAP=(nsenter --target "$NS_INIT" --pid --mount -- unshare --pid --fork --mount-proc
    bash -c 'echo "$1" >/proc/sys/kernel/ns_last_pid || exit 1; shift; "$@"; exit $?' _ $((NS_PID - 1)))

# The host pids of the peer of TAG: the init of its namespace and the peer
# (nsenter, unshare in the program's namespace, the namespace's init, the peer).
peer_init() { first_child "$(first_child "$(peer_pid "$1")")"; }
peer_host_pid() { first_child "$(peer_init "$1")"; }

# The pids, as the program sees them, of the processes of the peer of TAG
# that have the device open (cu is two).
peer_holders_there() {
    local host pid
    host=$(peer_host_pid "$1") || return 0
    for pid in "$host" $(cat "/proc/$host/task/"*/children 2>/dev/null); do
        peers_has_device_open "$pid" && awk '/^NSpid:/ { print $3 }' "/proc/$pid/status"
    done
    return 0
}

# The lock files of this run's names that name NS_PID, with their inodes.
ns_locks() {
    local name
    for name in "${PEERS_NAMES[@]}"; do
        grep -qs "^ *$NS_PID\\b" "$PEERS_SYSTEM_LOCKS/LCK..$name" &&
            echo "LCK..$name $(stat -c %i "$PEERS_SYSTEM_LOCKS/LCK..$name")"
    done
    return 0
}

ns_peer_holds() {
    local kind=$1 tag=$2 host
    host=$(peer_host_pid "$tag") || return 1
    [[ "$(awk '/^NSpid:/ { print $NF }' "/proc/$host/status")" == "$NS_PID" ]] || return 1
    peers_has_device_open "$host" || return 1
    case "$kind" in
        cu | minicom) [[ -n "$(ns_locks)" ]] ;;
        *) ! flock -n "$PEERS_DEVICE" true ;;
    esac
}

for kind in cu minicom picocom tio; do
    for peer_path in "$PEERS_LINK" "$PEERS_DEVICE" "$OUTSIDE"; do
        peers_start_peer "$kind" "$peer_path"
        tag=$PEER_TAG
        peers_wait "$kind never took the port in its namespace" 10 ns_peer_holds "$kind" "$tag"
        locks=$(ns_locks)
        case "$kind" in
            cu | minicom)
                lock_pid=$(awk '{ print $1; exit }' "$PEERS_SYSTEM_LOCKS/${locks%% *}")
                # What the test rests on: no process the program can see has that PID.
                nsenter --target "$NS_INIT" --pid --mount -- kill -0 "$lock_pid" 2>/dev/null &&
                    fail "$kind's lock names process $lock_pid, which the program's namespace has"
                ;;
        esac
        holders=" $(peer_holders_there "$tag" | tr '\n' ' ')"
        for path in "$PEERS_LINK" "$PEERS_DEVICE" "$OUTSIDE"; do
            what="$kind in a PID namespace holding ${peer_path##*/}, linegate on ${path##*/}"
            before=$(peers_modem_bytes)
            peers_run_linegate "$path"
            ((PEERS_STATUS == 2)) || fail "$what: status $PEERS_STATUS (2 expected): $(cat "$PEERS_OUT")"
            peers_refused "$PEERS_OUT" || fail "$what: not refused: $(cat "$PEERS_TRACE")"
            [[ "$(peers_modem_bytes)" == "$before" ]] ||
                fail "$what: the modem received $(($(peers_modem_bytes) - before)) bytes"
            note=$(peers_refusal_note "$PEERS_TRACE")
            case "$kind" in
                cu | minicom)
                    pattern="in use by process ([0-9]+) \\(the lock file $PEERS_SYSTEM_LOCKS/(LCK\\.\\.[^ ]+) names it as process $NS_PID, in its own PID namespace\\)\$"
                    [[ "$note" =~ $pattern ]] || fail "$what: the note is '$note'"
                    [[ "$holders" == *" ${BASH_REMATCH[1]} "* ]] ||
                        fail "$what: the note names process ${BASH_REMATCH[1]}; the peer's are$holders"
                    # The lock named is this run's peer's, never another run's.
                    [[ $'\n'"$locks" == *$'\n'"${BASH_REMATCH[2]} "* ]] ||
                        fail "$what: the note names ${BASH_REMATCH[2]}, not a lock of this run's peer ($locks)"
                    ;;
                *)
                    # No lock: found by its descriptor on the device.
                    pattern="in use by process ([0-9]+) \\($kind\\), which has the device open\$"
                    [[ "$note" =~ $pattern ]] || fail "$what: the note is '$note'"
                    [[ "$holders" == *" ${BASH_REMATCH[1]} "* ]] ||
                        fail "$what: the note names process ${BASH_REMATCH[1]}; the peer's are$holders"
                    ;;
            esac
            [[ "$(ns_locks)" == "$locks" ]] || fail "$what: the peer's locks were '$locks', now '$(ns_locks)'"
            echo "ok: $what: refused, 0 bytes at the modem (${note#"# "})"
        done
        ns_peer_holds "$kind" "$tag" || fail "$kind lost the port during the runs"
        case "$kind" in
            cu | minicom)
                # Its namespace killed: the lock it leaves has no holder.
                kill -KILL "$(peer_init "$tag")"
                peers_wait "$kind's namespace did not end" 10 peer_ended "$tag"
                left=$(ns_locks)
                [[ -n "$left" ]] || fail "$kind killed left no lock"
                before=$(peers_modem_bytes)
                peers_run_linegate "$peer_path"
                peers_sent "$PEERS_OUT" || fail "$kind's stale lock was not taken over: $(cat "$PEERS_TRACE")"
                got=$(tail -c +$((before + 1)) "$PEERS_LOG" | od -An -c | tr -s ' ')
                [[ "$got" == " A T H 1 \r \n" ]] || fail "after $kind's stale lock the modem received '$got'"
                grep -qF "replaced the stale lock $PEERS_SYSTEM_LOCKS/${left%% *} of process $NS_PID" "$PEERS_TRACE" ||
                    fail "no note of replacing $kind's lock: $(cat "$PEERS_TRACE")"
                [[ -z "$(peers_system_locks)" ]] || fail "locks left after the takeover: $(peers_system_locks)"
                echo "ok: $kind's namespace killed on ${peer_path##*/}: its stale lock taken over"
                ;;
            *)
                kill -TERM "$(peer_host_pid "$tag")"
                pid=$(peer_pid "$tag")
                peers_wait "$kind did not end" 10 bash -c "! kill -0 $pid 2>/dev/null"
                # Its wrapper can end before the peer itself has let the device
                # go (the peer's namespace is then another process's child).
                peers_wait "$kind kept the device's flock" 10 flock -n "$PEERS_DEVICE" true
                ;;
        esac
    done
done
[[ -z "$(peers_system_locks)" ]] || fail "lock files left: $(peers_system_locks)"
echo PASS
