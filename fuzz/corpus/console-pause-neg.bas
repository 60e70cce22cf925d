10 pause -1
