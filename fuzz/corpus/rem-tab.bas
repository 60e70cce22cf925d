10 rem	tab
20 print "	tab"
