50 print 1
50 print 2
