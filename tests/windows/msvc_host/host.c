/* A host built as Visual C++ builds one: compiled for the MSVC ABI (clang for
 * i686-pc-windows-msvc or x86_64-pc-windows-msvc), including the release's Sorbel.h and
 * linked with lld-link against the release's Sorbel.lib. It calls every export through the
 * import library and checks the answers against what the library promises a host; on x86
 * it also checks that each call leaves the stack pointer where it was, which holds only
 * when the DLL pops exactly the argument bytes that the header's WINAPI declarations push.
 *
 * No C runtime: the entry point is HostMain, output goes through WriteFile. Prints one
 * line per check that fails, and "N passed, N failed" last; exit code 0 when all held. */
#include "Sorbel.h"

static HANDLE g_out;
static int g_passed;
static int g_failed;
static char g_line[512];

static void Print(const char* text) {
    DWORD length = 0;
    DWORD written = 0;
    while (text[length] != 0) ++length;
    WriteFile(g_out, text, length, &written, 0);
}

static void Check(int held, const char* what, int line, INT actual) {
    if (held) {
        ++g_passed;
        return;
    }
    ++g_failed;
    wsprintfA(g_line, "    FAILED at host.c:%d: %s (value %d, 0x%X)\r\n", line, what, actual, (unsigned)actual);
    Print(g_line);
}

#if defined(_M_IX86)
/* The stack pointer around one call: equal before and after when caller and callee agree
 * on who pops how many bytes. */
#define STACK_POINTER(variable) __asm__ volatile("movl %%esp, %0" : "=r"(variable) : : "memory")
#define CALL(call)                                                                         \
    ({                                                                                     \
        unsigned before_, after_;                                                          \
        INT result_;                                                                       \
        STACK_POINTER(before_);                                                            \
        result_ = (call);                                                                  \
        STACK_POINTER(after_);                                                             \
        Check(before_ == after_, "stack pointer unchanged by " #call, __LINE__,            \
              (INT)(after_ - before_));                                                    \
        result_;                                                                           \
    })
#else
#define CALL(call) (call)
#endif

#define EXPECT_EQ(call, expected)                                                          \
    do {                                                                                   \
        const INT actual_ = CALL(call);                                                    \
        Check(actual_ == (INT)(expected), #call " == " #expected, __LINE__, actual_);      \
    } while (0)

#define EXPECT(condition, value) Check((condition), #condition, __LINE__, (INT)(value))

static WCHAR g_interfaceName[SORBEL_NAME_CHARS];
static WCHAR g_deviceDesc[SORBEL_NAME_CHARS];

static void CheckDiscovery(INT* defaultIndex) {
    INT count;
    INT i;
    count = CALL(GetCountEndpoint());
    EXPECT(count > 0, count);
    *defaultIndex = CALL(GetDefaultEndpointIndex());
    EXPECT(*defaultIndex >= 0 && *defaultIndex < count, *defaultIndex);
    for (i = 0; i < count; ++i) {
        g_interfaceName[0] = 0;
        g_deviceDesc[0] = 0;
        EXPECT_EQ(GetEndPointName((UINT)i, g_interfaceName, g_deviceDesc), SORBEL_RESULT_OK);
        EXPECT(g_interfaceName[0] != 0 && g_deviceDesc[0] != 0, i);
    }
    EXPECT_EQ(GetEndPointName((UINT)count, g_interfaceName, g_deviceDesc), SORBEL_RESULT_BAD_ARGUMENT);
}

static void CheckMaster(void) {
    UINT volume = 1000;
    UINT after = 1000;
    BOOL mute = 2;
    INT result;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
    EXPECT(volume <= 100, volume);
    /* Where the platform refuses the level, nothing changes. */
    result = CALL(SetMainVolume(40));
    EXPECT(result == SORBEL_RESULT_OK || result == SORBEL_RESULT_FAILED, result);
    EXPECT_EQ(GetMainVolume(&after), SORBEL_RESULT_OK);
    EXPECT(after == (result == SORBEL_RESULT_OK ? 40u : volume), after);
    EXPECT_EQ(SetMainMute(TRUE), SORBEL_RESULT_OK);
    EXPECT_EQ(GetMainMute(&mute), SORBEL_RESULT_OK);
    EXPECT(mute == TRUE, mute);
    EXPECT_EQ(SetMainMute(FALSE), SORBEL_RESULT_OK);
    EXPECT_EQ(GetMainMute(&mute), SORBEL_RESULT_OK);
    EXPECT(mute == FALSE, mute);
    EXPECT_EQ(GetMainVolume(0), SORBEL_RESULT_BAD_ARGUMENT);
}

static void CheckSession(void) {
    UINT volume = 1000;
    BOOL mute = 2;
    /* Levels that a float holds exactly, so the round trip is exact. */
    EXPECT_EQ(SetAppVolume(50), SORBEL_RESULT_OK);
    EXPECT_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
    EXPECT(volume == 50, volume);
    EXPECT_EQ(SetAppVolume(25), SORBEL_RESULT_OK);
    EXPECT_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
    EXPECT(volume == 25, volume);
    EXPECT_EQ(SetAppVolume(100), SORBEL_RESULT_OK);
    EXPECT_EQ(SetAppMute(TRUE), SORBEL_RESULT_OK);
    EXPECT_EQ(GetAppMute(&mute), SORBEL_RESULT_OK);
    EXPECT(mute == TRUE, mute);
    EXPECT_EQ(SetAppMute(FALSE), SORBEL_RESULT_OK);
    EXPECT_EQ(GetAppMute(&mute), SORBEL_RESULT_OK);
    EXPECT(mute == FALSE, mute);
}

static WCHAR g_id[SORBEL_NAME_CHARS];

static void Run(void) {
    /* An event context of the host's own, passed by value as the ABI passes a GUID. */
    const GUID context = {0x6d1f2a90, 0x3c4b, 0x4e57, {0x81, 0x2a, 0x5f, 0x0e, 0x9b, 0x33, 0x7c, 0x14}};
    const UINT message = WM_APP + 9;
    HWND window;
    INT defaultIndex = -1;
    UINT volume = 0;
    BOOL mute = FALSE;

    window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, 0, 0);
    EXPECT(window != 0, 0);

    EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(Initialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(Initialize(), SORBEL_RESULT_ALREADY);
    CheckDiscovery(&defaultIndex);
    if (defaultIndex < 0) return;

    /* Unbound: the commands refuse. */
    EXPECT_EQ(SetNotifyParam(window, message), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(SetNotifyGUID(context), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(GetBoundEndpointIndex(), -1);

    /* The endpoint watch, a fresh listing and the ids. */
    EXPECT_EQ(SetNotifyParamForEndpoints(window, message + 2), SORBEL_RESULT_OK);
    EXPECT_EQ(GetEndPointId((UINT)defaultIndex, g_id), SORBEL_RESULT_OK);
    EXPECT(g_id[0] != 0, 0);
    EXPECT_EQ(GetEndPointId(0, 0), SORBEL_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);

    /* Separate mode: master and session are both the host's. */
    EXPECT_EQ(InitializeEndPoint((UINT)defaultIndex, SORBEL_APP_VOLUME_SEPARATE, window, message), SORBEL_RESULT_OK);
    EXPECT_EQ(GetBoundEndpointIndex(), defaultIndex);
    EXPECT_EQ(SetNotifyParam(window, message), SORBEL_RESULT_OK);
    EXPECT_EQ(ResetNotifyParam(), SORBEL_RESULT_OK);
    EXPECT_EQ(SetNotifyGUID(context), SORBEL_RESULT_OK);
    EXPECT_EQ(SetNotifyParamForApp(window, message + 1), SORBEL_RESULT_OK);
    EXPECT_EQ(ResetNotifyParamForApp(), SORBEL_RESULT_OK);
    CheckMaster();
    CheckSession();
    EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    EXPECT_EQ(GetMainMute(&mute), SORBEL_RESULT_NOT_READY); /* unbound again */
    EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);     /* nothing bound, state kept */

    /* Linked mode: the session setters are refused, its readers answer. */
    EXPECT_EQ(InitializeEndPoint((UINT)defaultIndex, SORBEL_APP_VOLUME_LINKED, window, message), SORBEL_RESULT_OK);
    EXPECT_EQ(SetAppVolume(50), SORBEL_RESULT_APP_MODE_OFF);
    EXPECT_EQ(SetAppMute(TRUE), SORBEL_RESULT_APP_MODE_OFF);
    EXPECT_EQ(SetNotifyParamForApp(window, message), SORBEL_RESULT_APP_MODE_OFF);
    EXPECT_EQ(ResetNotifyParamForApp(), SORBEL_RESULT_APP_MODE_OFF);
    EXPECT_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
    EXPECT(volume <= 100, volume);
    EXPECT_EQ(InitializeEndPoint((UINT)defaultIndex, SORBEL_APP_VOLUME_SEPARATE, window, message), SORBEL_RESULT_ALREADY);

    /* Uninitialize undoes the binding, the watch and the state. */
    EXPECT_EQ(SetNotifyParamForEndpoints(window, 0), SORBEL_RESULT_OK);
    EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(SetNotifyParamForEndpoints(window, message), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(RefreshEndpoints(), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(GetAppVolume(&volume), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_NOT_READY);
    DestroyWindow(window);
}

void HostMain(void) {
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    wsprintfA(g_line, "Sorbel %d.%d.%d, %d-bit host (MSVC ABI)\r\n", SORBEL_VERSION_MAJOR, SORBEL_VERSION_MINOR,
              SORBEL_VERSION_PATCH, (int)(sizeof(void*) * 8));
    Print(g_line);
    if (CoInitializeEx(0, COINIT_APARTMENTTHREADED) < 0) {
        Print("CoInitializeEx failed\r\n");
        ++g_failed;
    } else {
        Run();
        CoUninitialize();
    }
    wsprintfA(g_line, "%d passed, %d failed\r\n", g_passed, g_failed);
    Print(g_line);
    ExitProcess(g_failed == 0 && g_passed > 0 ? 0 : 1);
}
