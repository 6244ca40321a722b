// What the window driver knows beyond the window: the library's own answers, the simulated
// Core Audio inside the mixer's process, screenshots, loaded modules and DPI, what every
// scenario checks at its start and its end, and choosing an endpoint in the window. The
// scenarios' stories are driver_wine_story.cpp and driver_sim_story.cpp; the others, with
// the cases and wmain, mixer_driver.cpp.
#ifndef SORBEL_MIXER_TESTS_DRIVER_SYSTEM_H
#define SORBEL_MIXER_TESTS_DRIVER_SYSTEM_H

#include "driver_window.h"

namespace driver {

// --- what the library itself answers -------------------------------------------------------

struct LibraryEndpoint {
    std::wstring interfaceName, deviceDesc, id;
};

// The endpoints and the default one, asked of Sorbel.dll in this process: what the window must
// list. -1 as the default when the library cannot say.
// The capture endpoints the library lists in the driver's own process (LibraryEndpoints).
inline INT g_captureCount = -1;

inline std::vector<LibraryEndpoint> LibraryEndpoints(INT& defaultIndex) {
    std::vector<LibraryEndpoint> endpoints;
    defaultIndex = -1;
    if (Initialize() != SORBEL_RESULT_OK) return endpoints;
    const INT count = GetCountEndpoint();
    defaultIndex = GetDefaultEndpointIndex();
    g_captureCount = GetCountCaptureEndpoint();
    static WCHAR interfaceName[SORBEL_NAME_CHARS], deviceDesc[SORBEL_NAME_CHARS], id[SORBEL_NAME_CHARS];
    for (INT i = 0; i < count; ++i) {
        interfaceName[0] = deviceDesc[0] = id[0] = 0;
        GetEndPointName(static_cast<UINT>(i), interfaceName, deviceDesc);
        GetEndPointId(static_cast<UINT>(i), id);
        endpoints.push_back({interfaceName, deviceDesc, id});
    }
    Uninitialize();
    return endpoints;
}


// --- the simulated Core Audio inside the mixer --------------------------------------------
// Requests go to the pipe that sorbelmixer_simlink.dll serves in the mixer's process.

inline std::string Sim(const std::string& request) {
    wchar_t name[64];
    wsprintfW(name, L"\\\\.\\pipe\\sorbelmixer-sim-%lu", g_mixer.process.dwProcessId);
    char answer[512] = {};
    DWORD read = 0;
    const DWORD start = GetTickCount();
    for (;;) {
        // No pipe of that name for a few seconds: nothing serves it.
        if (!WaitNamedPipeW(name, 5000) && GetLastError() == ERROR_FILE_NOT_FOUND && GetTickCount() - start > 3000)
            break;
        if (CallNamedPipeW(name, const_cast<char*>(request.c_str()), static_cast<DWORD>(request.size()), answer,
                           sizeof answer - 1, &read, 5000)) {
            answer[read] = 0;
            return answer;
        }
        // The limit after an attempt, so that the last turn's is not lost.
        if (GetTickCount() - start > 15000) break;
        Pause(25);  // the pipe is between two connections
    }
    return "error no answer from the simulator in the mixer";
}

inline bool SimOk(const std::string& request) {
    const std::string answer = Sim(request);
    if (answer.compare(0, 2, "ok") == 0) return true;
    printf("    simulator: \"%s\" answered \"%s\"\n", request.c_str(), answer.c_str());
    return false;
}

// Another program's change through the simulator, and what the window must show for it,
// which must not hold before.
template <class Condition>
inline bool SimStep(const std::string& request, const char* what, Condition done) {
    NowWaitingFor((request + ": " + what).c_str());
    if (done()) {
        printf("    before \"%s\": \"%s\" holds already\n", request.c_str(), what);
        return false;
    }
    return SimOk(request) && WaitFor(what, done);
}

#define SIM_STEP(request, ...) SimStep((request), #__VA_ARGS__, [&]() -> bool { return (__VA_ARGS__); })

struct SimLevels {
    bool ok = false;
    double master = -1, session = -1;
    int masterMute = -1, sessionMute = -1;
};

inline SimLevels Levels(const char* id) {
    SimLevels levels;
    const std::string answer = Sim(std::string("levels ") + id);
    levels.ok = sscanf(answer.c_str(), "ok %lf %d %lf %d", &levels.master, &levels.masterMute, &levels.session,
                       &levels.sessionMute) == 4;
    return levels;
}

inline int SimCount(const char* op) {
    const std::string answer = Sim(std::string("count ") + op);
    int count = -1;
    if (sscanf(answer.c_str(), "ok %d", &count) != 1) printf("    simulator: count %s: \"%s\"\n", op, answer.c_str());
    return count;
}

inline bool Near(double a, double b) { return a > b - 1e-6 && a < b + 1e-6; }

#define CHECK_LEVEL(actual, expected)                                                                  \
    (!check::CaseStopped() && [&]() -> bool {                                                         \
        const double a_ = (actual), e_ = (expected);                                                  \
        if (check::Record(Near(a_, e_), __FILE__, __LINE__)) return true;                             \
        printf("%s: got %.7f, expected %.7f\n", #actual, a_, e_);                                     \
        return check::Failed();                                                                       \
    }())

// --- the screenshot ----------------------------------------------------------------------

// Hands a screen rectangle to the caller ("left top width height" in FILE-NAME.rect) and
// waits until the caller has taken its screenshot (FILE-NAME.rect.done).
inline bool OfferScreenshot(const wchar_t* name, RECT box) {
    if (g_shotFile.empty()) return true;
    const std::wstring rect = g_shotFile + L"-" + name + L".rect";
    const std::wstring partial = rect + L".part";
    FILE* file = _wfopen(partial.c_str(), L"w");
    if (file == nullptr) return false;
    fprintf(file, "%ld %ld %ld %ld\n", box.left, box.top, box.right - box.left, box.bottom - box.top);
    fclose(file);
    MoveFileW(partial.c_str(), rect.c_str());
    const std::wstring done = rect + L".done";
    return WaitFor("the screenshot to be taken", [&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; },
                   kStartLimitMs);
}

inline BOOL CALLBACK FindDroppedList(HWND window, LPARAM parameter) {
    wchar_t className[32] = {};
    GetClassNameW(window, className, 32);
    if (lstrcmpiW(className, L"ComboLBox") == 0 && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(parameter) = window;
        return FALSE;
    }
    return TRUE;
}

inline HWND DroppedList() {
    HWND found = nullptr;
    EnumThreadWindows(g_mixer.process.dwThreadId, FindDroppedList, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The window, and then the window with its endpoint list dropped down.
inline bool OfferScreenshots() {
    RECT window = {};
    GetWindowRect(g_mixer.window, &window);
    bool ok = OfferScreenshot(L"window", window);
    Send(IDC_ENDPOINT, CB_SHOWDROPDOWN, TRUE);
    // The open list is a window of its own on the mixer's thread (GetComboBoxInfo does not
    // reach into another process).
    HWND listWindow = nullptr;
    const bool dropped = WaitFor("the endpoint list to open", [&] { return (listWindow = DroppedList()) != nullptr; });
    if (dropped) {
        RECT list = {};
        GetWindowRect(listWindow, &list);
        RECT both = {};
        UnionRect(&both, &window, &list);
        ok = OfferScreenshot(L"endpoints", both) && ok;
    }
    Send(IDC_ENDPOINT, CB_SHOWDROPDOWN, FALSE);
    const bool closed = WAIT_UNTIL(Send(IDC_ENDPOINT, CB_GETDROPPEDSTATE) == 0);
    return ok && dropped && closed;
}

inline std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// The path of a DLL loaded in the mixer's process, empty when it is not loaded.
inline std::wstring LoadedModule(const wchar_t* name) {
    HMODULE modules[512];
    DWORD bytes = 0;
    if (!EnumProcessModules(g_mixer.process.hProcess, modules, sizeof modules, &bytes)) return L"";
    const std::wstring wanted = Lower(name);
    for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 512; ++i) {
        wchar_t path[MAX_PATH] = {};
        if (GetModuleFileNameExW(g_mixer.process.hProcess, modules[i], path, MAX_PATH) == 0) continue;
        const std::wstring file = Lower(path);
        const size_t slash = file.find_last_of(L"\\/");
        if (file.substr(slash == std::wstring::npos ? 0 : slash + 1) == wanted) return path;
    }
    return L"";
}

// The DPI awareness of another process's window (-1 when the system cannot say).
inline int WindowDpiAwareness(HWND window) {
    typedef HANDLE(WINAPI * GetContextFunction)(HWND);
    typedef int(WINAPI * AwarenessFunction)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto getContext = reinterpret_cast<GetContextFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
    const auto awareness = reinterpret_cast<AwarenessFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
    if (getContext == nullptr || awareness == nullptr) return -1;
    return awareness(getContext(window));
}

// The DPI a window is drawn for (-1 when the system cannot say).
inline int WindowDpi(HWND window) {
    typedef UINT(WINAPI * DpiFunction)(HWND);
    const auto dpi = reinterpret_cast<DpiFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    return dpi == nullptr ? -1 : static_cast<int>(dpi(window));
}

inline bool g_started = false;
inline std::vector<LibraryEndpoint> g_endpoints;
inline INT g_defaultIndex = -1;

// Tab goes round the controls in order; Shift+Tab goes back.
// With a capture endpoint listed, the microphone's row is in the Tab order too.
inline std::vector<int> WithMicrophone(std::vector<int> order) {
    if (g_captureCount > 0) order.insert(order.end(), {IDC_MIC_ENDPOINT, IDC_MIC, IDC_MIC_MUTE});
    return order;
}

inline void CheckTabOrder(const std::vector<int>& order) {
    // The window starts with the focus on the endpoint list.
    if (FocusedId() != IDC_ENDPOINT && !CHECK(STEP(Key('E', true), FocusedId() == IDC_ENDPOINT))) return;
    for (size_t i = 1; i <= order.size(); ++i) {
        SCOPE("Tab %d", static_cast<int>(i));
        const int expected = order[i % order.size()];
        CHECK(STEP(Key(VK_TAB), FocusedId() == expected));
        CHECK_EQ(FocusedId(), expected);
    }
    CHECK(STEP(Key(VK_TAB, false, true), FocusedId() == order.back()));
    CHECK_EQ(FocusedId(), order.back());
}

// The mixer's process ends, with exit code 0, within a bounded wait.
inline void CheckExitsCleanly() {
    CHECK(WaitFor("the mixer's process to end", [] { return !MixerRunning(); }, kExitLimitMs));
    DWORD code = 1234;
    GetExitCodeProcess(g_mixer.process.hProcess, &code);
    CHECK_EQ(code, 0);
}

inline void CloseAndCheckExit() {
    PostMessageW(g_mixer.window, WM_CLOSE, 0, 0);
    CheckExitsCleanly();
}

// --- Wine's own Core Audio ---------------------------------------------------------------

// A call as the status bar names it, and its outcomes there.
inline std::wstring CallText(const wchar_t* function, const std::wstring& arguments) {
    return std::wstring(function) + L"(" + arguments + L")";
}
inline std::wstring CallText(const wchar_t* function, int argument) { return CallText(function, std::to_wstring(argument)); }
inline std::wstring Success(const std::wstring& call) { return call + L" succeeded"; }
inline std::wstring Failure(const std::wstring& call, const wchar_t* result) { return call + L" failed: " + result; }

inline bool StartsWith(const std::wstring& text, const std::wstring& start) { return text.compare(0, start.size(), start) == 0; }

// The outcome part shows `call` succeeded last, and the earlier failure `failed` with its age.
inline bool ShowsSuccessAfterFailure(const std::wstring& call, const std::wstring& failed, const wchar_t* result) {
    const std::wstring text = OutcomeText();
    return StartsWith(text, Success(call) + L"; " + failed + L" failed ") && Contains(text, std::wstring(L" ago: ") + result);
}

inline std::wstring ExpectedItem(const LibraryEndpoint& endpoint, bool isDefault) {
    return endpoint.deviceDesc + L" (" + endpoint.interfaceName + L")" + (isDefault ? L", default" : L"");
}

// The first item whose device description starts with `start`.
inline int FindItemStarting(const std::wstring& start, int combo = IDC_ENDPOINT) {
    const std::vector<std::wstring> items = ComboItems(combo);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].compare(0, start.size(), start) == 0) return static_cast<int>(i);
    return -1;
}

// The item of the endpoint with that whole device description.
inline int FindItem(const std::wstring& deviceDesc, int combo = IDC_ENDPOINT) {
    return FindItemStarting(deviceDesc + L" (", combo);
}

inline LRESULT Chosen() { return Send(IDC_ENDPOINT, CB_GETCURSEL); }
inline LRESULT Listed() { return Send(IDC_ENDPOINT, CB_GETCOUNT); }
inline LRESULT MicChosen() { return Send(IDC_MIC_ENDPOINT, CB_GETCURSEL); }
inline LRESULT MicsListed() { return Send(IDC_MIC_ENDPOINT, CB_GETCOUNT); }
inline std::wstring IdLine() { return TextOf(Control(IDC_ENDPOINT_ID)); }
inline std::wstring Title() { return TextOf(g_mixer.window); }

// Whether the item at `index` is marked as the default endpoint.
inline bool IsDefaultItem(int index, int combo = IDC_ENDPOINT) {
    const std::vector<std::wstring> items = ComboItems(combo);
    const std::wstring mark = L", default";
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return false;
    const std::wstring& item = items[static_cast<size_t>(index)];
    return item.size() >= mark.size() && item.compare(item.size() - mark.size(), mark.size(), mark) == 0;
}

// Chooses the endpoint of that description in the drop-down by keyboard, as a user would (each
// item passed on the way is bound in turn), until the window shows it bound.
inline bool ChooseEndpoint(const std::wstring& deviceDesc) {
    const int wanted = FindItem(deviceDesc);
    if (wanted < 0) {
        printf("    no endpoint \"%s\" in the list\n", Narrow(deviceDesc).c_str());
        return false;
    }
    if (FocusedId() != IDC_ENDPOINT && !STEP(Key('E', true), FocusedId() == IDC_ENDPOINT)) return false;
    if (Chosen() != 0 && !STEP(Key(VK_HOME), Chosen() == 0)) return false;
    for (int i = 1; i <= wanted; ++i)
        if (!STEP(Key(VK_DOWN), Chosen() == i)) return false;
    return WAIT_UNTIL(Contains(Title(), deviceDesc) && Enabled(IDC_MASTER));
}

// The drop-down lists what the library answers: both names of every endpoint, whole (the
// long ones too), the default one marked and chosen, in linked mode.
inline void CheckEndpointList() {
    const std::vector<LibraryEndpoint>& endpoints = g_endpoints;
    const INT defaultIndex = g_defaultIndex;
    {
        SCOPE("endpoint list");
        const std::vector<std::wstring> items = ComboItems();
        CHECK(endpoints.size() >= 4);
        if (CHECK_EQ(items.size(), endpoints.size()))
            for (size_t i = 0; i < items.size(); ++i) {
                SCOPE("item %d", static_cast<int>(i));
                // Both names, whole (the long one too), the default one marked.
                const std::wstring expected = ExpectedItem(endpoints[i], static_cast<INT>(i) == defaultIndex);
                CHECK_OR_SHOW(items[i] == expected, "      shown \"%s\", expected \"%s\"\n", Narrow(items[i]).c_str(),
                              Narrow(expected).c_str());
            }
        CHECK(defaultIndex >= 0);
        CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCURSEL), defaultIndex);
        CHECK(Checked(IDC_LINKED));
        CHECK(!Checked(IDC_SEPARATE));
        CHECK(!Checked(IDC_FOLLOW_DEFAULT));
        // The bound endpoint's id, as the library gives it.
        if (defaultIndex >= 0 && static_cast<size_t>(defaultIndex) < endpoints.size()) {
            CHECK(!endpoints[defaultIndex].id.empty());
            CHECK(TextOf(Control(IDC_ENDPOINT_ID)) == L"Id: " + endpoints[defaultIndex].id);
        }
    }
    {
        SCOPE("linked mode: the session controls are off");
        CHECK(Enabled(IDC_MASTER));
        CHECK(!Enabled(IDC_SESSION));
        CHECK(!Enabled(IDC_SESSION_MUTE));
        CHECK_EQ(SliderPos(IDC_MASTER), NumberShown(IDC_MASTER_VALUE));
    }
    CheckTabOrder(WithMicrophone({IDC_ENDPOINT, IDC_REFRESH, IDC_FOLLOW_DEFAULT, IDC_LINKED, IDC_MASTER, IDC_MASTER_MUTE}));
}

// The scenarios' stories with a file of their own.
void WineAudioStory();
void SimulatedStory();

}  // namespace driver

#endif
