10 for i = 32767*65536+65528 to 32767*65536+65535 step 2
20 if i < 0 then end
30 next i
