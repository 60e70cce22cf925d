10 REM textfn: instr, mid$, left$, right$, asc, len, str$ and val over a sentence, n times
20 N = 80000
30 S$ = "the quick brown fox jumps over the lazy dog"
40 C = 0 : V = 0
50 FOR R = 1 TO N
60 P = 1 : W = 0
70 Q = INSTR(P, S$, " ")
80 IF Q = 0 THEN Q = LEN(S$) + 1
90 A$ = MID$(S$, P, Q - P) : W = W + 1
100 C = C + ASC(A$) + LEN(A$)
110 B$ = STR$(LEN(A$) * R) : V = V + VAL(RIGHT$(B$, 2))
120 P = Q + 1 : IF P <= LEN(S$) THEN 70
130 IF LEFT$(S$, 3) = "the" THEN C = C + W
140 IF C > 99999 THEN C = C - 99999 : V = V MOD 1000
150 NEXT R
160 PRINT "count"; C; " value"; V
170 SYSTEM
