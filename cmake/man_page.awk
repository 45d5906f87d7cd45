# Finishes the roff that lowdown makes of the man page's Markdown, so that the
# page reads at 80 columns as a hand-written one does:
# - no hyphenation (.nh after .TH, and HY 0 for the example blocks, whose end
#   turns hyphenation back on in that mode), and no line break after a hyphen
#   inside a word (.cflags 0 -), so that paths, variables, unit names and
#   commands can be copied from the page as they stand;
# - lines set flush left and ragged right (.ad l): a long path that cannot be
#   broken then leaves a short line, not a line of wide gaps;
# - each definition list item (a tag paragraph that lowdown follows with a
#   negative space and an indented paragraph) becomes a .TP paragraph, which
#   sets a short tag beside its text and a long one on a line of its own.
# Use: awk -f man_page.awk lowdown-output.1 > page.1
{ line[++n] = $0 }

# True when the lines from i on are lowdown's way of starting a definition's
# text right under its tag.
function definition_text_at(i) {
    return line[i] == ".if n \\" && line[i + 1] == ".sp -1v" && line[i + 2] == ".if t \\" &&
           line[i + 3] == ".sp -0.25v" && line[i + 4] ~ /^\.IP "" [0-9]+n$/
}

END {
    for (i = 1; i <= n; i++) {
        if (line[i] == ".LP" || line[i] == ".PP") {
            # The tag: the text lines up to the next request.
            j = i + 1
            while (j <= n && line[j] !~ /^\./) {
                j++
            }
            if (j > i + 1 && j <= n && definition_text_at(j)) {
                print ".TP"
                for (k = i + 1; k < j; k++) {
                    print line[k]
                }
                i = j + 4
                continue
            }
        }
        print line[i]
        if (line[i] ~ /^\.TH /) {
            print ".nh"
            print ".nr HY 0"
            print ".cflags 0 -"
            print ".ad l"
        }
    }
}
