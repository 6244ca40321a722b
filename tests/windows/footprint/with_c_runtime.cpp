// A DLL linked the ordinary way, with the mingw start-up code and msvcrt: it has the C
// runtime's TLS directory, .CRT section and imports, all of which Sorbel.dll must not grow.
#include "fixture_dllmain.h"

extern "C" __declspec(dllexport) int WINAPI Answer() { return 42; }
