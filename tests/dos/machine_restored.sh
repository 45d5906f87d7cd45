# Every outcome of the DOS executable leaves the machine as it found it:
# the interrupt vectors (its keyboard and break handlers removed), the
# break-checking setting (found on or off), the video mode and the cursor
# shape. The calling syntax, the help prompt, the fatal report, the send path
# and the carrier refusal, each between two snapshots.
# shellcheck source=lib.sh
source "$DOS_LIB"

# name | break checking at the start | tail | keys typed later
runs=(
    "SYNTAX|+||"
    "HELP|-|0|k"
    "FATAL|+|99999|y"
    "SEND|-|3|"
    "PAUSEKEY|+|3|^C"
)

dos_line "TESTFOS 2"
for r in "${runs[@]}"; do
    IFS='|' read -r name brk tail keys <<<"$r"
    [[ -z "$keys" ]] || dos_line "KEYS 20 $keys"
    dos_line "STATE $brk $name.BEF"
    dos_linegate "$name" "$tail"
    dos_line "STATE $name.AFT"
done
# The carrier refusal, from a driver of its own.
dos_line "TESTFOS C 2" "STATE + CARRIER.BEF"
dos_linegate CARRIER 3
dos_line "STATE CARRIER.AFT"
dos_go

# The break-checking byte of a snapshot.
break_setting() {
    od -An -tu1 -j 1024 -N 1 "$1" | tr -d ' '
}

for r in "${runs[@]}" "CARRIER|+||"; do
    IFS='|' read -r name brk tail keys <<<"$r"
    before="$DOS_C/$name.BEF" after="$DOS_C/$name.AFT"
    [[ -f "$before" && -f "$after" ]] || fail "$name: no snapshot"
    [[ $(stat -c %s "$before") == 1029 ]] || fail "$name: the snapshot is not 1029 bytes"
    # The setting the run started with is the one asked for.
    [[ $(break_setting "$before") == $([[ $brk == + ]] && echo 1 || echo 0) ]] ||
        fail "$name: break checking was not switched $brk before the run"
    # All but the keys waiting (a key during a pause stays in the buffer).
    if ! cmp -s -n 1028 "$before" "$after"; then
        changed=$(cmp -l -n 1028 "$before" "$after" | awk '{
            at = $1 - 1
            if (at < 1024) what = sprintf("vector %02Xh", int(at / 4))
            else if (at == 1024) what = "break checking"
            else if (at == 1025) what = "video mode"
            else what = "cursor shape"
            if (!(what in seen)) { seen[what] = 1; printf " %s", what }
        }')
        fail "$name: not left as found:$changed"
    fi
done
echo PASS
