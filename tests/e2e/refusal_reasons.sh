# Why a port was refused, on standard error: after the not-responding screen
# (exit status 2) exactly one line names the port as the user gave it and the
# reason the trace note gives, for each cause: no entry, an empty entry, a
# missing device, a device the user may not open, a port locked by another
# program, a device another process has open, and a device that fails during
# the run (a pty, given modem lines by a preloaded library, whose far end goes
# away). Control bytes of
# LINEGATE_PORTS come out escaped. A call in progress (status 3) is a refusal
# too and says so there; the other outcomes write nothing there.
# shellcheck source=lib.sh
source "$E2E_LIB"
for tool in E2E_MODEM_LINES E2E_PTY_RECORDER; do
    [[ -n "${!tool:-}" && -e "${!tool:-}" ]] || test_skip "" "$tool does not name the test tool"
done
command -v setpriv >/dev/null || test_skip "" "setpriv is not installed"

# The devices: ptys whose master side the pty recorder holds (it has no
# descriptor on the device itself, as a modem has none).
RECORDER=
HOLDER=
BIN_DIR=
trap '[[ -z "$RECORDER" ]] || kill "$RECORDER" 2>/dev/null || true
      [[ -z "$HOLDER" ]] || kill "$HOLDER" 2>/dev/null || true
      [[ -z "$BIN_DIR" ]] || rm -rf "$BIN_DIR"; e2e_cleanup' EXIT
# Starts a recorder (ending the one before); its pty's path on standard output.
new_device() {
    [[ -z "$RECORDER" ]] || { kill "$RECORDER" 2>/dev/null || true; wait "$RECORDER" 2>/dev/null || true; }
    rm -f "$E2E_DIR/device"
    "$E2E_PTY_RECORDER" "$E2E_DIR/device" "$E2E_DIR/modem" &
    RECORDER=$!
    test_wait_until --every 0.02 "$E2E_DEADLINE_SECONDS" test -s "$E2E_DIR/device" ||
        fail "the pty recorder made no device"
}

ERR="$E2E_DIR/err"
LOCKS="$E2E_DIR/locks"
mkdir "$LOCKS"
export LINEGATE_LOCK_DIR="$LOCKS"
unset LINEGATE_TRACE

# Runs the binary with OPTIONS -- ARGS, its standard error to a file; checks the
# exit status EXPECTED and that standard error holds exactly LINE (nothing when
# LINE is empty).
expect_stderr() {
    local what=$1 expected=$2 line=$3
    shift 3
    rm -f "$ERR"
    e2e_start --stderr "$ERR" "$@"
    [[ "$(e2e_status)" == "$expected" ]] || fail "$what: exit status $(e2e_status), expected $expected"
    local want=
    [[ -z "$line" ]] || want="$line"$'\n'
    [[ "$(cat "$ERR"; echo .)" == "$want." ]] ||
        fail "$what: standard error is '$(cat -v "$ERR")', expected '$line'"
    echo "$what: status $expected, standard error '$line'"
}

export LINEGATE_PORTS=simulated:simulated-carrier::simulated
expect_stderr "no entry" 2 "linegate: port 9: no entry in LINEGATE_PORTS (it has 4 entries)" -- 9
expect_stderr "empty entry" 2 "linegate: port 3: its entry in LINEGATE_PORTS is empty" -- COM3
expect_stderr "sent" 0 "" -- 1
expect_stderr "carrier" 3 "linegate: port 2 (simulated-carrier): carrier detected: a call is in progress; nothing sent" -- 2
expect_stderr "calling syntax" 1 "" --
: >"$E2E_DIR/empty"
expect_stderr "help prompt, end of input" 1 "" --stdin "$E2E_DIR/empty" -- 0
expect_stderr "fatal report" 255 "" --stdout /dev/null -- 99999

export LINEGATE_PORTS=/nonexistent/ttyUSB0
expect_stderr "missing device" 2 "linegate: port 1 (/nonexistent/ttyUSB0): No such file or directory" -- 1

# Control bytes in the entry: escaped, never sent to the terminal raw.
export LINEGATE_PORTS=$'/nonexistent/\e[2J\a\x9b'
expect_stderr "control bytes" 2 'linegate: port 1 (/nonexistent/\x1b[2J\x07\x9b): No such file or directory' -- 1

# A device the user may not open: as an unprivileged user (root opens anything),
# who runs a copy of the binary in a folder of its own, as the build folder may
# lie where that user cannot reach. The folder is in the machine's /tmp, not
# in TMPDIR, which may be closed to that user (mode 0700).
new_device
DEVICE=$(<"$E2E_DIR/device")
[[ -c "$DEVICE" ]] || fail "no pty for the device: '$DEVICE'"
chmod 000 "$DEVICE"
export LINEGATE_PORTS="simulated:$DEVICE"
if ((EUID == 0)); then
    BIN_DIR=$(mktemp -d /tmp/linegate-e2e-bin.XXXXXX)
    chmod 755 "$BIN_DIR"
    cp "$LINEGATE_BIN" "$BIN_DIR/linegate"
    # The lock directory must be one that user can read, or its locks cannot be
    # judged and the port counts as in use before the device is tried.
    LINEGATE_BIN="$BIN_DIR/linegate" LINEGATE_LOCK_DIR="$BIN_DIR" expect_stderr "permission denied" 2 \
        "linegate: port 2 ($DEVICE): Permission denied" --as-user 65534 -- 2
    rm -rf "$BIN_DIR"
else
    expect_stderr "permission denied" 2 "linegate: port 2 ($DEVICE): Permission denied" -- 2
fi
chmod 620 "$DEVICE"

# A port locked by another program: a UUCP lock file naming a live process.
sleep 3600 &
HOLDER=$!
LOCK_FILE="LCK..${DEVICE#/dev/}"
LOCK_FILE="$LOCKS/${LOCK_FILE//\//_}"
printf '%10d\n' "$HOLDER" >"$LOCK_FILE"
expect_stderr "locked" 2 "linegate: port 2 ($DEVICE): in use by process $HOLDER ($LOCK_FILE)" -- 2
rm -f "$LOCK_FILE"
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null || true

# A device another process has open, with no lock: named with its command.
sleep 3600 <>"$DEVICE" &
HOLDER=$!
test_wait_until --every 0.02 "$E2E_DEADLINE_SECONDS" test "/proc/$HOLDER/fd/0" -ef "$DEVICE" ||
    fail "the holder did not open the device"
expect_stderr "open elsewhere" 2 \
    "linegate: port 2 ($DEVICE): in use by process $HOLDER (sleep), which has the device open" -- 2
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null || true
HOLDER=

# A device that fails during the run: its far end goes away after the port is
# opened and before the command goes out, which the write finds.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
new_device
DEVICE=$(<"$E2E_DIR/device")
[[ -c "$DEVICE" ]] || fail "no pty for the device: '$DEVICE'"
LOCK_FILE="LCK..${DEVICE#/dev/}"
LOCK_FILE="$LOCKS/${LOCK_FILE//\//_}"
export LINEGATE_PORTS="simulated:$DEVICE"
rm -f "$ERR"
e2e_start --stderr "$ERR" --env "LD_PRELOAD=$E2E_MODEM_LINES" -- 2
e2e_wait_for_file "locks/${LOCK_FILE##*/}"
kill "$RECORDER"
[[ "$(e2e_status)" == 2 ]] || fail "device failed: exit status $(e2e_status), expected 2"
[[ "$(e2e_row 5)" == " The DigiBoard is not responding."* ]] || fail "device failed: row 5 is '$(e2e_row 5)'"
line="linegate: port 2 ($DEVICE): device failed (transmit): Input/output error"
[[ "$(cat "$ERR"; echo .)" == "$line"$'\n.' ]] ||
    fail "device failed: standard error is '$(cat -v "$ERR")', expected '$line'"
[[ -z "$(ls -A "$LOCKS")" ]] || fail "device failed: left in the lock directory: $(ls -A "$LOCKS")"
echo "device failed: status 2, standard error '$line'"
echo "PASS"
