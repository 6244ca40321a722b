# The simulated Core Audio for Wine (sorbelsim.dll) and the test program that drives the
# real Sorbel.dll against it. Both are test outputs: they go to a folder of their own beside
# the host's output folder (SORBEL_SIM_OUTPUT_DIR, by default <output folder>/../sim), never
# into it.
#
# The simulator uses std::thread and std::mutex, so it is built as a project of its own with
# the posix thread model compilers of the same mingw-w64 target (sim/windows/CMakeLists.txt).
include(ExternalProject)

get_filename_component(_sorbel_output_parent "${SORBEL_OUTPUT_DIR}" DIRECTORY)
set(SORBEL_SIM_OUTPUT_DIR "${_sorbel_output_parent}/sim" CACHE PATH "Folder of sorbelsim.dll and its test program")

execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpmachine OUTPUT_VARIABLE SORBEL_MINGW_TARGET
                OUTPUT_STRIP_TRAILING_WHITESPACE)

string(JOIN " " _sorbel_sim_compile_flags ${SORBEL_REPRODUCIBLE_COMPILE_OPTIONS})
# The linker would derive the DLL's base address from its output path, which is absolute here.
string(JOIN " " _sorbel_sim_link_flags ${SORBEL_REPRODUCIBLE_LINK_OPTIONS} -Wl,--disable-auto-image-base)
ExternalProject_Add(sorbelsim_server
  SOURCE_DIR "${CMAKE_SOURCE_DIR}/sim/windows"
  BINARY_DIR "${CMAKE_BINARY_DIR}/sim-server"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/sim/windows/mingw-posix.cmake"
    "-DSORBEL_MINGW_PREFIX=${SORBEL_MINGW_TARGET}"
    "-DCMAKE_BUILD_TYPE=Release"
    "-DSORBEL_SIM_OUTPUT_DIR=${SORBEL_SIM_OUTPUT_DIR}"
    # It ships in the release's test kit, which rebuilds byte for byte like the rest.
    "-DCMAKE_SHARED_LINKER_FLAGS=${_sorbel_sim_link_flags}"
    "-DCMAKE_CXX_FLAGS=${_sorbel_sim_compile_flags}"
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${SORBEL_SIM_OUTPUT_DIR}/sorbelsim.dll"
)

if(SORBEL_BUILD_WINDOWS_TESTS AND EXISTS "${CMAKE_SOURCE_DIR}/tests/windows/sim_tests.cpp")
  # Linked with the import library, as a host is; it finds Sorbel.dll through the search path
  # (scripts/windows-test.sh puts the output folder on it) and loads sorbelsim.dll by the path
  # that the prefix registered.
  add_executable(sorbel_sim_tests tests/windows/sim_tests.cpp tests/windows/sim_sink_tests.cpp
    tests/windows/sim_fault_tests.cpp tests/windows/sim_endpoint_tests.cpp tests/windows/sim_delivery_tests.cpp
    tests/windows/sim_unregistration_tests.cpp tests/windows/sim_lost_tests.cpp
    tests/windows/sim_support.cpp)
  target_include_directories(sorbel_sim_tests PRIVATE "${CMAKE_SOURCE_DIR}/sim/windows")
  target_link_libraries(sorbel_sim_tests PRIVATE SorbelImport ole32 uuid user32 advapi32)
  sorbel_windows_host_program(sorbel_sim_tests)
  set_target_properties(sorbel_sim_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SORBEL_SIM_OUTPUT_DIR}")
  target_compile_definitions(sorbel_sim_tests PRIVATE __USE_MINGW_ANSI_STDIO=1)
  target_compile_options(sorbel_sim_tests PRIVATE -Wall -Wextra)
  add_dependencies(sorbel_sim_tests sorbelsim_server)
endif()
