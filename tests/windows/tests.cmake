# Test programs that run under Windows or Wine (scripts/windows-test.sh runs them under Wine).
# They land in the output folder beside Sorbel.dll so that the loader finds it there.

# The integration tests link the import library, as a host built against Sorbel.h does.
add_executable(sorbel_integration_tests tests/windows/integration_tests.cpp)
target_link_libraries(sorbel_integration_tests PRIVATE SorbelImport ole32 uuid user32)
sorbel_windows_host_program(sorbel_integration_tests)

# The load tests find everything at run time and do not link the library at all.
add_executable(sorbel_load_tests tests/windows/load_tests.cpp)
target_include_directories(sorbel_load_tests PRIVATE "${SORBEL_GENERATED_INCLUDE_DIR}")
target_link_libraries(sorbel_load_tests PRIVATE ole32 version)
add_dependencies(sorbel_load_tests Sorbel)
target_compile_definitions(sorbel_load_tests PRIVATE
  SORBEL_EXPECTED_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  SORBEL_EXPECTED_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  SORBEL_EXPECTED_VERSION_PATCH=${PROJECT_VERSION_PATCH}
  "SORBEL_EXPECTED_VERSION_TEXT=L\"${PROJECT_VERSION}\""
)
sorbel_windows_host_program(sorbel_load_tests)

foreach(test_program sorbel_integration_tests sorbel_load_tests)
  target_compile_definitions(${test_program} PRIVATE __USE_MINGW_ANSI_STDIO=1)
  target_compile_options(${test_program} PRIVATE -Wall -Wextra)
endforeach()

# The whole host example of the host guide (its first C block that begins with an
# #include), taken from the page as it stands and built as C against the import library,
# so that the page shows code that compiles.
set(SORBEL_HOST_DOC "${CMAKE_SOURCE_DIR}/docs/HOST-GUIDE.md")
if(EXISTS "${SORBEL_HOST_DOC}")
  file(READ "${SORBEL_HOST_DOC}" _doc)
  string(FIND "${_doc}" "\n```c\n#include" _start)
  if(_start LESS 0)
    message(FATAL_ERROR "${SORBEL_HOST_DOC} has no C example")
  endif()
  math(EXPR _start "${_start} + 6")
  string(SUBSTRING "${_doc}" ${_start} -1 _rest)
  string(FIND "${_rest}" "```" _end)
  string(SUBSTRING "${_rest}" 0 ${_end} _example)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/host_example.c" CONTENT "${_example}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SORBEL_HOST_DOC}")
  add_executable(sorbel_host_example "${CMAKE_BINARY_DIR}/host_example.c")
  target_link_libraries(sorbel_host_example PRIVATE SorbelImport ole32 user32)
  target_compile_options(sorbel_host_example PRIVATE -Wall -Wextra -Werror)
  set_target_properties(sorbel_host_example PROPERTIES C_STANDARD 99 RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/examples")
  target_link_options(sorbel_host_example PRIVATE ${SORBEL_WINDOWS_LINK_OPTIONS})
endif()

# Footprint fixtures: small DLLs built like Sorbel.dll, each with one fault of the kind that
# tests/windows/check_footprint.sh must refuse (tests/windows/check_footprint_fixtures.sh
# runs the check on them). They stay in the build tree and never ship.
set(SORBEL_FOOTPRINT_DIR "${CMAKE_BINARY_DIR}/footprint")
foreach(fixture static_initializer extra_import oversized with_c_runtime)
  set(_target sorbel_footprint_${fixture})
  add_library(${_target} SHARED tests/windows/footprint/${fixture}.cpp)
  target_compile_options(${_target} PRIVATE ${SORBEL_WINDOWS_COMPILE_OPTIONS} ${SORBEL_DLL_COMPILE_OPTIONS})
  target_compile_definitions(${_target} PRIVATE ${SORBEL_WINDOWS_DEFINITIONS})
  set_target_properties(${_target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${fixture}
    RUNTIME_OUTPUT_DIRECTORY "${SORBEL_FOOTPRINT_DIR}"
    ARCHIVE_OUTPUT_DIRECTORY "${SORBEL_FOOTPRINT_DIR}/implib")
  if(fixture STREQUAL "with_c_runtime")
    # The ordinary link, start-up code and all.
    target_link_options(${_target} PRIVATE ${SORBEL_WINDOWS_LINK_OPTIONS} -Wl,-Map=${CMAKE_BINARY_DIR}/${_target}.map -s)
  else()
    sorbel_small_dll(${_target})
  endif()
endforeach()

# The block functions that Sorbel.dll carries itself, linked into a program of their own
# ahead of the C runtime's, for their tests.
add_executable(sorbel_runtime_tests tests/windows/runtime_tests.cpp src/platform/win32/runtime.cpp)
target_compile_definitions(sorbel_runtime_tests PRIVATE __USE_MINGW_ANSI_STDIO=1)
target_compile_options(sorbel_runtime_tests PRIVATE -Wall -Wextra)
sorbel_windows_host_program(sorbel_runtime_tests)
