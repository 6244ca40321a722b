// Windows allocation point: the process heap, so that nothing depends on the C++ runtime's
// allocator or its exceptions.
#include "../platform.h"

namespace sorbel::platform {

void* Allocate(std::size_t size) noexcept { return HeapAlloc(GetProcessHeap(), 0, size); }

void Free(void* block) noexcept {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace sorbel::platform
