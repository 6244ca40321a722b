// The libFuzzer entry point: every input is a host run (see harness.h).
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sorbel_fuzz::Run(sorbel_fuzz::Decode(data, size));
    return 0;
}
