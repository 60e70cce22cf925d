10 goto 50
20 print 1
