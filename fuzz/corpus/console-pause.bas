10 pause 0
20 print timer
30 pause 1
40 print timer
50 if timer > 0 then pause 2 else print "no"
60 print timer
70 pause 86400 * 1000
80 print "never"
