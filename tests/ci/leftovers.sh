#!/bin/bash
# Around a test run in CI: "snapshot FILE" notes the processes running now
# and the tests' folders in TMPDIR (linegate-*); "check FILE" lists every
# process that was not running then and still is (after a grace of ten
# seconds for those that are ending) and every such folder that is new, and
# fails when there is one. It ends and removes nothing: on a machine that
# runs other things meanwhile, theirs count too, so it is meant for a CI job.
# Use: leftovers.sh snapshot|check FILE
set -uo pipefail
action=${1:?use: leftovers.sh snapshot|check FILE}
file=${2:?use: leftovers.sh snapshot|check FILE}

# Sets PROCESSES to "PID:START" of each live process but kernel threads and
# this script, reading /proc with builtins only: the listing starts no process.
processes() {
    local dir stat fields
    PROCESSES=()
    for dir in /proc/[0-9]*; do
        [[ "${dir#/proc/}" == "$$" ]] && continue
        read -r stat 2>/dev/null <"$dir/stat" || continue
        read -r -a fields <<<"${stat##*) }"
        # Fields after the name: state, ppid, ...; the start time is the 20th.
        [[ "${fields[0]}" == Z || "${fields[1]}" == 2 || "${dir#/proc/}" == 2 ]] && continue
        PROCESSES+=("${dir#/proc/}:${fields[19]}")
    done
}

# Sets LEFT to the pids of the processes now that FILE does not list.
new_processes() {
    local entry
    declare -A before=()
    while read -r entry; do
        before[$entry]=1
    done <"$file"
    processes
    LEFT=()
    for entry in "${PROCESSES[@]}"; do
        [[ -z "${before[$entry]:-}" ]] && LEFT+=("${entry%%:*}")
    done
}

shopt -s nullglob

case "$action" in
    snapshot)
        processes
        printf '%s\n' "${PROCESSES[@]}" >"$file"
        folders=("${TMPDIR:-/tmp}"/linegate-*)
        printf '%s\n' "${folders[@]}" >"$file.folders"
        ;;
    check)
        for ((i = 0; i < 100; i++)); do
            new_processes
            ((${#LEFT[@]} == 0)) && break
            sleep 0.1
        done
        status=0
        if ((${#LEFT[@]} > 0)); then
            echo "FAIL: the test run left ${#LEFT[@]} process(es) running:" >&2
            (IFS=, && ps -o pid,ppid,etime,args -p "${LEFT[*]}") >&2
            status=1
        fi
        declare -A before=()
        while read -r entry; do
            [[ -n "$entry" ]] && before[$entry]=1
        done <"$file.folders"
        for folder in "${TMPDIR:-/tmp}"/linegate-*; do
            if [[ -z "${before[$folder]:-}" && "$folder" != "$file" && "$folder" != "$file.folders" ]]; then
                echo "FAIL: the test run left $folder" >&2
                status=1
            fi
        done
        exit "$status"
        ;;
    *)
        echo "use: leftovers.sh snapshot|check FILE" >&2
        exit 2
        ;;
esac
