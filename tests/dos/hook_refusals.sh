# The outcomes of the DOS executable that send nothing: no driver loaded at all
# (the machine's own serial services answer), a driver that does not serve the
# port, and a carrier on the line. Each shows its golden screen with the
# cursor shown below it, makes only the calls it must, and ends with its own
# status: 2 when the driver does not answer for the port, 3 for the carrier.
# shellcheck source=lib.sh
source "$DOS_LIB"

dos_linegate NODRIVER 3
dos_line "TESTFOS 4"
dos_linegate UNSERVED 3
dos_driver_log UNSERVED
dos_line "TESTFOS C 2"
dos_linegate CARRIER 3
dos_driver_log CARRIER
dos_go

dos_expect_status NODRIVER 2
dos_expect_screen NODRIVER not-responding
dos_expect_cursor NODRIVER 16 1

dos_expect_status UNSERVED 2
dos_expect_screen UNSERVED not-responding
dos_expect_cursor UNSERVED 16 1
dos_expect_calls UNSERVED "init(2,0)@0"

dos_expect_status CARRIER 3
dos_expect_screen CARRIER carrier-refusal
dos_expect_cursor CARRIER 7 1
dos_expect_calls CARRIER "init(2,0)@0" "flow(2,00)@0" "status(2)@0"
echo PASS
