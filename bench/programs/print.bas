10 rem output: many short print items per line, numbers and texts
20 n = 90000
30 a$ = "ok"
40 for i = 1 to n
50 print "line "; i; ": "; i * 7 % 1000; " "; i / 3;
60 print " "; a$; " "; abs(500 - i % 1000)
70 next i
80 print "done"
