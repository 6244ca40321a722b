# The release: `cmake --install <build tree> --prefix <folder>` for each architecture puts
# its part of Sorbel-<version>-windows into one folder:
#   <arch>/   Sorbel.dll, Sorbel.lib, libSorbel.dll.a, Sorbel.def and the demo hosts
#   include/  Sorbel.h, with the version written in
#   cmake/    SorbelConfig.cmake and SorbelConfigVersion.cmake (find_package(Sorbel))
#   testkit/  the simulated Core Audio for host developers (testkit/testkit.cmake)
#   HOST-GUIDE.md, docs/HOST-GUIDE.md with the version in its title
#   bindings/ the language bindings as the tree has them (bindings/node/ ships as its package)
# scripts/windows-build.sh installs both architectures and zips the folder with its
# SHA256SUMS. Test programs and test-only DLLs are never installed.
include(CMakePackageConfigHelpers)

# The demo hosts that ship, each when this build makes it.
set(SORBEL_RELEASE_HOST_PROGRAMS sorbelctl sorbelmixer)

set(SORBEL_RELEASE_NAME "Sorbel-${PROJECT_VERSION}-windows")
file(WRITE "${CMAKE_BINARY_DIR}/release-name.txt" "${SORBEL_RELEASE_NAME}\n")

install(FILES
  "$<TARGET_FILE:Sorbel>"
  "${SORBEL_MSVC_IMPLIB}"
  "${SORBEL_IMPLIB}"
  "${SORBEL_HOST_DEF}"
  DESTINATION ${SORBEL_ARCH})
install(FILES "${SORBEL_GENERATED_INCLUDE_DIR}/Sorbel.h" DESTINATION include)

# The package: one config for both architectures (it picks the folder by the pointer size
# of the project that finds it), and a version file that accepts any 1.x when 1.0 is asked.
set(SORBEL_PACKAGE_DIR "${CMAKE_BINARY_DIR}/package")
configure_file("${CMAKE_SOURCE_DIR}/cmake/package/SorbelConfig.cmake" "${SORBEL_PACKAGE_DIR}/SorbelConfig.cmake" COPYONLY)
# Written without this build's pointer size, so that both builds make the same file.
function(sorbel_write_package_version_file)
  unset(CMAKE_SIZEOF_VOID_P)
  write_basic_package_version_file("${SORBEL_PACKAGE_DIR}/SorbelConfigVersion.cmake"
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion
    ARCH_INDEPENDENT)
endfunction()
sorbel_write_package_version_file()
install(FILES "${SORBEL_PACKAGE_DIR}/SorbelConfig.cmake" "${SORBEL_PACKAGE_DIR}/SorbelConfigVersion.cmake"
  DESTINATION cmake)

# The host guide: docs/HOST-GUIDE.md, its title naming the version. It is written as it
# stands (the page shows generator expressions in its CMake example).
set(SORBEL_HOST_GUIDE "${CMAKE_SOURCE_DIR}/docs/HOST-GUIDE.md")
file(READ "${SORBEL_HOST_GUIDE}" _sorbel_guide)
if(NOT _sorbel_guide MATCHES "^# Using Sorbel.dll from a host\n")
  message(FATAL_ERROR "${SORBEL_HOST_GUIDE} does not begin with \"# Using Sorbel.dll from a host\"")
endif()
string(REGEX REPLACE "^# " "# Sorbel ${PROJECT_VERSION}: " _sorbel_guide "${_sorbel_guide}")
file(WRITE "${CMAKE_BINARY_DIR}/HOST-GUIDE.md" "${_sorbel_guide}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SORBEL_HOST_GUIDE}")
install(FILES "${CMAKE_BINARY_DIR}/HOST-GUIDE.md" DESTINATION .)

# The bindings for other languages, file for file as the tree has them. The Node.js package's
# sources are not among them: it ships as the .tgz that npm pack makes of them.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/bindings/" DESTINATION bindings
  PATTERN node EXCLUDE PATTERN __pycache__ EXCLUDE)

include(${CMAKE_SOURCE_DIR}/testkit/testkit.cmake)

# The demo hosts are looked for once every target of the project is defined.
function(sorbel_install_host_programs)
  foreach(program IN LISTS SORBEL_RELEASE_HOST_PROGRAMS)
    if(TARGET ${program})
      install(FILES "$<TARGET_FILE:${program}>" DESTINATION ${SORBEL_ARCH})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL sorbel_install_host_programs)
