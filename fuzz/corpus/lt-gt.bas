10 if 1 <> 2 then print 1
20 if a <= b then print 2
