# The terminal resized while the program runs, and a terminal of 40x10: the
# screen keeps its top-left corner at every size (what does not fit is left
# out, nothing wraps onto the next row), the pauses keep their length, and
# once the terminal is 80x25 again it shows exactly the screen of a run that
# was never resized, colours and cursor included.
# shellcheck source=lib.sh
source "$E2E_LIB"
export LC_ALL=C.UTF-8

TRACE="$E2E_DIR/trace"
export LINEGATE_PORTS=simulated:simulated:simulated LINEGATE_TRACE="$TRACE" LINEGATE_LOCK_DIR="$E2E_DIR"

resize() { e2e_tmux resize-window -t e2e -x "${1%x*}" -y "${1#*x}"; }
# The screen with its colours, the cursor's place and whether it shows.
full_screen() { e2e_screen_colours; e2e_pane '#{cursor_x},#{cursor_y},#{cursor_flag}'; }

# The text of REFERENCE (lines of an 80x25 screen) as a terminal of SIZE shows it.
cut_to() {
    local size=$1 columns rows row line
    columns=${size%x*}
    rows=${size#*x}
    for ((row = 0; row < rows; row++)); do
        line=${REFERENCE[row]:-}
        line=${line:0:columns}
        printf '%s\n' "${line%"${line##*[! ]}"}"
    done
}

# Waits until the terminal, now of SIZE, shows the top-left corner of REFERENCE.
expect_cut_screen() {
    local size=$1 what=$2 expected
    expected=$(cut_to "$size")
    test_wait_until "$E2E_DEADLINE_SECONDS" screen_is "$expected" ||
        fail "$what: at $size the screen is not the top-left corner:"$'\n'"$expected"
}
screen_is() { [[ "$(e2e_screen)" == "$1" ]]; }

# Waits until the terminal shows SCREEN (as full_screen gives it).
expect_full_screen() {
    test_wait_until "$E2E_DEADLINE_SECONDS" full_screen_is "$1" ||
        fail "$2: back at 80x25 the screen differs from the unresized one"
}
full_screen_is() { [[ "$(full_screen)" == "$1" ]]; }

# The help prompt of a run that is never resized.
e2e_start -- 0
e2e_wait_for_key_wait "$(e2e_pid)"
prompt_screen=$(full_screen)
mapfile -t REFERENCE < <(e2e_screen)
[[ "${REFERENCE[4]}" == *"Press any key for help" ]] || fail "no help prompt: $(e2e_screen)"

# Resized to several sizes while the prompt waits, then back.
for size in 40x10 100x30 79x24 20x3 80x25; do
    resize "$size"
    expect_cut_screen "$size" "help prompt"
done
expect_full_screen "$prompt_screen" "help prompt"
[[ ! -e "$E2E_DIR/status" ]] || fail "help prompt: the resizes ended the wait"
e2e_keys Enter
[[ "$(e2e_status)" == 1 ]] || fail "help prompt: exit status $(e2e_status), expected 1"
e2e_expect_calling_syntax

# Started on a terminal of 40x10, grown to 80x25 while the prompt waits.
e2e_start --size 40x10 -- 0
e2e_wait_for_key_wait "$(e2e_pid)"
expect_cut_screen 40x10 "40x10"
resize 80x25
expect_full_screen "$prompt_screen" "40x10"
e2e_keys Enter
[[ "$(e2e_status)" == 1 ]] || fail "40x10: exit status $(e2e_status), expected 1"
e2e_expect_calling_syntax
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "40x10: terminal settings changed"

# The send path, never resized, then resized in each of its pauses.
rm -f "$TRACE"
e2e_start -- 3
[[ "$(e2e_status)" == 0 ]] || fail "send path: exit status $(e2e_status)"
e2e_wait_for_text "[exit:0]"
sent_screen=$(full_screen)
# Until the confirmation, the banner alone stands on the screen.
mapfile -t REFERENCE < <(e2e_screen | sed -n 1,3p)

rm -f "$TRACE"
e2e_start -- 3
pid=$(e2e_pid)
started=$(e2e_start_ms "$pid")
for step in "500 40x10" "1500 120x40" "2500 50x30" "3300 80x25"; do
    read -r moment size <<<"$step"
    wait_ms=$((started + moment - $(e2e_uptime_ms)))
    ((wait_ms <= 0)) || sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
    [[ ! -e "$E2E_DIR/status" ]] || fail "send path: ended before the resize to $size"
    resize "$size"
    [[ "$size" == 80x25 ]] || expect_cut_screen "$size" "send path, $moment ms"
done
[[ "$(e2e_status)" == 0 ]] || fail "send path, resized: exit status $(e2e_status)"
expect_full_screen "$sent_screen" "send path"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "send path: terminal settings changed"

# The resizes did not cut a pause short.
e2e_send_calls 2 ATH1
[[ "$(e2e_trace_calls "$TRACE")" == "$(printf '%s\n' "${E2E_SEND_CALLS[@]}")" ]] ||
    fail "send path: the calls differ:"$'\n'"$(cat "$TRACE")"
mapfile -t times < <(grep -v '^#' "$TRACE" | cut -d' ' -f1)
for i in 4 5 23 24; do
    gap=$((times[i] - times[i - 1]))
    ((gap >= PAUSE_WINDOW_MIN_MS && gap <= PAUSE_WINDOW_MAX_MS + PAUSE_WINDOW_LATE_MS)) || fail "send path: a pause lasted $gap ms"
done
echo "PASS"
