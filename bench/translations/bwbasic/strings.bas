10 REM strings: right$, concatenation and comparisons over a sliding window
15 REM this bwbasic's RIGHT$ reads past the text when the count exceeds its length: FNR$ clamps
16 DEF FNR$(S$, K) = RIGHT$(S$, K + (K > LEN(S$)) * (K - LEN(S$)))
20 N = 90000
30 T$ = "pack my box with five dozen liquor jugs"
40 X = 7
50 C = 0
60 A$ = ""
70 M$ = ""
80 FOR I = 1 TO N
90 X = (X * 75 + 74) MOD 65537
100 W$ = FNR$(T$, (X MOD 39) + 1)
110 A$ = FNR$(A$ + W$, 40)
120 IF A$ > M$ THEN M$ = FNR$(A$, 12)
130 IF W$ < A$ THEN C = C + 1
140 IF FNR$(A$, 7) = FNR$(M$, 7) THEN C = C + 2
150 NEXT I
160 PRINT "count"; C
170 PRINT "max ["; M$; "]"
180 PRINT "last ["; A$; "]"
190 SYSTEM
