// The block functions that Sorbel.dll carries in place of the C runtime's
// (src/platform/win32/runtime.cpp). This program links that file ahead of msvcrt and calls
// the functions through pointers, so that the compiler cannot expand them inline and each
// check meets the library's own code. Results are compared with byte-by-byte references.
#include "check.h"

#include <stddef.h>

namespace {

typedef void* (*CopyFunction)(void*, const void*, size_t);
typedef void* (*FillFunction)(void*, int, size_t);
typedef int (*CompareFunction)(const void*, const void*, size_t);

// volatile: the calls go through the pointers, not through the compiler's built-ins.
CopyFunction volatile g_memcpy = &memcpy;
CopyFunction volatile g_memmove = &memmove;
FillFunction volatile g_memset = &memset;
CompareFunction volatile g_memcmp = &memcmp;

const size_t kBuffer = 64;
const unsigned char kGuard = 0xA5;

// A recognisable pattern: no two neighbouring bytes alike, bytes above 0x7F included.
void Pattern(unsigned char* bytes, size_t count, unsigned seed) {
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 37u + (i >> 3));
}

bool InsideThisProgram(const void* address) {
    MEMORY_BASIC_INFORMATION region;
    return VirtualQuery(address, &region, sizeof(region)) == sizeof(region) &&
           region.AllocationBase == GetModuleHandleW(nullptr);
}

}  // namespace

SORBEL_CASE(the_functions_are_the_library_s_own) {
    CHECK(InsideThisProgram(reinterpret_cast<const void*>(g_memcpy)));
    CHECK(InsideThisProgram(reinterpret_cast<const void*>(g_memmove)));
    CHECK(InsideThisProgram(reinterpret_cast<const void*>(g_memset)));
    CHECK(InsideThisProgram(reinterpret_cast<const void*>(g_memcmp)));
}

SORBEL_CASE(memcpy_copies_exactly_the_count_and_returns_the_destination) {
    const size_t counts[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 40};
    for (size_t count : counts) {
        SCOPE("count %u", static_cast<unsigned>(count));
        unsigned char source[kBuffer];
        unsigned char destination[kBuffer];
        Pattern(source, kBuffer, 3);
        for (size_t i = 0; i < kBuffer; ++i) destination[i] = kGuard;
        CHECK(g_memcpy(destination + 4, source + 1, count) == destination + 4);
        size_t wrong = 0;
        for (size_t i = 0; i < kBuffer; ++i) {
            const unsigned char expected = (i >= 4 && i < 4 + count) ? source[i - 4 + 1] : kGuard;
            if (destination[i] != expected) ++wrong;
        }
        CHECK_EQ(wrong, 0);
    }
}

// Overlapping both ways, every shift from 1 to 9 and lengths around word sizes: the result
// is what copying through a separate buffer gives.
SORBEL_CASE(memmove_handles_overlap_in_both_directions) {
    const size_t counts[] = {0, 1, 5, 8, 13, 24, 33};
    for (int shift = -9; shift <= 9; ++shift) {
        for (size_t count : counts) {
            SCOPE("shift %d, count %u", shift, static_cast<unsigned>(count));
            unsigned char bytes[kBuffer];
            unsigned char expected[kBuffer];
            Pattern(bytes, kBuffer, 11);
            Pattern(expected, kBuffer, 11);
            const size_t from = 16;
            const size_t to = static_cast<size_t>(static_cast<int>(from) + shift);
            unsigned char copy[kBuffer];
            for (size_t i = 0; i < count; ++i) copy[i] = expected[from + i];
            for (size_t i = 0; i < count; ++i) expected[to + i] = copy[i];

            CHECK(g_memmove(bytes + to, bytes + from, count) == bytes + to);
            size_t wrong = 0;
            for (size_t i = 0; i < kBuffer; ++i)
                if (bytes[i] != expected[i]) ++wrong;
            CHECK_EQ(wrong, 0);
        }
    }
}

SORBEL_CASE(memset_fills_the_count_with_the_value_as_a_byte) {
    const struct {
        int value;
        unsigned char byte;
    } values[] = {{0, 0x00}, {0x5A, 0x5A}, {0xFF, 0xFF}, {0x1FF, 0xFF}, {-1, 0xFF}, {0x180, 0x80}};
    const size_t counts[] = {0, 1, 3, 16, 31};
    for (const auto& entry : values) {
        for (size_t count : counts) {
            SCOPE("value 0x%X, count %u", static_cast<unsigned>(entry.value), static_cast<unsigned>(count));
            unsigned char bytes[kBuffer];
            for (size_t i = 0; i < kBuffer; ++i) bytes[i] = kGuard;
            CHECK(g_memset(bytes + 5, entry.value, count) == bytes + 5);
            size_t wrong = 0;
            for (size_t i = 0; i < kBuffer; ++i) {
                const unsigned char expected = (i >= 5 && i < 5 + count) ? entry.byte : kGuard;
                if (bytes[i] != expected) ++wrong;
            }
            CHECK_EQ(wrong, 0);
        }
    }
}

// The sign follows the first differing byte read as unsigned; nothing past the count counts.
SORBEL_CASE(memcmp_orders_by_the_first_differing_unsigned_byte) {
    const struct {
        unsigned char a[4];
        unsigned char b[4];
        size_t count;
        int sign;
    } cases[] = {
        {{1, 2, 3, 4}, {1, 2, 3, 4}, 4, 0},
        {{1, 2, 3, 4}, {1, 2, 3, 5}, 4, -1},
        {{1, 2, 3, 5}, {1, 2, 3, 4}, 4, 1},
        {{1, 2, 3, 4}, {1, 2, 3, 5}, 3, 0},   // the difference lies past the count
        {{9, 0, 0, 0}, {1, 0, 0, 0}, 0, 0},   // nothing compared
        {{0x80, 0, 0, 0}, {0x7F, 0, 0, 0}, 1, 1},  // unsigned: 0x80 is the greater
        {{0x00, 0xFF, 0, 0}, {0x01, 0x00, 0, 0}, 2, -1},  // the first difference decides
        {{0xFF, 0xFE, 0, 0}, {0xFF, 0xFF, 0, 0}, 2, -1},
    };
    for (const auto& entry : cases) {
        SCOPE("%02X %02X %02X %02X vs %02X %02X %02X %02X, count %u", entry.a[0], entry.a[1], entry.a[2], entry.a[3],
              entry.b[0], entry.b[1], entry.b[2], entry.b[3], static_cast<unsigned>(entry.count));
        const int result = g_memcmp(entry.a, entry.b, entry.count);
        CHECK_EQ((result > 0) - (result < 0), entry.sign);
    }
}

SORBEL_TEST_MAIN
