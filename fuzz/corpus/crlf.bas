10 print 1
20 print 2
