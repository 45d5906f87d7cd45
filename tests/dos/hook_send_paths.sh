# The send paths of the DOS executable through the test driver: the driver
# calls in order with the ticks between them (one pause of 17-18 ticks before
# DTR is raised, one before the command, one before the purge, one before the
# release), the command character by character with a status call on each
# side, and the confirmation screen.
# shellcheck source=lib.sh
source "$DOS_LIB"

dos_line "TESTFOS 2"
dos_linegate OFF 3
dos_driver_log OFF
dos_linegate ON 3 X
dos_driver_log ON
dos_go

# The calls of a send path on driver port 2 with COMMAND going out.
send_path_calls() {
    local command=$1 i
    local -a calls=("init(2,0)@0" "flow(2,00)@0" "status(2)@0" "dtr(2,0)@0" "dtr(2,1)@1")
    for ((i = 0; i < ${#command}; i++)); do
        calls+=("status(2)@2" "transmit(2,$(printf '%d' "'${command:$i:1}"))@2" "status(2)@2")
    done
    calls+=("status(2)@2" "transmit(2,13)@2" "status(2)@2")
    calls+=("status(2)@2" "transmit(2,10)@2" "status(2)@2")
    calls+=("purge(2)@3" "deinit(2)@4")
    printf '%s\n' "${calls[@]}"
}

mapfile -t expected < <(send_path_calls ATH1)
dos_expect_calls OFF "${expected[@]}"
dos_expect_status OFF 0
dos_expect_screen OFF offhook-sent
dos_expect_cursor OFF 8 1

mapfile -t expected < <(send_path_calls ATH0)
dos_expect_calls ON "${expected[@]}"
dos_expect_status ON 0
dos_expect_screen ON onhook-sent
dos_expect_cursor ON 8 1
echo PASS
