10 REM subroutines: gosub and return two levels deep from a counting loop
20 N = 2500
30 S = 0
40 FOR I = 1 TO N
50 FOR J = 1 TO 1000
60 GOSUB 200
70 NEXT J
80 NEXT I
90 PRINT "sum"; S
100 SYSTEM
200 S = S + 1
210 GOSUB 300
220 RETURN
300 S = (S * 3 + J) MOD 10007
310 RETURN
