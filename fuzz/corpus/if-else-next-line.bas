10 if 1 then if 1 then print 1 else print 2
 else print 3
20 print 4
