# A key pressed during one of the one-second pauses ends that pause at once;
# the steps keep their order, and the key is left unread for the shell.
# shellcheck source=lib.sh
source "$E2E_LIB"

TRACE="$E2E_DIR/trace"
export LINEGATE_PORTS=simulated LINEGATE_TRACE="$TRACE"
e2e_start --leftover -- 1

# Wait until DTR has been lowered, then press a key during the first pause.
test_wait_until --every 0.01 "$E2E_DEADLINE_SECONDS" grep -qs 'dtr port=0 on=0' "$TRACE" ||
    fail "DTR was never lowered"
e2e_keys q
[[ "$(e2e_status)" == 0 ]] || fail "exit status $(e2e_status)"
[[ "$(e2e_row 6)" == "                         Offhook command sent." ]] ||
    fail "row 6 is '$(e2e_row 6)'"
t_low=$(awk '/dtr port=0 on=0/ { print $1; exit }' "$TRACE")
t_high=$(awk '/dtr port=0 on=1/ { print $1; exit }' "$TRACE")
t_purge=$(awk '/purge/ { print $1; exit }' "$TRACE")
t_close=$(awk '/deinit/ { print $1; exit }' "$TRACE")
((t_high - t_low < PAUSE_WINDOW_MIN_MS)) || fail "the key did not shorten the pause ($((t_high - t_low)) ms)"
# A key already waiting does not shorten the later pauses.
((t_close - t_purge >= PAUSE_WINDOW_MIN_MS)) || fail "a later pause was shortened ($((t_close - t_purge)) ms)"
e2e_wait_for_file left
[[ "$(cat "$E2E_DIR/left")" == "q" ]] || fail "the shell got '$(cat -v "$E2E_DIR/left")'"
echo "PASS"
