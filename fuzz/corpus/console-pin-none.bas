10 setpin "X9", dout
