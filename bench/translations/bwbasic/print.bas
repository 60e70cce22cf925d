10 REM output: many short print items per line, numbers and texts
20 N = 50000
30 A$ = "ok"
40 FOR R = 1 TO 3
50 FOR I = 1 TO N
60 PRINT "line"; I; ":"; (I * 7) MOD 1000; INT(I / 3);
70 PRINT " "; A$; ABS(500 - (I MOD 1000))
80 NEXT I
90 NEXT R
100 PRINT "done"
110 SYSTEM
