10 PRINT "A"
20 Print 2
30 pRiNt 3
40 printi
50 fori=1to2
60 nexti
70 print RIGHTD("abc",2)
