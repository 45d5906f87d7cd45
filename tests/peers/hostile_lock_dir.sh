# A lock directory with files the program must not trust: a live lock it
# cannot read (the program run as an ordinary user), a lock naming a process
# it may not signal, a FIFO, a link to another file, every old-style
# temporary name made ahead of it; another user's stale lock that the sticky
# directory does not let it remove (so that it would hold every name but that
# one); and LINEGATE_LOCK_DIR naming no directory.
# Whatever cannot be judged refuses the port with a note that says why, the
# program never waits on a lock path, and it writes or removes no file but
# its own.
# shellcheck source=lib.sh
source "$PEERS_LIB"
peers_need cu
peers_make_device

# What the program run as nobody uses is in the folder open to every user:
# the lock directory, the ordinary user's copies of the program and the
# library, and a folder it may write its trace in.
LOCKS="$PEERS_OPEN_DIR/locks"
mkdir "$LOCKS"
chmod 1777 "$LOCKS"
mkdir -m 755 "$PEERS_OPEN_DIR/bin"
cp "$LINEGATE_BIN" "$PEERS_MODEM_LINES" "$PEERS_OPEN_DIR/bin/"
chmod 755 "$PEERS_OPEN_DIR/bin/"*
TRACES="$PEERS_OPEN_DIR/traces"
mkdir -m 777 "$TRACES"
# Runs a command (expect_refused) with the program run as nobody.
as_nobody() {
    local LINEGATE_BIN="$PEERS_OPEN_DIR/bin/${LINEGATE_BIN##*/}"
    local PEERS_MODEM_LINES="$PEERS_OPEN_DIR/bin/${PEERS_MODEM_LINES##*/}"
    local PEERS_WRAP=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    local PEERS_TRACE_DIR="$TRACES"
    "$@"
}

# A live process of root's for the locks to name.
sleep 300 &
HOLDER=$!
PEERS_STARTED+=("$(test_process_id "$HOLDER")")
DEAD=$(bash -c 'echo $$')
lock_text() { printf '%10d\n' "$1"; }
NAME="LCK..ttyLGT$PEERS_ID"

# Runs the program on PATH (the rest: env) and checks it was refused with a
# note containing EXPECTED and sent nothing.
expect_refused() {
    local what=$1 path=$2 expected=$3 before note
    shift 3
    before=$(peers_modem_bytes)
    peers_run_linegate "$path" LINEGATE_LOCK_DIR="$LOCKS" "$@"
    ((PEERS_STATUS == 2)) || fail "$what: status $PEERS_STATUS (2 expected; 124: it waited): $(cat "$PEERS_OUT")"
    peers_refused "$PEERS_OUT" || fail "$what: not refused: $(cat "$PEERS_TRACE" 2>&1)"
    note=$(peers_refusal_note "$PEERS_TRACE")
    [[ "$note" == *"$expected"* ]] || fail "$what: the note is '$note', expected '$expected'"
    [[ "$(peers_modem_bytes)" == "$before" ]] || fail "$what: the modem received bytes"
    echo "ok: $what: refused (${note#"# "})"
}

# A root-owned 0600 lock of a live process, the program run as nobody.
lock_text "$HOLDER" >"$LOCKS/$NAME"
chmod 600 "$LOCKS/$NAME"
as_nobody expect_refused "unreadable live lock, run as nobody" "$PEERS_DEVICE" \
    "in use: the lock file $LOCKS/$NAME cannot be read (Permission denied)"
expect_refused "the same lock, run as root" "$PEERS_LINK" "in use by process $HOLDER ($LOCKS/$NAME)"
# A readable lock of root's process, the program run as nobody.
chmod 644 "$LOCKS/$NAME"
as_nobody expect_refused "root's live lock, run as nobody" "$PEERS_LINK" \
    "in use by process $HOLDER, which this user may not signal ($LOCKS/$NAME)"
rm "$LOCKS/$NAME"

# Another user's stale lock (uucp's, as a fax getty killed leaves it) in the
# sticky directory, the program run as nobody, who may not remove it: under a
# name that comes after others, so that the program would hold those but not
# the one the device's other users check. Refused with the reason on standard
# error; the stale lock stays and none of the program's own is left; the trace
# says how many processes the program could not look into.
STALE="$LOCKS/LCK..pts_${PEERS_PTY##*/}"
lock_text "$DEAD" >"$STALE"
owner='root'
id uucp >/dev/null 2>&1 && owner='uucp'
chown "$owner" "$STALE"
reason="a stale lock $STALE of process $DEAD cannot be removed (Operation not permitted)"
as_nobody expect_refused "$owner's stale lock in a sticky directory, run as nobody" "$PEERS_LINK" "$reason"
grep -qxF "linegate: port 1 ($PEERS_LINK): $reason" "$PEERS_OUT" ||
    fail "unremovable stale lock: no reason line: $(cat "$PEERS_OUT")"
[[ "$(cat "$STALE")" == "$(lock_text "$DEAD")" && "$(stat -c %U "$STALE")" == "$owner" ]] ||
    fail "unremovable stale lock: the lock changed"
[[ "$(ls -A "$LOCKS")" == "${STALE##*/}" ]] || fail "unremovable stale lock: left $(ls -A "$LOCKS")"
grep -q '^# .*: the descriptors of [0-9]* processes could not be looked into' "$TRACES/trace.$PEERS_RUN" ||
    fail "unremovable stale lock: no count of the processes not looked into: $(cat "$TRACES/trace.$PEERS_RUN")"
echo "ok: the unremovable stale lock stays, no lock of the program's is left"
rm "$STALE"

# A FIFO: refused at once, never opened for a wait.
mkfifo "$LOCKS/LCK..${PEERS_LINK##*/}"
expect_refused "a FIFO" "$PEERS_DEVICE" "is a FIFO, not a regular file"
[[ -p "$LOCKS/LCK..${PEERS_LINK##*/}" ]] || fail "the FIFO is gone"
rm "$LOCKS/LCK..${PEERS_LINK##*/}"

# A link to another file that holds a stale lock: neither written nor removed.
VICTIM="$PEERS_DIR/victim"
lock_text "$DEAD" >"$VICTIM"
touch -d '2001-02-03 04:05:06' "$VICTIM"
victim_before=$(stat -c '%s %Y %i' "$VICTIM")
ln -s "$VICTIM" "$LOCKS/LCK..pts_${PEERS_PTY##*/}"
expect_refused "a link to another file" "$PEERS_LINK" "is a symbolic link, not a regular file"
[[ -L "$LOCKS/LCK..pts_${PEERS_PTY##*/}" ]] || fail "the link was removed"
[[ "$(stat -c '%s %Y %i' "$VICTIM")" == "$victim_before" && "$(cat "$VICTIM")" == "$(lock_text "$DEAD")" ]] ||
    fail "the linked file was changed"
rm "$LOCKS/LCK..pts_${PEERS_PTY##*/}"

# Every temporary name of the old form made ahead, some as links to a file.
seq 1 32768 | sed "s|^|$LOCKS/LTMP.|" | xargs touch
for pid in $(seq 2 997 32768); do
    ln -sf "$VICTIM" "$LOCKS/LTMP.$pid"
done
listing_before=$(ls -l --time-style=+%s "$LOCKS" | md5sum)
before=$(peers_modem_bytes)
peers_start_linegate "$PEERS_LINK" LINEGATE_LOCK_DIR="$LOCKS"
pid=$PEERS_BG_PID
peers_wait "no lock file despite the names made ahead" 10 grep -qs "^ *$pid\$" "$LOCKS/$NAME"
held=$(find "$LOCKS" -mindepth 1 -maxdepth 1 -name 'LCK..*' -printf . | wc -c)
((held == ${#PEERS_NAMES[@]})) || fail "names made ahead: $held lock files held, expected ${#PEERS_NAMES[@]}"
wait "$pid" || fail "names made ahead: status $?"
peers_sent "$PEERS_OUT" || fail "names made ahead: not sent: $(cat "$PEERS_TRACE")"
[[ "$(tail -c +$((before + 1)) "$PEERS_LOG")" == $'ATH1\r' ]] || fail "names made ahead: the modem got something else"
[[ "$(ls -l --time-style=+%s "$LOCKS" | md5sum)" == "$listing_before" ]] ||
    fail "names made ahead: the lock directory changed"
[[ "$(stat -c '%s %Y %i' "$VICTIM")" == "$victim_before" ]] || fail "names made ahead: the linked file was changed"
echo "ok: 32768 temporary names made ahead: $held lock files held during the run, the names untouched"
find "$LOCKS" -mindepth 1 -delete

# LINEGATE_LOCK_DIR naming no directory: the system's lock directories, where
# cu's lock is.
peers_peer_holding cu "$PEERS_LINK"
for value in ":" "::"; do
    before=$(peers_modem_bytes)
    peers_run_linegate "$PEERS_DEVICE" LINEGATE_LOCK_DIR="$value"
    peers_refused "$PEERS_OUT" || fail "LINEGATE_LOCK_DIR=$value: not refused"
    grep -qF "in use by process $(peer_pid "$PEER_TAG") ($PEERS_SYSTEM_LOCKS/LCK..${PEERS_LINK##*/})" "$PEERS_TRACE" ||
        fail "LINEGATE_LOCK_DIR=$value: $(cat "$PEERS_TRACE")"
    [[ "$(peers_modem_bytes)" == "$before" ]] || fail "LINEGATE_LOCK_DIR=$value: the modem received bytes"
    echo "ok: LINEGATE_LOCK_DIR=$value: cu's lock in $PEERS_SYSTEM_LOCKS refuses the port"
done
peers_stop_peer "$PEER_TAG"
echo PASS
