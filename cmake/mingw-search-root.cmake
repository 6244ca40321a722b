# The search root of a mingw-w64 toolchain file: libraries, headers and packages of the target
# SORBEL_MINGW_PREFIX only (from Debian's /usr/<target>), programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SORBEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
