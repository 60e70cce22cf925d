# cmake -DHOST_CXX=<c++> -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -DPROGRAM=<file.bas> -P preparse_check.cmake
# Builds the pre-parse checker with the PC's compiler and runs it on the stored program. A program
# that fails to pre-parse is reported as a warning: the image is still built, and it will print
# nothing and idle.
file(MAKE_DIRECTORY ${WORK_DIR})
set(checker ${WORK_DIR}/preparse_check)
if(NOT HOST_CXX)
  message(WARNING "larkfirm: no PC C++ compiler found; ${PROGRAM} was not pre-parsed at build time")
  return()
endif()
execute_process(
  COMMAND ${HOST_CXX} -std=c++20 -O1 -w -I${SOURCE_DIR}/inc -I${SOURCE_DIR}/mirel
          ${SOURCE_DIR}/startup/preparse_check.cpp ${SOURCE_DIR}/mirel/tokenizer.cpp
          ${SOURCE_DIR}/mirel/mirel.cpp ${SOURCE_DIR}/mirel/mirel_load.cpp -o ${checker}
  RESULT_VARIABLE built ERROR_VARIABLE build_errors)
if(NOT built EQUAL 0)
  message(WARNING "larkfirm: could not build the pre-parse checker; ${PROGRAM} was not checked:\n"
                  "${build_errors}")
  return()
endif()
execute_process(COMMAND ${checker} ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE out
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(WARNING "larkfirm: ${PROGRAM} fails to pre-parse (${out}). The image is built, but it "
                  "will put nothing on COM1 and idle.")
endif()
