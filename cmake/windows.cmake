# Windows build: Sorbel.dll against the system's Core Audio, its import library, the
# sorbelctl demo and the tests that run under Windows or Wine.
#
# Everything a host needs ends up in one folder, SORBEL_OUTPUT_DIR (out/ in the build tree):
#   Sorbel.dll, Sorbel.h, libSorbel.dll.a (import library), sorbelctl.exe
# and the test programs beside them.

set(SORBEL_OUTPUT_DIR "${CMAKE_BINARY_DIR}/out" CACHE PATH "Folder of the Windows outputs")
option(SORBEL_BUILD_WINDOWS_TESTS "Build the tests that run under Windows or Wine" ON)

target_sources(sorbel_objects PRIVATE
  src/platform/win32/memory.cpp
  src/platform/win32/identifiers.cpp
  src/platform/win32/dllmain.cpp
)

# No C++ runtime DLLs: no exceptions, no RTTI, and the GCC runtime linked in statically.
set(SORBEL_WINDOWS_COMPILE_OPTIONS -fno-exceptions -fno-rtti)
set(SORBEL_WINDOWS_LINK_OPTIONS -static -static-libgcc -static-libstdc++)
# Windows headers: wide API names and no min/max macros.
set(SORBEL_WINDOWS_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# The volume conversions and the linked-mode fold round once from double to float; x87
# arithmetic would round its 80-bit intermediates twice, so the library computes in SSE2.
target_compile_options(sorbel_objects PRIVATE ${SORBEL_WINDOWS_COMPILE_OPTIONS} -msse2 -mfpmath=sse)
target_compile_definitions(sorbel_objects PUBLIC ${SORBEL_WINDOWS_DEFINITIONS})

# --- Sorbel.dll ---------------------------------------------------------------------------
# The .def names the exports; the version resource comes from version.rc.
set(SORBEL_DEF "${CMAKE_SOURCE_DIR}/src/core/Sorbel.def")
add_library(Sorbel SHARED
  $<TARGET_OBJECTS:sorbel_objects>
  ${SORBEL_DEF}
  src/core/version.rc
)
# Release builds ship without symbols.
target_link_options(Sorbel PRIVATE ${SORBEL_WINDOWS_LINK_OPTIONS} $<$<CONFIG:Release,MinSizeRel>:-s>)
target_link_libraries(Sorbel PRIVATE ole32 uuid user32)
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
  # way and the real one is made by dlltool below.
  ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/linker-implib"
)

# --- import library -----------------------------------------------------------------------
# From Sorbel.def: each "Name = Name@N @k" becomes "Name@N @k", and dlltool -k turns that into
# an import of the undecorated DLL name "Name" behind the decorated symbol _Name@N that a
# caller of the header references.
file(STRINGS "${SORBEL_DEF}" SORBEL_DEF_LINES)
set(SORBEL_IMPORT_DEF_TEXT "")
foreach(line IN LISTS SORBEL_DEF_LINES)
  if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*@[0-9]+)[ \t]+(@[0-9]+)")
    string(APPEND SORBEL_IMPORT_DEF_TEXT "    ${CMAKE_MATCH_2} ${CMAKE_MATCH_3}\n")
  elseif(line MATCHES "^[ \t]*(LIBRARY|EXPORTS)")
    string(APPEND SORBEL_IMPORT_DEF_TEXT "${line}\n")
  endif()
endforeach()
set(SORBEL_IMPORT_DEF "${CMAKE_BINARY_DIR}/Sorbel-import.def")
file(GENERATE OUTPUT "${SORBEL_IMPORT_DEF}" CONTENT "${SORBEL_IMPORT_DEF_TEXT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SORBEL_DEF}")

set(SORBEL_IMPLIB "${SORBEL_OUTPUT_DIR}/libSorbel.dll.a")
add_custom_command(
  OUTPUT "${SORBEL_IMPLIB}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${SORBEL_OUTPUT_DIR}"
  COMMAND "${CMAKE_DLLTOOL}" -k -d "${SORBEL_IMPORT_DEF}" -D Sorbel.dll -l "${SORBEL_IMPLIB}"
  DEPENDS "${SORBEL_IMPORT_DEF}" "${SORBEL_DEF}"
  COMMENT "Import library libSorbel.dll.a"
  VERBATIM
)
add_custom_target(sorbel_implib ALL DEPENDS "${SORBEL_IMPLIB}")

# What a host links: the import library, with the DLL built first.
add_library(SorbelImport INTERFACE)
target_link_libraries(SorbelImport INTERFACE "${SORBEL_IMPLIB}")
target_include_directories(SorbelImport INTERFACE "${CMAKE_SOURCE_DIR}/include")
add_dependencies(SorbelImport sorbel_implib Sorbel)

# The public header beside the DLL.
add_custom_command(TARGET Sorbel POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${CMAKE_SOURCE_DIR}/include/Sorbel.h" "${SORBEL_OUTPUT_DIR}/Sorbel.h"
  VERBATIM
)

# Host programs of this project: the same flags and no runtime DLLs either.
function(sorbel_windows_host_program target)
  target_compile_definitions(${target} PRIVATE ${SORBEL_WINDOWS_DEFINITIONS})
  target_compile_options(${target} PRIVATE ${SORBEL_WINDOWS_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${SORBEL_WINDOWS_LINK_OPTIONS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SORBEL_OUTPUT_DIR}")
endfunction()

# --- sorbelctl.exe ------------------------------------------------------------------------
# The demo is written against the exports only; its Windows half (message window, console,
# COM) is host_window_win32.cpp, and its native helpers are not part of this build.
if(EXISTS "${CMAKE_SOURCE_DIR}/demo/sorbelctl.cpp" AND EXISTS "${CMAKE_SOURCE_DIR}/demo/host_window_win32.cpp")
  add_executable(sorbelctl demo/sorbelctl.cpp demo/host_window_win32.cpp demo/sim_mixer_win32.cpp)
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
