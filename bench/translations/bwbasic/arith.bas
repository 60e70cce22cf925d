10 REM integer arithmetic in nested loops: a linear congruential sequence and a checksum
20 N = 300
30 S = 0
40 X = 12345
50 FOR I = 1 TO N
60 FOR J = 1 TO 1000
70 X = (X * 1103 + 12345) MOD 65536
80 D = INT(ABS(X - 32768) / 3)
90 S = (S + D + (X MOD 13) * 7) MOD 99991
100 NEXT J
110 NEXT I
120 PRINT "sum"; S
130 PRINT "last"; X
140 SYSTEM
