// Entry point of Sorbel.dll: the loader calls it directly, there is no C runtime start-up
// code before it. Loading and unloading do nothing: the library's state is made by
// Initialize and released by Uninitialize, which the host calls before it unloads us.
#include "../platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
