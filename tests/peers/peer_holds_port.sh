# Each serial program holding the port, by the by-id link name, by the
# device name and by a link outside /dev (a name the program cannot derive);
# the program started on another name and on the same one is refused, names
# its reason in the trace, and the modem receives nothing.
# shellcheck source=lib.sh
source "$PEERS_LIB"
peers_need cu minicom picocom tio
peers_make_device
# (In the open folder: cu, run as uucp, must reach the link.)
mkdir -m 755 "$PEERS_OPEN_DIR/mine"
OUTSIDE="$PEERS_OPEN_DIR/mine/modem-$PEERS_ID"
ln -s "$PEERS_DEVICE" "$OUTSIDE"
PEERS_NAMES+=("${OUTSIDE##*/}")

for kind in cu minicom picocom tio; do
    for peer_path in "$PEERS_LINK" "$PEERS_DEVICE" "$OUTSIDE"; do
        peers_peer_holding "$kind" "$peer_path"
        tag=$PEER_TAG
        for path in "$PEERS_LINK" "$PEERS_DEVICE" "$OUTSIDE"; do
            what="$kind holding ${peer_path##*/}, linegate on ${path##*/}"
            before=$(peers_modem_bytes)
            peers_run_linegate "$path"
            ((PEERS_STATUS == 2)) || fail "$what: status $PEERS_STATUS (2 expected): $(cat "$PEERS_OUT")"
            peers_refused "$PEERS_OUT" || fail "$what: not refused: $(cat "$PEERS_TRACE")"
            note=$(peers_refusal_note "$PEERS_TRACE")
            case "$kind" in
                cu | minicom) expected="in use by process $(peer_pid "$tag") (" ;;
                # No lock: found by its descriptor on the device, before the flock.
                *) expected="in use by process $(peer_pid "$tag") ($kind), which has the device open" ;;
            esac
            [[ "$note" == *"$expected"* ]] || fail "$what: the note is '$note', expected '$expected'"
            [[ "$(peers_modem_bytes)" == "$before" ]] ||
                fail "$what: the modem received $(($(peers_modem_bytes) - before)) bytes"
            echo "ok: $what: refused, 0 bytes at the modem (${note#"# "})"
        done
        peers_peer_holds "$kind" "$tag" || fail "$kind lost the port during the runs"
        peers_stop_peer "$tag"
    done
done
[[ "$(peers_modem_bytes)" == 0 ]] || fail "the modem received: $(od -c "$PEERS_LOG")"
[[ -z "$(peers_system_locks)" ]] || fail "lock files left: $(peers_system_locks)"
echo PASS
