# The front-end outcomes of the DOS executable, with the golden screens of the
# unit tests and the cursor left shown below the last line: no arguments (the
# calling syntax at once), the help prompt (shown in emphasis with the cursor
# hidden, it waits for a key that comes later and is taken, then the calling
# syntax), and the fatal report of a number too large (its key comes
# after the report has thrown away the keys typed before). None of them calls
# the driver.
# shellcheck source=lib.sh
source "$DOS_LIB"

dos_line "TESTFOS 2"
dos_linegate EMPTY
dos_line "KEYS 20 k"
dos_linegate HELP 0
dos_state HELP
dos_line "KEYS W HELPWAIT.SCR HELPWAIT.CUR"
dos_line "KEYS 20 y"
dos_linegate FATAL 99999
dos_driver_log FRONT
dos_go

dos_expect_status EMPTY 1
dos_expect_screen EMPTY calling-syntax
dos_expect_cursor EMPTY 12 1
# While it waited: the prompt in emphasis, the cursor hidden after it.
dos_expect_screen HELPWAIT help-prompt
read -ra cursor < <(od -An -tu1 "$DOS_C/HELPWAIT.CUR")
[[ "${cursor[0]},${cursor[1]}" == "5,51" ]] || fail "HELP: the cursor waited at row ${cursor[0]}, column ${cursor[1]}, expected 5, 51"
(((cursor[2] & 0x20) != 0)) || fail "HELP: the cursor was shown while the prompt waited"
dos_expect_status HELP 1
dos_expect_screen HELP calling-syntax
dos_expect_cursor HELP 12 1
[[ $(dos_keys_waiting HELP) == 0 ]] || fail "HELP: the help prompt's key was left in the buffer"
dos_expect_status FATAL 255
dos_expect_screen FATAL overflow-report
dos_expect_cursor FATAL 9 1
dos_expect_calls FRONT
echo PASS
