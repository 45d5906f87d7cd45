#!/bin/bash
# The man page as man(1) shows it on an 80-column terminal reads like a
# hand-written one: fails on a line wider than 80 columns (an example that
# wraps), a line that ends inside a word at a hyphen (a path, variable, unit
# name or upper-case word broken across lines cannot be copied), a short tag
# of the OPTIONS, EXIT STATUS or ENVIRONMENT lists alone on its line above its
# text (where .TP sets it beside the text), and a blank line between a tag and
# its text.
#
#   man_page_at_80.sh PAGE    (the built roff page, build/linegate.1)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

page=${1:?usage: man_page_at_80.sh PAGE}
[[ -r $page ]] || fail "no man page at $page"
command -v man >/dev/null || test_skip LINEGATE_MAN_REQUIRED "man (man-db) is not installed"
command -v col >/dev/null || test_skip LINEGATE_MAN_REQUIRED "col (bsdextrautils) is not installed"

# The page as a reader sees it, tabs expanded and overstrikes removed.
text=$(MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" 2>&1 | col -bx)
mapfile -t lines <<<"$text"
((${#lines[@]} > 100)) || fail "man rendered ${#lines[@]} lines: $text"

faults=()
# The indentation of LINE, in columns.
indent() {
    local line=$1
    local stripped=${line#"${line%%[! ]*}"}
    echo $((${#line} - ${#stripped}))
}

section=""
for i in "${!lines[@]}"; do
    line=${lines[i]}
    next=${lines[i + 1]:-}
    [[ $line =~ ^[A-Z] ]] && section=$line
    ((${#line} <= 80)) || faults+=("line $((i + 1)) has ${#line} columns: $line")
    # A word broken at the end of the line: automatic hyphenation (U+2010) or
    # a break after a hyphen of the word itself.
    [[ $line =~ [[:alnum:]_/.]($'\u2010'|-)$ && $next =~ ^\ *[[:alnum:]_/.] ]] &&
        faults+=("line $((i + 1)) breaks a word: '${line##* }' / '$(sed -E 's/^ *([^ ]*).*/\1/' <<<"$next")'")
    # A tag at the list's indentation (7) with no text beside it.
    [[ $(indent "$line") == 7 && $line =~ ^\ {7}[^\ ]+$ ]] || continue
    tag=${line# *}
    tag=${tag##* }
    if [[ -z $next && $(indent "${lines[i + 2]:-}") -ge 11 && -n ${lines[i + 2]:-} ]]; then
        faults+=("line $((i + 1)): a blank line between the tag '$tag' and its text")
    fi
    case $section in
        OPTIONS | "EXIT STATUS" | ENVIRONMENT)
            # .TP's tag column is 7 wide: a tag of 6 columns or less fits beside its text.
            if ((${#tag} <= 6)) && [[ -z $next || $(indent "$next") -ge 11 ]]; then
                faults+=("line $((i + 1)): the tag '$tag' of $section stands alone above its text")
            fi
            ;;
    esac
done

if ((${#faults[@]} > 0)); then
    printf 'FAIL: %s\n' "${faults[@]}" >&2
    exit 1
fi
echo "PASS: ${#lines[@]} lines at 80 columns"
