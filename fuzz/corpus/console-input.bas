10 input a
20 print a
