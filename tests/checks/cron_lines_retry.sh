#!/bin/bash
# The README's crontab lines, run as cron runs them (sh -c COMMAND) with the
# program and sleep replaced by stand-ins that note each call: each line
# passes its port, option and LINEGATE_PORTS, tries again after a minute
# while the status is 2 or 3, stops at any other, and gives up after its
# bound. Also fails when a line's command does not pass shellcheck as sh.
#
#   cron_lines_retry.sh SOURCE_DIR
set -euo pipefail

source_dir=${1:?usage: cron_lines_retry.sh SOURCE_DIR}
readme=$source_dir/README.md
# The bound the README states.
TRIES=420

work=$(mktemp -d "${TMPDIR:-/tmp}/linegate-cron.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The commands of the block of "```cron" (the sixth field on), comments left
# out.
awk '/^```cron$/ { block = 1; next } /^```$/ { block = 0 }
     block && !/^#/ && NF >= 6 { for (i = 0; i < 5; i++) sub(/^[^ ]+ +/, ""); print }' "$readme" >"$work/commands"
count=$(grep -c . "$work/commands" || true)
if [[ $count -ne 2 ]]; then
    echo "FAIL: the README's crontab block has $count lines, not the busy-out's and the release's:" >&2
    cat "$work/commands" >&2
    exit 1
fi

# The program's stand-in ends with the next status of $work/statuses (the
# last one again when they run out) and notes its environment and
# arguments; sleep's notes its argument.
mkdir "$work/bin"
cat >"$work/linegate" <<'EOF'
#!/bin/sh
echo "$LINEGATE_PORTS $*" >>"$STAND_IN/calls"
read -r status rest <"$STAND_IN/statuses"
if [ -n "$rest" ]; then echo "$rest" >"$STAND_IN/statuses"; fi
exit "$status"
EOF
cat >"$work/bin/sleep" <<'EOF'
#!/bin/sh
echo "$*" >>"$STAND_IN/sleeps"
EOF
chmod +x "$work/linegate" "$work/bin/sleep"

failures=0
n=0
while IFS= read -r command; do
    n=$((n + 1))
    printf '%s\n' "$command" >"$work/line$n.sh"
    if ! command -v shellcheck >/dev/null; then
        echo "note  shellcheck is not installed: line $n's command is not checked by it"
    elif ! shellcheck -s sh "$work/line$n.sh"; then
        echo "FAIL: line $n's command does not pass shellcheck: $command"
        failures=$((failures + 1))
    fi
    ports=$(sed -n 's/.*LINEGATE_PORTS=\([^ ]*\) .*/\1/p' <<<"$command")
    args=$(sed -n 's#.*/usr/bin/linegate \([^;]*\);.*#\1#p' <<<"$command")
    [[ -n $ports && -n $args ]] || { echo "FAIL: line $n names no LINEGATE_PORTS or /usr/bin/linegate: $command"; failures=$((failures + 1)); continue; }
    run_line=${command//\/usr\/bin\/linegate/$work/linegate}
    run_line=${run_line//\/var\/log\/linegate.log/$work/log}
    # STATUSES  TRIES  SLEEPS: what the program ends with, then how often the
    # line runs it and sleeps.
    for row in "0:1:0" "3 0:2:1" "3 2 3 0:4:3" "2 1:2:1" "3 4:2:1" "255:1:0" "1:1:0" "3:$TRIES:$TRIES"; do
        IFS=: read -r statuses tries sleeps <<<"$row"
        rm -f "$work/log"
        : >"$work/calls"
        : >"$work/sleeps"
        echo "$statuses" >"$work/statuses"
        STAND_IN=$work PATH="$work/bin:/usr/bin:/bin" sh -c "$run_line" </dev/null
        got_tries=$(grep -c . "$work/calls" || true)
        got_sleeps=$(grep -c '^60$' "$work/sleeps" || true)
        others=$(grep -vc "^$ports $args\$" "$work/calls" || true)
        if [[ $got_tries == "$tries" && $got_sleeps == "$sleeps" && $others == 0 ]]; then
            echo "ok    line $n ($args), statuses $statuses: $got_tries tries, $got_sleeps sleeps of 60 s"
        else
            echo "FAIL  line $n ($args), statuses $statuses: $got_tries tries ($others not '$ports $args'), $got_sleeps sleeps of 60 s; expected $tries and $sleeps"
            failures=$((failures + 1))
        fi
    done
done <"$work/commands"
[[ $failures -eq 0 ]] || exit 1
echo "PASS  the README's crontab lines try again while the status is 2 or 3, at most $TRIES times"
