# Sorbel Mixer (sorbelmixer.exe): the windowed demo host, beside sorbelctl.exe in the output
# folder, and the program that drives it in the Windows tests (scripts/mixer-test.sh).
set(SORBEL_MIXER_DIR "${CMAKE_SOURCE_DIR}/demo/mixer")

add_executable(sorbelmixer WIN32
  "${SORBEL_MIXER_DIR}/mixer.cpp"
  "${SORBEL_MIXER_DIR}/sorbelmixer.rc"
)
target_include_directories(sorbelmixer PRIVATE "${SORBEL_MIXER_DIR}")
target_link_libraries(sorbelmixer PRIVATE SorbelImport comctl32 ole32 user32 gdi32)
# wWinMain: the command line arrives as UTF-16.
target_link_options(sorbelmixer PRIVATE -municode)
target_compile_definitions(sorbelmixer PRIVATE
  SORBEL_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  SORBEL_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  SORBEL_VERSION_PATCH=${PROJECT_VERSION_PATCH}
)
set_property(SOURCE "${SORBEL_MIXER_DIR}/sorbelmixer.rc" APPEND PROPERTY OBJECT_DEPENDS
  "${SORBEL_MIXER_DIR}/sorbelmixer.manifest" "${SORBEL_MIXER_DIR}/mixer_ids.h")
sorbel_windows_host_program(sorbelmixer)

if(SORBEL_BUILD_WINDOWS_TESTS)
  # Finds the mixer's window and controls, types at it, and reads what it shows.
  add_executable(sorbelmixer_driver "${SORBEL_MIXER_DIR}/tests/mixer_driver.cpp")
  target_include_directories(sorbelmixer_driver PRIVATE "${SORBEL_MIXER_DIR}" "${CMAKE_SOURCE_DIR}/tests/windows"
                                                        "${CMAKE_SOURCE_DIR}/include")
  target_link_libraries(sorbelmixer_driver PRIVATE SorbelImport comctl32 ole32 user32 gdi32)
  target_link_options(sorbelmixer_driver PRIVATE -municode)
  target_compile_definitions(sorbelmixer_driver PRIVATE __USE_MINGW_ANSI_STDIO=1)
  target_compile_options(sorbelmixer_driver PRIVATE -Wall -Wextra)
  sorbel_windows_host_program(sorbelmixer_driver)
  add_dependencies(sorbelmixer_driver sorbelmixer)
endif()
