#!/bin/bash
# The getty recipe is written twice, in the README (where the systemd test
# takes it from) and in the man page's EXAMPLES: fails when the two drop-ins
# differ in a path or a line.
#
#   getty_recipe_agrees.sh SOURCE_DIR
set -euo pipefail

source_dir=${1:?usage: getty_recipe_agrees.sh SOURCE_DIR}
readme=$source_dir/README.md
manual=$source_dir/doc/linegate.1.md

# The README: each drop-in is a block of "```ini" whose first line names its
# path. Printed as the path, then the block's lines.
from_readme() {
    awk '
        /^```ini$/ { block = 1; first = 1; next }
        /^```$/ { block = 0; keep = 0; next }
        block && first { first = 0; if ($0 ~ /^# \/etc\/systemd\/system\/.*getty.*\.conf$/) { keep = 1; print $2 } next }
        block && keep { print }
    ' "$readme"
}

# The man page: each drop-in's path is named in italics (*...getty.conf*) in
# the paragraph before its code block.
from_manual() {
    awk '
        match($0, /\*\/etc\/systemd\/system\/[^*]*getty[^*]*\.conf\*/) { path = substr($0, RSTART + 1, RLENGTH - 2) }
        /^```$/ && !block { block = 1; keep = path != ""; if (keep) print path; path = ""; next }
        /^```$/ && block { block = 0; keep = 0; next }
        block && keep { print }
    ' "$manual"
}

readme_recipe=$(from_readme)
manual_recipe=$(from_manual)
if [[ -z $readme_recipe ]] || [[ $(grep -c '^/etc/' <<<"$readme_recipe") -ne 2 ]]; then
    echo "FAIL: the README's getty recipe has not two drop-ins:" >&2
    printf '%s\n' "$readme_recipe" >&2
    exit 1
fi
if [[ $readme_recipe != "$manual_recipe" ]]; then
    echo "FAIL: the getty recipe differs between the README and the man page" >&2
    diff <(printf '%s\n' "$readme_recipe") <(printf '%s\n' "$manual_recipe") >&2 || true
    exit 1
fi
echo "getty recipe: the README and the man page agree"
