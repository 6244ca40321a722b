# Toolchain of sorbelsim.dll: the mingw-w64 compilers of SORBEL_MINGW_PREFIX (for example
# i686-w64-mingw32 or x86_64-w64-mingw32) with the posix thread model.
set(CMAKE_SYSTEM_NAME Windows)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORBEL_MINGW_PREFIX)
if(NOT SORBEL_MINGW_PREFIX)
  message(FATAL_ERROR "SORBEL_MINGW_PREFIX names the mingw-w64 target (i686-w64-mingw32, x86_64-w64-mingw32)")
endif()
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${SORBEL_MINGW_PREFIX}")
find_program(CMAKE_CXX_COMPILER NAMES ${SORBEL_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${SORBEL_MINGW_PREFIX}-windres REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/mingw-search-root.cmake)
