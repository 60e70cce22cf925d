10 let 5 = 1
20 a 5
