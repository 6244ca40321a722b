// The few C library functions that the compiler itself emits calls to (block copies, fills
// and compares of structures). Sorbel.dll links no C runtime, so it carries its own; they
// are plain byte loops, and this file is compiled so that the compiler does not turn the
// loops back into calls to the functions being defined.
#include <cstddef>

extern "C" {

void* memcpy(void* destination, const void* source, std::size_t count) {
    unsigned char* to = static_cast<unsigned char*>(destination);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    while (count-- > 0) *to++ = *from++;
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t count) {
    unsigned char* to = static_cast<unsigned char*>(destination);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    if (to < from) {
        while (count-- > 0) *to++ = *from++;
    } else {
        while (count-- > 0) to[count] = from[count];
    }
    return destination;
}

void* memset(void* destination, int value, std::size_t count) {
    unsigned char* to = static_cast<unsigned char*>(destination);
    while (count-- > 0) *to++ = static_cast<unsigned char>(value);
    return destination;
}

int memcmp(const void* first, const void* second, std::size_t count) {
    const unsigned char* a = static_cast<const unsigned char*>(first);
    const unsigned char* b = static_cast<const unsigned char*>(second);
    for (; count > 0; --count, ++a, ++b)
        if (*a != *b) return *a < *b ? -1 : 1;
    return 0;
}

}  // extern "C"
