10 print 1
20 gosub 10