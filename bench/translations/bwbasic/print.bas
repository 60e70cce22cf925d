10 REM output: many short print items per line, numbers and texts
20 N = 90000
30 A$ = "ok"
40 FOR I = 1 TO N
50 PRINT "line"; I; ":"; (I * 7) MOD 1000; INT(I / 3);
60 PRINT " "; A$; ABS(500 - (I MOD 1000))
70 NEXT I
80 PRINT "done"
90 SYSTEM
