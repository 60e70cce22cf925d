10 a$ = inkey$
20 if a$ = "" then print "none"
30 print inkey$ + "x"; right$(inkey$, 1)
40 b$ = inkey$ + inkey$
