10 setpin "LED", dout
20 pin("LED") = 1
30 print pin("led"); pin("D13")
40 pin("d13") = 0
50 print pin("LED")
60 pin("LED") = -5
70 setpin "button", din, pulldown
80 print pin("BUTTON"); pin("D3"); pin("D9"); pin("A5")
90 setpin "d0", din, pullup
100 setpin "d1", din
110 print pin("D0"); pin("D1")
120 pin("D2") = 1
130 setpin "D2", dout
140 print pin("D2")
150 setpin "D2", din
