10 setpin "LED", dout
20 pin("LED") = 1 - pin("LED")
30 pause 250
40 goto 20
