10 REM A TEXT UTILITY: COUNTS WORDS AND LETTERS, REVERSES THE WORDS, AND ROT13-CODES A LINE
20 DIM W$(40)
30 READ L$
40 IF L$ = "END" THEN END
50 N = 0 : W$ = "" : C = 0
60 FOR I = 1 TO LEN(L$)
70 C$ = MID$(L$, I, 1)
80 IF C$ = " " THEN GOSUB 200 : GOTO 110
90 W$ = W$ + C$
100 IF C$ >= "A" AND C$ <= "Z" OR C$ >= "a" AND C$ <= "z" THEN C = C + 1
110 NEXT I
120 GOSUB 200
130 R$ = "" : FOR I = N TO 1 STEP -1 : R$ = R$ + W$(I) : IF I > 1 THEN R$ = R$ + " "
140 NEXT I
150 PRINT N; " WORDS, "; C; " LETTERS: "; R$
160 GOSUB 300 : PRINT "ROT13: "; Z$
170 GOTO 30
200 IF W$ <> "" THEN N = N + 1 : W$(N) = W$ : W$ = ""
210 RETURN
300 Z$ = ""
310 FOR I = 1 TO LEN(L$)
320 A = ASC(MID$(L$, I, 1))
330 IF A >= 65 AND A <= 90 THEN A = (A - 65 + 13) MOD 26 + 65
340 IF A >= 97 AND A <= 122 THEN A = (A - 97 + 13) MOD 26 + 97
350 Z$ = Z$ + CHR$(A)
360 NEXT I
370 RETURN
400 DATA "The quick brown fox jumps over the lazy dog"
410 DATA "  Hello,   World  ", "END"
