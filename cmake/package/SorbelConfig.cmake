# The CMake package of Sorbel.dll, in the release's cmake/ folder:
#
#   find_package(Sorbel 1.0 CONFIG REQUIRED)    # -DSorbel_DIR=<release>/cmake
#   target_link_libraries(app PRIVATE Sorbel::Sorbel)
#
# Sorbel::Sorbel is the imported DLL of the architecture being built (x86/ or x64/, by
# the pointer size of the project's compiler), with include/ as its header directory and
# the import library of the toolchain in use: Sorbel.lib for Visual C++ and other MSVC-ABI
# compilers (clang-cl, clang for *-windows-msvc), libSorbel.dll.a for mingw-w64.
# $<TARGET_FILE:Sorbel::Sorbel> is the DLL, for copying it beside the program.

if(NOT WIN32)
  set(Sorbel_FOUND FALSE)
  set(Sorbel_NOT_FOUND_MESSAGE "Sorbel.dll is a Windows library; this project does not build for Windows.")
  return()
endif()

get_filename_component(_sorbel_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_sorbel_arch x64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_sorbel_arch x86)
else()
  set(Sorbel_FOUND FALSE)
  set(Sorbel_NOT_FOUND_MESSAGE "Sorbel: the pointer size is unknown; enable C or C++ before find_package(Sorbel).")
  return()
endif()

if(MSVC OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC"
   OR CMAKE_C_COMPILER_TARGET MATCHES "msvc" OR CMAKE_CXX_COMPILER_TARGET MATCHES "msvc")
  set(_sorbel_implib Sorbel.lib)
else()
  set(_sorbel_implib libSorbel.dll.a)
endif()

foreach(_sorbel_file IN ITEMS "${_sorbel_arch}/Sorbel.dll" "${_sorbel_arch}/${_sorbel_implib}" "include/Sorbel.h")
  if(NOT EXISTS "${_sorbel_root}/${_sorbel_file}")
    set(Sorbel_FOUND FALSE)
    set(Sorbel_NOT_FOUND_MESSAGE "Sorbel: ${_sorbel_root}/${_sorbel_file} is missing; is this the unpacked release?")
    return()
  endif()
endforeach()

if(NOT TARGET Sorbel::Sorbel)
  add_library(Sorbel::Sorbel SHARED IMPORTED)
  set_target_properties(Sorbel::Sorbel PROPERTIES
    IMPORTED_LOCATION "${_sorbel_root}/${_sorbel_arch}/Sorbel.dll"
    IMPORTED_IMPLIB "${_sorbel_root}/${_sorbel_arch}/${_sorbel_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_sorbel_root}/include")
endif()

# For the project's own use: the folder of the architecture found and its DLL.
set(Sorbel_ARCH "${_sorbel_arch}")
set(Sorbel_DLL "${_sorbel_root}/${_sorbel_arch}/Sorbel.dll")
set(Sorbel_INCLUDE_DIRS "${_sorbel_root}/include")

unset(_sorbel_root)
unset(_sorbel_arch)
unset(_sorbel_implib)
unset(_sorbel_file)
