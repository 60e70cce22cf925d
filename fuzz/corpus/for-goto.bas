10 for i = 1 to 3
20 goto 10
