10 setpin "BUTTON", dout
