// A DLL that grew a static initializer: a global whose value is computed at load time.
// Without the C runtime's start-up code nothing runs it, so the footprint check must refuse
// the DLL. Its one import is on the allowed list.
#include "fixture_dllmain.h"

static HANDLE LookUpHeap() { return GetProcessHeap(); }

HANDLE g_heap = LookUpHeap();

extern "C" __declspec(dllexport) HANDLE WINAPI Heap() { return g_heap; }
