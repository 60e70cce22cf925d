# A debugging session on the stored program, run by gdb_session.sh in gdb's batch mode:
# the core is held at reset, the --rx bytes arrive while the program prints.
set pagination off
set confirm off
set width 0
info registers
break mirel_run
continue
# Seven more lines: 100, 110, 20 (FOR I = 1), 30, 40 (NEXT), 30, then 40 with I = 2.
continue 7
print int_var['i' - 'a']
next
step
delete
watch rx_wr_ptr1
continue
continue
continue
print rx_buf1[0]@3
delete
continue
detach
