10 print 1
20 return
