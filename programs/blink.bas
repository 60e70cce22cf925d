10 rem LD1 blinks, 250 ms on and 250 ms off, until Ctrl-C (console image)
20 setpin "LED", dout
30 pin("LED") = 1
40 pause 250
50 pin("LED") = 0
60 pause 250
70 goto 30
