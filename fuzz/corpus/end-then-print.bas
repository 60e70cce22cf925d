10 end
20 print 1
