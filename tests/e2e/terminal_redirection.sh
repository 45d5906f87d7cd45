# Redirection. Standard output to a file: the banner comes out as its four
# lines and the calling syntax follows, bytes as they are (code page 437),
# every line ending in CR LF, and nothing is drawn on the terminal. Standard
# input from a file: its next byte is the key, and its end ends the program
# with status 0.
source "$E2E_LIB"

out="$E2E_DIR/out"
e2e_start --stdout "$out" --
[[ "$(e2e_status)" == 0 ]] || fail "exit status $(e2e_status), expected 0"
e2e_wait_for_text "[exit:0]"
[[ "$(e2e_row 1)" == "[exit:0]" ]] || fail "something was drawn on the terminal: '$(e2e_row 1)'"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || fail "terminal settings changed"

export LC_ALL=C
bytes=$(od -An -c -v "$out" | tr -s ' \n' ' ')
[[ "$bytes" != *033* ]] || fail "escape sequences in the output: $bytes"
mapfile -t lines <"$out"
[[ ${#lines[@]} == 11 ]] || fail "${#lines[@]} lines, expected 11: $bytes"
for i in "${!lines[@]}"; do
    [[ "${lines[$i]}" == *$'\r' ]] || fail "line $((i + 1)) does not end in CR LF"
    lines[$i]=${lines[$i]%$'\r'}
    [[ "${lines[$i]}" != *$'\r'* ]] || fail "a stray CR in line $((i + 1))"
done
[[ "$(tail -c 2 "$out" | od -An -tx1 | tr -d ' \n')" == 0d0a ]] || fail "the output does not end in CR LF"

shade=$'\xb1'
title=${lines[0]}
origin=${lines[1]}
[[ ${#title} == 68 && "$title" == " LINEGATE  version 1.0  "*" " ]] || fail "title line: '$title'"
[[ ${#origin} == 70 && "${origin:0:5}" == "     " && "${origin:5:1}" != " " ]] ||
    fail "origin line: '$origin'"
[[ "${origin:67:1}" == " " && "${origin:68}" == "$shade$shade" ]] ||
    fail "origin line does not end in a blank and two shade bytes"
[[ "${lines[2]}" == "$(printf "$shade%.0s" $(seq 68))" ]] || fail "third line is not 68 shade bytes"
[[ -z "${lines[3]}" ]] || fail "fourth line is not empty"
for i in "${!E2E_CALLING_SYNTAX[@]}"; do
    [[ "${lines[$((4 + i))]}" == "${E2E_CALLING_SYNTAX[$i]}" ]] ||
        fail "line $((5 + i)) is '${lines[$((4 + i))]}', expected '${E2E_CALLING_SYNTAX[$i]}'"
done
unset LC_ALL

# Standard input from an empty file: the help prompt's read meets the end of the
# input and the program ends at once with status 0, showing nothing more.
: >"$E2E_DIR/empty"
e2e_start --stdin "$E2E_DIR/empty" -- 0
[[ "$(e2e_status)" == 0 ]] || fail "end of input: exit status $(e2e_status), expected 0"
e2e_wait_for_text "[exit:0]"
[[ "$(e2e_row 5)" == *"Press any key for help[exit:0]" ]] || fail "end of input: row 5 is '$(e2e_row 5)'"
[[ "$(e2e_row 7)" != *"<PORT>"* ]] || fail "end of input: the calling syntax was shown"

# Standard input from a file with one byte: that byte is the key.
printf 'k' >"$E2E_DIR/one-key"
e2e_start --stdin "$E2E_DIR/one-key" -- X
[[ "$(e2e_status)" == 0 ]] || fail "one key: exit status $(e2e_status), expected 0"
e2e_wait_for_text "[exit:0]"
e2e_expect_calling_syntax

# A closed standard input counts as redirected input at its end.
e2e_start --close-stdin -- 0
[[ "$(e2e_status)" == 0 ]] || fail "closed input: exit status $(e2e_status), expected 0"
e2e_wait_for_text "[exit:0]"
[[ "$(e2e_row 5)" == *"Press any key for help[exit:0]" ]] || fail "closed input: row 5 is '$(e2e_row 5)'"
echo "PASS"
