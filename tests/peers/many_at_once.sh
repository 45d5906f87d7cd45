# Twenty runs started at once on one device, each by a name of its own (the
# device, links to it under /dev and outside it): exactly one sends, the
# others are refused each with a note that names the reason, and no lock is
# left once all have ended.
# shellcheck source=lib.sh
source "$PEERS_LIB"
peers_make_device

paths=("$PEERS_DEVICE" "$PEERS_LINK")
for i in $(seq 1 9); do
    paths+=("$(peers_add_link "usb-LGT_Modem_$PEERS_ID-if0$i-port0")")
done
mkdir -m 755 "$PEERS_DIR/by-path"
for i in $(seq 1 9); do
    ln -s "$PEERS_DEVICE" "$PEERS_DIR/by-path/pci-LGT-$i-port0"
    paths+=("$PEERS_DIR/by-path/pci-LGT-$i-port0")
done
((${#paths[@]} == 20)) || fail "${#paths[@]} names"

# Each run waits until the file "go" appears, so that all start together.
pids=()
for i in "${!paths[@]}"; do
    (
        until [[ -e "$PEERS_DIR/go" ]]; do sleep 0.01; done
        env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
            LD_PRELOAD="$PEERS_MODEM_LINES" LINEGATE_PORTS="${paths[i]}" \
            LINEGATE_TRACE="$PEERS_DIR/many.$i.trace" \
            timeout 60 "$LINEGATE_BIN" 1 </dev/null >"$PEERS_DIR/many.$i.out" 2>&1
    ) &
    pids+=($!)
    PEERS_STARTED+=("$(test_process_id $!)")
done
sleep 0.5
: >"$PEERS_DIR/go"
statuses=()
for pid in "${pids[@]}"; do
    status=0
    wait "$pid" || status=$?
    statuses+=("$status")
done

sent=()
for i in "${!paths[@]}"; do
    if peers_sent "$PEERS_DIR/many.$i.out"; then
        ((statuses[i] == 0)) || fail "run $i sent but ended with status ${statuses[i]}"
        sent+=("${paths[i]}")
    else
        peers_refused "$PEERS_DIR/many.$i.out" || fail "run $i neither sent nor was refused"
        ((statuses[i] == 2)) || fail "run $i was refused but ended with status ${statuses[i]}"
        note=$(peers_refusal_note "$PEERS_DIR/many.$i.trace")
        [[ "$note" == *": in use"* ]] || fail "run on ${paths[i]}: the refusal note is '$note'"
    fi
done
((${#sent[@]} == 1)) || fail "${#sent[@]} runs sent: ${sent[*]}"
[[ "$(cat "$PEERS_LOG")" == $'ATH1\r' ]] || fail "the modem received: $(od -c "$PEERS_LOG")"
[[ -z "$(peers_system_locks)" ]] || fail "left: $(peers_system_locks)"
echo "ok: 20 runs at once: one sent (on ${sent[0]}), 19 refused; the modem received one ATH1 CR LF"
echo PASS
