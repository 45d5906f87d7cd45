#!/bin/bash
# Fails when an include in src/ points up the layers. From the bottom up:
# console, modem, app (the core), then the platforms. A file may include its
# own layer and the layers below it; a platform may include the core and
# itself, never the other platform.
#
#   check_layers.sh SOURCE_DIR
set -euo pipefail
src="$1/src"

rank() {
    case "$1" in
        console) echo 0 ;;
        modem) echo 1 ;;
        app) echo 2 ;;
        platform/*) echo 3 ;;
        *) echo -1 ;;
    esac
}

# The layer of a path under src/: its first directory, or platform/<name>.
layer_of() {
    case "$1" in
        platform/*) echo "$1" | cut -d/ -f1-2 ;;
        *) echo "${1%%/*}" ;;
    esac
}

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
        elif [[ $to_rank -gt $from_rank ]] || { [[ $to_rank -eq 3 ]] && [[ $to != "$from" ]]; }; then
            echo "${file#"$1"/}: $from includes \"$target\" ($to)"
            bad=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [[ $checked -eq 0 ]]; then
    echo "no includes found under $src"
    exit 1
fi
if [[ $bad -ne 0 ]]; then
    echo "includes must point down: app -> modem -> console, platforms above all three"
    exit 1
fi
echo "$checked includes checked: every one points down the layers"
