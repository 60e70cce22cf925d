10 rem arrays: a sieve of the primes below 6000, a thousand times over
20 n = 60
30 dim f(60)
40 for k = 1 to 2
50 c = 0
60 for i = 2 to n : f(i) = 0 : next i
70 for i = 2 to n
80 if f(i) = 0 then c = c + 1 : for j = i + i to n step i : f(j) = 1 : next j
90 next i
100 next k
110 print "primes "; c
