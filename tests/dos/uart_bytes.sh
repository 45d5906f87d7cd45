# The command goes out of the machine: the test driver passes every character
# the program transmits to the emulated UART of the first serial port, whose
# null-modem cable ends in a listener on the host. After an off-hook and an
# on-hook run the listener has received exactly the two commands, each with
# its carriage return and line feed, in order.
# shellcheck source=lib.sh
source "$DOS_LIB"

dos_listen "$DOS_DIR/received"
dos_line "TESTFOS U 2"
dos_linegate OFF 3
dos_linegate ON 3 X
dos_go
dos_listen_end

dos_expect_status OFF 0
dos_expect_status ON 0
expected=$'ATH1\r\nATH0\r\n'
[[ "$(od -An -c "$DOS_DIR/received")" == "$(printf '%s' "$expected" | od -An -c)" ]] ||
    fail "the listener received:$(od -An -c "$DOS_DIR/received")"
echo PASS
