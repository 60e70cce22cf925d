# cmake -DHOST_CXX=<c++> -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -DPROGRAM=<file.bas> -DSTAMP=<file>
#       -P preparse_check.cmake
# Builds the load check with the PC's compiler and loads the stored program with it as the board
# would. A program the board cannot hold (a NUL inside, too long) stops the build with the
# reason `mirel` gives; one that fails to pre-parse is reported as a warning: the image is still
# built, and it will print nothing and idle. STAMP is written when the build may go on.
file(MAKE_DIRECTORY ${WORK_DIR})
set(checker ${WORK_DIR}/preparse_check)
if(NOT HOST_CXX)
  message(WARNING "larkfirm: no PC C++ compiler found; ${PROGRAM} was not loaded at build time")
  file(TOUCH ${STAMP})
  return()
endif()
execute_process(
  COMMAND ${HOST_CXX} -std=c++20 -O1 -w ${PROFILE_FLAGS} -I${SOURCE_DIR}/inc -I${SOURCE_DIR}/mirel
          ${SOURCE_DIR}/cmake/preparse_check.cpp ${SOURCE_DIR}/mirel/tokenizer.cpp
          ${SOURCE_DIR}/mirel/mirel.cpp ${SOURCE_DIR}/mirel/mirel_lines.cpp
          ${SOURCE_DIR}/mirel/mirel_load.cpp ${SOURCE_DIR}/mirel/text_out.cpp -o ${checker}
  RESULT_VARIABLE built ERROR_VARIABLE build_errors)
if(NOT built EQUAL 0)
  message(WARNING "larkfirm: could not build the load check; ${PROGRAM} was not checked:\n"
                  "${build_errors}")
  file(TOUCH ${STAMP})
  return()
endif()
execute_process(COMMAND ${checker} ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(result EQUAL 1)
  message(WARNING "larkfirm: ${PROGRAM} fails to pre-parse (${out}). The image is built, but it "
                  "will put nothing on COM1 and idle.")
elseif(NOT result EQUAL 0)
  # The checker's own words on the first line, as the runner prints them; exit 65 as mirel's.
  message(FATAL_ERROR "larkfirm: ${PROGRAM}: ${out}${err} (exit ${result}); the image is not built")
endif()
file(TOUCH ${STAMP})
