10 for i = 1 to 9 step 3
20 print i;
30 next i
40 for i = 10 to 1 step -2
50 print i;
60 next i
70 for i = 5 to 1 step 3
80 print i;
90 next i
100 print
110 for a = 1 to 2
120 for b = 1 to 2
130 for c = 1 to 2
140 for d = 1 to 2
150 for e = 1 to 2
160 next e
