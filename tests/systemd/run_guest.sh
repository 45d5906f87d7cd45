#!/bin/bash
# The Debian package under a real systemd as PID 1: boots a QEMU guest whose
# initramfs is a whole minimal Debian root (build_image.sh, cached), with the
# package built from this tree and guest/scenario.sh added, and the guest's
# ttyS1 wired to a host pty that plays the modem (vm_line and the preloaded
# modem-lines library of the VM test). The scenario installs the package,
# runs its units by hand, against carrier, from its timers, beside a getty
# without the recipe and beside a peer in its own PID namespace (both to be
# refused), and beside a getty with the README's recipe, then removes and purges it; this script judges
# what the guest printed and what the modem received.
#
# Environment (set by CTest): SYSTEMD_BUILD (the build tree, for cpack),
# SYSTEMD_PRELOAD, SYSTEMD_LINE_TOOL, SYSTEMD_README, SYSTEMD_STREAM_COPY (the
# library the guest's units preload into the program to copy its journal
# stream); SYSTEMD_CACHE, where the guest's root and kernel are kept between
# runs.
# LINEGATE_SYSTEMD_REQUIRED=1 turns a skip into a failure.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

: "${SYSTEMD_BUILD:?}" "${SYSTEMD_PRELOAD:?}" "${SYSTEMD_LINE_TOOL:?}" "${SYSTEMD_README:?}" "${SYSTEMD_CACHE:?}"
: "${SYSTEMD_STREAM_COPY:?}"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/guest.sh"
source "$here/usb.sh"
BOOT_SECONDS=${LINEGATE_SYSTEMD_BOOT_SECONDS:-420}

skip() { test_skip LINEGATE_SYSTEMD_REQUIRED "$@"; }

[[ $(id -u) -eq 0 ]] || skip "needs root (debootstrap, and the root's owners in the initramfs)"
for tool in qemu-system-x86_64 cpio cpack dpkg-deb setsid; do
    command -v $tool >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/linegate-systemd.XXXXXX")
guest=""
step=""
cleanup() {
    # The emulator and its runner are a process group of their own; the image
    # builder ends what it runs and removes its own folder when told to.
    if [[ -n $guest ]]; then kill -KILL -- "-$guest" 2>/dev/null || true; fi
    if [[ -n $step ]]; then kill -TERM "$step" 2>/dev/null || true; fi
    guest_stop_helpers
    wait 2>/dev/null || true
    rm -rf "$work"
}
# in_background COMMAND...: waited for in the background, so that a signal to
# this script is taken at once, not when COMMAND has ended.
in_background() {
    "$@" &
    step=$!
    local status=0
    wait $step || status=$?
    step=""
    return $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The guest's root and kernel.
status=0
in_background bash "$here/build_image.sh" "$SYSTEMD_CACHE" >"$work/image" || status=$?
if [[ $status -eq 77 ]]; then
    skip "$(sed -n 's/^SKIP: //p' "$work/image")"
elif [[ $status -ne 0 ]]; then
    cat "$work/image"
    echo "FAIL: the guest's root could not be made"
    exit 1
fi
image=$(tail -n 1 "$work/image")
echo "guest image: $(cat "$image/made")"

# The package, as check_deb.sh builds it, into this run's folder.
if ! in_background cpack --config "$SYSTEMD_BUILD/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
deb=$(find "$work/cpack" -maxdepth 1 -name 'linegate_*.deb' -print -quit)
[[ -n $deb ]] || { cat "$work/cpack.log"; echo "FAIL: cpack made no linegate_*.deb"; exit 1; }

# What this run adds to the cached root: the package, the scenario and the unit
# that runs it, and the README's getty recipe, each drop-in a block of
# "```ini" whose first line names its path.
overlay=$work/overlay
mkdir -p "$overlay/root/test/recipe" "$overlay/etc/systemd/system/multi-user.target.wants"
cp "$deb" "$here/guest/scenario.sh" "$here/guest/usb.sh" "$here/../lib/in_guest.sh" "$overlay/root/test/"
cp "$here/guest/guest-scenario.service" "$overlay/etc/systemd/system/"
mkdir -p "$overlay/usr/local/lib"
cp "$SYSTEMD_STREAM_COPY" "$overlay/usr/local/lib/guest-stream-copy.so"
ln -s /etc/systemd/system/guest-scenario.service "$overlay/etc/systemd/system/multi-user.target.wants/"
awk -v out="$overlay/root/test/recipe" '
    /^```ini$/ { block = 1; first = 1; next }
    /^```$/ { block = 0; if (file) close(file); file = ""; next }
    block && first { first = 0; if ($0 ~ /^# \/etc\/systemd\/system\/.*getty.*\.conf$/) file = out $2 }
    block && file { if (!made[file]++) system("mkdir -p \"$(dirname \"" file "\")\""); print > file }
' "$SYSTEMD_README"
recipe_files=$(find "$overlay/root/test/recipe" -type f | wc -l)
(cd "$overlay" && find . -mindepth 1 | cpio -o -H newc --quiet) >"$work/overlay.cpio"
cat "$image/root.cpio" "$work/overlay.cpio" >"$work/initrd"

TIMELINE=$work/timeline
CONTROL=$work/modem-lines
CONSOLE=$work/console
: >"$TIMELINE"
# The modem is on and ready, no call; the guest asks for carrier with
# "@@want lines ...".
echo "DSR CTS" >"$CONTROL"
guest_follow_wants

echo "booting the guest"
started=$SECONDS
# The guest's clock starts at noon, far from the timers' 22:00 and 06:00, which
# would otherwise fire in the middle of a run now and then.
noon=$(date -u +%Y-%m-%dT12:00:00)
setsid "$SYSTEMD_LINE_TOOL" --timeline "$TIMELINE" --received "$work/received" --console "$CONSOLE" \
    --control "$CONTROL" --preload "$SYSTEMD_PRELOAD" --seconds "$BOOT_SECONDS" -- \
    qemu-system-x86_64 -accel tcg -smp 2 -m 1024 -nographic -no-reboot -net none -monitor none \
    -serial stdio -chardev serial,path=@MODEM_PTY@,id=s1 -serial chardev:s1 "${usb_devices[@]}" \
    -rtc base="$noon" -kernel "$image/vmlinuz" -initrd "$work/initrd" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3 systemd.show_status=0" &
guest=$!
boot_status=0
wait $guest || boot_status=$?
guest=""
echo "the guest ran for $((SECONDS - started)) s"

# expect_received NAME HEX: exactly HEX; or with "ends"/"starts", HEX once, at
# the end or the start (a getty writes its greeting to the same line).
expect_received() { # NAME HEX [starts|ends]
    local got
    got=$(received_in "$1")
    local matched=0
    case "${3:-exact}" in
        exact) [[ "$got" == "$2" ]] && matched=1 ;;
        ends) [[ "$got" == *"$2" && "${got%"$2"}" != *"$2"* ]] && matched=1 ;;
        starts) [[ "$got" == "$2"* && "${got#"$2"}" != *"$2"* ]] && matched=1 ;;
    esac
    if [[ $matched == 1 ]]; then
        pass "$1: the modem received ${3:-exactly} '${2:-nothing}' (hex)"
    else
        fail "$1: the modem received '${got:-nothing}' (hex), expected ${3:-exactly} '${2:-nothing}'"
    fi
}
ATH1=415448310d0a
ATH0=415448300d0a

# A run of a unit that sent its command: the lock held by its main process
# during the run and gone after, HUPCL cleared, clean journal lines.
sent() { # NAME HEX SCREEN [starts|ends]
    expect "$1: unit result and exit status" "$(facts result "$1")" "success 0"
    expect_received "$1" "$2" "${4:-exact}"
    local lock
    lock=$(facts lock-during "$1")
    if [[ $lock =~ ^([0-9]+)\ main\ ([0-9]+)$ && ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]]; then
        pass "$1: the UUCP lock held by the unit's main process during the run ($lock)"
    else
        fail "$1: the lock during the run: '$lock' (expected the unit's main process)"
    fi
    expect "$1: the lock after the run" "$(facts lock-after "$1")" gone
    expect "$1: HUPCL before the run" "$(facts hupcl-before "$1")" hupcl
    # After a release in front of a getty, the getty has the port, with the
    # HUPCL it sets itself.
    [[ ${4:-} == starts ]] || expect "$1: HUPCL after the run" "$(facts hupcl-after "$1")" -hupcl
    clean_journal "$1"
    if facts journal "$1" | test_grep -qF -- "$3"; then
        pass "$1: the journal says '$3'"
    else
        fail "$1: the journal lacks '$3':"$'\n'"$(facts journal "$1")"
    fi
    expect "$1: journal entries at priority err" "$(facts err "$1")" ""
}
clean_journal() { # NAME: no entry of blob data, none blank
    local entries blobs blank lines
    entries=$(facts entries "$1")
    blobs=$(facts blobs "$1")
    # Blank lines: in the entries and in what the program wrote to the journal
    # stream (the journal leaves empty lines out, so a blank row written
    # shows in the copy alone).
    blank=$( (facts journal "$1"; facts stream "$1") | grep -c '^[[:space:]]*$' || true)
    lines=$(facts stream "$1" | grep -c . || true)
    if [[ $lines -eq 0 ]]; then
        fail "$1: no copy of the program's journal stream (the preloaded stream copy)"
    fi
    # The title box's first line comes first: nothing of the run is missing.
    if [[ $entries -gt 0 && $blobs == 0 && $blank == 0 && $(facts journal "$1" | sed -n 1p) == *"LINEGATE  version"* ]]; then
        pass "$1: $entries journal entries from the title on, all text, none blank"
    else
        fail "$1: $entries journal entries, $blobs of blob data (MESSAGE an array), $blank blank, or not from the title on:"$'\n'"$(facts journal "$1")"
    fi
}

# ordered NAME FIRST SECOND: the two times of "@@order NAME" come in turn.
ordered() {
    local first second
    read -r first second <<<"$(facts order "$1")"
    if [[ $first =~ ^[0-9]+$ && $second =~ ^[0-9]+$ ]] && ((first > 0 && first <= second)); then
        pass "$1: $2 at $first us, then $3 at $second us"
    else
        fail "$1: $2 at '$first' us, $3 at '$second' us: not in that order"
    fi
}

check_boot "$boot_status" "$BOOT_SECONDS"
expect "the system after the boot" "$(facts state boot)" running
facts failed boot | sed 's/^/      failed at boot: /'
echo "note  $(facts kernel boot), $(facts systemd boot)"
expect "apt-get install ./$(basename "$deb")" "$(facts status install)" 0

sent busy $ATH1 "Offhook command sent."
sent release $ATH0 "Onhook command sent."

expect "carrier: unit result and exit status" "$(facts result carrier)" "exit-code 3"
expect_received carrier ""
expect "carrier: the lock after the run" "$(facts lock-after carrier)" gone
clean_journal carrier
reason=$(facts err carrier)
if [[ -n $reason && ${reason,,} == *carrier* ]]; then
    pass "carrier: the reason at priority err: '$reason'"
else
    fail "carrier: at priority err the journal has '${reason:-nothing}', not the reason"
fi

# A refusal that can pass, tried again: RestartSec= as installed, then each
# unit tried every second while a call is in progress, more often than the
# default start limit would let it.
expect "the units' interval as installed" "$(facts restart-sec default)" "1min 1min"
# After the first refusal the unit waits to try again. The guest looks at it
# every 0.1 s, and on a loaded host the emulated guest can miss the first
# wait of a second or two, so the restarts counted by then are not judged
# here; every try is counted from the journal and after the sixth.
first_try() { # NAME
    local got
    got=$(facts first-try "$1")
    if [[ $got =~ ^activating\ auto-restart\ exit-code\ 3\ [0-9]+$ ]]; then
        pass "$1: after the first try: $got"
    else
        fail "$1: after the first try: '$got', expected 'activating auto-restart exit-code 3' and a restart count"
    fi
}
retried() { # NAME HEX SCREEN
    first_try "$1"
    local got restarts
    got=$(facts second-try "$1")
    if [[ $got =~ ^activating\ auto-restart\ exit-code\ 3\ ([0-9]+)$ && ${BASH_REMATCH[1]} -ge 5 ]]; then
        pass "$1: started again and refused again, five times or more: $got"
    else
        fail "$1: after the sixth try '$got', expected 'activating auto-restart exit-code 3' and five restarts"
    fi
    got=$(facts result "$1")
    restarts=-1
    if [[ $got =~ ^active\ exited\ success\ 0\ ([0-9]+)$ && ${BASH_REMATCH[1]} -ge 6 ]]; then
        restarts=${BASH_REMATCH[1]}
        pass "$1: once the call ended, sent and active: $got"
    else
        fail "$1: at the end '$got', expected 'active exited success 0' after six restarts or more"
    fi
    expect_received "$1" "$2"
    clean_journal "$1"
    # Each refused try: the reason at priority err, then the unit's line that
    # it waits.
    expect "$1: reasons at priority err, one a refused try" \
        "$(facts err "$1" | grep -c 'carrier detected: a call is in progress; nothing sent' || true)" "$restarts"
    expect "$1: lines that the unit waits for the call to end" \
        "$(facts journal "$1" | grep -c "^linegate-$4@1.service waits for the call to end: it tries again after RestartSec= (a minute as installed)\.\$" || true)" "$restarts"
    if facts journal "$1" | test_grep -qF -- "$3"; then
        pass "$1: the journal says '$3'"
    else
        fail "$1: the journal lacks '$3':"$'\n'"$(facts journal "$1")"
    fi
    # systemd's own times: from each refused try's end to the restart, 1 s
    # (RestartSec=) and at most 2 s more for the guest's emulated CPU.
    local gaps
    gaps=$(facts unit-journal "$1" | awk '
        { t = substr($0, 2, index($0, "]") - 2) + 0 }
        /Main process exited, code=exited, status=3\// { ended = t }
        /Scheduled restart job/ && ended { printf "%.3f ", t - ended; ended = 0 }')
    if [[ -n $gaps ]] && awk -v n="$restarts" '{ if (NF != n) exit 1; for (i = 1; i <= NF; i++) if ($i < 1 || $i > 3) exit 1 }' <<<"$gaps"; then
        pass "$1: from each refusal to the restart (s): $gaps"
    else
        fail "$1: from each refusal to the restart (s): '$gaps', expected $restarts gaps of 1 s to 3 s:"$'\n'"$(facts unit-journal "$1")"
    fi
}
retried retry-busy $ATH1 "Offhook command sent." busy
retried retry-release $ATH0 "Onhook command sent." release

expect "release-stops-busy: the busy-out waits" "$(facts waiting release-stops-busy)" "activating auto-restart exit-code 3 0"
expect "release-stops-busy: systemctl start linegate-release@1.service" "$(facts start-status release-stops-busy)" 0
expect "release-stops-busy: the busy-out after the release" "$(facts busy release-stops-busy | cut -d ' ' -f 1,2,5)" "inactive dead 0"
expect "release-stops-busy: the release" "$(facts release release-stops-busy)" "active exited success 0 0"
expect_received release-stops-busy $ATH0
ordered release-stops-busy "the busy-out stopped" "the release started"

expect "release-during-try: the busy-out's lock when the release starts" "$(facts lock release-during-try)" present
expect "release-during-try: systemctl start linegate-release@1.service" "$(facts start-status release-during-try)" 0
# Ended by SIGTERM, which is no success for a one-shot: the busy-out failed.
expect "release-during-try: the busy-out after the release" "$(facts busy release-during-try | cut -d ' ' -f 1-3)" "failed failed signal"
expect "release-during-try: the release" "$(facts release release-during-try)" "active exited success 0 0"
# The busy-out's command went out whole or not at all, and the release's after it.
got=$(received_in release-during-try)
if [[ $got == "$ATH0" || $got == "$ATH1$ATH0" ]]; then
    pass "release-during-try: the modem received '$got' (hex)"
else
    fail "release-during-try: the modem received '${got:-nothing}' (hex), expected '$ATH0', after '$ATH1' or not"
fi
ordered release-during-try "the busy-out's program ended" "the release's began"

# Never tried again: the unit failed, not restarted, and what the modem received.
for row in "usage 1 " "fatal 255 " "unconfirmed 4 $ATH1"; do
    read -r name code hex <<<"$row"
    expect "no-retry-$name: the unit" "$(facts result "no-retry-$name")" "failed failed exit-code $code 0"
    expect_received "no-retry-$name" "$hex"
    expect "no-retry-$name: lines that the unit waits" "$(facts journal "no-retry-$name" | grep -c 'waits for' || true)" 0
done

usb_checks

expect "systemctl enable --now the timers" "$(facts status enable)" 0
timers=$(facts timers enabled)
for timer in "linegate-busy@1.timer 22:00:00" "linegate-release@1.timer 06:00:00"; do
    if grep -E "${timer#* }.*${timer% *}" <<<"$timers" >/dev/null; then
        pass "list-timers: ${timer% *} next at ${timer#* }"
    else
        fail "list-timers shows no ${timer% *} at ${timer#* }:"$'\n'"$timers"
    fi
done
at=$(facts timer-at edited)
if facts timers edited | grep -F "$at" | test_grep -qF linegate-busy@1.timer; then
    pass "list-timers: the edited linegate-busy@1.timer next at $at"
else
    fail "list-timers does not show the edited timer at $at:"$'\n'"$(facts timers edited)"
fi
expect "timer: the service it started, result and exit status" "$(facts result timer)" "success 0"
fired=$(facts fired timer)
expect "timer: the service started again within 120 s" "${fired%% *}" yes
echo "note  timer: due at $at, done by ${fired#* }"
expect_received timer $ATH1
clean_journal timer

# refused NAME EXPECTED: a busy-out refused (status 2), nothing sent, the
# reason EXPECTED at priority err.
refused() { # NAME EXPECTED
    expect "$1: unit result and exit status" "$(facts result "$1")" "exit-code 2"
    expect "$1: systemctl start" "$(facts start-status "$1")" 1
    expect_received "$1" ""
    clean_journal "$1"
    local reason
    reason=$(facts err "$1")
    if [[ $reason == *"$2"* ]]; then
        pass "$1: the reason at priority err: '$reason'"
    else
        fail "$1: at priority err the journal has '${reason:-nothing}', expected '$2'"
    fi
}
# The getty without the recipe: refused for it, and it waits on.
refused getty-no-recipe "in use by process $(facts getty-pid no-recipe) (agetty), which has the device open"
expect "getty-no-recipe: serial-getty@ttyS1.service after the busy-out" "$(facts getty after-no-recipe)" active
expect "getty-no-recipe: the lock after the run" "$(facts lock-after getty-no-recipe)" gone
# The peer in its own PID namespace, its lock naming a PID no process has here.
expect "namespace: the peer's lock" "$(facts lock-pid namespace)" 30001
expect "namespace: process 30001 outside the peer's namespace" "$(facts pid-out-here namespace)" none
refused namespace "names it as process 30001, in its own PID namespace)"
expect "namespace: the peer's lock after the run" "$(facts lock-kept namespace)" 30001

expect "the README's getty recipe: drop-ins found" "$recipe_files" 2
expect "getty: serial-getty@ttyS1.service before the busy-out" "$(facts getty before)" active
sent getty-busy $ATH1 "Offhook command sent." ends
expect "getty: serial-getty@ttyS1.service after the busy-out" "$(facts getty after-busy)" inactive
sent getty-release $ATH0 "Onhook command sent." starts
expect "getty: serial-getty@ttyS1.service after the release" "$(facts getty after-release)" active
ordered getty-busy "the getty stopped" "the busy-out started"
ordered getty-release "the release ended" "the getty started"

# The recipe with a call in progress: the tries and the getty do not fight.
first_try getty-retry
expect "getty-retry: serial-getty@ttyS1.service while the busy-out waits" \
    "$(facts getty waiting-first) $(facts getty waiting-second)" "inactive inactive"
got=$(facts second-try getty-retry)
if [[ $got =~ ^activating\ auto-restart\ exit-code\ 3\ ([0-9]+)$ && ${BASH_REMATCH[1]} -ge 1 ]]; then
    pass "getty-retry: started again and refused again: $got"
else
    fail "getty-retry: after the second try '$got', expected 'activating auto-restart exit-code 3' and a restart"
fi
if [[ $(facts result getty-retry) =~ ^active\ exited\ success\ 0\ ([0-9]+)$ && ${BASH_REMATCH[1]} -ge 2 ]]; then
    pass "getty-retry: once the call ended, sent and active: $(facts result getty-retry)"
else
    fail "getty-retry: at the end '$(facts result getty-retry)', expected 'active exited success 0' after two restarts or more"
fi
expect_received getty-retry $ATH1 ends
expect "getty-retry: serial-getty@ttyS1.service after the busy-out, after the release" \
    "$(facts getty after-retry) $(facts getty after-retry-release)" "inactive active"
expect "ordering loops systemd broke" "$(facts cycles before-remove)" 0

expect "before the removal: the system" "$(facts state before-remove)" running
expect "before the removal: the timers" "$(facts enabled before-remove)" "enabled enabled "
expect "apt-get remove linegate" "$(facts status remove)" 0
expect "after the removal: dangling links" "$(facts dangling after-remove | tr '\n' ' ')" \
    "$(facts dangling before-remove | tr '\n' ' ')"
expect "after the removal: the system" "$(facts state after-remove)" running
facts failed after-remove | sed 's/^/      failed after the removal: /'
expect "after the removal: linegate units systemd still knows" "$(facts units after-remove | tr '\n' ' ')" ""
expect "apt-get purge linegate" "$(facts status purge)" 0
expect "after the purge: the system" "$(facts state after-purge)" running
dpkg_state=$(facts dpkg after-purge)
if [[ $dpkg_state == unknown || $dpkg_state == not-installed ]]; then
    pass "after the purge: dpkg knows linegate as '$dpkg_state'"
else
    fail "after the purge: dpkg knows linegate as '$dpkg_state'"
fi
expect "after the purge: files named linegate" "$(facts left after-purge | tr '\n' ' ')" ""

guest_finish "the package under systemd" 200 60 ' (mark (begin|end|want)|rx) '
