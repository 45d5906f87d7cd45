# Redirection. Standard output to a file: the banner comes out as its four
# lines and the calling syntax follows, every line ending in LF alone (the
# platform's line end; LINEGATE.EXE keeps DOS's CR LF), and nothing is drawn on
# the terminal. The characters are those the terminal shows: in a
# UTF-8 locale UTF-8 (the shade is U+2592), in the C and POSIX locales ASCII
# (the shade is '#'), so grep reads the file as text; the locale's name alone
# decides. Standard input from a
# file: its next byte is the key, and its end ends the program with status 1.
# shellcheck source=lib.sh
source "$E2E_LIB"

# Checks the redirected output OUT made in a locale whose shade character is
# SHADE (its bytes): the lines, their LF, the banner and the calling syntax.
expect_output() {
    local out=$1 shade=$2 what=$3
    local bytes
    bytes=$(LC_ALL=C od -An -c -v "$out" | tr -s ' \n' ' ')
    [[ "$bytes" != *033* ]] || fail "$what: escape sequences in the output: $bytes"
    local -a lines
    mapfile -t lines <"$out"
    [[ ${#lines[@]} == 11 ]] || fail "$what: ${#lines[@]} lines, expected 11: $bytes"
    for i in "${!lines[@]}"; do
        [[ "${lines[$i]}" != *$'\r'* ]] || fail "$what: a CR in line $((i + 1))"
    done
    [[ "$(tail -c 1 "$out" | od -An -tx1 | tr -d ' \n')" == 0a ]] || fail "$what: the output does not end in LF"
    local title=${lines[0]} origin=${lines[1]}
    [[ "$title" == " LINEGATE  version 1.0  "*" " ]] || fail "$what: title line: '$title'"
    [[ "${origin:0:5}" == "     " && "${origin:5:1}" != " " ]] || fail "$what: origin line: '$origin'"
    [[ "$origin" == *" $shade$shade" ]] || fail "$what: origin line does not end in a blank and two shades"
    [[ "${lines[2]}" == "$(printf "$shade%.0s" $(seq 68))" ]] || fail "$what: third line is not 68 shades"
    [[ -z "${lines[3]}" ]] || fail "$what: fourth line is not empty"
    for i in "${!E2E_CALLING_SYNTAX[@]}"; do
        [[ "${lines[$((4 + i))]}" == "${E2E_CALLING_SYNTAX[$i]}" ]] ||
            fail "$what: line $((5 + i)) is '${lines[$((4 + i))]}', expected '${E2E_CALLING_SYNTAX[$i]}'"
    done
    # Text to grep in a UTF-8 locale: it shows the line, not "binary file matches".
    local found
    found=$(LC_ALL=C.UTF-8 grep -c "$shade" "$out" 2>&1)
    [[ "$found" == 2 ]] || fail "$what: grep finds the shade on '$found' lines, expected 2"
    found=$(LC_ALL=C.UTF-8 grep "^     .*$shade$shade\$" "$out" 2>&1)
    [[ "$found" == "$origin" ]] || fail "$what: grep says '$found' for the origin line"
}

out="$E2E_DIR/out"
e2e_start --stdout "$out" --
[[ "$(e2e_status)" == 1 ]] || fail "exit status $(e2e_status), expected 1"
e2e_wait_for_text "[exit:1]"
[[ "$(e2e_row 1)" == "[exit:1]" ]] || fail "something was drawn on the terminal: '$(e2e_row 1)'"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "terminal settings changed"
# The pane's locale is C.UTF-8.
iconv -f UTF-8 -t UTF-8 "$out" >/dev/null || fail "C.UTF-8: the output is not valid UTF-8"
expect_output "$out" $'\xe2\x96\x92' "C.UTF-8"

for locale in C POSIX; do
    e2e_start --stdout "$out" --env "LC_ALL=$locale" --
    [[ "$(e2e_status)" == 1 ]] || fail "$locale: exit status $(e2e_status), expected 1"
    LC_ALL=C grep -q -P '[^\x00-\x7f]' "$out" && fail "$locale: bytes outside ASCII in the output"
    expect_output "$out" "#" "$locale"
done

# The locale is told by its name alone, as terminal programs tell it: the first
# of LC_ALL, LC_CTYPE and LANG that is set and not empty governs, and a UTF-8
# codeset counts even in a locale this system does not have. Each row: the
# three values, then utf8 or ascii.
for row in "|C|C.UTF-8|ascii" "||C.UTF-8|utf8" "|de_DE.ISO-8859-1|C.UTF-8|ascii" \
    "xx_XX.utf8@none|C|C|utf8" "|xx_XX.Utf-8|POSIX|utf8"; do
    IFS='|' read -r lc_all lc_ctype lang expected <<<"$row"
    what="LC_ALL=$lc_all LC_CTYPE=$lc_ctype LANG=$lang"
    e2e_start --stdout "$out" --env "LC_ALL=$lc_all" --env "LC_CTYPE=$lc_ctype" --env "LANG=$lang" --
    [[ "$(e2e_status)" == 1 ]] || fail "$what: exit status $(e2e_status), expected 1"
    if [[ $expected == utf8 ]]; then
        iconv -f UTF-8 -t UTF-8 "$out" >/dev/null || fail "$what: the output is not valid UTF-8"
        expect_output "$out" $'\xe2\x96\x92' "$what"
    else
        LC_ALL=C grep -q -P '[^\x00-\x7f]' "$out" && fail "$what: bytes outside ASCII in the output"
        expect_output "$out" "#" "$what"
    fi
done

# Standard input from an empty file: the help prompt's read meets the end of the
# input and the program ends at once with status 1, showing nothing more.
: >"$E2E_DIR/empty"
e2e_start --stdin "$E2E_DIR/empty" -- 0
[[ "$(e2e_status)" == 1 ]] || fail "end of input: exit status $(e2e_status), expected 1"
e2e_wait_for_text "[exit:1]"
[[ "$(e2e_row 5)" == *"Press any key for help[exit:1]" ]] || fail "end of input: row 5 is '$(e2e_row 5)'"
[[ "$(e2e_row 7)" != *"<PORT>"* ]] || fail "end of input: the calling syntax was shown"

# Standard input from a file with one byte: that byte is the key.
printf 'k' >"$E2E_DIR/one-key"
e2e_start --stdin "$E2E_DIR/one-key" -- X
[[ "$(e2e_status)" == 1 ]] || fail "one key: exit status $(e2e_status), expected 1"
e2e_wait_for_text "[exit:1]"
e2e_expect_calling_syntax

# A closed standard input counts as redirected input at its end.
e2e_start --close-stdin -- 0
[[ "$(e2e_status)" == 1 ]] || fail "closed input: exit status $(e2e_status), expected 1"
e2e_wait_for_text "[exit:1]"
[[ "$(e2e_row 5)" == *"Press any key for help[exit:1]" ]] || fail "closed input: row 5 is '$(e2e_row 5)'"
echo "PASS"
