10 n = 0
20 gosub 100
30 print "back"
40 end
100 n = n + 1
110 if n < 11 then gosub 100
120 print n
130 return
