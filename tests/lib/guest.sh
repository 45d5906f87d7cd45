# shellcheck shell=bash
# Shell helpers of the tests that boot a QEMU guest with a host pty as its
# modem (tests/vm, tests/systemd): counting checks, reading what the guest
# printed on its console ("@@KIND NAME value" lines), reading the timeline of
# the line that linegate_modem_line_runner keeps, and setting the modem's
# lines when the guest asks for them. The guest's side of the same talk is
# in_guest.sh.
#
# Use: source common.sh, then this file; set CONSOLE, TIMELINE and CONTROL
# (the runner's --console, --timeline and --control files) and, for a prefix
# on every check's line, GUEST_TEST.

guest_failures=0
pass() { echo "ok    ${GUEST_TEST:+$GUEST_TEST: }$*"; }
# Counts a failed check; the test goes on and guest_finish ends it.
fail() {
    echo "FAIL  ${GUEST_TEST:+$GUEST_TEST: }$*"
    guest_failures=$((guest_failures + 1))
}
expect() { # WHAT GOT WANTED
    if [[ "$2" == "$3" ]]; then pass "$1: $2"; else fail "$1: '$2', expected '$3'"; fi
}

# The console's "@@KIND NAME ..." lines, without "@@KIND NAME ".
# shellcheck disable=SC2153 # CONSOLE is the sourcing test's
facts() { tr -d '\r' <"$CONSOLE" | sed -n "s/^@@$1 $2 //p; s/^@@$1 $2\$//p"; }

# The events of step NAME's window (from its "@@begin NAME" mark to its "@@end
# NAME" mark, or to the mark named by the second argument) as "<seconds>
# up|down" for each change of the guest's DTR, then "rx <hex>" of all the
# modem received, then "lines <last DTR state before the window>".
window() {
    sort -n -s -k1,1 "$TIMELINE" | awk -v name="$1" -v last="${2:-end}" '
        ended { next }
        $2 == "mark" && $3 == "begin" && $4 == name { inside = 1; before = dtr; next }
        $2 == "mark" && $3 == last && $4 == name { ended = 1; next }
        $2 == "lines" {
            state = substr($3, 5)
            if (inside && state != dtr) print $1, (state == "1" ? "up" : "down")
            dtr = state
        }
        $2 == "rx" && inside { rx = rx $3 }
        END { print "rx", rx; print "lines", before }'
}
# The DTR changes of a window as words: "up down up".
dtr_changes() { window "$1" "${2:-end}" | awk '$2 == "up" || $2 == "down" { printf "%s%s", sep, $2; sep = " " }'; }
# All the modem received in step NAME's window, in hex.
received_in() { window "$1" | awk '$1 == "rx" { print $2 }'; }

# The guest asks for the modem's lines with "@@want lines WORDS" (in_guest.sh's
# want): from then on the lines are WORDS. Runs in the background until
# guest_stop_helpers.
guest_helpers=()
guest_follow_wants() {
    local fifo
    fifo=$(mktemp -u "${TIMELINE}.wants.XXXXXX")
    mkfifo "$fifo"
    tail -n +1 -F "$TIMELINE" 2>/dev/null >"$fifo" &
    guest_helpers+=($!)
    (
        while IFS= read -r line; do
            [[ $line == *" mark want lines "* ]] && echo "${line#* mark want lines }" >"$CONTROL"
        done
    ) <"$fifo" &
    guest_helpers+=($!)
}
# Ends what guest_follow_wants started.
guest_stop_helpers() {
    local pid
    for pid in "${guest_helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${guest_helpers[@]}"; do wait "$pid" 2>/dev/null || true; done
    guest_helpers=()
}

# The boot as a whole: the emulator's status (BOOT_STATUS; 124 when it ran
# longer than SECONDS), the scenario's last line "@@done", and no "@@error"
# line (a step of the guest that could not be taken).
check_boot() { # BOOT_STATUS SECONDS
    local console errors
    console=$(tr -d '\r' <"$CONSOLE")
    errors=$(grep '^@@error' <<<"$console" || true)
    if [[ $1 -ne 0 ]]; then
        fail "the boot ended with status $1 (124: it took more than $2 s)"
    elif ! grep -qx '@@done' <<<"$console"; then
        fail "the guest did not reach the scenario's end"
    elif [[ -n $errors ]]; then
        fail "the guest says: $errors"
    else
        pass "the guest ran the scenario to its end and powered off"
    fi
}

# Ends the test: with the console's last CONSOLE_LINES lines and the
# timeline's last TIMELINE_LINES lines (those that match PATTERN, when given)
# and status 1 when a check failed, else "PASS  WHAT".
guest_finish() { # WHAT CONSOLE_LINES TIMELINE_LINES [PATTERN]
    if [[ $guest_failures -ne 0 ]]; then
        echo "--- guest console ---"
        tr -d '\r' <"$CONSOLE" | tail -n "$2"
        echo "--- timeline ---"
        sort -n -s -k1,1 "$TIMELINE" | grep -E -- "${4:-.}" | tail -n "$3"
        echo "$guest_failures check(s) failed"
        exit 1
    fi
    echo "PASS  $1"
}

# The host's time (seconds) of step NAME's first "@@KIND NAME ..." mark;
# nothing when there is none.
mark_time() { # KIND NAME
    awk -v kind="$1" -v name="$2" '$2 == "mark" && $3 == kind && $4 == name && !found { print $1; found = 1 }' "$TIMELINE"
}
# The guest's DTR as the host last saw it in step NAME's window, 0 or 1.
dtr_at_end() {
    window "$1" | awk '$2 == "up" { dtr = 1 } $2 == "down" { dtr = 0 } $1 == "lines" { before = $2 }
        END { print (dtr == "" ? before : dtr) }'
}

# Sets BUSYBOX to a statically linked busybox for the guest's initramfs, or
# skips (with the sourcing test's `skip`).
# shellcheck disable=SC2034 # BUSYBOX is for the sourcing test
guest_find_busybox() {
    local candidate
    BUSYBOX=""
    for candidate in /bin/busybox /usr/bin/busybox "$(command -v busybox || true)"; do
        if [[ -x "$candidate" && "$(LC_ALL=C ldd "$candidate" 2>&1 || true)" == *"not a dynamic"* ]]; then
            BUSYBOX=$candidate
            return 0
        fi
    done
    skip "no statically linked busybox (busybox-static)"
}

# Downloads the kernel package that linux-image-amd64 currently depends on
# into the new folder FETCH, without installing it, and extracts its
# ./boot/vmlinuz-* and the given PATTERNs there; sets GUEST_KERNEL_PACKAGE.
# Skips (with the sourcing test's `skip`) when apt knows no such package or
# cannot download it.
guest_fetch_kernel_package() { # FETCH PATTERN...
    local fetch=$1
    shift
    GUEST_KERNEL_PACKAGE=$(apt-cache depends linux-image-amd64 2>/dev/null |
        awk '!found && /Depends: linux-image-/ { print $2; found = 1 }') || true
    [[ -n "$GUEST_KERNEL_PACKAGE" ]] || skip "apt-cache knows no linux-image-amd64 (run apt-get update)"
    rm -rf "$fetch"
    mkdir -p "$fetch"
    if ! (cd "$fetch" && apt-get download "$GUEST_KERNEL_PACKAGE" >download.log 2>&1); then
        cat "$fetch/download.log"
        skip "apt-get download $GUEST_KERNEL_PACKAGE failed"
    fi
    dpkg-deb --fsys-tarfile "$fetch"/*.deb | tar -x -C "$fetch" --wildcards './boot/vmlinuz-*' "$@"
}
