10 REM ticker: a tick every 250 ms blinks the LED while the main loop counts
20 SETPIN "LED", DOUT
30 SETTICK 250, 100
40 N = N + 1
50 GOTO 40
100 PIN("LED") = 1 - PIN("LED")
110 IRETURN
