# The host runner `mirel`: one BASIC program file in, COM1 bytes on stdout.
find_package(CLI11 CONFIG REQUIRED)
include(GNUInstallDirs)

add_executable(mirel ${CMAKE_CURRENT_SOURCE_DIR}/mirel_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/port_client.cpp ${CMAKE_CURRENT_SOURCE_DIR}/port_terminal.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/serial_port.cpp ${CMAKE_CURRENT_SOURCE_DIR}/same_file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/run_keys.cpp)
target_link_libraries(mirel PRIVATE larkfirm_host larkfirm_console_protocol CLI11::CLI11)
target_compile_options(mirel PRIVATE ${LARKFIRM_WARNINGS})
target_compile_definitions(mirel PRIVATE LARKFIRM_VERSION="${PROJECT_VERSION}")
set_target_properties(mirel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
install(TARGETS mirel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# <build>/mirel is the runner; a directory there (an older tree kept the core in it) blocks it.
if(IS_DIRECTORY ${CMAKE_BINARY_DIR}/mirel)
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/mirel)
endif()
