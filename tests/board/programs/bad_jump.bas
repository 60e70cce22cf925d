10 goto 99
20 print "never"
