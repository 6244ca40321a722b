// The entry point that every footprint fixture shares with Sorbel.dll: loading does nothing.
#ifndef SORBEL_TESTS_WINDOWS_FOOTPRINT_FIXTURE_DLLMAIN_H
#define SORBEL_TESTS_WINDOWS_FOOTPRINT_FIXTURE_DLLMAIN_H

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

#endif
