10 REM text building: a text grows by concatenation and is cut back with right$
15 REM this bwbasic's RIGHT$ reads past the text when the count exceeds its length: FNR$ clamps;
16 REM its expressions take no FNR$ inside FNR$, so W$ holds the inner one
17 DEF FNR$(S$, K) = RIGHT$(S$, K + (K > LEN(S$)) * (K - LEN(S$)))
20 N = 800
30 D$ = "0123456789"
40 A$ = ""
50 C = 0
60 FOR R = 1 TO N
70 FOR I = 1 TO 1000
80 W$ = FNR$(D$, (I MOD 10) + 1)
85 A$ = FNR$(A$ + "ab" + W$, 60)
90 B$ = FNR$(A$, 5) + FNR$(A$, 3)
100 IF B$ < FNR$(A$, 8) THEN C = C + 1
110 NEXT I
120 NEXT R
130 PRINT "count"; C
140 PRINT "last ["; A$; "]"
150 SYSTEM
