# The program holding the port, started on the by-id link name and on the
# device name: each serial program started meanwhile on either name refuses
# it, and the modem receives the program's command and nothing else. While
# the port is held an ordinary user cannot even open the device (TIOCEXCL);
# afterwards it can again.
# shellcheck source=lib.sh
source "$PEERS_LIB"
peers_need cu minicom picocom tio
peers_make_device
PEERS_DEVICE_FOR_NOBODY="$PEERS_DEVICE"

# Opens the device as nobody and closes it again.
nobody_opens() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
        bash -c 'exec 3<>"$1"' _ "$PEERS_DEVICE_FOR_NOBODY" 2>/dev/null
}

for path in "$PEERS_LINK" "$PEERS_DEVICE"; do
    before=$(peers_modem_bytes)
    peers_start_linegate "$path"
    pid=$PEERS_BG_PID
    # Held once the lock file under the device's own name is there.
    peers_wait "linegate on $path took no lock" 10 grep -qs "^ *$pid\$" \
        "$PEERS_SYSTEM_LOCKS/LCK..ttyLGT$PEERS_ID"
    held=$(peers_system_locks | tr '\n' ' ')
    nobody_opens && fail "linegate on $path: an ordinary user opened the device while it was held"
    tags=()
    for kind in cu minicom picocom tio; do
        for peer_path in "$PEERS_LINK" "$PEERS_DEVICE"; do
            peers_start_peer "$kind" "$peer_path"
            tags+=("$PEER_TAG:$kind:$peer_path")
        done
    done
    for entry in "${tags[@]}"; do
        IFS=: read -r tag kind peer_path <<<"$entry"
        what="linegate holding ${path##*/}, $kind on ${peer_path##*/}"
        peers_wait "$what: $kind did not give up" 10 peer_ended "$tag"
        [[ "$(peer_status "$tag")" != 0 ]] || fail "$what: $kind ended with status 0"
        kill -0 "$pid" 2>/dev/null || fail "$what: linegate had ended before $kind gave up"
        echo "ok: $what: refused (status $(peer_status "$tag"))"
    done
    wait "$pid" || fail "linegate on $path: status $?"
    peers_sent "$PEERS_OUT" || fail "linegate on $path did not send: $(cat "$PEERS_TRACE")"
    got=$(tail -c +$((before + 1)) "$PEERS_LOG" | od -An -c | tr -s ' ')
    [[ "$got" == " A T H 1 \r \n" ]] || fail "linegate on $path: the modem received '$got'"
    nobody_opens || fail "linegate on $path: the device stays closed to an ordinary user"
    [[ -z "$(peers_system_locks)" ]] || fail "linegate on $path left $(peers_system_locks)"
    echo "ok: linegate on ${path##*/} held $held; the modem received ATH1 CR LF only"
done
echo PASS
