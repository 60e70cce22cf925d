10 rem subroutines: gosub and return two levels deep from a counting loop
20 n = 2500
30 s = 0
40 for i = 1 to n
50 for j = 1 to 1000
60 gosub 200
70 next j
80 next i
90 print "sum "; s
100 end
200 s = s + 1
210 gosub 300
220 return
300 s = (s * 3 + j) % 10007
310 return
