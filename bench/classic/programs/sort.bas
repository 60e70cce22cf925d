10 rem sort: an array of 300 words built with chr$, shell-sorted, n times
20 n = 450
30 dim w$(300)
40 x = 1 : h = 0
50 for r = 1 to n
60 for i = 1 to 300
70 a$ = ""
80 for j = 1 to 5 : x = (x * 75 + 74) mod 65537 : a$ = a$ + chr$(97 + x mod 26) : next j
90 w$(i) = a$
100 next i
110 g = 150
120 if g < 1 then 200
130 for i = g + 1 to 300
140 t$ = w$(i) : j = i - g
150 if j < 1 then 180
160 if w$(j) <= t$ then 180
170 w$(j + g) = w$(j) : j = j - g : goto 150
180 w$(j + g) = t$
190 next i : g = int(g / 2) : goto 120
200 h = h + asc(w$(1)) + asc(w$(300)) + asc(mid$(w$(150), 3, 1))
210 next r
220 print w$(1); " "; w$(150); " "; w$(300); " "; h
