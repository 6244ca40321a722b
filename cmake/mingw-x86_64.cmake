# Cross toolchain for the 64-bit Windows build: Debian's mingw-w64 x86_64 compilers with the
# win32 thread model (no winpthread dependency in the outputs).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(SORBEL_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
