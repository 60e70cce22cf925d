# Pads a bench program to about `size` bytes for the console image's language, without changing
# what it runs: a first line "1 goto FIRST" jumps over a block of padding lines, and further
# blocks follow each line after which control never falls through (END, GOTO n, RETURN), so no
# padding line ever runs. The padding lines are what real programs hold (assignments, PRINTs,
# IFs with GOSUBs, GOTOs), numbered from 20000, each a jump target of a later one, so the line
# index and the decoded lines are full and the program's own lines and jumps lie spread over
# the text.
#
#   awk -v size=16000 [-v start=end] -f bench/pad.awk program.bas > padded.bas
#
# start=end makes the first line "1 end" instead: the same text, loaded and pre-parsed the same
# way, but running nothing, to tell what the load costs.
BEGIN {
    if (size == "") size = 16000
    n = 0
    bytes = 0
}
{
    line[++n] = $0
    bytes += length($0) + 1
    if (n == 1) first = $1
    stmt = $0
    sub(/^[0-9]+ */, "", stmt)
    stop[n] = (stmt ~ /^(end|goto [0-9]+|return)$/)
    if (stop[n]) ++slots
}
function pad_line(k,    num, kind, back) {
    num = 20000 + 10 * k
    back = 20000 + 10 * ((k * 7919 + 13) % (k + 1)) # an earlier line, anywhere before
    kind = k % 4
    if (kind == 0) return num " x = (x * 3 + " k ") % 10007"
    if (kind == 1) return num " print \"padding line \"; " k
    if (kind == 2) return num " if x > " k " then gosub " back
    return num " goto " back
}
function pad_block(budget,    used, s) {
    used = 0
    while (used < budget) {
        s = pad_line(k)
        print s
        used += length(s) + 1
        ++k
    }
}
END {
    head = (start == "end") ? "1 end" : "1 goto " first
    budget = size - bytes - length(head) - 1
    per = budget / (slots + 1)
    k = 0
    print head
    pad_block(per)
    for (i = 1; i <= n; ++i) {
        print line[i]
        if (stop[i]) pad_block(per)
    }
}
