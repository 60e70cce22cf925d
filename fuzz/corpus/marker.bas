10 print 
20 print 1