# larkfirm_embed_program(<target> <file.bas>): generate basic_prg.inc for <target> from the program.
function(larkfirm_embed_program target bas)
  get_filename_component(bas "${bas}" ABSOLUTE)
  if(NOT EXISTS "${bas}")
    message(FATAL_ERROR "LARKFIRM_PROGRAM: ${bas} does not exist")
  endif()
  file(SIZE "${bas}" size)
  if(size GREATER 1023)
    message(FATAL_ERROR "LARKFIRM_PROGRAM: ${bas} is ${size} bytes; basic_ram holds at most 1023 bytes of program text plus its NUL")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_program")
  add_custom_command(OUTPUT "${dir}/basic_prg.inc"
    COMMAND ${CMAKE_COMMAND} -DIN=${bas} -DOUT=${dir}/basic_prg.inc -P ${CMAKE_SOURCE_DIR}/cmake/embed_program.cmake
    DEPENDS "${bas}" "${CMAKE_SOURCE_DIR}/cmake/embed_program.cmake"
    COMMENT "Embedding ${bas}")
  target_sources(${target} PRIVATE "${dir}/basic_prg.inc")
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
