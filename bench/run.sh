#!/bin/bash
# The benchmark, in one command: builds the program and the benchmark runner,
# installs the program into a scratch prefix with `cmake --install` (the
# stripped program a user gets), runs the runner on that copy in an 80x25 tmux
# pane (the program draws there, on a pseudo-terminal the runner owns and
# relays), and prints the table.
#
#   bash bench/run.sh [--runs N] [--help-wait SECONDS] [--baseline PROGRAM]
#
# Needs cmake, a C++20 compiler, tmux and lowdown for the man page (Debian:
# apt-get install -y build-essential cmake tmux lowdown). BUILD_DIR (default build-bench) is where it builds.
# With ser2net installed (apt-get install -y ser2net) it also measures the
# network send path against a ser2net of its own on a loopback port.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake tmux lowdown; do
    command -v "$tool" >/dev/null || {
        echo "bench/run.sh: $tool is missing (Debian: apt-get install -y build-essential cmake tmux lowdown)" >&2
        exit 2
    }
done

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DLINEGATE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target linegate linegate_compressed_docs \
    linegate_bench linegate_bench_do_nothing linegate_modem_line_runner linegate_modem_lines >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/linegate-bench.XXXXXX")
socket="linegate-bench-$$"
server_pid=
cleanup() {
    tmux -L "$socket" kill-server >/dev/null 2>&1 || true
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
    wait
    rm -rf "$work"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null

# ser2net on a free loopback port, its device a pty with modem lines (idle).
network=()
if PATH=$PATH:/usr/sbin command -v ser2net >/dev/null; then
    export PATH=$PATH:/usr/sbin
    mkdir "$work/ser2net"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
        echo $((20000 + RANDOM % 40000)))
    bash tests/rfc2217/ser2net_on_pty.sh "$build/line-tools/linegate_modem_line_runner" \
        "$build/line-tools/liblinegate_modem_lines.so" "$work/ser2net" "$port" -hupcl &
    hex=$(printf '0100007F:%04X' "$port")
    for _ in $(seq 100); do
        [[ -s "$work/ser2net/pid" ]] && awk -v want="$hex" '$2 == want && $4 == "0A" { f = 1 } END { exit !f }' /proc/net/tcp && break
        sleep 0.05
    done
    server_pid=$(cat "$work/ser2net/pid" 2>/dev/null || true)
    if awk -v want="$hex" '$2 == want && $4 == "0A" { f = 1 } END { exit !f }' /proc/net/tcp; then
        network=(--rfc2217 "$port")
    else
        echo "bench/run.sh: ser2net did not start; no network send path rows" >&2
    fi
else
    echo "bench/run.sh: ser2net is not installed; no network send path rows" >&2
fi

# The pane runs the runner and notes its exit status; the table goes to a file.
# The baseline is a do-nothing C++ program linked as linegate is; a --baseline
# of the caller's comes later and wins.
printf '%q ' "$build/bench/linegate_bench" --table "$work/table" "${network[@]}" \
    --modem-lines "$(realpath "$build/line-tools/liblinegate_modem_lines.so")" \
    --baseline "$build/bench/do_nothing" "$@" "$work/prefix/bin/linegate" >"$work/command"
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
