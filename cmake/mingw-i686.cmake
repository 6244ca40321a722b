# Cross toolchain for the 32-bit Windows build: Debian's mingw-w64 i686 compilers with the
# win32 thread model (no winpthread dependency in the outputs).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SORBEL_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
