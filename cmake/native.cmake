# Native build: the library against the simulated audio system.
find_package(Threads REQUIRED)

target_include_directories(sorbel_objects PUBLIC src/platform/native)

add_library(sorbelsim SHARED
  sim/simulator.cpp
  sim/system.cpp
  sim/objects.cpp
  sim/runtime.cpp
)
target_include_directories(sorbelsim PUBLIC src src/platform/native sim)
target_link_libraries(sorbelsim PUBLIC Threads::Threads)

# The Linux twin of Sorbel.dll: the twenty-four exports with C linkage and nothing else visible.
add_library(Sorbel SHARED $<TARGET_OBJECTS:sorbel_objects>)
target_link_libraries(Sorbel PRIVATE sorbelsim)
set_target_properties(Sorbel PROPERTIES CXX_VISIBILITY_PRESET hidden
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/sorbel-exports.map)
target_link_options(Sorbel PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/sorbel-exports.map)
target_compile_options(sorbel_objects PRIVATE -fvisibility=hidden)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/demo/sorbelctl.cpp)
  include(${CMAKE_CURRENT_SOURCE_DIR}/demo/sorbelctl.cmake)
  add_executable(sorbelctl ${SORBELCTL_SOURCES} demo/demo_system_native.cpp demo/host_window_native.cpp)
  target_include_directories(sorbelctl PRIVATE include src/platform/native sim src)
  target_link_libraries(sorbelctl PRIVATE Sorbel sorbelsim)
  if(SORBEL_BUILD_TESTS)
    enable_testing()
    add_test(NAME sorbelctl_cli
      COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/demo/tests/sorbelctl_test.sh
              $<TARGET_FILE:sorbelctl> ${CMAKE_CURRENT_SOURCE_DIR}/demo)
  endif()
endif()

if(SORBEL_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  file(GLOB SORBEL_TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
  add_executable(sorbel_tests ${SORBEL_TEST_SOURCES} $<TARGET_OBJECTS:sorbel_objects>)
  target_include_directories(sorbel_tests PRIVATE src include sim tests)
  target_link_libraries(sorbel_tests PRIVATE sorbelsim GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(sorbel_tests DISCOVERY_TIMEOUT 60)

  # The simulator's own suite: that it behaves as the platform does.
  file(GLOB SORBEL_SIM_TEST_SOURCES CONFIGURE_DEPENDS sim/tests/*.cpp)
  add_executable(sim_tests ${SORBEL_SIM_TEST_SOURCES})
  target_include_directories(sim_tests PRIVATE sim sim/tests)
  target_link_libraries(sim_tests PRIVATE sorbelsim GTest::gtest GTest::gtest_main)
  gtest_discover_tests(sim_tests DISCOVERY_TIMEOUT 60)
endif()

if(SORBEL_BUILD_TESTS)
  add_test(NAME native_exports COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/native_exports.sh $<TARGET_FILE:Sorbel>)
endif()
include(fuzz/native.cmake)

# Benchmarks (bench/): built here, run by hand.
option(SORBEL_BUILD_BENCHMARKS "Build the benchmarks in bench/" ON)
if(SORBEL_BUILD_BENCHMARKS)
  add_subdirectory(bench)
endif()

include(${CMAKE_CURRENT_SOURCE_DIR}/demo/mixer/native_tests.cmake OPTIONAL)
