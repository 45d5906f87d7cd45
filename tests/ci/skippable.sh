#!/bin/bash
# Runs one test as ctest would and passes on its output and exit status. When
# the test is skipped (exit status 77) the reason it printed, its line
# "SKIP: reason", is kept in DIR/NAME, for the list that skip_reasons.sh
# prints after the run: ctest itself shows nothing of a skipped test.
# Use: skippable.sh DIR NAME COMMAND...
dir=$1 name=$2
shift 2
output=$(mktemp "${TMPDIR:-/tmp}/linegate-skippable.XXXXXX")
trap 'rm -f "$output"' EXIT
status=0
"$@" > >(tee "$output") 2>&1 || status=$?
wait
if ((status == 77)) && [[ -d "$dir" ]]; then
    reason=$(grep -m1 '^SKIP: ' "$output" | cut -c7-)
    printf '%s: %s\n' "$name" "${reason:-(it gave no reason)}" >"$dir/$name"
fi
exit "$status"
