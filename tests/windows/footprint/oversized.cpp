// A DLL past both size limits: a 32 KiB table that an export reads. Its one import is on
// the allowed list.
#include "fixture_dllmain.h"

static const unsigned char kTable[32 * 1024] = {1, 2, 3};

extern "C" __declspec(dllexport) unsigned WINAPI TableByte(const WCHAR* text, unsigned index) {
    return kTable[index % sizeof(kTable)] + static_cast<unsigned>(lstrcmpW(text, L"table"));
}
