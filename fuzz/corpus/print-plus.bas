10 print "a" + "b"
20 print 1 < 2
