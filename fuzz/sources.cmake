# The fuzz harness's sources (relative to fuzz/), for the libFuzzer target and the native
# build alike.
set(SORBEL_FUZZ_HARNESS_SOURCES
  allowed_results.cpp
  context_view.cpp
  oracle.cpp
  runner.cpp
  runner_capture.cpp
  runner_exports.cpp
  runner_model.cpp
  step_codec.cpp
  step_text.cpp)
