10 if 1 then if 1 then print 1 else print 2
20 if 1 then if 0 then print 1 else print 2
30 if 0 then if 1 then print 1 else print 2
40 if 0 then else print 2
50 if 1 print 1
60 a$ = "x"
70 if a$ = "x" then print "eq"
80 if "b" < "a" = "b" then print "chain"
90 if 3 > 2 > 1 then print "no" else print "yes"
