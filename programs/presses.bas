10 REM presses: the button's interrupt counts presses while the main loop waits
20 SETPIN "BUTTON", INTH, 100
30 PRINT "press the button"
40 PAUSE 100
50 IF P = Q THEN 40
60 Q = P
70 PRINT Q; " presses"
80 GOTO 40
100 P = P + 1
110 IRETURN
