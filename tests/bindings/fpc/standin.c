/* A stand-in for the discovery exports of Sorbel.dll, as a Linux shared library, so that a
 * Free Pascal program built with bindings/delphi/Sorbel.pas runs here. Endpoint 0 has
 * non-ASCII names (beyond the Basic Multilingual Plane too), endpoint 1 names of the
 * longest length the library writes: SORBEL_NAME_CHARS - 1 characters and the terminator.
 * The capture list has names of its own (a headset microphone with non-ASCII names, then
 * the longest), so that a capture helper that reads the render list is seen.
 * WCHAR is UTF-16, as on Windows. Free Pascal binds `external 'Sorbel.dll' index N` on
 * Linux to the symbol _index_N of libSorbel.dll.so: the stand-in answers by ordinal, so a
 * declaration at another ordinal reaches another function. */
#include <stdint.h>
#include <string.h>

#define NAME_CHARS 512
typedef uint16_t WCHAR;

static void copy(WCHAR* to, const WCHAR* text) {
    size_t i = 0;
    for (; text[i] != 0; ++i) to[i] = text[i];
    to[i] = 0;
}

static void longest(WCHAR* to, WCHAR letter) {
    for (int i = 0; i < NAME_CHARS - 1; ++i) to[i] = letter;
    to[NAME_CHARS - 1] = 0;
}

/* "LG TV 📺", "Kopfhörer", "{0.0.0.00000000}.{ü}" */
static const WCHAR tv[] = {'L', 'G', ' ', 'T', 'V', ' ', 0xD83D, 0xDCFA, 0};
static const WCHAR headphones[] = {'K', 'o', 'p', 'f', 'h', 0x00F6, 'r', 'e', 'r', 0};
static const WCHAR id[] = {'{', '0', '.', '0', '.', '0', '.', '0', '0', '}', '.', '{', 0x00FC, '}', 0};

int _index_5(uint32_t index, WCHAR* interfaceName, WCHAR* deviceDesc) { /* GetEndPointName */
    if (index == 0) {
        copy(interfaceName, headphones);
        copy(deviceDesc, tv);
        return 0;
    }
    if (index == 1) {
        longest(interfaceName, 'n');
        longest(deviceDesc, 'd');
        return 0;
    }
    return 0x11; /* BAD_ARGUMENT */
}

int _index_24(uint32_t index, WCHAR* out) { /* GetEndPointId */
    if (index == 0) {
        copy(out, id);
        return 0;
    }
    if (index == 1) {
        longest(out, 'i');
        return 0;
    }
    return 0x11;
}

/* "Headset-Mikrofon 🎧", "Kopfhörer-Mikro", "{0.0.1.00}.{é}" */
static const WCHAR mic[] = {'H', 'e', 'a', 'd', 's', 'e', 't', '-', 'M', 'i', 'k', 'r', 'o', 'f', 'o', 'n', ' ',
                            0xD83C, 0xDFA7, 0};
static const WCHAR micInterface[] = {'K', 'o', 'p', 'f', 'h', 0x00F6, 'r', 'e', 'r', '-', 'M', 'i', 'k', 'r', 'o', 0};
static const WCHAR micId[] = {'{', '0', '.', '0', '.', '1', '.', '0', '0', '}', '.', '{', 0x00E9, '}', 0};

int _index_26(uint32_t index, WCHAR* interfaceName, WCHAR* deviceDesc) { /* GetCaptureEndPointName */
    if (index == 0) {
        copy(interfaceName, micInterface);
        copy(deviceDesc, mic);
        return 0;
    }
    if (index == 1) {
        longest(interfaceName, 'N');
        longest(deviceDesc, 'D');
        return 0;
    }
    return 0x11;
}

int _index_27(uint32_t index, WCHAR* out) { /* GetCaptureEndPointId */
    if (index == 0) {
        copy(out, micId);
        return 0;
    }
    if (index == 1) {
        longest(out, 'I');
        return 0;
    }
    return 0x11;
}

/* The other exports that Sorbel.pas's helpers reach: not part of what this program checks. */
#define FAILS(n) int _index_##n(void) { return 0x10; }
FAILS(1) FAILS(2) FAILS(3) FAILS(4) FAILS(6) FAILS(7) FAILS(8) FAILS(9) FAILS(10) FAILS(11) FAILS(12)
FAILS(13) FAILS(14) FAILS(15) FAILS(16) FAILS(17) FAILS(18) FAILS(19) FAILS(20) FAILS(21) FAILS(22) FAILS(23)
FAILS(25) FAILS(28) FAILS(29) FAILS(30) FAILS(31) FAILS(32) FAILS(33) FAILS(34) FAILS(35) FAILS(36) FAILS(37)
FAILS(38) FAILS(39)
