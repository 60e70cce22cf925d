10 if (a > 1) then print 1
