# cmake -DFILE=image.bin -DEXPECT=file.sha256 -P check_digest.cmake
# The stored-program image must not change unnoticed: its bytes are held to a recorded digest.
file(READ ${EXPECT} line)
string(REGEX MATCH "^[0-9a-f]+" want "${line}")
file(SHA256 ${FILE} got)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "${FILE}: sha256 ${got}, recorded ${want} (${EXPECT}). "
    "larkfirm.bin changed: if that is meant, record the new digest there and say why.")
endif()
message(STATUS "${FILE}: sha256 ${got} as recorded")
