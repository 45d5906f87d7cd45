#!/bin/bash
# The layer check against trees it must refuse: each case copies src/ and
# doc/ of this checkout, changes one thing and runs tests/checks/check_layers.sh
# on the copy, which must pass or fail with the line the case names. The
# faults are those a new driver's folder can bring: a folder no row declares,
# a row declared twice or naming no folder, a row that is not understood, and
# an include of a driver's folder from above it anywhere but the table of
# driver kinds.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/../lib/common.sh"
root="$here/../.."
check="$here/../checks/check_layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

linux=src/platform/linux
# A driver's row, as a new kind's folder would have it (the backquotes are
# the table's own).
# shellcheck disable=SC2016
stub_row='| Linux platform, stub | `src/platform/linux/stub` | 4 | driver | a stub driver |'

add_stub_folder() {
    mkdir "$work/tree/$linux/stub"
    printf '#pragma once\n' >"$work/tree/$linux/stub/stub_kind.h"
}
declare_stub() {
    sed -i "/\`src\/platform\/linux\/serial\`/a $stub_row" "$work/tree/doc/architecture.md"
}
include_stub_from() {
    sed -i '0,/^#include "/s||#include "platform/linux/stub/stub_kind.h"\n&|' "$work/tree/$linux/$1"
}

case_unchanged() { :; }
case_folder_in_no_layer() { add_stub_folder; }
case_declared_not_there() { declare_stub; }
case_declared_twice() {
    add_stub_folder
    declare_stub
    declare_stub
}
case_row_not_understood() {
    # shellcheck disable=SC2016
    sed -i 's/^\(| Linux platform, serial | `src\/platform\/linux\/serial` | \)4 /\1four /' \
        "$work/tree/doc/architecture.md"
}
case_driver_from_directory() {
    add_stub_folder
    declare_stub
    include_stub_from ports/port_directory.cpp
}
case_driver_from_table() {
    add_stub_folder
    declare_stub
    include_stub_from ports/driver_kinds.cpp
}
case_driver_from_driver() {
    add_stub_folder
    declare_stub
    include_stub_from serial/serial_driver.cpp
}
case_include_up() {
    sed -i '0,/^#include "/s||#include "platform/linux/ports/trace.h"\n&|' \
        "$work/tree/$linux/serial/serial_driver.cpp"
}

# case | expected status | a line the output must hold
cases=(
    "unchanged|0|includes checked: every one points down the layers"
    "folder_in_no_layer|1|src/platform/linux/stub: a folder in no layer"
    "declared_not_there|1|src/platform/linux/stub is declared but is not there"
    "declared_twice|1|src/platform/linux/stub is declared twice"
    "row_not_understood|1|a row of the table of layers is not understood"
    "driver_from_directory|1|port_directory.cpp: includes \"platform/linux/stub/stub_kind.h\", a driver's folder"
    "driver_from_table|0|includes checked: every one points down the layers"
    "driver_from_driver|1|(platform/linux/stub, a neighbour)"
    "include_up|1|serial_driver.cpp: platform/linux/serial includes \"platform/linux/ports/trace.h\""
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name expected line <<<"$entry"
    rm -rf "$work/tree"
    mkdir "$work/tree"
    cp -r "$root/src" "$root/doc" "$work/tree/"
    "case_$name"
    status=0
    output=$(bash "$check" "$work/tree" 2>&1) || status=$?
    [[ $status == "$expected" ]] || fail "$name: status $status, not $expected: $output"
    test_grep -qF -- "$line" <<<"$output" || fail "$name: no line '$line' in: $output"
    echo "ok: $name"
done
echo PASS
