// The support of the Wine tests against the simulated Core Audio (sim_support.h).
#include "sim_support.h"

namespace simtest {

// Sets up a simulated audio system for the tests and turns what happens in it into text lines that
// can be compared. StartUp must run first: it fills the simulator's function table and opens the
// two windows that the other helpers rely on. A test then builds a system, makes a change and
// calls Settle, which waits for the simulator's notifications and pumps the resulting messages
// into one shared list. The readers format either that list or the simulator's journal, and
// ClearRecords empties both, so each reading covers what happened since the last clear.
SorbelSimApi sim;
HMODULE simModule = nullptr;
HWND masterWindow = nullptr;
HWND appWindow = nullptr;

namespace {

std::vector<std::string> g_messages;

// The default message, 0x3D1, lies below WM_APP (0x8000), so the range test alone would miss it.
bool LibraryMessage(UINT message) { return message >= WM_APP || message == SORBEL_DEFAULT_NOTIFY_MESSAGE; }

// Parameters are printed when either is nonzero, so a plain notification stays short: "app
// 0x8002", but "app 0x8003 with parameters 3, 0". Expected lines in the tests must follow the same
// form.
void NoteMessage(const char* receiver, UINT message, WPARAM wParam, LPARAM lParam) {
    char line[96];
    if (wParam != 0 || lParam != 0)
        snprintf(line, sizeof line, "%s 0x%X with parameters %lu, %ld", receiver, message,
                 static_cast<unsigned long>(wParam), static_cast<long>(lParam));
    else
        snprintf(line, sizeof line, "%s 0x%X", receiver, message);
    g_messages.push_back(line);
}

// Library messages are recorded and swallowed here; the rest get default handling. Any window
// other than masterWindow is recorded as "app".
LRESULT CALLBACK CountingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (LibraryMessage(message)) {
        NoteMessage(window == masterWindow ? "master" : "app", message, wParam, lParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The windows' messages, and the posts to no window: those made on this thread land in its
// own queue, those the sinks made on the simulator's thread the simulator collected.
void PumpMessages() {
    MSG msg;
    // With no window filter this takes both window messages and thread messages, but just those of
    // the calling thread. It must therefore run on the thread that created the windows in StartUp.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.hwnd == nullptr && LibraryMessage(msg.message))
            NoteMessage("no window", msg.message, msg.wParam, msg.lParam);
        else
            DispatchMessageW(&msg);
    }
    SorbelSimPost posts[16];
    // The count may exceed the buffer: with 18 posts, 16 are recorded in full and the last two as
    // "no window (one more)", so the number of lines still matches. These posts are added after
    // the thread's own messages, whatever order they were made in.
    const UINT count = sim.SorbelSimTakeNullWindowPosts(posts, 16);
    for (UINT i = 0; i < count; ++i) {
        if (i < 16)
            NoteMessage("no window", posts[i].message, posts[i].wParam, posts[i].lParam);
        else
            g_messages.push_back("no window (one more)");
    }
}

// Runs the wait, which has no timeout of its own, on a helper thread so that Settle can limit it.
DWORD WINAPI WaitForSimulator(LPVOID) {
    sim.SorbelSimWaitForNotifications();
    return 0;
}

}  // namespace

// A misspelt name ends the whole program with exit code 3, so callers can use the result without
// checking it.
int Op(const char* name) {
    const int op = sim.SorbelSimOpByName(name);
    if (op < 0) {
        printf("the simulator has no operation \"%s\"\n", name);
        fflush(stdout);
        ExitProcess(3);
    }
    return op;
}

bool Settle() {
    HANDLE thread = CreateThread(nullptr, 0, WaitForSimulator, nullptr, 0, nullptr);
    if (thread == nullptr) return CHECK(thread != nullptr);
    const DWORD waited = WaitForSingleObject(thread, 20000);
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0) {
        // The negated string literal is false, so this check fails and carries its explanation in
        // the expression itself.
        CHECK(!"the notifications never settled: the sinks answer each other in a loop");
        printf("%d passed, %d failed\n", 0, 1);
        fflush(stdout);
        // The helper thread may still be inside the simulator and cannot be unwound, so the
        // process ends here, after printing its own summary because the normal one will not be
        // reached.
        ExitProcess(1);
    }
    // Pumping comes after the wait because the sinks post their messages while notifications are
    // being delivered; pumping earlier could miss some.
    PumpMessages();
    return true;
}

// The size is read once, so entries added during the copy are left out. If an entry cannot be
// read, the list is cut there and the loop ends: a failure at index 3 leaves entries 0 to 2.
std::vector<SorbelSimJournalEntry> Journal() {
    std::vector<SorbelSimJournalEntry> entries(sim.SorbelSimJournalSize());
    for (UINT i = 0; i < entries.size(); ++i)
        if (FAILED(sim.SorbelSimJournalAt(i, &entries[i]))) entries.resize(i);
    return entries;
}

void ClearRecords() {
    // Messages still queued are pulled in first so that they are discarded too; otherwise they
    // would turn up in the next reading. Notifications still under way are not waited for, so call
    // Settle before this when a change has just been made.
    PumpMessages();
    sim.SorbelSimClearJournal();
    g_messages.clear();
}

// The call's result is not looked at, so a write that was made to fail is listed like one that
// succeeded. Tests use this to show that a failed write is not retried.
std::vector<std::string> Writes() {
    // Function statics are resolved on the first call, after StartUp has loaded the simulator. At
    // namespace scope they would call through an empty function table.
    static const int levelOps[] = {Op("EndpointSetMasterLevel"), Op("SessionSetMasterVolume")};
    static const int muteOps[] = {Op("EndpointSetMute"), Op("SessionSetMute")};
    std::vector<std::string> writes;
    for (const SorbelSimJournalEntry& entry : Journal()) {
        char line[160];
        // %g keeps six significant digits, so the float 0.4f, slightly off 0.4 as a double, prints
        // as "0.4".
        if (entry.op == levelOps[0] || entry.op == levelOps[1])
            snprintf(line, sizeof line, "%s %g %s", sim.SorbelSimOpName(entry.op), static_cast<double>(entry.level),
                     ContextName(entry.hasContext, entry.context).c_str());
        else if (entry.op == muteOps[0] || entry.op == muteOps[1])
            snprintf(line, sizeof line, "%s %s %s", sim.SorbelSimOpName(entry.op), entry.flag ? "muted" : "unmuted",
                     ContextName(entry.hasContext, entry.context).c_str());
        else
            continue;
        writes.push_back(line);
    }
    return writes;
}

std::vector<std::string> Notifications() {
    static const int notify = Op("Notify");
    std::vector<std::string> seen;
    for (const SorbelSimJournalEntry& entry : Journal()) {
        if (entry.op != notify) continue;
        char line[160];
        // The 20 characters compared are exactly the length of "IAudioEndpointVolume", so whatever
        // follows in the object's name is ignored. Every other object counts as a session.
        snprintf(line, sizeof line, "%s %g%s %s",
                 strncmp(entry.object, "IAudioEndpointVolume", 20) == 0 ? "endpoint" : "session",
                 static_cast<double>(entry.level), entry.flag ? " muted" : "",
                 ContextName(entry.hasContext, entry.context).c_str());
        seen.push_back(line);
    }
    return seen;
}

std::vector<SorbelSimJournalEntry> CallsOf(const char* op) {
    const int wanted = Op(op);
    std::vector<SorbelSimJournalEntry> calls;
    for (const SorbelSimJournalEntry& entry : Journal())
        if (entry.op == wanted) calls.push_back(entry);
    return calls;
}

// This is a list of exclusions: a name that is not on it, even an unknown one, counts as
// injectable.
bool Injectable(const char* op) {
    static const char* const journalOnly[] = {"PropVariantClear", "PostMessage", "Release",      "Notify",
                                              "ActivateOther",    "Free",        "Sleep",        "CoTaskMemFree",
                                              "NotifyClient"};
    for (const char* name : journalOnly)
        if (strcmp(op, name) == 0) return false;
    return true;
}

// Here the list names the inclusions, so an operation missing from it is treated as handing out
// nothing and gets no run with a leftover object.
bool DeliversObject(const char* op) {
    static const char* const delivering[] = {"EnumAudioEndpoints",     "GetDefaultAudioEndpoint", "CollectionItem",
                                             "ActivateEndpointVolume", "ActivateSessionManager",  "OpenPropertyStore",
                                             "GetValue",               "GetAudioSessionControl",  "GetSimpleAudioVolume",
                                             "GetId",                  "GetDevice"};
    for (const char* name : delivering)
        if (strcmp(op, name) == 0) return true;
    return false;
}

std::string Describe(const std::vector<std::string>& lines) {
    std::string text = "[";
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? ", " : "") + lines[i];
    return text + "]";
}

bool SameLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected, const char* file,
               int line) {
    // Order and length both count. The caller's file and line are passed on so that a failure
    // points at the test and not at this helper.
    if (check::Record(actual == expected, file, line)) return true;
    printf("got %s\n        expected %s\n", Describe(actual).c_str(), Describe(expected).c_str());
    return false;
}

SorbelSimCounts Counts() {
    SorbelSimCounts counts = {};
    sim.SorbelSimGetCounts(&counts);
    return counts;
}

std::string LiveText() {
    char text[1024];
    sim.SorbelSimDescribeLive(text, sizeof text);
    return text;
}

bool NothingLeft(const char* file, int line) {
    const SorbelSimCounts counts = Counts();
    // One nonzero count is enough to fail. Deliveries still running can hold references, so settle
    // first.
    const bool clean = counts.objects == 0 && counts.propertyStrings == 0 && counts.registrations == 0;
    if (check::Record(clean, file, line)) return true;
    printf("left in the simulator: %s\n", LiveText().c_str());
    return false;
}

SorbelSimLevels Levels(const char* id) {
    // The -1 values lie outside the range of levels and mute flags, so if the call fills nothing
    // in, comparisons with real values fail.
    SorbelSimLevels levels = {-1.0f, -1, -1.0f, -1};
    sim.SorbelSimGetLevels(id, &levels);
    return levels;
}

bool StandardSystem(float speakersMaster, BOOL speakersMuted, float speakersSession, BOOL speakersSessionMuted) {
    // The library lets go of its simulated objects before the reset replaces the system under it.
    // The result is ignored because it may not have been initialised.
    Uninitialize();
    bool ok = CHECK_EQ(sim.SorbelSimReset(), S_OK);
    SorbelSimEndpoint speakers = {"speakers", L"Speakers", L"Realtek High Definition Audio", 0, 0, TRUE,
                                  speakersMaster, speakersMuted, speakersSession, speakersSessionMuted};
    SorbelSimEndpoint headphones = {"headphones", L"Headphones", L"USB Audio Device", 0, 0, TRUE, 0.5f, FALSE, 1.0f,
                                    FALSE};
    SorbelSimEndpoint lineOut = {"line-out", L"Line Out", L"Realtek High Definition Audio", 0, 0, FALSE, 1.0f, FALSE,
                                 1.0f, FALSE};
    // CHECK_EQ stands left of && so that each step still runs and reports after an earlier one has
    // failed. The order of adding sets the indexes: speakers 0, headphones 1.
    ok = CHECK_EQ(sim.SorbelSimAddEndpoint(&speakers), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimAddEndpoint(&headphones), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimAddEndpoint(&lineOut), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimSetDefaultEndpoint("speakers"), S_OK) && ok;
    ClearRecords();
    return ok;
}

bool TwinNamedSystem(const char* defaultId) {
    Uninitialize();
    bool ok = CHECK_EQ(sim.SorbelSimReset(), S_OK);
    // The order matters: "front" at index 1 and "rear" at index 3 share both names, so with "rear"
    // as the default a search by names stops at 1.
    const SorbelSimEndpoint endpoints[] = {
        {"headphones", L"Headphones", L"USB Audio Device", 0, 0, TRUE, 0.5f, FALSE, 1.0f, FALSE},
        {"front", L"Speakers", L"Realtek High Definition Audio", 0, 0, TRUE, 0.8f, FALSE, 1.0f, FALSE},
        {"usb-speakers", L"Speakers", L"USB Audio Device", 0, 0, TRUE, 0.6f, FALSE, 1.0f, FALSE},
        {"rear", L"Speakers", L"Realtek High Definition Audio", 0, 0, TRUE, 0.4f, FALSE, 1.0f, FALSE},
    };
    for (const SorbelSimEndpoint& endpoint : endpoints) ok = CHECK_EQ(sim.SorbelSimAddEndpoint(&endpoint), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimSetDefaultEndpoint(defaultId), S_OK) && ok;
    ClearRecords();
    return ok;
}

// Returns a copy without pumping, so messages still queued do not appear until Settle or
// ClearRecords has run.
std::vector<std::string> Messages() { return g_messages; }

// --- start-up ------------------------------------------------------------------------------

namespace {

// The path that the prefix registered for the device enumerator's class.
std::wstring RegisteredServer() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{BCDE0395-E52F-467C-8E3D-C4579291692E}\\InprocServer32", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return std::wstring();
    WCHAR path[MAX_PATH] = {};
    // One WCHAR is held back from the size (518 of 520 bytes). Registry strings may lack their
    // NUL, and the zeroed last unit then still ends the path.
    DWORD size = sizeof path - sizeof(WCHAR);
    DWORD type = 0;
    const LONG read = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? std::wstring(path) : std::wstring();
}

// The simulator as the release's test kit gives it to one program: sorbelsim.dll beside
// the program, which a <program>.exe.manifest there names as the class's server. Empty
// when the program has no such manifest.
std::wstring KitServer() {
    WCHAR program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // A return equal to the buffer size means that the path was cut, so it is refused like a
    // failure.
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    const std::wstring path(program, length);
    if (GetFileAttributesW((path + L".manifest").c_str()) == INVALID_FILE_ATTRIBUTES) return std::wstring();
    // Keeps the folder with its backslash: "C:\kit\tests.exe" gives "C:\kit\sorbelsim.dll".
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"sorbelsim.dll";
}

// HWND_MESSAGE makes the window message-only: it is not shown and gets no broadcasts. StartUp must
// have registered the class before this is called.
HWND CreateCountingWindow(const wchar_t* title) {
    return CreateWindowExW(0, L"SorbelSimTestWindow", title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

bool StartUp() {
    // The copy that the library's CoCreateInstance reaches: by the program's manifest, or by
    // the prefix's registration.
    const std::wstring kit = KitServer();
    // The manifest takes precedence; the registry is read when there is none.
    const std::wstring server = kit.empty() ? RegisteredServer() : kit;
    if (server.empty()) {
        printf("no manifest beside the program and no in-process server registered for the device enumerator's class\n");
        return false;
    }
    simModule = LoadLibraryW(server.c_str());
    if (!SorbelSimLoadApi(simModule, &sim)) {
        printf("the registered server is not the simulator: ");
        check::PrintWide(server.c_str(), 200);
        printf("\n");
        return false;
    }
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = CountingWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"SorbelSimTestWindow";
    // The class must exist before the windows are created. Registering the same name twice fails,
    // so a second StartUp in one process returns false here.
    if (RegisterClassW(&windowClass) == 0) return false;
    masterWindow = CreateCountingWindow(L"master");
    appWindow = CreateCountingWindow(L"app");
    return masterWindow != nullptr && appWindow != nullptr;
}

}  // namespace simtest

