# The helpers of tests/lib/common.sh where a fault would go unseen elsewhere:
# a kept process id whose pid has come round to another process ends
# nothing, a process that ignores SIGTERM is killed after its grace, a wait
# gives up at its deadline, a skip turns into a failure where required, and
# test_grep finds a match under pipefail however long its writer goes on.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
pids=()
trap 'kill -KILL "${pids[@]}" 2>/dev/null || true' EXIT

# The same pid with another start time: another process, left alone.
sleep 300 &
pids+=($!)
id=$(test_process_id $!)
test_alive "$id" || fail "test_alive: $id is not alive"
test_end_process "${id%%:*}:1"
test_alive "$id" || fail "test_end_process ended a process of another start time"
test_end_process "$id"
test_gone "${id%%:*}" || fail "test_end_process left $id running"
test_alive "$id" && fail "test_alive: $id is alive after its end"
[[ -z "$(test_process_tree "$id")" ]] || fail "test_process_tree of an ended process"

# SIGTERM ignored: SIGKILL after the grace, not before.
bash -c 'trap "" TERM; exec sleep 300' &
pids+=($!)
start=$SECONDS
test_end_process "$(test_process_id $!)" 2
test_gone $! || fail "a process that ignores SIGTERM is still running"
((SECONDS - start >= 1)) || fail "SIGKILL came before the grace"

# A wait that never comes true gives up within its deadline.
start=$SECONDS
test_wait_until 1 false && fail "test_wait_until succeeded on false"
((SECONDS - start <= 2)) || fail "test_wait_until 1 took $((SECONDS - start)) s"
test_wait_until 5 test -e / || fail "test_wait_until failed on a true condition"

# Skips: 77 and the reason, or a failure when the named variable is 1.
status=0
out=$(test_skip "" "a reason") || status=$?
[[ $status == 77 && "$out" == "SKIP: a reason" ]] || fail "test_skip: status $status, '$out'"
status=0
out=$(LINEGATE_X_REQUIRED=1 test_skip LINEGATE_X_REQUIRED "a reason" 2>&1) || status=$?
[[ $status == 1 && "$out" == "FAIL: a reason (and LINEGATE_X_REQUIRED=1)" ]] ||
    fail "test_skip where required: status $status, '$out'"

# test_grep lets its writer finish: a match at the top of a long output is
# found under pipefail (plain grep -q stops there, and the writer still
# writing dies of SIGPIPE: status 141), no match is still false, and an empty
# input has no line at all.
status=0
{ echo match; seq 200000; } | test_grep -q '^match$' || status=$?
[[ $status == 0 ]] || fail "test_grep -q on a long output: status $status"
{ echo match; seq 200000; } | test_grep -q '^nothing$' && fail "test_grep -q found a line that is not there"
[[ $(test_grep -c '^$' </dev/null) == 0 ]] || fail "test_grep counted a line in an empty input"
[[ $({ echo a; echo b; seq 200000; } | test_grep -m1 .) == a ]] || fail "test_grep -m1 did not give the first line"
echo "ok: test_grep reads its input to the end"
echo PASS
