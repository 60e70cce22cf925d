10 rem strings: right$, concatenation and comparisons over a sliding window
20 n = 90000
30 t$ = "pack my box with five dozen liquor jugs"
40 x = 7
50 c = 0
60 a$ = ""
70 m$ = ""
80 for i = 1 to n
90 x = (x * 75 + 74) % 65537
100 w$ = right$(t$, x % 39 + 1)
110 a$ = right$(a$ + w$, 40)
120 if a$ > m$ then m$ = right$(a$, 12)
130 if w$ < a$ then c = c + 1
140 if right$(a$, 7) = right$(m$, 7) then c = c + 2
150 next i
160 print "count "; c
170 print "max ["; m$; "]"
180 print "last ["; a$; "]"
