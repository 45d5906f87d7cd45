# Something planted where the trace is to go (LINEGATE_TRACE naming a file in
# a folder that others can write to): a symbolic link to another file or to
# nothing, a FIFO that nobody reads, a FIFO with a reader, a device, a
# directory. The program follows no link, does not wait for the FIFO, writes
# nothing through any of them, and ends as a run with a plain trace file does
# (the same screen and exit status), with standard error saying why once.
# shellcheck source=lib.sh
source "$E2E_LIB"

ERRORS="$E2E_DIR/errors"
export LINEGATE_PORTS=simulated:simulated:simulated

# The outcome with a plain trace file.
e2e_start --stderr "$ERRORS" --env LINEGATE_TRACE="$E2E_DIR/plain" -- 3
[[ "$(e2e_status)" == 0 ]] || fail "plain trace: exit status $(e2e_status)"
e2e_wait_for_text "[exit:0]"
expected_screen=$(e2e_screen)
[[ ! -s "$ERRORS" ]] || fail "plain trace: standard error got '$(cat "$ERRORS")'"
grep -q "^# linegate pid=" "$E2E_DIR/plain" || fail "plain trace: nothing was written"

# The other user's file a link points at, with bytes of every value.
printf 'before\n\0\377\n' >"$E2E_DIR/target"
cp "$E2E_DIR/target" "$E2E_DIR/target.copy"

for kind in link-to-file link-to-nothing fifo fifo-with-reader device directory; do
    planted="$E2E_DIR/planted.$kind"
    case "$kind" in
        link-to-file) ln -s "$E2E_DIR/target" "$planted"; what="a symbolic link" ;;
        link-to-nothing) ln -s "$E2E_DIR/nothing" "$planted"; what="a symbolic link" ;;
        fifo) mkfifo "$planted"; what="a FIFO" ;;
        fifo-with-reader)
            mkfifo "$planted"
            # This shell holds the reading end open for the run.
            exec {reader}<>"$planted"
            what="a FIFO" ;;
        device) planted=/dev/null; what="a character device" ;;
        directory) mkdir "$planted"; what="a directory" ;;
    esac
    rm -f "$ERRORS"
    e2e_start --stderr "$ERRORS" --env LINEGATE_TRACE="$planted" -- 3
    # Bounded: a program waiting in open for a reader never writes a status.
    [[ "$(e2e_status)" == 0 ]] || fail "$kind: exit status $(e2e_status)"
    e2e_wait_for_text "[exit:0]"
    [[ "$(e2e_screen)" == "$expected_screen" ]] || fail "$kind: the screen differs"
    case "$kind" in
        link-to-file)
            cmp "$E2E_DIR/target" "$E2E_DIR/target.copy" || fail "$kind: the link's target changed"
            [[ -L "$planted" ]] || fail "$kind: the link was replaced" ;;
        link-to-nothing)
            [[ ! -e "$E2E_DIR/nothing" ]] || fail "$kind: the link's target was created" ;;
        fifo-with-reader)
            got=$(timeout 5 dd iflag=nonblock status=none <&"$reader" 2>/dev/null | wc -c) || true
            [[ "$got" == 0 ]] || fail "$kind: the reader got $got bytes"
            exec {reader}<&- ;;
        directory)
            [[ -z "$(ls -A "$planted")" ]] || fail "$kind: something was made in the directory" ;;
    esac
    expected="linegate: cannot open the trace file $planted: it is $what, not a regular file"
    [[ "$(cat "$ERRORS")" == "$expected" && "$(wc -l <"$ERRORS")" == 1 ]] ||
        fail "$kind: standard error got '$(cat "$ERRORS")', expected '$expected'"
    echo "$kind: $(cat "$ERRORS")"
done
echo "PASS"
