# Shell helpers that every test library uses (e2e, peers, rfc2217, vm, dos):
# failing and skipping a test, waiting for a condition with a deadline, and
# ending a process.
#
# Use: source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

# Fails the test. A library may define its own after sourcing this one (the
# end-to-end one adds the screen).
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Skips the test: exit status 77 and the line "SKIP: REASON", which
# skippable.sh keeps for the list printed after the run. Where the variable
# named REQUIRED (LINEGATE_PEERS_REQUIRED, say; "" for none) is 1, as in CI,
# which installs every tool, the test fails instead, so that a tool that went
# missing cannot pass unseen.
# Use: test_skip REQUIRED REASON...
test_skip() {
    local required=$1
    shift
    if [[ -n "$required" && "${!required:-}" == 1 ]]; then
        echo "FAIL: $* (and $required=1)" >&2
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

# Runs COMMAND until it succeeds, every INTERVAL seconds (0.05 unless given),
# for at most SECONDS whole seconds; false when the deadline came first.
# Use: test_wait_until [--every INTERVAL] SECONDS COMMAND [ARG...]
test_wait_until() {
    local every=0.05 end
    if [[ "$1" == --every ]]; then
        every=$2
        shift 2
    fi
    end=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep "$every"
    done
}

# True when process PID is gone (a zombie counts as gone).
test_gone() {
    [[ ! -e "/proc/$1" || "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" == Z ]]
}

# Ends process PID: SIGTERM, and SIGKILL if it is still there after SECONDS
# (2 unless given). Use: test_end_process PID [SECONDS]
test_end_process() {
    kill -TERM "$1" 2>/dev/null || return 0
    test_wait_until --every 0.02 "${2:-2}" test_gone "$1" || kill -KILL "$1" 2>/dev/null || true
}

# PID and every process below it.
test_process_tree() {
    local pids=("$1") i
    for ((i = 0; i < ${#pids[@]}; i++)); do
        pids+=($(ps -o pid= --ppid "${pids[i]}" || true))
    done
    echo "${pids[@]}"
}
