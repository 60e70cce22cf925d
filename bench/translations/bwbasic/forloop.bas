10 REM for loops: three nested counting loops around a one-line body, steps of 1 and 3
20 N = 60000
30 S = 0
40 FOR I = 1 TO N
50 FOR J = 1 TO 12
60 FOR K = J TO 30 STEP 3
70 S = S + K
80 NEXT K
90 NEXT J
100 S = S MOD 65521
110 NEXT I
120 PRINT "sum"; S
130 SYSTEM
