10 goto x
20 print 1
