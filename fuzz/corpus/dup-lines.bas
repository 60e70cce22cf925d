50 print 1
50 print 2
60 goto 50
