10 pause 999
20 print timer
30 goto 10
