# tests/ci/own_namespace.sh, which CI runs each test run under: the
# command's status passes through; a process or a test folder the command
# leaves fails it (also when the process left its session), and that process
# ends with the namespace; what another run on the machine starts meanwhile
# (a process, a folder in the outer TMPDIR) does not count; the command's
# TMPDIR is its own, mode 0700, and removed at the end.
# Use: own_namespace.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
OWN_NAMESPACE="$(dirname "${BASH_SOURCE[0]}")/../ci/own_namespace.sh"
[[ $EUID == 0 ]] || test_skip "" "a PID namespace needs root"
command -v unshare >/dev/null || test_skip "" "unshare is not installed"
DIR=$(mktemp -d "${TMPDIR:-/tmp}/linegate-own-namespace.XXXXXX")
OTHER=
OTHER_FOLDER=
cleanup() {
    [[ -n "$OTHER" ]] && test_end_process "$OTHER"
    [[ -n "$OTHER_FOLDER" ]] && rm -rf "$OTHER_FOLDER"
    rm -rf "$DIR"
}
trap cleanup EXIT

# Runs COMMAND under own_namespace.sh; sets STATUS and ERRORS (its stderr).
run() {
    STATUS=0
    ERRORS=$(bash "$OWN_NAMESPACE" "$1" 2>&1 >/dev/null) || STATUS=$?
}

# The status passes through, and a clean run says nothing.
for case in 'exit 0:0' 'exit 3:3'; do
    run "${case%:*}"
    [[ $STATUS == "${case##*:}" && -z "$ERRORS" ]] ||
        fail "'${case%:*}': status $STATUS (${case##*:} expected), '$ERRORS'"
done

# The command's TMPDIR: its own, mode 0700, gone afterwards.
run "printf '%s %s\\n' \"\$TMPDIR\" \"\$(stat -c %a \"\$TMPDIR\")\" >$DIR/tmpdir"
read -r private mode <"$DIR/tmpdir"
[[ $STATUS == 0 && $mode == 700 && "$private" != "${TMPDIR:-/tmp}" ]] ||
    fail "TMPDIR: status $STATUS, '$private' mode $mode"
[[ ! -e "$private" ]] || fail "TMPDIR: $private is left"
echo "ok: status passed through; TMPDIR private, mode 0700, removed"

# Left behind: a daemon in a session of its own and a test folder. Both are
# named and fail a command that passed (a failed one keeps its status); the
# daemon ends with the namespace.
tag="linegate-escapee-$$"
leave="setsid bash -c 'exec -a $tag sleep 300' </dev/null >/dev/null 2>&1 & mkdir \"\$TMPDIR/linegate-left\""
for case in 'exit 0:1' 'exit 5:5'; do
    run "$leave; ${case%:*}"
    [[ $STATUS == "${case##*:}" ]] || fail "leftovers, '${case%:*}': status $STATUS (${case##*:} expected)"
    [[ "$ERRORS" == *"left 1 process(es) running"*"$tag"* ]] ||
        fail "leftovers, '${case%:*}': the daemon is not named: '$ERRORS'"
    [[ "$ERRORS" == *"left "*"/linegate-left"* ]] ||
        fail "leftovers, '${case%:*}': the folder is not named: '$ERRORS'"
    for cmdline in /proc/[0-9]*/cmdline; do
        name=
        IFS= read -r -d '' name 2>/dev/null <"$cmdline" || true
        [[ "$name" != "$tag" ]] ||
            fail "leftovers, '${case%:*}': the daemon outlived the namespace (${cmdline%/cmdline})"
    done
done
echo "ok: a daemon and a folder left behind fail the run; the daemon ends with the namespace"

# Another run's process and folder, started while the command runs, do not
# count.
run_beside() {
    bash "$OWN_NAMESPACE" "touch $DIR/started
        for _ in \$(seq 400); do [[ -e $DIR/go ]] && exit 0; sleep 0.05; done
        exit 9" 2>"$DIR/beside.err"
}
run_beside &
beside=$!
test_wait_until 20 test -e "$DIR/started" || fail "beside another run: the command did not start"
sleep 300 &
OTHER=$!
OTHER_FOLDER=$(mktemp -d "${TMPDIR:-/tmp}/linegate-other-run.XXXXXX")
touch "$DIR/go"
STATUS=0
wait "$beside" || STATUS=$?
[[ $STATUS == 0 && ! -s "$DIR/beside.err" ]] ||
    fail "beside another run: status $STATUS, '$(cat "$DIR/beside.err")'"
echo "ok: another run's process and folder do not count"
echo PASS
