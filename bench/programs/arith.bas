10 rem integer arithmetic in nested loops: a linear congruential sequence and a checksum
20 n = 300
30 s = 0
40 x = 12345
50 for i = 1 to n
60 for j = 1 to 1000
70 x = (x * 1103 + 12345) % 65536
80 d = abs(x - 32768) / 3
90 s = (s + d + x % 13 * 7) % 99991
100 next j
110 next i
120 print "sum "; s
130 print "last "; x
