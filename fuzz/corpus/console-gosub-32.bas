10 n = 0
20 gosub 100
30 print "back"; n
40 end
100 n = n + 1
110 if n < 32 then gosub 100
120 return
