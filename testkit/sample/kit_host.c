/* kit_host.c: a host of Sorbel.dll that checks its change messages against the test kit's
 * simulated Core Audio.
 *
 * Started with kit_host.exe.manifest and sorbelsim.dll beside it, the process's device
 * enumerator is the simulator: the host lists its endpoints, binds the default one in
 * linked mode, lets the simulator act as another program would (a master volume change,
 * then a change to this program's session in the volume mixer, which linked mode folds into
 * the master volume), prints each change message with the values it reads on it, and at the
 * end the simulator's accounting (nothing may be left once the library is uninitialised).
 * Started without the manifest, the same program finds the system's Core Audio: it lists
 * the endpoints and says so. Exit status 0 when every step did what it should.
 *
 * Build, in testkit/sample/ of the release (mingw-w64 for x64; i686-w64-mingw32-gcc and
 * ../../x86 for x86):
 *   x86_64-w64-mingw32-gcc -municode -I../../include -I.. kit_host.c -L../../x64 -lSorbel -lole32 -o kit_host.exe
 * Visual C++ (a Developer Command Prompt of the architecture):
 *   cl /I..\..\include /I.. kit_host.c ..\..\x64\Sorbel.lib ole32.lib user32.lib */
#include <windows.h>
#include <objbase.h>

#include <stdio.h>

#include "Sorbel.h"
#include "sorbelsim.h"

#define KIT_HOST_MESSAGE (WM_APP + 1)
/* How long a change message may take: the simulator delivers at once, but the machine may
 * be busy. */
#define KIT_HOST_MESSAGE_LIMIT_MS 30000

static UINT g_messages;

/* Text to the console as UTF-16, to a file or pipe as UTF-8: printf("%ls") through msvcrt
 * would turn every character outside the console's code page into a question mark. */
static void PrintWide(const WCHAR* text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    fflush(stdout);
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text, (DWORD)lstrlenW(text), &written, NULL);
        return;
    }
    char utf8[4 * SORBEL_NAME_CHARS];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    if (bytes > 1) WriteFile(out, utf8, (DWORD)(bytes - 1), &written, NULL);
}

static LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == KIT_HOST_MESSAGE) {
        /* A change message carries no data: the host reads what it shows. */
        ++g_messages;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

static HWND CreateHostWindow(void) {
    WNDCLASSW windowClass = {0};
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.hInstance = GetModuleHandleW(NULL);
    windowClass.lpszClassName = L"SorbelKitHost";
    if (RegisterClassW(&windowClass) == 0) return NULL;
    return CreateWindowExW(0, L"SorbelKitHost", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, windowClass.hInstance, NULL);
}

/* Pumps this thread's messages until the host window has seen one more change message. */
static BOOL WaitForChangeMessage(void) {
    const UINT before = g_messages;
    const DWORD start = GetTickCount();
    while (g_messages == before) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= KIT_HOST_MESSAGE_LIMIT_MS) return FALSE;
        MsgWaitForMultipleObjects(0, NULL, FALSE, KIT_HOST_MESSAGE_LIMIT_MS - elapsed, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return TRUE;
}

static void ListEndpoints(void) {
    const INT count = GetCountEndpoint();
    const INT defaultIndex = GetDefaultEndpointIndex();
    printf("%d endpoints:\n", count);
    for (INT i = 0; i < count; ++i) {
        WCHAR interfaceName[SORBEL_NAME_CHARS];
        WCHAR deviceDesc[SORBEL_NAME_CHARS];
        if (GetEndPointName((UINT)i, interfaceName, deviceDesc) != SORBEL_RESULT_OK) continue;
        printf("  %c %d  ", i == defaultIndex ? '*' : ' ', i);
        PrintWide(deviceDesc);
        PrintWide(L" (");
        PrintWide(interfaceName);
        PrintWide(L")\n");
    }
}

/* One change as another program makes it, and the message it must bring. */
static BOOL ExpectMessage(const char* change, UINT expectedMaster) {
    UINT master = 0;
    if (!WaitForChangeMessage()) {
        printf("no change message within %d s after %s\n", KIT_HOST_MESSAGE_LIMIT_MS / 1000, change);
        return FALSE;
    }
    const INT read = GetMainVolume(&master);
    printf("change message after %s: master volume %u\n", change, master);
    return read == SORBEL_RESULT_OK && master == expectedMaster;
}

static BOOL RunAgainstSimulator(HMODULE simulator) {
    SorbelSimApi sim;
    if (!SorbelSimLoadApi(simulator, &sim)) {
        printf("sorbelsim.dll lacks its control functions\n");
        return FALSE;
    }
    char id[SORBELSIM_TEXT_CHARS];
    HWND window = CreateHostWindow();
    if (window == NULL || FAILED(sim.SorbelSimDefaultEndpointId(id, sizeof id))) return FALSE;
    const INT bound = InitializeEndPoint((UINT)GetDefaultEndpointIndex(), SORBEL_APP_VOLUME_LINKED, window,
                                         KIT_HOST_MESSAGE);
    printf("InitializeEndPoint(default, linked): %d\n", bound);
    if (bound != SORBEL_RESULT_OK) return FALSE;

    /* Another program sets the master volume to 40 %. */
    BOOL ok = SUCCEEDED(sim.SorbelSimOtherSetMasterLevel(id, 0.4f, NULL)) &&
              ExpectMessage("another program set the master volume to 40", 40);
    /* The user sets this program's session to 50 % in the volume mixer: linked mode folds
     * it into the master volume (40 x 50 % = 20) and sets the session back to full scale. */
    ok = ok && SUCCEEDED(sim.SorbelSimOtherSetSessionLevel(id, 0.5f, NULL)) &&
         ExpectMessage("the mixer set this program's session to 50", 20);
    SorbelSimLevels levels;
    ok = ok && SUCCEEDED(sim.SorbelSimGetLevels(id, &levels)) && levels.sessionLevel == 1.0f;
    printf("session level after the fold: %.2f\n", ok ? levels.sessionLevel : -1.0f);

    UninitializeEndPoint();
    Uninitialize();
    sim.SorbelSimWaitForNotifications();
    SorbelSimCounts counts;
    sim.SorbelSimGetCounts(&counts);
    printf("left in the simulator: %u objects, %u strings, %u registrations\n", counts.objects,
           counts.propertyStrings, counts.registrations);
    DestroyWindow(window);
    return ok && counts.objects == 0 && counts.propertyStrings == 0 && counts.registrations == 0;
}

int wmain(void) {
    if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED))) return 1;
    BOOL ok = Initialize() == SORBEL_RESULT_OK;
    /* The library's device enumerator is made in Initialize: if the manifest named the
     * simulator as its class's server, the simulator is loaded now. */
    HMODULE simulator = GetModuleHandleW(L"sorbelsim.dll");
    printf("Core Audio: %s\n", simulator != NULL ? "the simulator (sorbelsim.dll, by this program's manifest)"
                                                  : "the system's");
    if (ok) ListEndpoints();
    if (ok && simulator != NULL) {
        ok = RunAgainstSimulator(simulator);
    } else {
        Uninitialize();
    }
    CoUninitialize();
    printf("%s\n", ok ? "done" : "FAILED");
    return ok ? 0 : 1;
}
