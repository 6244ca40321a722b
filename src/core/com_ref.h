// Ownership helpers for platform references and the library's own objects.
#ifndef SORBEL_CORE_COM_REF_H
#define SORBEL_CORE_COM_REF_H

#include <new>

#include "platform/platform.h"

namespace sorbel {

// Releases the one reference a field owns and clears the field first, so that a present
// field always holds a live reference.
template <class Interface>
void ReleaseAndClear(Interface*& field) {
    if (field != nullptr) {
        Interface* reference = field;
        field = nullptr;
        reference->Release();
    }
}

// Constructs an object in memory from the library's allocation point; null when the
// allocation fails. Nothing here throws.
template <class Object>
Object* CreateObject() noexcept {
    // The process heap aligns its blocks to two pointers (the 64-bit atomics of a sink's
    // settings need eight bytes on x86).
    static_assert(alignof(Object) <= 2 * sizeof(void*), "the allocation point aligns to two pointers");
    void* block = platform::Allocate(sizeof(Object));
    return block != nullptr ? new (block) Object() : nullptr;
}

template <class Object>
void DestroyObject(Object* object) noexcept {
    if (object != nullptr) {
        object->~Object();
        platform::Free(object);
    }
}

}  // namespace sorbel

#endif
