10 rem counts presses of the USER button; LD1 shows it held (console image)
20 setpin "BUTTON", din
30 setpin "LED", dout
40 n = 0
50 b = 0
60 p = pin("BUTTON")
70 if p = b then goto 120
80 b = p
90 pin("LED") = p
100 if p = 1 then n = n + 1
110 if p = 1 then print "presses: "; n
120 pause 10
130 goto 60
