#!/bin/bash
# Every command the README suggests, and every one of the man page's
# EXAMPLES, is safe to paste on a machine with real serial ports: a command
# line that runs linegate on a port says which device it drives, with
# LINEGATE_PORTS on the same line or set (export, or a crontab's NAME=value
# line) earlier in the same code block, or says in its comment that it drives
# a real port ("# drives the real port 3"). Without it port N is /dev/ttyS(N-1),
# a real port. Looked at: every code block of the README and of the man
# page's EXAMPLES, and the code spans of the README's try-it section (spans
# elsewhere name the syntax or what a unit runs, not commands to paste).
# linegate without a nonzero number in its arguments (no port, only the
# calling syntax) is safe.
#
#   paste_safe_commands.sh SOURCE_DIR
set -euo pipefail

source_dir=${1:?usage: paste_safe_commands.sh SOURCE_DIR}

# The commands of FILE to look at, one a line as "LINE<TAB>TEXT", where TEXT
# is a code block's line, prefixed with "+" when LINEGATE_PORTS is set earlier
# in its block, or a code span. SECTION is the heading (a regex over the whole
# heading line) of the part whose code spans count; ALL_BLOCKS 1: the code
# blocks of the whole file, else only those under SECTION.
commands() {
    local file=$1 section=$2 all_blocks=$3
    awk -v section="$section" -v all_blocks="$all_blocks" '
        /^```/ { block = !block; ports = 0; next }
        block {
            if (in_section || all_blocks) {
                printf "%d\t%s%s\n", NR, ports ? "+" : "", $0
            }
            if ($0 ~ /^(export +)?LINEGATE_PORTS=[^ ]+$/) ports = 1
            next
        }
        /^#/ { in_section = $0 ~ section; next }
        in_section {
            text = $0
            while (match(text, /`[^`]+`/)) {
                printf "%d\t%s\n", NR, substr(text, RSTART + 1, RLENGTH - 2)
                text = substr(text, RSTART + RLENGTH)
            }
        }
    ' "$file"
}

faults=()
# Flags each command of the list on standard input (from commands) that runs
# linegate on a port without LINEGATE_PORTS. NAME names the file.
check() {
    local name=$1 number text arguments
    while IFS=$'\t' read -r number text; do
        [[ $text == +* ]] && continue
        # linegate as a command word, alone or as a path's last part; its
        # arguments run up to the end of the command.
        [[ $text =~ (^|[[:space:]\;\&\|\(/])linegate([[:space:]]|$) ]] || continue
        arguments=$(sed -E 's/^(.*[[:space:];&|(/])?linegate([[:space:]]|$)//' <<<"$text")
        arguments=${arguments%%[;&|<>#]*}
        [[ $arguments =~ [1-9] ]] || continue
        [[ $text == *LINEGATE_PORTS=* || $text == *#*"real port"* ]] && continue
        faults+=("$name:$number: runs linegate on a port without LINEGATE_PORTS: $text")
    done
}

check README.md < <(commands "$source_dir/README.md" '^## Try it' 1)
check doc/linegate.1.md < <(commands "$source_dir/doc/linegate.1.md" '^# EXAMPLES$' 0)

if ((${#faults[@]} > 0)); then
    printf 'FAIL: %s\n' "${faults[@]}" >&2
    exit 1
fi
echo "PASS"
