10 rem output: many short print items per line, numbers and texts
20 n = 50000
30 a$ = "ok"
40 for r = 1 to 3
50 for i = 1 to n
60 print "line "; i; ": "; i * 7 % 1000; " "; i / 3;
70 print " "; a$; " "; abs(500 - i % 1000)
80 next i
90 next r
100 print "done"
