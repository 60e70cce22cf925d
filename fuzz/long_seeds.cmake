# Seeds at the console language's text limit, made at configure time so the repository keeps
# them as a recipe: the replay and fuzz/run.sh take them from <build>/fuzz/long-seeds.
set(LONG_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/long-seeds)
file(MAKE_DIRECTORY ${LONG_SEEDS})
file(READ ${CMAKE_SOURCE_DIR}/mirel/mirel_profile.h profile_h)
string(REGEX MATCH "MIREL_CONSOLE_PROGRAM_MAX = ([0-9]+)" _ "${profile_h}")
set(text_max ${CMAKE_MATCH_1})

# A FOR loop around 2042 lines: its NEXT jumps back over almost the whole text; 16384 bytes.
string(REPEAT "3 a=a+1\n" 2042 body)
set(loop "1 for i=1 to 3\n2 a=0\n${body}4 next i\n5 print a;i\n6 rem\n")
# The same with the last line cut off without its line end by the limit.
string(REPEAT "x" 20 tail)
set(loop_cut "1 for i=1 to 3\n2 a=0\n${body}4 next i\n5 print a;i\n6 rem ${tail}")
string(SUBSTRING "${loop_cut}" 0 ${text_max} loop_cut)

# A chain of GOTOs, each line the next one's target: about a thousand entries in the line index.
set(chain "")
set(n 1)
while(TRUE)
  math(EXPR next "${n} + 1")
  set(line "${n} goto ${next}\n")
  string(LENGTH "${chain}${line}${next} end\n" len)
  if(len GREATER text_max)
    break()
  endif()
  string(APPEND chain "${line}")
  set(n ${next})
endwhile()
string(APPEND chain "${n} end\n")

foreach(seed loop loop_cut chain)
  string(LENGTH "${${seed}}" len)
  if(len GREATER text_max)
    message(FATAL_ERROR "fuzz seed ${seed}: ${len} bytes, over ${text_max}")
  endif()
  file(WRITE ${LONG_SEEDS}/console-long-${seed}.bas "${${seed}}")
endforeach()
