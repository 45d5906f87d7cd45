#!/bin/bash
# Fails when an include in src/ points up the layers, or when the layers are
# not declared once each. The layers are declared in one place, the table of
# layers in doc/architecture.md: a row a folder under src/, with its rank and
# whether it holds a driver. From the bottom up: console, modem, app (the
# core), then the platforms; inside the Linux platform its parts, from
# process/ and driver/ at the bottom to host/ and ports/ at the top, main.cpp
# above them all.
#
# A file may include its own folder and folders of a lower rank, never a
# neighbour of the same rank nor another platform. Above the drivers' rank,
# only the table of driver kinds (ports/driver_kinds.cpp) includes a driver's
# folder: a kind is known there and nowhere else. Every folder of src/ that
# holds a file is declared, no folder twice, and no row names a folder that
# is not there.
#
#   check_layers.sh SOURCE_DIR
set -euo pipefail
src="$1/src"
table="$1/doc/architecture.md"
DRIVER_TABLE=platform/linux/ports/driver_kinds.cpp

declare -A RANK=() DRIVER=()
bad=0
# A row: "| layer | `src/FOLDER` | RANK | driver | what it holds |", the
# driver column empty for a folder without a driver.
# shellcheck disable=SC2016 # the backquotes are the table's own, not an expansion
row='^| [^|]* | `src/\([^`]*\)` | \([0-9][0-9]*\) | \(driver \)\{0,1\}|.*'
while IFS= read -r line; do
    declared=$(sed -n "s#$row#\1 \2 \3#p" <<<"$line")
    if [[ -z $declared ]]; then
        echo "doc/architecture.md: a row of the table of layers is not understood: $line"
        bad=1
        continue
    fi
    read -r folder rank driver <<<"$declared"
    folder=${folder%/}
    if [[ -n ${RANK[$folder]+set} ]]; then
        echo "doc/architecture.md: src/$folder is declared twice"
        bad=1
    elif [[ ! -d $src/$folder ]]; then
        echo "doc/architecture.md: src/$folder is declared but is not there"
        bad=1
    fi
    RANK[$folder]=$rank
    [[ -z $driver ]] || DRIVER[$folder]=1
done < <(grep '^| [^|]* | `src/' "$table" || true)
if ((${#RANK[@]} == 0)); then
    echo "doc/architecture.md: no table of layers found"
    exit 1
fi

# The platform a layer belongs to, or nothing for the core.
platform_of() {
    case "$1" in
        platform/*) echo "$1" | cut -d/ -f1-2 ;;
    esac
}

bad_files=0
checked=0
while IFS= read -r file; do
    path=${file#"$src"/}
    from=$(dirname "$path")
    if [[ -z ${RANK[$from]+set} ]]; then
        echo "src/$from: a folder in no layer (declare it in doc/architecture.md's table of layers)"
        bad=1
        bad_files=1
        continue
    fi
    from_rank=${RANK[$from]}
    [[ $file == *.h || $file == *.cpp ]] || continue
    while IFS= read -r target; do
        checked=$((checked + 1))
        to=$(dirname "$target")
        if [[ -z ${RANK[$to]+set} ]]; then
            echo "${file#"$1"/}: includes \"$target\", which is in no layer"
            bad=1
            continue
        fi
        to_rank=${RANK[$to]}
        if ((to_rank > from_rank)); then
            echo "${file#"$1"/}: $from includes \"$target\" ($to)"
            bad=1
        elif ((to_rank == from_rank)) && [[ $to != "$from" ]]; then
            echo "${file#"$1"/}: $from includes \"$target\" ($to, a neighbour)"
            bad=1
        elif [[ -n $(platform_of "$to") && $(platform_of "$to") != $(platform_of "$from") ]]; then
            echo "${file#"$1"/}: $from includes \"$target\" (another platform)"
            bad=1
        elif [[ -n ${DRIVER[$to]+set} && -z ${DRIVER[$from]+set} ]] && ((from_rank > to_rank)) &&
            [[ $path != "$DRIVER_TABLE" ]]; then
            echo "${file#"$1"/}: includes \"$target\", a driver's folder, which only $DRIVER_TABLE may"
            bad=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f -not -name CMakeLists.txt | sort)

if [[ $checked -eq 0 && $bad_files -eq 0 ]]; then
    echo "no includes found under $src"
    exit 1
fi
if [[ $bad -ne 0 ]]; then
    echo "includes must point down the ranks of doc/architecture.md's table of layers (the"
    echo "core: app -> modem -> console, the platforms above all three), never to a neighbour"
    echo "of the same rank; above the drivers only $DRIVER_TABLE includes a driver's folder;"
    echo "and every folder of src/ is declared in that table once"
    exit 1
fi
echo "$checked includes checked: every one points down the layers"
