# The release's test kit, testkit/: the simulated Core Audio for host developers.
#   testkit/<arch>/sorbelsim.dll          the simulator of sim/windows, built by sim.cmake
#   testkit/<arch>/sorbelsim.manifest     its manifest, beside it: for CreateActCtxW where it
#                                         lies, or to copy beside a program
#   testkit/<arch>/kit_host.exe           the sample host, with kit_host.exe.manifest beside it
#   testkit/sorbelsim.h                   the simulator's C control header
#   testkit/sample/kit_host.c             the sample host's source
#   testkit/README.md                     the kit's guide
# Included by cmake/release.cmake.
set(SORBEL_TESTKIT_DIR "${CMAKE_SOURCE_DIR}/testkit")

# The sample host: C, linked with the import library as a host is, and without a manifest
# of its own, so that the one beside it applies.
add_executable(kit_host "${SORBEL_TESTKIT_DIR}/sample/kit_host.c")
target_include_directories(kit_host PRIVATE "${CMAKE_SOURCE_DIR}/sim/windows")
target_link_libraries(kit_host PRIVATE SorbelImport ole32 user32)
target_compile_definitions(kit_host PRIVATE ${SORBEL_WINDOWS_DEFINITIONS})
target_compile_options(kit_host PRIVATE -Wall -Wextra -Werror ${SORBEL_REPRODUCIBLE_COMPILE_OPTIONS})
target_link_options(kit_host PRIVATE -municode -static-libgcc ${SORBEL_REPRODUCIBLE_LINK_OPTIONS}
  $<$<CONFIG:Release,MinSizeRel>:-s>)
set_target_properties(kit_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SORBEL_SIM_OUTPUT_DIR}")
add_custom_command(TARGET kit_host POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${SORBEL_TESTKIT_DIR}/sorbelsim.manifest"
          "${SORBEL_SIM_OUTPUT_DIR}/kit_host.exe.manifest"
  VERBATIM)
add_dependencies(kit_host sorbelsim_server)

install(FILES "${SORBEL_SIM_OUTPUT_DIR}/sorbelsim.dll" "$<TARGET_FILE:kit_host>"
  DESTINATION testkit/${SORBEL_ARCH})
install(FILES "${SORBEL_TESTKIT_DIR}/sorbelsim.manifest" DESTINATION testkit/${SORBEL_ARCH}
  RENAME kit_host.exe.manifest)
# Only beside its DLL: Wine and Windows look for the manifest's files in its own folder.
install(FILES "${SORBEL_TESTKIT_DIR}/sorbelsim.manifest" DESTINATION testkit/${SORBEL_ARCH})
install(FILES
  "${CMAKE_SOURCE_DIR}/sim/windows/sorbelsim.h"
  "${SORBEL_TESTKIT_DIR}/README.md"
  DESTINATION testkit)
install(FILES "${SORBEL_TESTKIT_DIR}/sample/kit_host.c" DESTINATION testkit/sample)
