10 if 0 then rem #
20 if 1 then print 1 else rem #
30 print "done"
