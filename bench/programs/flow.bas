10 rem control flow: collatz chains with goto loops and nested gosubs
20 n = 5000
30 t = 0
40 m = 0
50 b = 0
60 for k = 1 to n
70 c = k
80 gosub 200
90 t = t + s
100 if s > m then gosub 300
110 next k
120 print "steps "; t
130 print "longest "; m; " from "; b
140 end
200 s = 0
210 if c = 1 then return
220 s = s + 1
230 if c % 2 = 0 then goto 270
240 gosub 400
250 goto 210
270 c = c / 2
280 goto 210
300 m = s
310 b = k
320 return
400 c = 3 * c + 1
410 return
