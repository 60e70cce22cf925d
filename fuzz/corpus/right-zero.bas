10 print right$("end", 0)
