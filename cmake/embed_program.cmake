# cmake -DIN=<file.bas> -DOUT=<file.inc> -DLIMIT=<bytes> -P embed_program.cmake
# Writes the program's bytes, then a NUL, as a brace-enclosed initialiser for basic_prg.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR bytes "${n} / 2")
if(bytes GREATER LIMIT)
  message(FATAL_ERROR "${IN}: ${bytes} bytes, but basic_ram holds at most ${LIMIT} bytes of program text plus its NUL")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN} (${bytes} bytes and the NUL).\n{\n${body}0x00}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
