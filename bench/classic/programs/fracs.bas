10 rem fractions: quarters, eighths and their whole parts, summed exactly in every precision
20 n = 400000
30 for k = 1 to 5
40 s = 0
50 m = 0
60 for i = 1 to n
70 x = i / 4
80 f = x - int(x)
90 s = s + f * 2 + (i mod 8) / 8
100 if f > .5 then m = m + 1
110 next i
120 next k
130 print "sum "; s; " over "; m
