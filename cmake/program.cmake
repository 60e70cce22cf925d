# larkfirm_embed_program(<target> <file.bas>): generate basic_prg.inc for <target> from the program.
# The board's limit on a program's length is the interpreter's MAX_PROGRAM_LEN, read from its header.
file(STRINGS "${CMAKE_SOURCE_DIR}/mirel/tokenizer.h" larkfirm_limit_line
     REGEX "constexpr int MAX_PROGRAM_LEN = [0-9]+")
string(REGEX MATCH "[0-9]+" LARKFIRM_MAX_PROGRAM_LEN "${larkfirm_limit_line}")
if(NOT LARKFIRM_MAX_PROGRAM_LEN MATCHES "^[0-9]+$")
  message(FATAL_ERROR "MAX_PROGRAM_LEN not found in mirel/tokenizer.h")
endif()
# A bench build may give larkfirm.elf the console image's language (and its program size), to
# measure that language on the board with a stored program; the image as delivered never has it.
set(LARKFIRM_STORED_PROFILE default CACHE STRING
    "Language of the stored-program image: default, or console (bench builds only)")
set_property(CACHE LARKFIRM_STORED_PROFILE PROPERTY STRINGS default console)
set(LARKFIRM_PROFILE_FLAGS "")
if(CMAKE_CROSSCOMPILING AND LARKFIRM_STORED_PROFILE STREQUAL "console")
  file(STRINGS "${CMAKE_SOURCE_DIR}/mirel/mirel_profile.h" larkfirm_limit_line
       REGEX "constexpr int MIREL_CONSOLE_PROGRAM_MAX = [0-9]+")
  string(REGEX MATCH "[0-9]+" LARKFIRM_MAX_PROGRAM_LEN "${larkfirm_limit_line}")
  set(LARKFIRM_PROFILE_FLAGS -DMIREL_PROFILE_CONSOLE)
elseif(NOT LARKFIRM_STORED_PROFILE STREQUAL "default")
  message(FATAL_ERROR "LARKFIRM_STORED_PROFILE must be default or console")
endif()
# The PC compiler that builds the load check for the board build (the cross build has no other).
if(CMAKE_CROSSCOMPILING)
  find_program(LARKFIRM_HOST_CXX NAMES g++ c++ clang++ NO_CMAKE_FIND_ROOT_PATH)
endif()

function(larkfirm_embed_program target bas)
  get_filename_component(bas "${bas}" ABSOLUTE)
  if(NOT EXISTS "${bas}")
    message(FATAL_ERROR "LARKFIRM_PROGRAM: ${bas} does not exist")
  endif()
  file(SIZE "${bas}" size)
  if(size GREATER LARKFIRM_MAX_PROGRAM_LEN)
    message(FATAL_ERROR "LARKFIRM_PROGRAM: ${bas} is ${size} bytes; basic_ram holds at most ${LARKFIRM_MAX_PROGRAM_LEN} bytes of program text plus its NUL")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_program")
  add_custom_command(OUTPUT "${dir}/basic_prg.inc"
    COMMAND ${CMAKE_COMMAND} -DIN=${bas} -DOUT=${dir}/basic_prg.inc
            -DLIMIT=${LARKFIRM_MAX_PROGRAM_LEN} -P ${CMAKE_SOURCE_DIR}/cmake/embed_program.cmake
    DEPENDS "${bas}" "${CMAKE_SOURCE_DIR}/cmake/embed_program.cmake"
    COMMENT "Embedding ${bas}")
  target_sources(${target} PRIVATE "${dir}/basic_prg.inc")
  target_include_directories(${target} PRIVATE "${dir}")
  # The board build loads the program as every host does, with the interpreter built for the PC:
  # a text the board cannot hold (a NUL inside) fails the build, a pre-parse refusal warns.
  if(CMAKE_CROSSCOMPILING)
    set(mirel_sources tokenizer.cpp tokenizer.h mirel.cpp mirel.h mirel_load.cpp mirel_load.h
        mirel_profile.h text_out.cpp text_out.h)
    list(TRANSFORM mirel_sources PREPEND "${CMAKE_SOURCE_DIR}/mirel/")
    add_custom_command(OUTPUT "${dir}/program.checked"
      COMMAND ${CMAKE_COMMAND} -DHOST_CXX=${LARKFIRM_HOST_CXX} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
              -DWORK_DIR=${dir}/preparse_check -DPROGRAM=${bas} -DSTAMP=${dir}/program.checked
              "-DPROFILE_FLAGS=${LARKFIRM_PROFILE_FLAGS}"
              -P ${CMAKE_SOURCE_DIR}/cmake/preparse_check.cmake
      DEPENDS "${bas}" "${CMAKE_SOURCE_DIR}/cmake/preparse_check.cmake"
              "${CMAKE_SOURCE_DIR}/cmake/preparse_check.cpp" ${mirel_sources}
      COMMENT "Loading ${bas} as the board would")
    target_sources(${target} PRIVATE "${dir}/program.checked")
  endif()
endfunction()
