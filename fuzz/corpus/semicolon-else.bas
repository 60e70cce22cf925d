10 if 1 then print "a"; else print "b"
20 if 0 then print "a" else print "b"
