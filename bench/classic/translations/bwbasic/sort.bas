10 REM sort: an array of 300 words built with chr$, shell-sorted, n times
20 N = 450
30 DIM W$(300)
40 X = 1 : H = 0
50 FOR R = 1 TO N
60 FOR I = 1 TO 300
70 A$ = ""
80 FOR J = 1 TO 5
82 X = (X * 75 + 74) MOD 65537 : A$ = A$ + CHR$(97 + X MOD 26)
84 NEXT J
90 W$(I) = A$
100 NEXT I
110 G = 150
120 IF G < 1 THEN 200
130 FOR I = G + 1 TO 300
140 T$ = W$(I) : J = I - G
150 IF J < 1 THEN 180
160 IF W$(J) <= T$ THEN 180
170 W$(J + G) = W$(J) : J = J - G : GOTO 150
180 W$(J + G) = T$
190 NEXT I
195 G = INT(G / 2) : GOTO 120
200 H = H + ASC(W$(1)) + ASC(W$(300)) + ASC(MID$(W$(150), 3, 1))
210 NEXT R
220 PRINT W$(1); " "; W$(150); " "; W$(300); H
230 SYSTEM
