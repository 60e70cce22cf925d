10 print pin("PB7")
