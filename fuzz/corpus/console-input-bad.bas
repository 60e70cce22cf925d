10 input 5
