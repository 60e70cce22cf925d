10 print right$(right$("ab",1),)
20 print right$(right$(right$("ab",1),1),),1)
