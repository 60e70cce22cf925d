10 input "n", b
