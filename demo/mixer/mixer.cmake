# Sorbel Mixer (sorbelmixer.exe): the windowed demo host, beside sorbelctl.exe in the output
# folder, and the program that drives it in the Windows tests (scripts/mixer-test.sh).
set(SORBEL_MIXER_DIR "${CMAKE_SOURCE_DIR}/demo/mixer")

add_executable(sorbelmixer WIN32
  "${SORBEL_MIXER_DIR}/mixer.cpp"
  "${SORBEL_MIXER_DIR}/mixer_controls.cpp"
  "${SORBEL_MIXER_DIR}/mixer_library.cpp"
  "${SORBEL_MIXER_DIR}/mixer_microphone.cpp"
  "${SORBEL_MIXER_DIR}/mixer_text.cpp"
  "${SORBEL_MIXER_DIR}/sorbelmixer.rc"
)
target_include_directories(sorbelmixer PRIVATE "${SORBEL_MIXER_DIR}" "${CMAKE_SOURCE_DIR}/demo")
target_link_libraries(sorbelmixer PRIVATE SorbelImport comctl32 ole32 user32 gdi32)
# wWinMain: the command line arrives as UTF-16.
target_link_options(sorbelmixer PRIVATE -municode)
target_compile_definitions(sorbelmixer PRIVATE
  SORBEL_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  SORBEL_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  SORBEL_VERSION_PATCH=${PROJECT_VERSION_PATCH}
)
set_property(SOURCE "${SORBEL_MIXER_DIR}/sorbelmixer.rc" APPEND PROPERTY OBJECT_DEPENDS
  "${SORBEL_MIXER_DIR}/sorbelmixer.manifest" "${SORBEL_MIXER_DIR}/sorbelmixer.ico" "${SORBEL_MIXER_DIR}/mixer_ids.h")
sorbel_windows_host_program(sorbelmixer)
# Release builds ship without symbols, as Sorbel.dll does.
target_link_options(sorbelmixer PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

if(SORBEL_BUILD_WINDOWS_TESTS)
  # Finds the mixer's window and controls, types at it, and reads what it shows.
  add_executable(sorbelmixer_driver "${SORBEL_MIXER_DIR}/tests/mixer_driver.cpp"
    "${SORBEL_MIXER_DIR}/tests/driver_sim_story.cpp" "${SORBEL_MIXER_DIR}/tests/driver_wine_story.cpp")
  target_include_directories(sorbelmixer_driver PRIVATE "${SORBEL_MIXER_DIR}" "${CMAKE_SOURCE_DIR}/tests/windows"
                                                        "${CMAKE_SOURCE_DIR}/include")
  target_link_libraries(sorbelmixer_driver PRIVATE SorbelImport comctl32 ole32 user32 gdi32 psapi)
  target_link_options(sorbelmixer_driver PRIVATE -municode)
  target_compile_definitions(sorbelmixer_driver PRIVATE __USE_MINGW_ANSI_STDIO=1)
  target_compile_options(sorbelmixer_driver PRIVATE -Wall -Wextra)
  sorbel_windows_host_program(sorbelmixer_driver)
  add_dependencies(sorbelmixer_driver sorbelmixer)
endif()

if(SORBEL_BUILD_WINDOWS_TESTS AND EXISTS "${CMAKE_SOURCE_DIR}/sim/windows/sorbelsim.h")
  # The test prefix registers this as the device enumerator's class; it hands every request on
  # to sorbelsim.dll beside it and lets the driver act on the mixer's simulated system.
  get_filename_component(_sorbel_mixer_output_parent "${SORBEL_OUTPUT_DIR}" DIRECTORY)
  add_library(sorbelmixer_simlink SHARED "${SORBEL_MIXER_DIR}/tests/sim_link.cpp")
  target_include_directories(sorbelmixer_simlink PRIVATE "${CMAKE_SOURCE_DIR}/sim/windows")
  target_link_libraries(sorbelmixer_simlink PRIVATE ole32 user32)
  target_compile_definitions(sorbelmixer_simlink PRIVATE ${SORBEL_WINDOWS_DEFINITIONS} __USE_MINGW_ANSI_STDIO=1)
  target_compile_options(sorbelmixer_simlink PRIVATE ${SORBEL_WINDOWS_COMPILE_OPTIONS} -Wall -Wextra)
  # --kill-at: DllGetClassObject under its plain name on 32-bit too.
  target_link_options(sorbelmixer_simlink PRIVATE ${SORBEL_WINDOWS_LINK_OPTIONS} -Wl,--kill-at)
  set_target_properties(sorbelmixer_simlink PROPERTIES PREFIX "" OUTPUT_NAME sorbelmixer_simlink
    RUNTIME_OUTPUT_DIRECTORY "${_sorbel_mixer_output_parent}/sim"
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/linker-implib")
  add_dependencies(sorbelmixer_driver sorbelmixer_simlink)
endif()
