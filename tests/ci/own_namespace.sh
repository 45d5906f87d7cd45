#!/bin/bash
# Runs a test command as CI does: in a PID namespace of its own (unshare
# --pid --fork --mount-proc) with a private TMPDIR (mode 0700), between
# leftovers.sh's snapshot and its check, both inside the namespace. There
# /proc lists only the command's own processes and TMPDIR holds only its own
# folders, so that another test run on the machine (another checkout's CI,
# say) neither counts as this one's leftovers nor is failed by this one's.
# A process that slipped out of its test (a double fork, setsid) is still in
# the namespace, where the check sees it; and when the namespace's init (the
# shell that runs the check) ends, the kernel kills every process still in
# it, so nothing of the run outlives it, however the run ends (unshare's
# --kill-child ends that init when this script is killed). The private TMPDIR
# is removed at the end.
# The command is one shell command line, run with bash -c. The status is the
# command's, or 1 when it passed and the check failed.
# Use: own_namespace.sh COMMAND
set -uo pipefail
command=${1:?use: own_namespace.sh COMMAND}
(($# == 1)) || { echo "use: own_namespace.sh COMMAND (one argument)" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/linegate-ci.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/tmp" || exit 1

# shellcheck disable=SC2016 # expanded by the namespace's shell
TMPDIR="$work/tmp" unshare --pid --fork --mount-proc --kill-child bash -c '
    bash "$1/leftovers.sh" snapshot "$2/processes" || exit 1
    bash -c "$3"
    status=$?
    if ! bash "$1/leftovers.sh" check "$2/processes" && ((status == 0)); then
        status=1
    fi
    exit "$status"
' own_namespace "$here" "$work" "$command"
