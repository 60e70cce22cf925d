10 for a = 1 to 1
20 for b = 1 to 1
30 for c = 1 to 1
40 for d = 1 to 1
50 for e = 1 to 1
60 for f = 1 to 1
70 for g = 1 to 1
80 for h = 1 to 1
90 for i = 1 to 1
100 print i
110 next i
120 next h
130 next g
140 next f
150 next e
160 next d
170 next c
180 next b
190 next a
