10 REM control flow: collatz chains with goto loops and nested gosubs
20 N = 5000
30 T = 0
40 M = 0
50 B = 0
60 FOR K = 1 TO N
70 C = K
80 GOSUB 200
90 T = T + S
100 IF S > M THEN GOSUB 300
110 NEXT K
120 PRINT "steps"; T
130 PRINT "longest"; M; " from"; B
140 SYSTEM
200 S = 0
210 IF C = 1 THEN RETURN
220 S = S + 1
230 IF C MOD 2 = 0 THEN GOTO 270
240 GOSUB 400
250 GOTO 210
270 C = C / 2
280 GOTO 210
300 M = S
310 B = K
320 RETURN
400 C = 3 * C + 1
410 RETURN
