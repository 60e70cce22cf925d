10 rem text building: a text grows by concatenation and is cut back with right$
20 n = 800
30 d$ = "0123456789"
40 a$ = ""
50 c = 0
60 for r = 1 to n
70 for i = 1 to 1000
80 a$ = right$(a$ + "ab" + right$(d$, i % 10 + 1), 60)
90 b$ = right$(a$, 5) + right$(a$, 3)
100 if b$ < right$(a$, 8) then c = c + 1
110 next i
120 next r
130 print "count "; c
140 print "last ["; a$; "]"
