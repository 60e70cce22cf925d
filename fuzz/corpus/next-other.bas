10 for i = 1 to 3
20 for j = 1 to 2
30 next i
40 print i; j
