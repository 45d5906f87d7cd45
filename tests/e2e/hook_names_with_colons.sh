# Device names with colons, as udev makes them under /dev/serial/by-path/ and
# /dev/serial/by-id/, given in LINEGATE_PORTS between a network entry and a
# simulated modem: each is one port, the command reaches the device behind it,
# and a missing one is named whole in the reason line. The names are links to
# a pty (given modem lines by a preloaded library) in the test's folder.
# shellcheck source=lib.sh
source "$E2E_LIB"
for tool in E2E_MODEM_LINES E2E_PTY_RECORDER; do
    [[ -n "${!tool:-}" && -e "${!tool:-}" ]] || test_skip "" "$tool does not name the test tool"
done

e2e_start_recorder

BY_PATH="$E2E_DIR/serial/by-path/pci-0000:00:03.0-usb-0:1:1.0-port0"
BY_ID="$E2E_DIR/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_1-0000:00:03.0-1-if00-port0"
MISSING="$E2E_DIR/serial/by-path/pci-0000:00:1d.0-usb-0:1.2:1.0-port0"
mkdir -p "${BY_PATH%/*}" "${BY_ID%/*}"
ln -s "$DEVICE" "$BY_PATH"
ln -s "$DEVICE" "$BY_ID"
LOCKS="$E2E_DIR/locks"
mkdir "$LOCKS"
ERR="$E2E_DIR/err"
export LINEGATE_PORTS="rfc2217://127.0.0.1:1:$BY_PATH:simulated:$BY_ID:$MISSING"
export LINEGATE_LOCK_DIR="$LOCKS"
unset LINEGATE_TRACE
# The library comes ahead of a sanitizer's runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

# Whether the recorder has written COUNT bytes in all.
has_bytes() { (($(stat -c %s "$MODEM") >= $1)); }

# PORT ARGS | the confirmation on row 6 | all the modem has received so far
for run in '2|Offhook|ATH1\r\n' '4 X|Onhook|ATH1\r\nATH0\r\n' '3|Offhook|ATH1\r\nATH0\r\n'; do
    IFS='|' read -r args confirmation bytes <<<"$run"
    read -r -a words <<<"$args"
    # shellcheck disable=SC2059 # the bytes are a printf format: \r\n
    printf "$bytes" >"$E2E_DIR/expected"
    rm -f "$ERR"
    e2e_start --stderr "$ERR" --env "LD_PRELOAD=$E2E_MODEM_LINES" -- "${words[@]}"
    [[ "$(e2e_status)" == 0 ]] || fail "$args: exit status $(e2e_status); $(cat -v "$ERR")"
    [[ "$(e2e_row 6)" == "                         $confirmation command sent." ]] ||
        fail "$args: row 6 is '$(e2e_row 6)'"
    [[ ! -s "$ERR" ]] || fail "$args: standard error '$(cat -v "$ERR")'"
    test_wait_until --every 0.02 "$E2E_DEADLINE_SECONDS" has_bytes "$(stat -c %s "$E2E_DIR/expected")" ||
        true
    cmp -s "$MODEM" "$E2E_DIR/expected" ||
        fail "$args: the modem received '$(cat -v "$MODEM")', expected '$bytes'"
    [[ -z "$(ls -A "$LOCKS")" ]] || fail "$args: left in the lock directory: $(ls -A "$LOCKS")"
    echo "port $args: status 0, the modem has received '$bytes'"
done

# A name with colons that is not there is refused by its whole name.
rm -f "$ERR"
e2e_start --stderr "$ERR" -- 5
[[ "$(e2e_status)" == 2 ]] || fail "missing: exit status $(e2e_status)"
line="linegate: port 5 ($MISSING): No such file or directory"
[[ "$(cat "$ERR"; echo .)" == "$line"$'\n.' ]] ||
    fail "missing: standard error is '$(cat -v "$ERR")', expected '$line'"
echo "port 5: status 2, '$line'"
echo "PASS"
