/* The consumer project's program: it was built through find_package(Sorbel) alone, and
 * checks that what it got fits together: the header's version is the package's and the
 * version resource's of the DLL it loaded, the DLL is the one beside it and of its own
 * pointer size, and the library works through the import library the package chose.
 * Prints one line per check and "N passed, N failed" last. */
#include <windows.h>
#include <objbase.h>
#include <stdio.h>

#include "Sorbel.h"

static int passed;
static int failed;

static void Check(int held, const char* what, long value) {
    if (held) {
        ++passed;
        printf("[  OK  ] %s\n", what);
    } else {
        ++failed;
        printf("[ FAIL ] %s (value %ld)\n", what, value);
    }
}

/* The file version of the loaded module, as MAKELONG(minor, major) and patch. */
static int ModuleVersion(HMODULE module, DWORD* majorMinor, DWORD* patch) {
    static BYTE data[8192];
    WCHAR path[MAX_PATH];
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    DWORD ignored = 0;
    DWORD size;
    if (GetModuleFileNameW(module, path, MAX_PATH) == 0) return 0;
    size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0 || size > sizeof(data) || !GetFileVersionInfoW(path, 0, size, data)) return 0;
    if (!VerQueryValueW(data, L"\\", (void**)&fixed, &length) || fixed == NULL) return 0;
    *majorMinor = fixed->dwFileVersionMS;
    *patch = HIWORD(fixed->dwFileVersionLS);
    return 1;
}

/* Whether the module lives in the folder of this program. */
static int BesideProgram(HMODULE module) {
    WCHAR program[MAX_PATH], library[MAX_PATH];
    WCHAR* slash;
    if (GetModuleFileNameW(NULL, program, MAX_PATH) == 0 || GetModuleFileNameW(module, library, MAX_PATH) == 0)
        return 0;
    slash = wcsrchr(program, L'\\');
    if (slash == NULL) return 0;
    slash[1] = 0;
    return _wcsnicmp(program, library, wcslen(program)) == 0 && wcschr(library + wcslen(program), L'\\') == NULL;
}

int main(void) {
    static WCHAR name[SORBEL_NAME_CHARS], description[SORBEL_NAME_CHARS];
    HMODULE library;
    DWORD majorMinor = 0, patch = 0;
    INT count, defaultIndex;
    UINT volume = 0;

    Check(SORBEL_VERSION_MAJOR == PACKAGE_VERSION_MAJOR && SORBEL_VERSION_MINOR == PACKAGE_VERSION_MINOR &&
              SORBEL_VERSION_PATCH == PACKAGE_VERSION_PATCH,
          "Sorbel.h has the package's version", SORBEL_VERSION_MAJOR);
    Check(sizeof(void*) * 8 == PACKAGE_POINTER_BITS, "the package gave the DLL of this pointer size",
          (long)(sizeof(void*) * 8));

    if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED))) {
        Check(0, "CoInitializeEx", 0);
        printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }
    Check(Initialize() == SORBEL_RESULT_OK, "Initialize", 0);

    library = GetModuleHandleW(L"Sorbel.dll");
    Check(library != NULL, "Sorbel.dll is loaded through the import library", 0);
    if (library != NULL) {
        Check(BesideProgram(library), "the loaded Sorbel.dll is the one beside the program", 0);
        Check(ModuleVersion(library, &majorMinor, &patch) &&
                  majorMinor == (DWORD)MAKELONG(SORBEL_VERSION_MINOR, SORBEL_VERSION_MAJOR) &&
                  patch == SORBEL_VERSION_PATCH,
              "the DLL's version resource has the header's version", (long)majorMinor);
    }

    count = GetCountEndpoint();
    Check(count > 0, "GetCountEndpoint finds endpoints", count);
    defaultIndex = GetDefaultEndpointIndex();
    Check(defaultIndex >= 0 && defaultIndex < count, "GetDefaultEndpointIndex is an index", defaultIndex);
    Check(GetEndPointName((UINT)defaultIndex, name, description) == SORBEL_RESULT_OK && description[0] != 0,
          "GetEndPointName of the default endpoint", 0);
    Check(InitializeEndPoint((UINT)defaultIndex, SORBEL_APP_VOLUME_SEPARATE, NULL, 0) == SORBEL_RESULT_OK,
          "InitializeEndPoint in separate mode", 0);
    Check(GetMainVolume(&volume) == SORBEL_RESULT_OK && volume <= 100, "GetMainVolume", (long)volume);
    Check(SetAppVolume(50) == SORBEL_RESULT_OK && GetAppVolume(&volume) == SORBEL_RESULT_OK && volume == 50,
          "SetAppVolume and GetAppVolume round trip", (long)volume);
    Check(Uninitialize() == SORBEL_RESULT_OK, "Uninitialize", 0);
    Check(GetAppVolume(&volume) == SORBEL_RESULT_NOT_READY, "no state after Uninitialize", 0);
    CoUninitialize();

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
