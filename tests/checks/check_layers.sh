#!/bin/bash
# Fails when an include in src/ points up the layers. From the bottom up:
# console, modem, app (the core), then the platforms. A file may include its
# own layer and the layers below it; a platform may include the core and
# itself, never the other platform.
#
# Inside the Linux platform the same rule holds for its parts. At the bottom,
# what every part uses: process/ (process-wide code: the cleanup list, the
# ending signals, job control, the journal stream, whole writes, escaped text)
# and driver/ (the driver contract: the port driver, the note sink, the
# modem's answer), neither of which includes the other; terminal/, serial/,
# network/ and simulated/ above them, none of which includes another; above
# those the two rooms that tie the parts together, host/ (the console side:
# the host and the clock) and ports/ (the port side: the driver table, stack
# and directory, the trace), neither of which includes the other; main.cpp,
# at the top of the folder, above them all. Above the drivers, only the table
# of driver kinds (ports/driver_kinds.cpp) includes a driver's folder
# (serial/, network/, simulated/): a kind is known there and nowhere else.
#
#   check_layers.sh SOURCE_DIR
set -euo pipefail
src="$1/src"

rank() {
    case "$1" in
        console) echo 0 ;;
        modem) echo 1 ;;
        app) echo 2 ;;
        platform/linux/process | platform/linux/driver) echo 3 ;;
        platform/linux/terminal | platform/linux/serial | platform/linux/network | \
            platform/linux/simulated) echo 4 ;;
        platform/linux/host | platform/linux/ports) echo 5 ;;
        platform/linux | platform/dos) echo 6 ;;
        *) echo -1 ;;
    esac
}

# The layer of a path under src/: its first directory, platform/<name>, or
# platform/linux/<part> for a file in one of the Linux platform's parts.
layer_of() {
    case "$1" in
        platform/linux/*/*) echo "$1" | cut -d/ -f1-3 ;;
        platform/*) echo "$1" | cut -d/ -f1-2 ;;
        *) echo "${1%%/*}" ;;
    esac
}

# The platform a layer belongs to, or nothing for the core.
platform_of() {
    case "$1" in
        platform/*) echo "$1" | cut -d/ -f1-2 ;;
    esac
}

# The drivers' folders, and the one file above them that may include them.
is_driver() {
    case "$1" in
        platform/linux/serial | platform/linux/network | platform/linux/simulated) return 0 ;;
        *) return 1 ;;
    esac
}
DRIVER_TABLE=platform/linux/ports/driver_kinds.cpp

bad=0
checked=0
while IFS= read -r file; do
    from=$(layer_of "${file#"$src"/}")
    from_rank=$(rank "$from")
    while IFS= read -r target; do
        checked=$((checked + 1))
        to=$(layer_of "$target")
        to_rank=$(rank "$to")
        if [[ $to_rank -lt 0 ]]; then
            echo "${file#"$1"/}: includes \"$target\", which is in no layer"
            bad=1
        elif [[ $to_rank -gt $from_rank ]]; then
            echo "${file#"$1"/}: $from includes \"$target\" ($to)"
            bad=1
        elif [[ $to_rank -eq $from_rank && $to != "$from" ]]; then
            echo "${file#"$1"/}: $from includes \"$target\" ($to, a neighbour)"
            bad=1
        elif [[ -n $(platform_of "$to") && $(platform_of "$to") != $(platform_of "$from") ]]; then
            echo "${file#"$1"/}: $from includes \"$target\" (another platform)"
            bad=1
        elif is_driver "$to" && ! is_driver "$from" && [[ $from_rank -gt $(rank "$to") &&
            ${file#"$src"/} != "$DRIVER_TABLE" ]]; then
            echo "${file#"$1"/}: includes \"$target\", a driver's folder, which only $DRIVER_TABLE may"
            bad=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [[ $checked -eq 0 ]]; then
    echo "no includes found under $src"
    exit 1
fi
if [[ $bad -ne 0 ]]; then
    echo "includes must point down: app -> modem -> console, platforms above all three;"
    echo "in the Linux platform: main.cpp -> host, ports -> terminal, serial, network, simulated -> process, driver"
    echo "and above the drivers only $DRIVER_TABLE includes serial, network or simulated"
    exit 1
fi
echo "$checked includes checked: every one points down the layers"
