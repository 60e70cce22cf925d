10 rem texts: a sentence rotated word by word with instr, left$, right$, len, asc and mid$
20 n = 30
30 t$ = "the quick brown fox jumps over the lazy dog"
40 c = 0
50 h = 0
60 for i = 1 to n
70 p = instr(t$, " ")
80 w$ = left$(t$, p - 1)
90 t$ = right$(t$, len(t$) - p) + " " + w$
100 c = c + len(w$)
110 h = (h * 31 + asc(mid$(t$, i mod 20 + 1, 1))) mod 65521
120 next i
130 print "letters "; c; " hash "; h; " "; left$(t$, 9)
