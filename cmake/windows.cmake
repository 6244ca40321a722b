# Windows build: Sorbel.dll against the system's Core Audio, its import libraries, the
# sorbelctl demo and the tests that run under Windows or Wine. One build tree per
# architecture (presets windows-x86 and windows-x64, toolchain files cmake/mingw-*.cmake).
#
# Everything a host needs ends up in one folder, SORBEL_OUTPUT_DIR (out/ in the build tree):
#   Sorbel.dll, Sorbel.h, libSorbel.dll.a (GNU import library), Sorbel.lib (MSVC import
#   library), Sorbel.def, sorbelctl.exe
# and the test programs beside them. `cmake --install` puts the release's part of it into
# the archive layout: <arch>/, include/, cmake/ (the CMake package) and HOST-GUIDE.md.

set(SORBEL_OUTPUT_DIR "${CMAKE_BINARY_DIR}/out" CACHE PATH "Folder of the Windows outputs")
option(SORBEL_BUILD_WINDOWS_TESTS "Build the tests that run under Windows or Wine" ON)

# The architecture names of the release folders.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(SORBEL_ARCH x64)
else()
  set(SORBEL_ARCH x86)
endif()

target_sources(sorbel_objects PRIVATE
  src/platform/win32/memory.cpp
  src/platform/win32/identifiers.cpp
  src/platform/win32/dllmain.cpp
  src/platform/win32/runtime.cpp
)
# The library's own block copies must stay loops, not calls to themselves.
set_source_files_properties(src/platform/win32/runtime.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns;-fno-builtin")

# No C++ runtime DLLs: no exceptions, no RTTI, and the GCC runtime linked in statically.
# The build is reproducible: the source tree's place does not reach the objects, and the
# linker writes no time stamp into the PE header (its checksum then depends on the
# contents alone), so two builds of one commit give the same bytes.
set(SORBEL_REPRODUCIBLE_COMPILE_OPTIONS "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
set(SORBEL_REPRODUCIBLE_LINK_OPTIONS -Wl,--no-insert-timestamp)
set(SORBEL_WINDOWS_COMPILE_OPTIONS -fno-exceptions -fno-rtti ${SORBEL_REPRODUCIBLE_COMPILE_OPTIONS})
set(SORBEL_WINDOWS_LINK_OPTIONS -static -static-libgcc -static-libstdc++ ${SORBEL_REPRODUCIBLE_LINK_OPTIONS})
# Windows headers: wide API names and no min/max macros.
set(SORBEL_WINDOWS_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# The volume conversions and the linked-mode fold round once from double to float; x87
# arithmetic would round its 80-bit intermediates twice, so the library computes in SSE2.
target_compile_options(sorbel_objects PRIVATE ${SORBEL_WINDOWS_COMPILE_OPTIONS} -msse2 -mfpmath=sse)
target_compile_definitions(sorbel_objects PUBLIC ${SORBEL_WINDOWS_DEFINITIONS})

# The library needs no C runtime: it has no static constructors, thread-local data or exit
# handlers, allocates from the process heap and formats with wsprintfW. It is linked without
# the mingw start-up code and msvcrt, DllMain is the entry point, and sections that nothing
# references (the platform headers' many identifiers among them) are dropped. No exception
# exists or crosses the library, so the 32-bit build drops the DWARF unwind tables; the
# 64-bit build keeps its .pdata/.xdata, which the x64 ABI requires for unwinding through
# the library's frames (structured exceptions, debuggers, crash reports).
set(SORBEL_DLL_COMPILE_OPTIONS -Os -ffunction-sections -fdata-sections)
if(SORBEL_ARCH STREQUAL "x86")
  list(APPEND SORBEL_DLL_COMPILE_OPTIONS -fno-asynchronous-unwind-tables -fno-unwind-tables)
  set(SORBEL_ENTRY_POINT _DllMain@12)
else()
  set(SORBEL_ENTRY_POINT DllMain)
endif()
target_compile_options(sorbel_objects PRIVATE ${SORBEL_DLL_COMPILE_OPTIONS})

# Links a DLL of this kind, with its link map in the build tree as <target>.map. Only
# Windows system DLLs, and libgcc for the helpers the compiler may call (stack probes,
# 64-bit arithmetic on x86).
function(sorbel_small_dll target)
  target_link_options(${target} PRIVATE
    -nostdlib -Wl,--entry=${SORBEL_ENTRY_POINT} -Wl,--gc-sections ${SORBEL_REPRODUCIBLE_LINK_OPTIONS}
    -Wl,-Map=${CMAKE_BINARY_DIR}/${target}.map
    # Release builds ship without symbols.
    $<$<CONFIG:Release,MinSizeRel>:-s>)
  target_link_libraries(${target} PRIVATE kernel32 user32 ole32 gcc)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
endfunction()

# --- module definitions -------------------------------------------------------------------
# src/core/Sorbel.def is the one list of exports. From it come, per architecture:
#   out/Sorbel.def        the host's .def, from which the import libraries are made: on x86
#                         "Name@N @k" (the stdcall symbol a caller references; dlltool -k binds
#                         it to the undecorated DLL name), on x64 "Name @k"
#   Sorbel-link.def       what the 64-bit link exports (x64 symbols carry no decoration);
#                         the 32-bit link uses src/core/Sorbel.def itself
set(SORBEL_DEF "${CMAKE_SOURCE_DIR}/src/core/Sorbel.def")
file(STRINGS "${SORBEL_DEF}" SORBEL_DEF_LINES)
set(SORBEL_HOST_DEF_TEXT "; Exports of Sorbel.dll (${SORBEL_ARCH}), for making an import library with a toolchain's own tool\n")
foreach(line IN LISTS SORBEL_DEF_LINES)
  if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*@[0-9]+)[ \t]+(@[0-9]+)")
    if(SORBEL_ARCH STREQUAL "x86")
      string(APPEND SORBEL_HOST_DEF_TEXT "    ${CMAKE_MATCH_2} ${CMAKE_MATCH_3}\n")
    else()
      string(APPEND SORBEL_HOST_DEF_TEXT "    ${CMAKE_MATCH_1} ${CMAKE_MATCH_3}\n")
    endif()
  elseif(line MATCHES "^[ \t]*(LIBRARY|EXPORTS)")
    string(APPEND SORBEL_HOST_DEF_TEXT "${line}\n")
  endif()
endforeach()
set(SORBEL_HOST_DEF "${SORBEL_OUTPUT_DIR}/Sorbel.def")
file(GENERATE OUTPUT "${SORBEL_HOST_DEF}" CONTENT "${SORBEL_HOST_DEF_TEXT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SORBEL_DEF}")
if(SORBEL_ARCH STREQUAL "x86")
  set(SORBEL_LINK_DEF "${SORBEL_DEF}")
else()
  set(SORBEL_LINK_DEF "${CMAKE_BINARY_DIR}/Sorbel-link.def")
  file(GENERATE OUTPUT "${SORBEL_LINK_DEF}" CONTENT "${SORBEL_HOST_DEF_TEXT}")
endif()

# --- the public header --------------------------------------------------------------------
# include/Sorbel.h with the project version written into its SORBEL_VERSION_* macros; hosts
# and the release get this copy. The header's branch for the project's native build (which
# includes src/platform/native/wintypes.h, a file that does not ship) is left out of it:
# the copy includes <windows.h> alone.
set(SORBEL_GENERATED_INCLUDE_DIR "${CMAKE_BINARY_DIR}/include")
file(READ "${CMAKE_SOURCE_DIR}/include/Sorbel.h" _sorbel_header)
string(REGEX REPLACE "#if defined\\(_WIN32\\)\n#include <windows.h>\n#else\n[^#]*#include \"wintypes.h\"\n#endif\n"
       "#include <windows.h>\n" _sorbel_shipped "${_sorbel_header}")
if(_sorbel_shipped STREQUAL _sorbel_header OR _sorbel_shipped MATCHES "wintypes")
  message(FATAL_ERROR "include/Sorbel.h: the native build's branch around wintypes.h is not where cmake/windows.cmake expects it")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/Sorbel.h.in" "${_sorbel_shipped}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/include/Sorbel.h")
configure_file("${CMAKE_BINARY_DIR}/Sorbel.h.in" "${SORBEL_GENERATED_INCLUDE_DIR}/Sorbel.h" @ONLY)

# --- Sorbel.dll ---------------------------------------------------------------------------
# The version resource comes from version.rc, with the project version.
add_library(Sorbel SHARED
  $<TARGET_OBJECTS:sorbel_objects>
  ${SORBEL_LINK_DEF}
  src/core/version.rc
)
# The link map (Sorbel.map in the build tree) shows every input section, for the footprint test.
sorbel_small_dll(Sorbel)
target_compile_definitions(Sorbel PRIVATE
  SORBEL_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  SORBEL_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  SORBEL_VERSION_PATCH=${PROJECT_VERSION_PATCH}
)
set_target_properties(Sorbel PROPERTIES
  OUTPUT_NAME Sorbel
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY "${SORBEL_OUTPUT_DIR}"
  # The linker's own import library names the stdcall symbols undecorated, which a host
  # calling through Sorbel.h (Initialize@0 ...) cannot link against; it is kept out of the
  # way and the real ones are made from the .def below.
  ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/linker-implib"
)

# --- import libraries ---------------------------------------------------------------------
# libSorbel.dll.a (GNU format, for mingw-w64 hosts) with binutils' dlltool and Sorbel.lib
# (COFF short-import format, for Visual C++ and clang-cl hosts) with llvm-dlltool, both from
# the host's .def. On x86, -k makes each decorated symbol _Name@N an import of the
# undecorated DLL name "Name". Both run in the output folder with relative names, since
# dlltool names the archive's members and symbols after the path it is given, and write
# no time stamps, so that the libraries do not depend on where or when they were built.
find_program(SORBEL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
if(SORBEL_ARCH STREQUAL "x86")
  set(SORBEL_DLLTOOL_KILL_AT -k)
  set(SORBEL_LLVM_MACHINE i386)
else()
  set(SORBEL_DLLTOOL_KILL_AT "")
  set(SORBEL_LLVM_MACHINE i386:x86-64)
endif()
set(SORBEL_IMPLIB "${SORBEL_OUTPUT_DIR}/libSorbel.dll.a")
set(SORBEL_MSVC_IMPLIB "${SORBEL_OUTPUT_DIR}/Sorbel.lib")
add_custom_command(
  OUTPUT "${SORBEL_IMPLIB}" "${SORBEL_MSVC_IMPLIB}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${SORBEL_OUTPUT_DIR}"
  COMMAND "${CMAKE_DLLTOOL}" --deterministic-libraries ${SORBEL_DLLTOOL_KILL_AT} -d Sorbel.def -D Sorbel.dll -l libSorbel.dll.a
  COMMAND "${SORBEL_LLVM_DLLTOOL}" -m ${SORBEL_LLVM_MACHINE} ${SORBEL_DLLTOOL_KILL_AT} -d Sorbel.def -D Sorbel.dll -l Sorbel.lib
  WORKING_DIRECTORY "${SORBEL_OUTPUT_DIR}"
  DEPENDS "${SORBEL_HOST_DEF}" "${SORBEL_DEF}"
  COMMENT "Import libraries libSorbel.dll.a and Sorbel.lib"
  VERBATIM
)
add_custom_target(sorbel_implib ALL DEPENDS "${SORBEL_IMPLIB}" "${SORBEL_MSVC_IMPLIB}")

# What a host program of this project links: the GNU import library, with the DLL built first.
add_library(SorbelImport INTERFACE)
target_link_libraries(SorbelImport INTERFACE "${SORBEL_IMPLIB}")
target_include_directories(SorbelImport INTERFACE "${SORBEL_GENERATED_INCLUDE_DIR}")
add_dependencies(SorbelImport sorbel_implib Sorbel)

# The public header beside the DLL.
add_custom_command(TARGET Sorbel POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${SORBEL_GENERATED_INCLUDE_DIR}/Sorbel.h" "${SORBEL_OUTPUT_DIR}/Sorbel.h"
  VERBATIM
)

# Host programs of this project: the same flags and no runtime DLLs either; release builds
# without symbols.
function(sorbel_windows_host_program target)
  target_compile_definitions(${target} PRIVATE ${SORBEL_WINDOWS_DEFINITIONS})
  target_compile_options(${target} PRIVATE ${SORBEL_WINDOWS_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${SORBEL_WINDOWS_LINK_OPTIONS} $<$<CONFIG:Release,MinSizeRel>:-s>)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SORBEL_OUTPUT_DIR}")
endfunction()

# --- sorbelctl.exe ------------------------------------------------------------------------
# The demo is written against the exports only; its Windows half (message window, console,
# COM) is host_window_win32.cpp, and its native helpers are not part of this build.
if(EXISTS "${CMAKE_SOURCE_DIR}/demo/sorbelctl.cpp" AND EXISTS "${CMAKE_SOURCE_DIR}/demo/host_window_win32.cpp")
  include("${CMAKE_SOURCE_DIR}/demo/sorbelctl.cmake")
  add_executable(sorbelctl ${SORBELCTL_SOURCES} demo/host_window_win32.cpp demo/sim_mixer_win32.cpp)
  target_include_directories(sorbelctl PRIVATE "${CMAKE_SOURCE_DIR}/demo" "${CMAKE_SOURCE_DIR}/sim/windows")
  target_link_libraries(sorbelctl PRIVATE SorbelImport ole32 user32)
  sorbel_windows_host_program(sorbelctl)
endif()

# --- sorbelmixer.exe ----------------------------------------------------------------------
include(${CMAKE_SOURCE_DIR}/demo/mixer/mixer.cmake OPTIONAL)

# --- tests --------------------------------------------------------------------------------
if(SORBEL_BUILD_WINDOWS_TESTS)
  include(${CMAKE_SOURCE_DIR}/tests/windows/tests.cmake)
endif()

# --- the simulated Core Audio for Wine and its tests ----------------------------------------
include(${CMAKE_SOURCE_DIR}/sim/windows/sim.cmake)

# --- the release --------------------------------------------------------------------------
include(${CMAKE_SOURCE_DIR}/cmake/release.cmake)
