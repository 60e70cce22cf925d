10 print "abc
20 print 1
