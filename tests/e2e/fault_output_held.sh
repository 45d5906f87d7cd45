# A serial device whose output never goes out: a pty that a preloaded library
# gives modem lines and whose output queue (TIOCOUTQ) it keeps at the six
# bytes of the command, as a port whose far end takes nothing. On its own, the
# run ends one drain bound (1 s) after the pause that follows the purge, as
# its own trace shows: the not-responding screen, status 2 and the reason on
# standard error, no lock left, the flock free and the settings as found. With
# SIGTERM while the close waits for the output, the run ends within a second
# of the signal, dies of it (143) and leaves the same, and the wait was cut
# short by the signal, not by its bound.
# shellcheck source=lib.sh
source "$E2E_LIB"
for tool in E2E_MODEM_LINES E2E_PTY_RECORDER; do
    [[ -n "${!tool:-}" && -e "${!tool:-}" ]] || test_skip "" "$tool does not name the test tool"
done
command -v flock >/dev/null || test_skip "" "flock is not installed"

e2e_start_recorder
stty -F "$DEVICE" -hupcl
DEVICE_SETTINGS=$(stty -F "$DEVICE" -g)

TRACE="$E2E_DIR/trace"
ERR="$E2E_DIR/err"
LOCKS="$E2E_DIR/locks"
mkdir "$LOCKS"
export LINEGATE_PORTS="simulated:$DEVICE" LINEGATE_TRACE="$TRACE" LINEGATE_LOCK_DIR="$LOCKS"
# The library comes ahead of a sanitizer's runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
PRELOAD=(--env "LD_PRELOAD=$E2E_MODEM_LINES" --env "E2E_MODEM_DEVICE=$DEVICE"
    --env "E2E_MODEM_OUTPUT_HELD=6")
e2e_send_calls 1 ATH1
DRAIN_BOUND_MS=1000
WAITING="# $DEVICE: output not sent yet (6 bytes queued): waiting up to 1 s"
GAVE_UP="output still queued after 1 s"

expect_restored() {
    [[ -z "$(ls -A "$LOCKS")" ]] || fail "$1: left in the lock directory: $(ls -A "$LOCKS")"
    flock -n "$DEVICE" true || fail "$1: the device's flock is still held"
    [[ "$(stty -F "$DEVICE" -g)" == "$DEVICE_SETTINGS" ]] ||
        fail "$1: device settings $DEVICE_SETTINGS became $(stty -F "$DEVICE" -g)"
}

# On its own: the close gives up after its bound.
e2e_start --stderr "$ERR" "${PRELOAD[@]}" -- 2
[[ "$(e2e_status)" == 2 ]] || fail "on its own: exit status $(e2e_status), expected 2"
e2e_screen_has " The DigiBoard is not responding.  Be sure that you have enabled" ||
    fail "on its own: not the not-responding screen"
reason="linegate: port 2 ($DEVICE): device failed (drain) after the command was sent: $GAVE_UP; the modem may have received it"
[[ "$(cat "$ERR")" == "$reason" ]] || fail "on its own: standard error is '$(cat -v "$ERR")', expected '$reason'"
[[ "$(e2e_trace_calls "$TRACE")" == "$(printf '%s\n' "${E2E_SEND_CALLS[@]}")" ]] ||
    fail "on its own: the calls differ: $(cat "$TRACE")"
grep -qxF "$WAITING" "$TRACE" || fail "on its own: the trace does not say '$WAITING': $(cat "$TRACE")"
expect_restored "on its own"
# The close's call is stamped when it returns: one pause and the bound after
# the purge, never less, at most a loaded machine's lateness more for each of
# the two sleeps (the pause's, the last one of the drain).
mapfile -t times < <(grep -v '^#' "$TRACE" | cut -d' ' -f1)
last=$((${#times[@]} - 1))
close_ms=$((times[last] - times[last - 1]))
low=$((PAUSE_WINDOW_MIN_MS + DRAIN_BOUND_MS))
high=$((PAUSE_WINDOW_MAX_MS + DRAIN_BOUND_MS + 2 * PAUSE_WINDOW_LATE_MS))
((close_ms >= low && close_ms <= high)) ||
    fail "on its own: the close came $close_ms ms after the purge, not $low to $high ms:"$'\n'"$(cat "$TRACE")"
echo "on its own: status 2, '$reason'; the close came $close_ms ms after the purge (pause and bound)"

# SIGTERM as soon as the close waits for the output.
rm -f "$TRACE" "$ERR"
e2e_start --stderr "$ERR" "${PRELOAD[@]}" -- 2
pid=$(e2e_pid)
e2e_wait_for_exec "$pid"
test_wait_until --every 0.005 "$E2E_DEADLINE_SECONDS" grep -qxF "$WAITING" "$TRACE" ||
    fail "SIGTERM: the close never waited for the output: $(cat "$TRACE" 2>/dev/null)"
kill -TERM "$pid" 2>/dev/null || fail "SIGTERM: the process had ended already"
sent=$EPOCHREALTIME
test_wait_until --every 0.005 "$E2E_DEADLINE_SECONDS" test_gone "$pid" ||
    fail "SIGTERM: the process goes on"
ended=$EPOCHREALTIME
E2E_WHAT="SIGTERM while the close waits"
ms=$(awk -v from="$sent" -v to="$ended" 'BEGIN { printf "%d\n", (to - from) * 1000 }')
((ms <= 1000)) || fail "$E2E_WHAT: the process ended $ms ms after the signal"
e2e_expect_ended_by_signal 143
grep -qF "$GAVE_UP" "$TRACE" && fail "$E2E_WHAT: the wait ran to its bound: $(cat "$TRACE")"
[[ ! -s "$ERR" ]] || fail "$E2E_WHAT: standard error is '$(cat -v "$ERR")'"
expect_restored "$E2E_WHAT"
echo "$E2E_WHAT: status 143, the process ended $ms ms after the signal"
echo "PASS"
