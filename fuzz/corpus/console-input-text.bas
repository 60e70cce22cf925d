10 input "name"; a$
20 print a$
