# Standard output and error to the journal, as systemd connects them: it names
# the stream in JOURNAL_STREAM as DEVICE:INODE. Here a plain file stands in for
# the stream. When JOURNAL_STREAM names standard output, the screen's text comes
# without its blank lines (the text otherwise as to any file); when it names
# standard error, the reason line starts with the priority prefix "<3>". A
# value that names another file, or the other stream, changes nothing.
# shellcheck source=lib.sh
source "$E2E_LIB"

export LINEGATE_PORTS=simulated-carrier
OUT="$E2E_DIR/out"
ERR="$E2E_DIR/err"
OTHER="$E2E_DIR/other"
: >"$OUT"
: >"$ERR"
: >"$OTHER"
stream_of() { stat -c '%d:%i' "$1"; }

# Runs the binary with ARGS, standard output to $OUT and error to $ERR (the two
# files keep their inodes), JOURNAL_STREAM set to VALUE; checks the status.
run() {
    local what=$1 value=$2 expected=$3
    shift 3
    e2e_start --stdout "$OUT" --stderr "$ERR" --env "JOURNAL_STREAM=$value" -- "$@"
    [[ "$(e2e_status)" == "$expected" ]] || fail "$what: exit status $(e2e_status), expected $expected"
}

# The plain file first: blank lines and all.
run "plain" "" 3 1
cp "$OUT" "$E2E_DIR/carrier.plain"
grep -qx '' "$E2E_DIR/carrier.plain" || fail "plain: the carrier screen has no blank line to leave out"
grep -q 'Carrier detected -- no command sent!' "$E2E_DIR/carrier.plain" || fail "plain: no carrier line"

# Standard output is the journal: the same lines, less the blank ones.
run "journal" "$(stream_of "$OUT")" 3 1
grep -v '^ *$' "$E2E_DIR/carrier.plain" >"$E2E_DIR/carrier.expected"
cmp -s "$OUT" "$E2E_DIR/carrier.expected" ||
    fail "journal: the output is '$(cat -A "$OUT")', expected '$(cat -A "$E2E_DIR/carrier.expected")'"
[[ "$(wc -l <"$OUT")" == 4 ]] || fail "journal: $(wc -l <"$OUT") lines, expected 4"
LC_ALL=C grep -q $'\r' "$OUT" && fail "journal: a CR in the output"
# The carrier refusal's line on standard error, not the journal: no prefix.
[[ "$(cat "$ERR")" == "linegate: port 1 (simulated-carrier): carrier detected: a call is in progress; nothing sent" ]] ||
    fail "journal: standard error is '$(cat -A "$ERR")'"

# Another file, or a value that is not DEVICE:INODE: nothing changes.
for value in "$(stream_of "$OTHER")" "$(stream_of "$OUT") " "$(stream_of "$OUT"):1" "x"; do
    run "not the journal ($value)" "$value" 3 1
    cmp -s "$OUT" "$E2E_DIR/carrier.plain" || fail "JOURNAL_STREAM=$value: the output changed: $(cat -A "$OUT")"
done

# Standard error is the journal: the reason line at priority err; standard
# output, not the journal, keeps its blank lines.
export LINEGATE_PORTS=simulated
run "plain refusal" "" 2 9
cp "$OUT" "$E2E_DIR/refusal.plain"
reason="linegate: port 9: no entry in LINEGATE_PORTS (it has 1 entry)"
[[ "$(cat "$ERR")" == "$reason" ]] || fail "plain refusal: standard error is '$(cat -A "$ERR")'"
run "refusal to the journal" "$(stream_of "$ERR")" 2 9
[[ "$(cat "$ERR"; echo .)" == "<3>$reason"$'\n.' ]] ||
    fail "refusal to the journal: standard error is '$(cat -A "$ERR")'"
cmp -s "$OUT" "$E2E_DIR/refusal.plain" || fail "refusal to the journal: standard output changed"
# Standard output the journal, standard error not: no prefix.
run "refusal, output to the journal" "$(stream_of "$OUT")" 2 9
[[ "$(cat "$ERR")" == "$reason" ]] || fail "output to the journal: standard error is '$(cat -A "$ERR")'"
grep -qx '' "$OUT" && fail "output to the journal: a blank line in '$(cat -A "$OUT")'"
grep -q 'The DigiBoard is not responding' "$OUT" || fail "output to the journal: no refusal screen"
echo "PASS"
