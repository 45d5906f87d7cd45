# Standard output of the DOS executable redirected to a file: the banner
# comes out as its four lines in the bytes of code page 437 (the shade is
# B1h), and the whole output, calling syntax or fatal report, is the same text
# as the Linux program writes to a redirected standard output on the same
# command line in a UTF-8 locale: byte for byte once that is converted to code
# page 437 and its line ends (LF on Linux) to DOS's CR LF. Standard input from a
# file: its bytes are the keys.
# shellcheck source=lib.sh
source "$DOS_LIB"
: "${LINEGATE_BIN:?LINEGATE_BIN must name the Linux program}"

dos_line "${DOS_EXE_NAME%.*} > SYNTAX.OUT" "call STATUS.BAT SYNTAX"
dos_line "${DOS_EXE_NAME%.*} 3.5%% > FATAL.OUT" "call STATUS.BAT FATAL"
# Standard input from a file: its next byte is the key; at its end the help
# prompt ends the program with status 1 and shows nothing more.
printf 'k' >"$DOS_C/ONEKEY.IN"
: >"$DOS_C/EMPTY.IN"
dos_line "${DOS_EXE_NAME%.*} 0 < ONEKEY.IN" "call STATUS.BAT ONEKEY" "SCRDUMP ONEKEY.SCR"
dos_line "${DOS_EXE_NAME%.*} 0 < EMPTY.IN" "call STATUS.BAT EMPTYIN" "SCRDUMP EMPTYIN.SCR"
dos_go

dos_expect_status ONEKEY 1
dos_expect_screen ONEKEY calling-syntax
dos_expect_status EMPTYIN 1
dos_expect_screen EMPTYIN help-prompt

dos_expect_status SYNTAX 1
"$DOS_CHECK" banner "$DOS_C/SYNTAX.OUT" || fail "redirected output: no banner as four lines"
dos_expect_status FATAL 255

# The same runs on Linux, on the simulated board, output to a file in a UTF-8
# locale, converted to code page 437 and to CR LF line ends.
export LINEGATE_PORTS=simulated:simulated:simulated LC_ALL=C.UTF-8
status=0
"$LINEGATE_BIN" >"$DOS_DIR/syntax.linux" </dev/null || status=$?
[[ $status == 1 ]] || fail "the Linux program's calling syntax ended with $status"
status=0
"$LINEGATE_BIN" 3.5% >"$DOS_DIR/fatal.linux" </dev/null || status=$?
[[ $status == 255 ]] || fail "the Linux program's fatal report ended with $status"
grep -q $'\xe2\x96\x92' "$DOS_DIR/syntax.linux" || fail "the Linux output has no U+2592 shade"
[[ "$(head -c 3 <(tail -n +3 "$DOS_C/SYNTAX.OUT") | od -An -tx1 | tr -d ' ')" == b1b1b1 ]] ||
    fail "the DOS output's shade line is not B1h bytes"
for run in syntax fatal; do
    LC_ALL=C grep -q $'\r' "$DOS_DIR/$run.linux" && fail "$run: a CR in the Linux output"
    iconv -f UTF-8 -t CP437 "$DOS_DIR/$run.linux" | perl -pe 's/\n/\r\n/' >"$DOS_DIR/$run.cp437" ||
        fail "$run: the Linux output does not convert to code page 437"
    cmp "$DOS_C/${run^^}.OUT" "$DOS_DIR/$run.cp437" ||
        fail "$run: the DOS output differs from the Linux output:$(od -An -c "$DOS_C/${run^^}.OUT" | sed -n 1,5p)"
done
grep -q "Type mismatch in line 0 of module LINEGATE" "$DOS_C/FATAL.OUT" || fail "no fatal report in the output"
echo PASS
