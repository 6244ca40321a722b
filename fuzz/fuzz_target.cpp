// The libFuzzer entry point: every input is a host run (see harness.h). With
// SORBEL_FUZZ_STRICT_SINKS set in the environment, sinks acting on another endpoint than the
// bound one are a violation instead of a known fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool strictSinks = std::getenv("SORBEL_FUZZ_STRICT_SINKS") != nullptr;
    sorbel_fuzz::Options options;
    options.sinksOnTheBoundEndpoint = strictSinks;
    sorbel_fuzz::Run(sorbel_fuzz::Decode(data, size), options);
    return 0;
}
