# The one-second pauses of a hook sequence (four of them, on a simulated idle
# modem): a key pressed during the first pause ends it at once and is not
# taken, so it is still waiting when the next pauses begin and does not
# shorten them, and the shell gets it after the program ends.
# shellcheck source=lib.sh
source "$E2E_LIB"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Without a key: four pauses of 17 to 18 ticks each.
e2e_start --env LINEGATE_PORTS=simulated:simulated:simulated -- 3
e2e_wait_for_text "version 1.0"
start=$(now_ms)
[[ "$(e2e_status)" == 0 ]] || fail "exit status $(e2e_status), expected 0"
untouched=$(($(now_ms) - start))
e2e_wait_for_text "Offhook command sent."
((untouched >= 3600)) || fail "four pauses took only $untouched ms"

# With a key in the first pause: that pause ends, the other three run in full.
e2e_start --leftover --env LINEGATE_PORTS=simulated:simulated:simulated -- 3
e2e_wait_for_text "version 1.0"
e2e_keys q
start=$(now_ms)
[[ "$(e2e_status)" == 0 ]] || fail "exit status $(e2e_status) with a key, expected 0"
with_key=$(($(now_ms) - start))
e2e_wait_for_text "Offhook command sent."
((with_key >= 2700)) || fail "the waiting key cut the later pauses short: $with_key ms"
((with_key <= untouched - 600)) || fail "the key did not end the first pause: $with_key ms vs $untouched ms"
e2e_wait_for_file left
[[ "$(cat "$E2E_DIR/left")" == q ]] || fail "the key was not left for the shell: '$(cat -v "$E2E_DIR/left")'"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "terminal settings changed"
echo "PASS"
