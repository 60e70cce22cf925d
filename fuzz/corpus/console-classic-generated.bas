10 DIM T(12), S$(11), M(3, 3)
20 DEF FNF(X) = X * X / 2 + 1
30 DATA 1.5, "one", -2, two, 3E2, "a, b", 0.001, xyz
40 PRINT; : PRINT "end"
50 END
9000 PRINT LOG(A); FNF(-M(3, 1)); TAB(28); SPC(2); : ZZ = K : T(9) = NOT I
9010 RETURN
