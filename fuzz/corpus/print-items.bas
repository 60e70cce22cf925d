10 print "a"
20 print 1;2
30 print 1,2
40 print
50 print 1;
60 print 1,
70 print ;
80 print ,
90 print -5
100 print 1 2
110 print "x" "y"
120 print (1+2)*3
130 print 0x1F
