# Job control during a pause and at the help prompt. A stop request (SIGTSTP)
# gives the terminal back as it was found (settings, cursor shown) before the
# process stops; a continue in the foreground takes it again: keys are not
# echoed, a key cuts a pause short, and the screen is drawn again over what
# others wrote meanwhile. The pause in progress keeps its deadline; a stop that
# outlasts it ends it at once on the continue (judged from the trace's notes of
# the stop and the continue). Continued in the background (bg), the program
# neither reads nor changes the terminal until it is brought back (fg).
# shellcheck source=lib.sh
source "$E2E_LIB"

TRACE="$E2E_DIR/trace"
export LINEGATE_PORTS=simulated LINEGATE_TRACE="$TRACE" LINEGATE_LOCK_DIR="$E2E_DIR"

# On every way out, the program is continued and ended before the pane goes,
# and a watchdog ends the test before ctest's time limit would.
job_pid=
watchdog=
job_cleanup() {
    if [[ -n "$job_pid" ]] && kill -0 "$job_pid" 2>/dev/null; then
        kill -KILL "$job_pid" 2>/dev/null || true
    fi
    [[ -z "$watchdog" ]] || kill "$watchdog" 2>/dev/null || true
    e2e_cleanup
}
trap job_cleanup EXIT
trap 'fail "the test ran out of time"' USR1
(
    trap 'kill $sleeper 2>/dev/null; exit 0' TERM
    sleep 100 &
    sleeper=$!
    wait $sleeper && kill -USR1 $$
) >/dev/null 2>&1 &
watchdog=$!

state() { awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null; }
# How often process PID has been switched out so far.
switches() { awk '/ctxt_switches/ { n += $2 } END { print n }' "/proc/$1/status" 2>/dev/null; }
# Waits until process PID, stopped with BEFORE switches, has run and stopped again.
wait_for_stop_after_run() {
    local pid=$1 before=$2 end=$((SECONDS + E2E_DEADLINE_SECONDS))
    until [[ "$(state "$pid")" == T && "$(switches "$pid")" -gt "$before" ]]; do
        ((SECONDS < end)) || fail "process $pid did not run and stop again (state $(state "$pid"))"
        sleep 0.01
    done
}
wait_for_state() {
    local pid=$1 wanted=$2 end=$((SECONDS + E2E_DEADLINE_SECONDS))
    until [[ "$(state "$pid")" =~ ^[$wanted]$ ]]; do
        ((SECONDS < end)) || fail "process $pid never reached state $wanted (it is in $(state "$pid"))"
        sleep 0.01
    done
}
# Waits until the first pause has begun: DTR low in the trace and the process
# asleep. Between the DTR call and the pause's start the program only returns and
# flushes the screen; a stop that landed there would come before the pause, whose
# whole second would then rightly follow the continue.
wait_for_first_pause() {
    local pid=$1 end=$((SECONDS + E2E_DEADLINE_SECONDS))
    wait_for_trace 'dtr port=0 on=0'
    until [[ "$(state "$pid")" == S ]]; do
        ((SECONDS < end)) || fail "process $pid did not sleep in its first pause (state $(state "$pid"))"
        sleep 0.001
    done
}
wait_for_trace() {
    local pattern=$1 end=$((SECONDS + E2E_DEADLINE_SECONDS))
    until grep -q -- "$pattern" "$TRACE" 2>/dev/null; do
        ((SECONDS < end)) || fail "'$pattern' never came in the trace"
        sleep 0.01
    done
}
# The time of the first call matching PATTERN, and of the call after it.
call_ms() { awk -v p="$1" '!/^#/ && $0 ~ p { print $1; exit }' "$TRACE"; }
next_call_ms() { awk -v p="$1" '/^#/ { next } found { print $1; exit } $0 ~ p { found = 1 }' "$TRACE"; }
pane_settings() { stty -g <"$(e2e_pane '#{pane_tty}')"; }
wait_for_screen_without() {
    local text=$1 end=$((SECONDS + E2E_DEADLINE_SECONDS))
    while e2e_screen | test_grep -qF -- "$text"; do
        ((SECONDS < end)) || fail "'$text' stayed on the screen"
        sleep 0.02
    done
}
# Rows 4 to 25 blank and the banner on top: the screen of the first pause.
expect_pause_screen() {
    local what=$1 r
    [[ "$(e2e_row 1)" == "      LINEGATE  version 1.0  "* ]] || fail "$what: row 1 is '$(e2e_row 1)'"
    for r in $(seq 4 25); do
        [[ -z "$(e2e_row "$r")" ]] || fail "$what: row $r is '$(e2e_row "$r")'"
    done
}
wait_for_pause_screen() {
    local end=$((SECONDS + E2E_DEADLINE_SECONDS))
    until (expect_pause_screen "") >/dev/null 2>&1; do
        ((SECONDS < end)) || expect_pause_screen "$1"
        sleep 0.02
    done
}

# The first pause (DTR low to DTR high) around a stop: from the trace's note of
# the stop and the continue. A pause lies in the pause window
# (tests/lib/pause_window.sh). A continue before its deadline leaves the
# deadline as it was, and the pause may end as late as any other
# (PAUSE_WINDOW_LATE_MS); a continue after it ends the pause at once, and
# CONTINUE_LATE_MS bounds how late the program makes its call after the
# continue: it first takes the terminal again and draws the whole screen.
CONTINUE_LATE_MS=250
expect_pause_around_stop() {
    local what=$1 note low high stopped continued
    note=$(grep -m1 '^# stopped at ' "$TRACE") || fail "$what: no stop noted in the trace:"$'\n'"$(cat "$TRACE")"
    [[ "$note" =~ ^"# stopped at "([0-9]+)" ms, continued at "([0-9]+)" ms"$ ]] || fail "$what: note '$note'"
    stopped=${BASH_REMATCH[1]} continued=${BASH_REMATCH[2]}
    low=$(call_ms 'dtr port=0 on=0') high=$(call_ms 'dtr port=0 on=1')
    [[ -n "$low" && -n "$high" ]] || fail "$what: no DTR pulse in the trace"
    ((stopped >= low && stopped < low + PAUSE_WINDOW_MIN_MS)) || fail "$what: stopped at $stopped ms, DTR low at $low ms"
    ((high >= low + PAUSE_WINDOW_MIN_MS)) || fail "$what: the stop shortened the pause ($((high - low)) ms)"
    if ((continued < low + PAUSE_WINDOW_MIN_MS)); then
        # The stop was shorter than the rest of the pause: the deadline held.
        ((high - low <= PAUSE_WINDOW_MAX_MS + PAUSE_WINDOW_LATE_MS &&
            high - low < PAUSE_WINDOW_MAX_MS + continued - stopped)) ||
            fail "$what: stopped $((continued - stopped)) ms, the pause lasted $((high - low)) ms"
    else
        ((high - continued <= CONTINUE_LATE_MS)) ||
            fail "$what: continued $((continued - low)) ms into the pause, it ended $((high - continued)) ms later"
    fi
    echo "$what: DTR low at $low, stopped at $stopped, continued at $continued, DTR high at $high ms"
}

# 1. A parent that gives the program a process group of its own in the
# foreground, as a shell does for a job, but restores nothing when it stops:
# the test stops and continues the program.
cat >"$E2E_DIR/parent.py" <<'PYTHON'
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
child = os.fork()
if child == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    with open("pid.new", "w") as f:
        f.write(str(os.getpid()))
    os.rename("pid.new", "pid")
    os.execv(sys.argv[1], sys.argv[1:])
_, status = os.waitpid(child, 0)
os.tcsetpgrp(0, os.getpgrp())
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
PYTHON
parent_start() {
    e2e_stop
    printf 'set -g status off\nset -g history-limit 0\n' >"$E2E_DIR/tmux.conf"
    {
        echo 'cd "$1"'
        echo 'stty -g >stty.before'
        printf 'python3 parent.py %q %s\n' "$LINEGATE_BIN" "$*"
        echo 'status=$?'
        echo 'stty -g >stty.after'
        echo 'echo "$status" >status.new && mv status.new status'
        echo 'printf "[exit:%s]" "$status"'
        echo 'x=; read -r -t 1 -n 64 x || true'
        echo 'printf "%s" "$x" >left.new && mv left.new left'
        echo 'exec sleep 3600'
    } >"$E2E_DIR/run.sh"
    e2e_tmux new-session -d -s e2e -x 80 -y 25 -e LC_ALL=C.UTF-8 \
        "bash --norc --noprofile $(printf '%q' "$E2E_DIR/run.sh") $(printf '%q' "$E2E_DIR")"
    E2E_STARTED=1
}
for stop_ms in 1500 300; do
    rm -f "$TRACE"
    parent_start 1
    job_pid=$(e2e_pid)
    e2e_wait_for_exec "$job_pid"
    wait_for_first_pause "$job_pid"
    kill -TSTP "$job_pid"
    wait_for_state "$job_pid" T
    what="stopped for $stop_ms ms by SIGTSTP"
    # Stopped: the terminal as it was found, the cursor shown.
    [[ "$(pane_settings)" == "$(cat "$E2E_DIR/stty.before")" ]] ||
        fail "$what: settings while stopped $(pane_settings), found $(cat "$E2E_DIR/stty.before")"
    [[ "$(e2e_pane '#{cursor_flag}')" == 1 ]] || fail "$what: the cursor is hidden while stopped"
    # Someone else writes on the terminal meanwhile.
    printf '\e[12;5HWRITTEN MEANWHILE' >"$(e2e_pane '#{pane_tty}')"
    e2e_wait_for_text "WRITTEN MEANWHILE"
    sleep "$(printf '%d.%03d' $((stop_ms / 1000)) $((stop_ms % 1000)))"
    kill -CONT "$job_pid"
    # Continued: the screen drawn again, the run's settings, the cursor hidden.
    wait_for_screen_without "WRITTEN MEANWHILE"
    wait_for_pause_screen "$what, continued"
    [[ "$(pane_settings)" != "$(cat "$E2E_DIR/stty.before")" ]] ||
        fail "$what: the terminal was not taken again after the continue"
    [[ "$(e2e_pane '#{cursor_flag}')" == 0 ]] || fail "$what: the cursor shows after the continue"
    # A key cuts the next pause short and is not echoed.
    wait_for_trace 'dtr port=0 on=1'
    e2e_keys z
    [[ "$(e2e_status)" == 0 ]] || fail "$what: exit status $(e2e_status)"
    high=$(call_ms 'dtr port=0 on=1') after=$(next_call_ms 'dtr port=0 on=1')
    ((after - high < PAUSE_WINDOW_MIN_MS)) || fail "$what: the key did not cut the pause short ($((after - high)) ms)"
    ! e2e_screen | test_grep -q z || fail "$what: the key was echoed:"$'\n'"$(e2e_screen)"
    e2e_wait_for_file left
    [[ "$(cat "$E2E_DIR/left")" == z ]] || fail "$what: the shell got '$(cat -v "$E2E_DIR/left")'"
    cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" ||
        fail "$what: settings $(cat "$E2E_DIR/stty.before") became $(cat "$E2E_DIR/stty.after")"
    [[ "$(e2e_pane '#{cursor_flag}')" == 1 ]] || fail "$what: the cursor is hidden at the end"
    expect_pause_around_stop "$what"
done

# 2. An interactive shell with job control in the pane.
shell_start() {
    e2e_stop
    printf 'set -g status off\nset -g history-limit 0\n' >"$E2E_DIR/tmux.conf"
    e2e_tmux new-session -d -s e2e -x 80 -y 25 -e LC_ALL=C.UTF-8 \
        -e HISTFILE="$E2E_DIR/history" -e LINEGATE_PORTS="$LINEGATE_PORTS" \
        -e LINEGATE_TRACE="$TRACE" -e LINEGATE_LOCK_DIR="$LINEGATE_LOCK_DIR" \
        "cd $(printf '%q' "$E2E_DIR") && PS1='\$ ' exec bash --norc --noprofile -i"
    E2E_STARTED=1
    e2e_wait_for_text '$'
}
# Types LINE and Enter at the shell.
shell_line() { e2e_keys -l "$1" && e2e_keys Enter; }
run_line() { printf "stty -a >stty.before; bash -c 'echo \$\$ >pid; exec %q %s'" "$LINEGATE_BIN" "$1"; }
fg_line='fg; echo $? >status.new; stty -a >stty.after; mv status.new status'

# Runs the program on port 1 from the shell and stops it with SIGTSTP in its
# first pause; the shell has told the stop. Sets job_pid.
start_and_stop_in_first_pause() {
    rm -f "$TRACE"
    shell_start
    shell_line "$(run_line 1)"
    job_pid=$(e2e_pid)
    wait_for_first_pause "$job_pid"
    kill -TSTP "$job_pid"
    wait_for_state "$job_pid" T
    e2e_wait_for_text "Stopped"
}

# Stopped by SIGTSTP during the first pause, brought back with fg.
start_and_stop_in_first_pause
# Stopped for longer than the rest of the pause.
sleep 1.2
shell_line "$fg_line"
wait_for_screen_without "Stopped"
wait_for_pause_screen "fg after SIGTSTP"
wait_for_trace 'dtr port=0 on=1'
e2e_keys z
[[ "$(e2e_status)" == 0 ]] || fail "fg after SIGTSTP: exit status $(e2e_status)"
high=$(call_ms 'dtr port=0 on=1') after=$(next_call_ms 'dtr port=0 on=1')
((after - high < PAUSE_WINDOW_MIN_MS)) || fail "fg after SIGTSTP: the key did not cut the pause short ($((after - high)) ms)"
[[ "$(e2e_row 6)" == "                         Offhook command sent." ]] ||
    fail "fg after SIGTSTP: row 6 is '$(e2e_row 6)'"
# The key was not echoed by the terminal: it is left for the shell, which shows it at its prompt.
e2e_wait_for_text '$ z'
[[ "$(e2e_screen | grep -c z)" == 1 ]] || fail "fg after SIGTSTP: the key was echoed:"$'\n'"$(e2e_screen)"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" ||
    fail "fg after SIGTSTP: settings changed:"$'\n'"$(diff "$E2E_DIR/stty.before" "$E2E_DIR/stty.after")"
expect_pause_around_stop "fg after SIGTSTP"

# Stopped during the first pause, continued in the background: the run goes
# on without the terminal, whole pauses (the keys typed for the shell are not
# the program's), and stops (SIGTTOU) before it draws the outcome; fg draws it.
e2e_send_calls 0 ATH1
start_and_stop_in_first_pause
sleep 1.2
shell_line 'bg'
wait_for_trace 'dtr port=0 on=1'
shell_line "printf '\\e[H\\e[2J'; echo typed for the shell"
e2e_wait_for_text "typed for the shell"
wait_for_trace 'deinit'
wait_for_state "$job_pid" T
[[ "$(e2e_trace_calls "$TRACE")" == "$(printf '%s\n' "${E2E_SEND_CALLS[@]}")" ]] ||
    fail "bg during a pause: the send path was not made in full:"$'\n'"$(cat "$TRACE")"
mapfile -t times < <(grep -v '^#' "$TRACE" | cut -d' ' -f1)
for i in "${E2E_SEND_AFTER_PAUSE[@]:1}"; do
    ((times[i] - times[i - 1] >= PAUSE_WINDOW_MIN_MS)) ||
        fail "bg during a pause: a pause lasted $((times[i] - times[i - 1])) ms:"$'\n'"$(cat "$TRACE")"
done
expect_pause_around_stop "bg during a pause"
! e2e_screen | test_grep -qF "Offhook" || fail "bg during a pause: the outcome was drawn in the background"
shell_line "$fg_line"
[[ "$(e2e_status)" == 0 ]] || fail "bg during a pause: exit status $(e2e_status)"
[[ "$(e2e_row 6)" == "                         Offhook command sent." ]] ||
    fail "bg during a pause: row 6 is '$(e2e_row 6)'"
! e2e_screen | test_grep -qF "typed for the shell" || fail "bg during a pause: the screen was not drawn in full"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" ||
    fail "bg during a pause: settings changed:"$'\n'"$(diff "$E2E_DIR/stty.before" "$E2E_DIR/stty.after")"

# Stopped at the help prompt, continued in the background: it neither takes the
# terminal nor reads the keys typed for the shell, but stops again (SIGTTIN) as
# it needs a key; brought back with fg it draws the prompt again and takes one.
rm -f "$TRACE"
shell_start
shell_line "$(run_line 0)"
job_pid=$(e2e_pid)
e2e_wait_for_text "Press any key for help"
kill -TSTP "$job_pid"
wait_for_state "$job_pid" T
e2e_wait_for_text "Stopped"
at_prompt=$(pane_settings)
# Continued by bg, it runs (and is switched out) before it stops again: its
# state alone cannot tell the second stop from the first.
ran_before=$(switches "$job_pid")
shell_line 'bg'
wait_for_stop_after_run "$job_pid" "$ran_before"
shell_line "printf '\\e[H\\e[2J'; echo typed for the shell"
e2e_wait_for_text "typed for the shell"
e2e_wait_for_text "Stopped"
[[ "$(state "$job_pid")" == T ]] || fail "bg: the program is in state $(state "$job_pid") in the background"
[[ "$(pane_settings)" == "$at_prompt" ]] || fail "bg: the settings changed under the shell"
! e2e_screen | test_grep -qF "Press any key for help" ||
    fail "bg: the program drew its screen in the background:"$'\n'"$(e2e_screen)"
shell_line "$fg_line"
e2e_wait_for_text "Press any key for help"
wait_for_screen_without "typed for the shell"
[[ "$(e2e_pane '#{cursor_flag}')" == 0 ]] || fail "fg after bg: the cursor shows at the prompt"
e2e_keys z
[[ "$(e2e_status)" == 1 ]] || fail "fg after bg: exit status $(e2e_status)"
e2e_expect_calling_syntax
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" ||
    fail "fg after bg: settings changed:"$'\n'"$(diff "$E2E_DIR/stty.before" "$E2E_DIR/stty.after")"
echo "PASS"
