# The fuzz harness in the native build (any compiler): the input tool and the replay of
# every checked-in input as a named test, plain and under the sanitizers.
include(${CMAKE_CURRENT_SOURCE_DIR}/fuzz/sources.cmake)
list(TRANSFORM SORBEL_FUZZ_HARNESS_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/)
add_library(sorbel_fuzz_harness STATIC ${SORBEL_FUZZ_HARNESS_SOURCES} $<TARGET_OBJECTS:sorbel_objects>)
target_include_directories(sorbel_fuzz_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/fuzz src include src/platform/native sim)
target_link_libraries(sorbel_fuzz_harness PUBLIC sorbelsim)

add_executable(sorbel_fuzz_input ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus_tool.cpp)
target_link_libraries(sorbel_fuzz_input PRIVATE sorbel_fuzz_harness)

if(SORBEL_BUILD_TESTS)
  file(GLOB SORBEL_FUZZ_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/tests/*.cpp)
  add_executable(fuzz_case_tests ${SORBEL_FUZZ_TEST_SOURCES})
  target_link_libraries(fuzz_case_tests PRIVATE sorbel_fuzz_harness GTest::gtest GTest::gtest_main)
  target_compile_definitions(fuzz_case_tests PRIVATE SORBEL_FUZZ_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz")
  gtest_discover_tests(fuzz_case_tests DISCOVERY_TIMEOUT 60)
endif()
