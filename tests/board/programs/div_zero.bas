10 a = 0
20 print 7 / a
30 print 7 % a
