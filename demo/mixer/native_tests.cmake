# The name fitting of Sorbel Mixer (demo/text_fit.h), tested in the native build.
if(SORBEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  add_executable(mixer_text_tests ${CMAKE_CURRENT_SOURCE_DIR}/demo/mixer/tests/text_fit_test.cpp)
  target_include_directories(mixer_text_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/demo)
  target_link_libraries(mixer_text_tests PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(mixer_text_tests DISCOVERY_TIMEOUT 60)
endif()
