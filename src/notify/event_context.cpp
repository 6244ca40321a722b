#include "notify/event_context.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace sorbel {

const GUID GUID_VolumeSync = {0xF485F0EB, 0xE9FD, 0x4A83, {0x97, 0x87, 0x6B, 0xB3, 0x3F, 0x83, 0x5B, 0x93}};

bool SameGuid(const GUID& a, const GUID& b) noexcept { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool IsContext(LPCGUID candidate, const GUID& context) noexcept {
    return candidate != nullptr && SameGuid(*candidate, context);
}

namespace {

// Data2 and Data3 are fixed and nonzero, and Data2 differs from GUID_VolumeSync's, so the
// result can be neither all zero nor GUID_VolumeSync; the serial and the address of a
// local keep successive fallbacks apart.
GUID FallbackEventContext() noexcept {
    static std::atomic<std::uint32_t> serial{0};
    GUID value = {0, 0x5EB1, 0x4C0D, {0, 0, 0, 0, 0, 0, 0, 0}};
    value.Data1 = 0xC0DE0000u ^ serial.fetch_add(1, std::memory_order_relaxed);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(&value);
    for (int i = 0; i < 8; ++i) value.Data4[i] = static_cast<std::uint8_t>(address >> (8 * (i % sizeof(address))));
    return value;
}

}  // namespace

GUID NewEventContext() noexcept {
    GUID value = {};
    if (FAILED(CoCreateGuid(&value))) value = FallbackEventContext();
    return value;
}

}  // namespace sorbel
