# linegate_test_reaper, which every shell test runs under: what a test leaves
# running is ended and named, and the test fails for it; a test stopped from
# outside (its ctest process killed, as ctest's timeout does) runs its traps,
# and everything it started ends, also what left its session.
# Use: test_reaper.sh REAPER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
REAPER=${1:?use: test_reaper.sh REAPER}
DIR=$(mktemp -d "${TMPDIR:-/tmp}/linegate-reaper.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
wait_until() { test_wait_until 20 "${@:2}" || fail "$1"; }

# The status passes through, as do standard output and error.
status=0
out=$("$REAPER" bash -c 'echo out; echo err >&2; exit 3' 2>&1) || status=$?
[[ $status == 3 && "$out" == $'out\nerr' ]] || fail "status $status, output '$out'"
status=0
"$REAPER" bash -c 'exit 77' || status=$?
[[ $status == 77 ]] || fail "a skip came out as status $status"

# Left running: a background job, and a daemon in a session of its own
# whose parent has ended; each is named, ended, and fails the test.
for leave in 'sleep 300 & echo $! >"$0/pid"' \
    'setsid bash -c '\''echo $$ >"$0/pid"; exec sleep 300'\'' "$0" & sleep 0.5'; do
    rm -f "$DIR/pid"
    status=0
    errors=$("$REAPER" bash -c "$leave; exit 0" "$DIR" 2>&1) || status=$?
    pid=$(<"$DIR/pid")
    [[ $status == 1 ]] || fail "'$leave': status $status"
    [[ "$errors" == *"left 1 process(es) running"*"$pid sleep 300"* ]] || fail "'$leave': '$errors'"
    test_gone "$pid" || fail "'$leave': process $pid is still running"
done

# Stopped from outside as ctest's timeout does it: SIGKILL to the process
# ctest started and every process below it.
cat >"$DIR/stopped.sh" <<'SCRIPT'
trap 'echo ran >"$0.trap"' EXIT
setsid sleep 300 &
echo $! >"$0.daemon"
echo $$ >"$0.pid"
sleep 300
SCRIPT
"$REAPER" bash "$DIR/stopped.sh" >/dev/null 2>&1 &
reaper=$!
wait_until "the test did not start" test -s "$DIR/stopped.sh.daemon"
script=$(<"$DIR/stopped.sh.pid") daemon=$(<"$DIR/stopped.sh.daemon")
read -ra tree <<<"$(test_process_tree "$reaper")"
kill -KILL "${tree[@]}"
wait "$reaper" 2>/dev/null || true
wait_until "the test's traps did not run" test -s "$DIR/stopped.sh.trap"
wait_until "the test's shell is still running" test_gone "$script"
wait_until "what the test started is still running" test_gone "$daemon"
echo PASS
