10 USE 3
20 print ‘MER
30 ”TPIN "LED", —UT
40 •N("LED") = 1
50 a$ = “KEY$
60 ’PUT a
