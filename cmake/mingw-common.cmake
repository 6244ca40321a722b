# What the Windows toolchain files share: Debian's mingw-w64 compilers of SORBEL_MINGW_PREFIX
# (i686-w64-mingw32 or x86_64-w64-mingw32) with the win32 thread model (no winpthread
# dependency in the outputs), and the search root of that target. A toolchain file
# sets CMAKE_SYSTEM_PROCESSOR and SORBEL_MINGW_PREFIX, then includes this.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${SORBEL_MINGW_PREFIX}-gcc-win32 ${SORBEL_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${SORBEL_MINGW_PREFIX}-g++-win32 ${SORBEL_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${SORBEL_MINGW_PREFIX}-windres REQUIRED)
find_program(CMAKE_DLLTOOL NAMES ${SORBEL_MINGW_PREFIX}-dlltool REQUIRED)
find_program(SORBEL_OBJDUMP NAMES ${SORBEL_MINGW_PREFIX}-objdump)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-search-root.cmake)
