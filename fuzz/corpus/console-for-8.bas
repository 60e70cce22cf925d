10 for a = 1 to 2
20 for b = 1 to 2
30 for c = 1 to 2
40 for d = 1 to 2
50 for e = 1 to 2
60 for f = 1 to 2
70 for g = 1 to 2
80 for h = 1 to 2
90 print a; b; c; d; e; f; g; h
100 next h
110 next g
120 next f
130 next e
140 next d
150 next c
160 next b
170 next a
