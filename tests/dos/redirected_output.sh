# Standard output of the DOS executable redirected to a file: the banner
# comes out as its four lines, and the whole output, calling syntax or fatal
# report, is byte for byte what the Linux program writes to a redirected
# standard output on the same command line. Standard input from a file: its
# bytes are the keys.
source "$DOS_LIB"
: "${LINEGATE_BIN:?LINEGATE_BIN must name the Linux program}"

dos_line "${DOS_EXE_NAME%.*} > SYNTAX.OUT" "call STATUS.BAT SYNTAX"
dos_line "${DOS_EXE_NAME%.*} 3.5%% > FATAL.OUT" "call STATUS.BAT FATAL"
# Standard input from a file: its next byte is the key; at its end the help
# prompt ends the program with status 0 and shows nothing more.
printf 'k' >"$DOS_C/ONEKEY.IN"
: >"$DOS_C/EMPTY.IN"
dos_line "${DOS_EXE_NAME%.*} 0 < ONEKEY.IN" "call STATUS.BAT ONEKEY" "SCRDUMP ONEKEY.SCR"
dos_line "${DOS_EXE_NAME%.*} 0 < EMPTY.IN" "call STATUS.BAT EMPTYIN" "SCRDUMP EMPTYIN.SCR"
dos_go

dos_expect_status ONEKEY 0
dos_expect_screen ONEKEY calling-syntax
dos_expect_status EMPTYIN 0
dos_expect_screen EMPTYIN help-prompt

dos_expect_status SYNTAX 0
"$DOS_CHECK" banner "$DOS_C/SYNTAX.OUT" || fail "redirected output: no banner as four lines"
dos_expect_status FATAL 255

# The same runs on Linux, on the simulated board, output to a file.
export LINEGATE_PORTS=simulated:simulated:simulated
"$LINEGATE_BIN" >"$DOS_DIR/syntax.linux" </dev/null || fail "the Linux program failed"
status=0
"$LINEGATE_BIN" 3.5% >"$DOS_DIR/fatal.linux" </dev/null || status=$?
[[ $status == 255 ]] || fail "the Linux program's fatal report ended with $status"
for run in syntax fatal; do
    cmp "$DOS_C/${run^^}.OUT" "$DOS_DIR/$run.linux" ||
        fail "$run: the DOS output differs from the Linux output:$(od -An -c "$DOS_C/${run^^}.OUT" | head -5)"
done
grep -q "Type mismatch in line 0 of module LINEGATE" "$DOS_C/FATAL.OUT" || fail "no fatal report in the output"
echo PASS
