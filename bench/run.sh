#!/bin/bash
# The benchmark, in one command: builds the program and the benchmark runner,
# runs the runner in an 80x25 tmux pane (the program draws there, on a
# pseudo-terminal the runner owns and relays), and prints the table.
#
#   bash bench/run.sh [--runs N] [--help-wait SECONDS]
#
# Needs cmake, a C++20 compiler and tmux (Debian: apt-get install -y
# build-essential cmake tmux). BUILD_DIR (default build-bench) is where it builds.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake tmux; do
    command -v "$tool" >/dev/null || {
        echo "bench/run.sh: $tool is missing (Debian: apt-get install -y build-essential cmake tmux)" >&2
        exit 2
    }
done

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DLINEGATE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target linegate linegate_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/linegate-bench.XXXXXX")
socket="linegate-bench-$$"
cleanup() {
    tmux -L "$socket" kill-server >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# The pane runs the runner and notes its exit status; the table goes to a file.
printf '%q ' "$build/bench/linegate_bench" --table "$work/table" "$@" "$build/linegate" >"$work/command"
printf '2>%q; echo $? >%q\n' "$work/errors" "$work/status" >>"$work/command"
: >"$work/tmux.conf"
env -u TMUX tmux -u -L "$socket" -f "$work/tmux.conf" new-session -d -s bench -x 80 -y 25 \
    "bash $(printf '%q' "$work/command")"
while [[ ! -s "$work/status" ]]; do
    tmux -L "$socket" has-session -t bench 2>/dev/null || break
    sleep 0.5
done
status=$(cat "$work/status" 2>/dev/null || echo 2)
cat "$work/errors" >&2 2>/dev/null || true
[[ -f "$work/table" ]] && cat "$work/table"
exit "$status"
