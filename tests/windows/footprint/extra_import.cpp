// A DLL that calls a system function outside the library's list (GetTickCount).
#include "fixture_dllmain.h"

extern "C" __declspec(dllexport) DWORD WINAPI Ticks() { return GetTickCount(); }
