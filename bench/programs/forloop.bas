10 rem for loops: three nested counting loops around a one-line body, steps of 1 and 3
20 n = 60000
30 s = 0
40 for i = 1 to n
50 for j = 1 to 12
60 for k = j to 30 step 3
70 s = s + k
80 next k
90 next j
100 s = s % 65521
110 next i
120 print "sum "; s
