10 if 1 then gosub 100 else print 2
20 end
100 print "s"
110 return
