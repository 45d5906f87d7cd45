# Shell helpers that every test library uses (e2e, peers, rfc2217, vm, dos):
# failing and skipping a test, waiting for a condition with a deadline,
# searching a pipeline's output, and ending a process.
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

# grep over standard input read to its end first: a pipeline's reader that
# stops at the first match (grep -q, grep -m) ends a writer still writing with
# SIGPIPE, and under pipefail the pipeline then fails with status 141 though
# the line was there. Every test's "COMMAND | grep -q" goes through this.
# Use: COMMAND | test_grep [GREP OPTION...] PATTERN
test_grep() {
    local input
    input=$(cat)
    if [[ -z "$input" ]]; then
        grep "$@" </dev/null
    else
        grep "$@" <<<"$input"
    fi
}

# True when process PID is gone (a zombie counts as gone).
test_gone() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    # The state follows the command name, which may hold blanks and ')'.
    [[ "${stat##*) }" == Z* ]]
}

# "PID:START" for process PID, START its start time (clock ticks since boot):
# it names that process alone. A pid kept for the cleanup may by then name
# another program's process: pids come round again within minutes on a busy
# machine (kernel.pid_max is often 32768).
test_process_id() {
    local stat fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || {
        echo "$1:gone"
        return 0
    }
    read -r -a fields <<<"${stat##*) }"
    echo "$1:${fields[19]}"
}

# True when ID (from test_process_id, or a bare pid) names a live process.
test_alive() {
    ! test_gone "${1%%:*}" && [[ "$1" != *:* || "$(test_process_id "${1%%:*}")" == "$1" ]]
}

# Ends process ID (from test_process_id, or a bare pid): SIGTERM, and SIGKILL
# if it is still there after SECONDS (2 unless given); nothing when ID names
# no live process. Use: test_end_process ID [SECONDS]
test_end_process() {
    local pid=${1%%:*}
    test_alive "$1" || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    test_wait_until --every 0.02 "${2:-2}" test_gone "$pid" && return 0
    kill -KILL "$pid" 2>/dev/null || return 0
    test_wait_until --every 0.02 1 test_gone "$pid" || true
}

# PID and every process below it; nothing when ID (from test_process_id, or a
# bare pid) names no live process.
test_process_tree() {
    test_alive "$1" || return 0
    local pids=("${1%%:*}") i descendants
    for ((i = 0; i < ${#pids[@]}; i++)); do
        read -ra descendants <<<"$(ps -o pid= --ppid "${pids[i]}" | tr '\n' ' ' || true)"
        pids+=("${descendants[@]}")
    done
    echo "${pids[@]}"
}
