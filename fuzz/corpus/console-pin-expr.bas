10 a$ = "D1" + "0"
20 setpin right$(a$, 3), dout
30 pin(a$) = timer + 1
40 print pin(a$)
50 pin("LED" + "x") = 1
