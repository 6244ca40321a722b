// sorbelmixer_simlink.dll: lets the mixer's test driver act on the simulated Core Audio that
// lives inside sorbelmixer.exe. Test only.
//
// The simulator is an in-process COM server, so each process has a simulated system of its
// own, and the driver cannot see the mixer's. This DLL is registered in the test prefix as the
// device enumerator's class in place of sorbelsim.dll, which sits beside it: the first
// DllGetClassObject loads sorbelsim.dll from this DLL's folder, sets up the endpoints the
// window tests expect, and hands every request on to it. It then answers one-line requests on
// the named pipe \\.\pipe\sorbelmixer-sim-<process id> (another program's changes, levels,
// journal counts, faults), and when the mixer's window is destroyed it writes what is still
// alive in the simulator to the file named by SORBELMIXER_SIM_REPORT.
//
// Requests (one per connection, words separated by spaces), answers "ok ..." or "error ...":
//   levels ID                      ok MASTER MASTER_MUTE SESSION SESSION_MUTE
//   other-master ID LEVEL          another program sets the master level (0..1)
//   other-master-mute ID 0|1
//   other-session ID LEVEL         the system mixer sets the host's session level
//   other-session-mute ID 0|1
//   active ID 0|1                  the endpoint is enabled or disabled
//   plug ID NAME                   a new active endpoint (NAME: the rest of the line, UTF-8)
//   plug-mic ID NAME               a new active capture endpoint (a microphone)
//   unplug ID                      the endpoint is removed
//   rename ID INTERFACE|DESC       both names anew (UTF-8)
//   default ID                     the default endpoint moves there
//   default-role ID ROLE           the default of ID's flow for one role (0 console, 2 communications)
//   wait                           until pending notifications are delivered
//   clear                          empties the journal
//   count OP                       ok N: journal entries of the operation OP since `clear`
//   fail OP N                      the Nth call of OP from now on fails with E_FAIL
//   live                           ok OBJECTS PROPERTY_STRINGS REGISTRATIONS
//   service-stop announced|crashed the audio service stops, telling the sessions or not
//   service-start                  the audio service runs again (old enumerators dead)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "sorbelsim.h"

namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, LPVOID*);

HMODULE g_self = nullptr;
HMODULE g_sim = nullptr;
SorbelSimApi g_api = {};
bool g_ready = false;
GetClassObjectFunction g_getClassObject = nullptr;
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
HHOOK g_hook = nullptr;

// The endpoints of the window tests: a default one, non-ASCII names (one beyond the Basic
// Multilingual Plane), a name too long for the drop-down, and a disabled one never listed.
void SetUpSystem() {
    g_api.SorbelSimReset();
    static const WCHAR longName[] =
        L"Digitaler Ausgang \u00fcber den optischen Anschluss des Empf\u00e4ngers im Wohnzimmer, "
        L"neben dem Fernseher und dem Plattenspieler, f\u00fcr die gro\u00dfen Lautsprecher";
    const SorbelSimEndpoint endpoints[] = {
        {"speakers", L"Realtek(R) Audio", L"Lautsprecher", SORBELSIM_PROPERTY_STRING, SORBELSIM_PROPERTY_STRING, TRUE,
         0.8f, FALSE, 1.0f, FALSE},
        {"headphones", L"USB Audio Device", L"Kopfh\u00f6rer S\u00fcd", SORBELSIM_PROPERTY_STRING,
         SORBELSIM_PROPERTY_STRING, TRUE, 0.5f, FALSE, 1.0f, FALSE},
        {"hdmi", L"NVIDIA High Definition Audio", L"LG TV \U0001F4FA", SORBELSIM_PROPERTY_STRING,
         SORBELSIM_PROPERTY_STRING, TRUE, 1.0f, FALSE, 1.0f, FALSE},
        {"line-out", L"Realtek(R) Audio", L"Line Out", SORBELSIM_PROPERTY_STRING, SORBELSIM_PROPERTY_STRING, FALSE,
         1.0f, FALSE, 1.0f, FALSE},
        {"spdif", L"Realtek(R) Digital Output", longName, SORBELSIM_PROPERTY_STRING, SORBELSIM_PROPERTY_STRING, TRUE,
         0.6f, FALSE, 1.0f, FALSE},
    };
    for (const SorbelSimEndpoint& endpoint : endpoints) g_api.SorbelSimAddEndpoint(&endpoint);
    g_api.SorbelSimSetDefaultEndpoint("speakers");
    // The microphones: a headset's (the default; its own button mutes it, as another program
    // would), a webcam's, and a line in that is disabled and never listed.
    const SorbelSimEndpoint microphones[] = {
        {"headset-mic", L"USB Audio Device", L"Headset-Mikrofon", SORBELSIM_PROPERTY_STRING, SORBELSIM_PROPERTY_STRING,
         TRUE, 0.7f, FALSE, 1.0f, FALSE},
        {"webcam-mic", L"USB Video Device", L"Webcam-Mikrofon 🎥", SORBELSIM_PROPERTY_STRING,
         SORBELSIM_PROPERTY_STRING, TRUE, 0.5f, FALSE, 1.0f, FALSE},
        {"line-in", L"Realtek(R) Audio", L"Line In", SORBELSIM_PROPERTY_STRING, SORBELSIM_PROPERTY_STRING, FALSE, 1.0f,
         FALSE, 1.0f, FALSE},
    };
    for (const SorbelSimEndpoint& microphone : microphones) g_api.SorbelSimAddEndpointOfFlow(&microphone, 1);
    g_api.SorbelSimSetDefaultEndpointForRole("headset-mic", 0);
}

std::wstring Wide(const char* utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &text[0], n);
    text.resize(wcslen(text.c_str()));
    return text;
}

// The words of a request after its first two: the rest of the line, as it was sent.
std::string Rest(const std::string& whole) {
    size_t at = 0;
    for (int word = 0; word < 2; ++word) {
        at = whole.find_first_not_of(' ', at);
        at = at == std::string::npos ? at : whole.find(' ', at);
        if (at == std::string::npos) return "";
    }
    at = whole.find_first_not_of(' ', at);
    if (at == std::string::npos) return "";
    const size_t end = whole.find_last_not_of("\r\n");
    return whole.substr(at, end + 1 - at);
}

std::string Answer(char* request) {
    const std::string rest = Rest(request);
    char* words[4] = {};
    int n = 0;
    for (char* word = strtok(request, " \r\n"); word != nullptr && n < 4; word = strtok(nullptr, " \r\n"))
        words[n++] = word;
    if (n == 0) return "error empty request";
    const std::string command = words[0];
    char text[160];
    auto result = [&](HRESULT hr) -> std::string {
        if (SUCCEEDED(hr)) return "ok";
        snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(hr));
        return text;
    };
    if (command == "levels" && n == 2) {
        SorbelSimLevels levels = {};
        const HRESULT hr = g_api.SorbelSimGetLevels(words[1], &levels);
        if (FAILED(hr)) return result(hr);
        snprintf(text, sizeof text, "ok %.7f %d %.7f %d", levels.masterLevel, levels.masterMute ? 1 : 0,
                 levels.sessionLevel, levels.sessionMute ? 1 : 0);
        return text;
    }
    if (command == "other-master" && n == 3)
        return result(g_api.SorbelSimOtherSetMasterLevel(words[1], static_cast<float>(atof(words[2])), nullptr));
    if (command == "other-session" && n == 3)
        return result(g_api.SorbelSimOtherSetSessionLevel(words[1], static_cast<float>(atof(words[2])), nullptr));
    if (command == "other-master-mute" && n == 3)
        return result(g_api.SorbelSimOtherSetMasterMute(words[1], atoi(words[2]) != 0, nullptr));
    if (command == "other-session-mute" && n == 3)
        return result(g_api.SorbelSimOtherSetSessionMute(words[1], atoi(words[2]) != 0, nullptr));
    if (command == "active" && n == 3) return result(g_api.SorbelSimSetActive(words[1], atoi(words[2]) != 0));
    if (command == "plug" && n >= 3) {
        const std::wstring name = Wide(rest.c_str());
        const SorbelSimEndpoint endpoint = {words[1], L"USB Audio Device", name.c_str(), SORBELSIM_PROPERTY_STRING,
                                            SORBELSIM_PROPERTY_STRING, TRUE, 0.5f, FALSE, 1.0f, FALSE};
        return result(g_api.SorbelSimAddEndpoint(&endpoint));
    }
    if (command == "plug-mic" && n >= 3) {
        const std::wstring name = Wide(rest.c_str());
        const SorbelSimEndpoint endpoint = {words[1], L"USB Audio Device", name.c_str(), SORBELSIM_PROPERTY_STRING,
                                            SORBELSIM_PROPERTY_STRING, TRUE, 0.5f, FALSE, 1.0f, FALSE};
        return result(g_api.SorbelSimAddEndpointOfFlow(&endpoint, 1));
    }
    if (command == "unplug" && n == 2) return result(g_api.SorbelSimRemoveEndpoint(words[1]));
    if (command == "rename" && n >= 3) {
        const size_t bar = rest.find('|');
        if (bar == std::string::npos) return "error rename ID INTERFACE|DESC";
        return result(g_api.SorbelSimRenameEndpoint(words[1], Wide(rest.substr(0, bar).c_str()).c_str(),
                                                    Wide(rest.substr(bar + 1).c_str()).c_str()));
    }
    if (command == "default" && n == 2) return result(g_api.SorbelSimSetDefaultEndpoint(words[1]));
    if (command == "default-role" && n == 3)
        return result(g_api.SorbelSimSetDefaultEndpointForRole(words[1], atoi(words[2])));
    if (command == "wait" && n == 1) {
        g_api.SorbelSimWaitForNotifications();
        return "ok";
    }
    if (command == "clear" && n == 1) {
        g_api.SorbelSimClearJournal();
        return "ok";
    }
    if (command == "count" && n == 2) {
        const int op = g_api.SorbelSimOpByName(words[1]);
        if (op < 0) return "error unknown operation";
        unsigned count = 0;
        const UINT size = g_api.SorbelSimJournalSize();
        for (UINT i = 0; i < size; ++i) {
            SorbelSimJournalEntry entry = {};
            if (SUCCEEDED(g_api.SorbelSimJournalAt(i, &entry)) && entry.op == op) ++count;
        }
        snprintf(text, sizeof text, "ok %u", count);
        return text;
    }
    if (command == "fail" && n == 3) {
        SorbelSimFault fault = {};
        fault.op = g_api.SorbelSimOpByName(words[1]);
        if (fault.op < 0) return "error unknown operation";
        fault.result = E_FAIL;
        fault.nth = atoi(words[2]);
        return result(g_api.SorbelSimInjectFault(&fault));
    }
    if (command == "service-stop" && n == 2 && (strcmp(words[1], "announced") == 0 || strcmp(words[1], "crashed") == 0))
        return result(g_api.SorbelSimStopAudioService(strcmp(words[1], "announced") == 0));
    if (command == "service-start" && n == 1) return result(g_api.SorbelSimStartAudioService(FALSE));
    if (command == "live" && n == 1) {
        SorbelSimCounts counts = {};
        g_api.SorbelSimGetCounts(&counts);
        snprintf(text, sizeof text, "ok %u %u %u", counts.objects, counts.propertyStrings, counts.registrations);
        return text;
    }
    return "error unknown request";
}

DWORD WINAPI ServePipe(LPVOID) {
    wchar_t name[64];
    wsprintfW(name, L"\\\\.\\pipe\\sorbelmixer-sim-%lu", GetCurrentProcessId());
    const auto open = [&] {
        return CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    };
    HANDLE next = open();
    for (;;) {
        HANDLE pipe = next;
        if (pipe == INVALID_HANDLE_VALUE) return 1;
        const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        // The next instance exists before this one closes, so that the name never goes away.
        next = open();
        if (connected) {
            char request[512] = {};
            DWORD read = 0;
            if (ReadFile(pipe, request, sizeof request - 1, &read, nullptr)) {
                request[read] = 0;
                const std::string answer = g_ready ? Answer(request) : "error the simulator is not loaded";
                DWORD written = 0;
                WriteFile(pipe, answer.c_str(), static_cast<DWORD>(answer.size()), &written, nullptr);
                FlushFileBuffers(pipe);
            }
            DisconnectNamedPipe(pipe);
        }
        CloseHandle(pipe);
    }
}

// When the mixer's window goes, the window has had its chance to unbind and uninitialise.
void ReportLive() {
    wchar_t path[MAX_PATH];
    if (!g_ready || GetEnvironmentVariableW(L"SORBELMIXER_SIM_REPORT", path, MAX_PATH) == 0) return;
    SorbelSimCounts counts = {};
    g_api.SorbelSimGetCounts(&counts);
    char live[512] = {};
    g_api.SorbelSimDescribeLive(live, sizeof live);
    FILE* file = _wfopen(path, L"w");
    if (file == nullptr) return;
    fprintf(file, "%u %u %u %s\n", counts.objects, counts.propertyStrings, counts.registrations, live);
    fclose(file);
}

LRESULT CALLBACK WatchWindows(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const CWPSTRUCT& message = *reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (message.message == WM_DESTROY && GetParent(message.hwnd) == nullptr) {
            wchar_t className[64] = {};
            GetClassNameW(message.hwnd, className, 64);
            if (lstrcmpW(className, L"SorbelMixerWindow") == 0) ReportLive();
        }
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

BOOL CALLBACK Start(PINIT_ONCE, PVOID, PVOID*) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(g_self, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/') --n;
    path[n] = 0;
    lstrcatW(path, L"sorbelsim.dll");
    g_sim = LoadLibraryW(path);
    g_getClassObject =
        g_sim != nullptr ? reinterpret_cast<GetClassObjectFunction>(
                               reinterpret_cast<void (*)(void)>(GetProcAddress(g_sim, "DllGetClassObject")))
                         : nullptr;
    g_ready = SorbelSimLoadApi(g_sim, &g_api) && g_getClassObject != nullptr;
    if (g_ready) SetUpSystem();
    HANDLE thread = CreateThread(nullptr, 0, ServePipe, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
    // The first class request comes from the thread that initialises the library: the GUI
    // thread of the mixer.
    g_hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchWindows, nullptr, GetCurrentThreadId());
    return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    InitOnceExecuteOnce(&g_once, Start, nullptr, nullptr);
    if (g_getClassObject == nullptr) {
        if (ppv != nullptr) *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_getClassObject(clsid, riid, ppv);
}

// Never unloaded: the simulator it loaded holds the process's simulated system.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
