10 if 1 then pause 1 else print 2
20 if 0 then setpin "LED", dout else pin("LED") = 1
30 setpin "LED", din, pullup, 3
