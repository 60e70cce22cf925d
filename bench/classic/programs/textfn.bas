10 rem textfn: instr, mid$, left$, right$, asc, len, str$ and val over a sentence, n times
20 n = 80000
30 s$ = "the quick brown fox jumps over the lazy dog"
40 c = 0 : v = 0
50 for r = 1 to n
60 p = 1 : w = 0
70 q = instr(p, s$, " ")
80 if q = 0 then q = len(s$) + 1
90 a$ = mid$(s$, p, q - p) : w = w + 1
100 c = c + asc(a$) + len(a$)
110 b$ = str$(len(a$) * r) : v = v + val(right$(b$, 2))
120 p = q + 1 : if p <= len(s$) then 70
130 if left$(s$, 3) = "the" then c = c + w
140 if c > 99999 then c = c - 99999 : v = v mod 1000
150 next r
160 print "count "; c; " value "; v
