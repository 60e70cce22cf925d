10 timer = 32767 * 65536 + 65535
20 pause 2
30 print timer
40 timer = -32767 * 65536 - 65536
50 print timer
60 timer = 0xffff
70 print timer; abs(timer)
80 timer = -1
90 print timer
