10 rem guess the number from 1 to 100 (console image)
20 s = abs(timer) % 100 + 1
30 t = 0
40 input "guess (1-100)"; g
50 t = t + 1
60 if g < s then print "higher"
70 if g > s then print "lower"
80 if g = s then goto 100
90 goto 40
100 print "right, in "; t; " guesses"
