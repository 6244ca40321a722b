// The window driver's hands and eyes on Sorbel Mixer: its process, its controls as they
// read, the keyboard and the mouse through SendInput, and the steps that send an input and
// wait for its effect, telling a lost input from a wrong reaction.
#ifndef SORBEL_MIXER_TESTS_DRIVER_WINDOW_H
#define SORBEL_MIXER_TESTS_DRIVER_WINDOW_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <psapi.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "Sorbel.h"
#include "check.h"
#include "mixer_ids.h"

namespace driver {

// Limits that hold on a loaded two-core machine; a wait that succeeds ends as soon as it sees
// its effect, so only a failing one takes this long.
const DWORD kStartLimitMs = 180000;  // the first start in a fresh prefix takes a while
const DWORD kReactLimitMs = 30000;   // for the window to act on an input or a message
const DWORD kExitLimitMs = 60000;    // for the window to close and its process to end
// How long a step waits for any reaction before it sends a marker input to find out whether
// its input was taken. Only a hint: what decides is what the window shows.
const DWORD kNoticeMs = 3000;
// Sends of an input in all, when it is lost on its way again and again.
const int kInputTries = 3;

inline std::wstring g_scenario;
inline std::wstring g_shotFile;

// --- the watchdog ----------------------------------------------------------------------------
// Every wait here polls, and beats at each turn; the calls between two turns are bounded
// (SendMessageTimeout, a pipe's timeout), but Wine can block for ever in a call on another
// process that ends meanwhile (see StatusPart). A driver that has not beaten for kHangMs
// hangs: the watchdog says in which case and at which wait, and ends the mixer and itself.
const DWORD kHangMs = 120000;
inline volatile LONG g_lastBeat = 0;
inline CRITICAL_SECTION g_stepLock;
inline char g_step[512] = "at the start";

inline void Beat() { InterlockedExchange(&g_lastBeat, static_cast<LONG>(GetTickCount())); }

inline void Pause(DWORD ms) {
    Beat();
    Sleep(ms);
}

// What the driver waits for now, with the case's context, for the watchdog to name.
inline void NowWaitingFor(const char* what) {
    Beat();
    EnterCriticalSection(&g_stepLock);
    const check::Registry& state = check::State();
    snprintf(g_step, sizeof g_step, "in the case \"%s\"%s%s, in or after the wait for %s", state.currentCase,
             state.context[0] ? ", at " : "", state.context, what);
    LeaveCriticalSection(&g_stepLock);
}

inline void EndTheMixer();

inline DWORD WINAPI Watchdog(void*) {
    for (;;) {
        Sleep(1000);
        const DWORD since = GetTickCount() - static_cast<DWORD>(InterlockedCompareExchange(&g_lastBeat, 0, 0));
        if (since < kHangMs) continue;
        EnterCriticalSection(&g_stepLock);
        printf("\n    the driver hangs: nothing has moved for %lu s, %s\n", since / 1000, g_step);
        LeaveCriticalSection(&g_stepLock);
        EndTheMixer();
        TerminateProcess(GetCurrentProcess(), 3);
    }
}

inline void StartTheWatchdog() {
    InitializeCriticalSection(&g_stepLock);
    Beat();
    HANDLE thread = CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}

// --- the mixer process -------------------------------------------------------------------

struct Mixer {
    PROCESS_INFORMATION process = {};
    HWND window = nullptr;
};
inline Mixer g_mixer;

inline void EndTheMixer() {
    if (g_mixer.process.hProcess != nullptr) TerminateProcess(g_mixer.process.hProcess, 99);
}

inline bool NothingCanCome();

// Polls `condition` until it holds, for at most `limitMs`, or until nothing it waits for can
// come any more; a wait that gives up says what it waited for. The condition is tested once
// more after either reason to give up, since what it waits for may be the very thing that
// brought it about: the mixer's process ending, say, or the last turn of the limit.
template <class Condition>
inline bool WaitFor(const char* what, Condition condition, DWORD limitMs = kReactLimitMs) {
    NowWaitingFor(what);
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (NothingCanCome()) {
            if (condition()) return true;
            printf("    gave up waiting for %s: the mixer's process or the display has ended\n", what);
            return false;
        }
        if (GetTickCount() - start > limitMs) {
            if (condition()) return true;
            printf("    gave up after %lu s waiting for %s\n", limitMs / 1000, what);
            return false;
        }
        Pause(15);
    }
}

// WAIT_UNTIL(condition): a wait named by the condition's source.
#define WAIT_UNTIL(...) WaitFor(#__VA_ARGS__, [&]() -> bool { return (__VA_ARGS__); })

inline std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    const size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : folder.substr(0, slash);
}

struct FindContext {
    DWORD processId;
    HWND found;
};

inline BOOL CALLBACK FindMixerWindow(HWND window, LPARAM parameter) {
    FindContext& context = *reinterpret_cast<FindContext*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (owner == context.processId && lstrcmpW(className, SORBEL_MIXER_CLASS) == 0 && IsWindowVisible(window)) {
        context.found = window;
        return FALSE;
    }
    return TRUE;
}

inline HWND FindWindowOf(DWORD processId) {
    FindContext context = {processId, nullptr};
    EnumWindows(FindMixerWindow, reinterpret_cast<LPARAM>(&context));
    return context.found;
}

inline std::wstring g_reportFile;

inline bool MixerRunning() { return WaitForSingleObject(g_mixer.process.hProcess, 0) == WAIT_TIMEOUT; }

// The display: every program here runs in one Wine virtual desktop, whose window belongs to
// Wine's explorer.exe. That process ends only with its X server (or the prefix's wineserver),
// and its X server going also ends the mixer (exit code 0) and may end this driver: once it
// has ended, nothing that a scenario waits for can come, and a failure says so.
inline HANDLE g_desktopProcess = nullptr;
inline DWORD g_desktopProcessId = 0;

inline void WatchTheDisplay() {
    if (g_desktopProcess != nullptr) return;
    GetWindowThreadProcessId(GetDesktopWindow(), &g_desktopProcessId);
    if (g_desktopProcessId != 0 && g_desktopProcessId != GetCurrentProcessId())
        g_desktopProcess = OpenProcess(SYNCHRONIZE, FALSE, g_desktopProcessId);
}

inline bool DisplayGone() { return g_desktopProcess != nullptr && WaitForSingleObject(g_desktopProcess, 0) == WAIT_OBJECT_0; }

// Once the mixer has ended or the display has gone, no wait for the window can end well.
inline bool NothingCanCome() { return (g_mixer.process.hProcess != nullptr && !MixerRunning()) || DisplayGone(); }

// Says so when the display has gone; whether it has.
inline bool SayIfTheDisplayWentAway() {
    if (!DisplayGone()) return false;
    printf("    the display went away: Wine's desktop (explorer.exe, process %lu) has ended, as it does when\n"
           "    its X server goes\n", g_desktopProcessId);
    return true;
}

inline bool StartMixer() {
    std::wstring command = L"\"" + ProgramFolder() + L"\\sorbelmixer.exe\"";
    if (!g_reportFile.empty()) {
        DeleteFileW(g_reportFile.c_str());
        SetEnvironmentVariableW(L"SORBELMIXER_SIM_REPORT", g_reportFile.c_str());
    }
    // The desktop first, so that its process is known before anything can end it.
    WatchTheDisplay();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(0);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, ProgramFolder().c_str(), &startup,
                        &g_mixer.process)) {
        printf("    CreateProcess of sorbelmixer.exe failed (error %lu)\n", GetLastError());
        return false;
    }
    const DWORD pid = g_mixer.process.dwProcessId;
    WaitFor("the mixer's window to show (or its process to end)",
            [&] { return (g_mixer.window = FindWindowOf(pid)) != nullptr ||
                         WaitForSingleObject(g_mixer.process.hProcess, 0) == WAIT_OBJECT_0; },
            kStartLimitMs);
    if (g_mixer.window == nullptr && !MixerRunning()) {
        DWORD code = 0;
        GetExitCodeProcess(g_mixer.process.hProcess, &code);
        printf("    sorbelmixer.exe ended before its window showed (exit code %lu, 0x%08lX)\n", code, code);
        SayIfTheDisplayWentAway();
    }
    return g_mixer.window != nullptr;
}

inline HWND Control(int id) { return GetDlgItem(g_mixer.window, id); }

inline std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

inline std::wstring TextOf(HWND window) {
    wchar_t text[1024] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
    return text;
}

// A status bar part: SB_GETTEXTW writes into the caller's memory, which is not carried across
// processes, so the text goes through a block in the mixer's own address space.
// Another process's memory is touched only while it runs: under Wine a VirtualAllocEx or
// VirtualFreeEx on a process that ends meanwhile can wait for ever.
inline std::wstring StatusPart(int part) {
    HWND status = Control(IDC_STATUS);
    std::wstring text;
    if (!MixerRunning()) return L"(the mixer has ended)";
    const SIZE_T bytes = 2048 * sizeof(wchar_t);
    void* remote = VirtualAllocEx(g_mixer.process.hProcess, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote == nullptr) return L"(no memory in the mixer)";
    DWORD_PTR length = 0;
    SendMessageTimeoutW(status, SB_GETTEXTLENGTHW, part, 0, SMTO_ABORTIFHUNG, 5000, &length);
    if (LOWORD(length) < 2048) {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(status, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 5000, &result);
        std::vector<wchar_t> buffer(2048, 0);
        SIZE_T read = 0;
        if (ReadProcessMemory(g_mixer.process.hProcess, remote, buffer.data(), bytes, &read))
            text.assign(buffer.data(), wcsnlen(buffer.data(), 2047));
    }
    VirtualFreeEx(g_mixer.process.hProcess, remote, 0, MEM_RELEASE);
    return text;
}

inline std::wstring EventText() { return StatusPart(SORBEL_MIXER_STATUS_EVENT); }
inline std::wstring OutcomeText() { return StatusPart(SORBEL_MIXER_STATUS_OUTCOME); }

inline bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

inline LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(Control(id), message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
    return static_cast<LRESULT>(result);
}

inline int SliderPos(int id) { return static_cast<int>(Send(id, TBM_GETPOS)); }
inline bool Checked(int id) { return Send(id, BM_GETCHECK) == BST_CHECKED; }
inline bool Enabled(int id) { return IsWindowEnabled(Control(id)) != FALSE; }
inline int NumberShown(int id) { return _wtoi(TextOf(Control(id)).c_str()); }

// The items of a drop-down: the playback endpoints', or with IDC_MIC_ENDPOINT the capture ones.
inline std::vector<std::wstring> ComboItems(int combo = IDC_ENDPOINT) {
    std::vector<std::wstring> items;
    const LRESULT count = Send(combo, CB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = Send(combo, CB_GETLBTEXTLEN, i);
        if (length < 0) {
            items.push_back(L"(no text)");
            continue;
        }
        std::vector<wchar_t> text(static_cast<size_t>(length) + 1, 0);
        Send(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        items.push_back(text.data());
    }
    return items;
}

inline HWND FocusedControl() {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(g_mixer.process.dwThreadId, &info)) return nullptr;
    return info.hwndFocus;
}

inline int FocusedId() {
    HWND focus = FocusedControl();
    return focus == nullptr ? 0 : GetDlgCtrlID(focus);
}

// --- the keyboard and the mouse ----------------------------------------------------------

inline bool BringToFront() {
    SetForegroundWindow(g_mixer.window);
    return WaitFor("the mixer to be the foreground window", [] { return GetForegroundWindow() == g_mixer.window; });
}

inline bool InForeground() {
    if (GetForegroundWindow() == g_mixer.window || BringToFront()) return true;
    printf("    the mixer is not in the foreground\n");
    return false;
}

inline void PushKey(std::vector<INPUT>& inputs, WORD vk, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    if (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN || vk == VK_PRIOR || vk == VK_NEXT ||
        vk == VK_HOME || vk == VK_END)
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    inputs.push_back(input);
}

// One key press through the system's input queue, as the keyboard makes it: to the window
// with the focus in the foreground program. With `alt` it is Alt+key (a mnemonic).
inline bool Press(WORD vk, bool alt = false, bool shift = false) {
    if (!InForeground()) return false;
    std::vector<INPUT> inputs;
    if (alt) PushKey(inputs, VK_MENU, false);
    if (shift) PushKey(inputs, VK_SHIFT, false);
    PushKey(inputs, vk, false);
    PushKey(inputs, vk, true);
    if (shift) PushKey(inputs, VK_SHIFT, true);
    if (alt) PushKey(inputs, VK_MENU, true);
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

// A point of a control on the screen, given as fractions of its width and height.
inline POINT PointIn(int id, double fx, double fy) {
    RECT box = {};
    GetWindowRect(Control(id), &box);
    return {box.left + static_cast<LONG>((box.right - box.left) * fx), box.top + static_cast<LONG>((box.bottom - box.top) * fy)};
}

inline INPUT MouseInput(DWORD flags, POINT at) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    input.mi.dx = static_cast<LONG>((at.x * 65535.0) / (width - 1));
    input.mi.dy = static_cast<LONG>((at.y * 65535.0) / (height - 1));
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    return input;
}

// Moves the pointer and waits until it stands there for the X server too. Wine moves the X
// pointer after each move it is given, and the windows' X events about that move (made with
// the pointer grabbed, so reporting the old place as well as the new one) reach Wine again as
// moves of their own, late on a loaded machine. Wine answers GetCursorPos from its own record
// for 100 ms after a change and from the X server after that, so the place has to read the
// same for longer than that. The pointer goes through a neighbouring pixel first, so that Wine
// moves the X pointer even when its own record already has the place.
const DWORD kPointerStillMs = 250;

inline void PrintPointer(POINT wanted) {
    POINT at = {};
    GetCursorPos(&at);
    printf("      the pointer is at %ld,%ld, wanted at %ld,%ld\n", at.x, at.y, wanted.x, wanted.y);
}

// Within a pixel: the screen coordinates go through the 0..65535 scale of SendInput.
inline bool Near(POINT a, POINT b) { return a.x - b.x <= 1 && b.x - a.x <= 1 && a.y - b.y <= 1 && b.y - a.y <= 1; }

// Sends the pointer to `to` and waits, up to `limitMs`, until it reads there steadily.
inline bool SendPointer(POINT to, DWORD limitMs) {
    INPUT moves[2] = {MouseInput(0, {to.x + 2, to.y}), MouseInput(0, to)};
    if (SendInput(2, moves, sizeof(INPUT)) != 2) return false;
    POINT last = {-1, -1};
    DWORD since = 0;
    const DWORD start = GetTickCount();
    for (;;) {
        POINT at = {};
        if (GetCursorPos(&at) && Near(at, to)) {
            if (at.x != last.x || at.y != last.y) {
                last = at;
                since = GetTickCount();
            }
            if (GetTickCount() - since >= kPointerStillMs) return true;
        } else {
            last = {-1, -1};
        }
        // The limit is looked at only after a reading, so that the last turn's is not lost.
        if (GetTickCount() - start >= limitMs) return false;
        Pause(15);
    }
}

// Moves the pointer, sending it again while it does not arrive, until `arrived` holds (by
// default: it reads at the place). As in WaitFor, `arrived` is tested once more before the
// wait gives up.
inline bool MovePointer(POINT to, const char* what = "the pointer to stay where it was moved",
                 const std::function<bool()>& arrived = nullptr) {
    const DWORD start = GetTickCount();
    for (;;) {
        const bool nothingCanCome = NothingCanCome();
        if (nothingCanCome || GetTickCount() - start >= kReactLimitMs) {
            if (arrived && arrived()) return true;
            if (nothingCanCome)
                printf("    gave up waiting for %s: the mixer's process or the display has ended\n", what);
            else
                printf("    gave up after %lu s waiting for %s\n", kReactLimitMs / 1000, what);
            PrintPointer(to);
            return false;
        }
        if (!SendPointer(to, kNoticeMs)) continue;
        if (!arrived) return true;
        const DWORD sent = GetTickCount();
        for (;;) {
            if (arrived()) return true;
            if (GetTickCount() - sent >= kNoticeMs) break;
            Pause(15);
        }
    }
}

// A left click at a point of a control, through the system's input queue as the mouse makes
// it: the pointer goes there first, and the press and the release carry the same place.
inline bool Click(int id, double fx, double fy) {
    if (!InForeground()) return false;
    const POINT at = PointIn(id, fx, fy);
    if (!MovePointer(at)) return false;
    INPUT inputs[2] = {MouseInput(MOUSEEVENTF_LEFTDOWN, at), MouseInput(MOUSEEVENTF_LEFTUP, at)};
    return SendInput(2, inputs, sizeof(INPUT)) == 2;
}

// A part of the window with no control in it: between the microphone's group and the status
// bar, below the Refresh button.
inline POINT EmptySpot() {
    RECT group = {}, status = {}, refresh = {};
    GetWindowRect(Control(IDC_MIC_GROUP), &group);
    GetWindowRect(Control(IDC_STATUS), &status);
    GetWindowRect(Control(IDC_REFRESH), &refresh);
    return {(refresh.left + refresh.right) / 2, (group.bottom + status.top) / 2};
}

inline bool RefreshShowsPointer() { return (Send(IDC_REFRESH, BM_GETSTATE) & BST_HOT) != 0; }

// Whether the window has taken every input sent so far. Input reaches a window's thread in
// the order it was made, so once the window has acted on a pointer move made after everything
// else, nothing earlier is still on its way: the pointer goes onto the Refresh button, which
// shows it (BST_HOT), and then off again to an empty part of the window.
inline bool InputTaken() {
    if (!InForeground()) return false;
    return MovePointer(PointIn(IDC_REFRESH, 0.5, 0.5), "Refresh to show the pointer over it", RefreshShowsPointer) &&
           MovePointer(EmptySpot(), "Refresh to show the pointer gone", [] { return !RefreshShowsPointer(); });
}

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out;
}

#define CHECK_TEXT_HAS(text, part)                                                                     \
    (!check::CaseStopped() && [&]() -> bool {                                                         \
        const std::wstring t_ = (text);                                                               \
        if (check::Record(Contains(t_, part), __FILE__, __LINE__)) return true;                       \
        printf("%s: \"%s\" lacks \"%s\"\n", #text, Narrow(t_).c_str(), Narrow(part).c_str());       \
        return check::Failed();                                                                       \
    }())

// --- what the window shows, and steps ------------------------------------------------------

// One thing the window shows that an input can change, by name.
struct Shown {
    const char* name;
    std::wstring value;
};

// The outcome part of the status bar counts the age of an earlier failure by itself ("12 s
// ago"); that count is left out where it tells whether an input changed anything.
inline std::wstring WithoutAge(std::wstring text) {
    for (const wchar_t* unit : {L" s ago", L" min ago", L" h ago"}) {
        size_t at = 0;
        while ((at = text.find(unit, at)) != std::wstring::npos) {
            size_t digits = at;
            while (digits > 0 && text[digits - 1] >= L'0' && text[digits - 1] <= L'9') --digits;
            text.replace(digits, at - digits, L"#");
            at = digits + 1 + wcslen(unit);
        }
    }
    return text;
}

struct NamedControl {
    int id;
    const char* name;
};

// Everything in the window that an input can change.
inline std::vector<Shown> WhatTheWindowShows() {
    std::vector<Shown> shown = {
        {"focus", std::to_wstring(FocusedId())},
        {"title", TextOf(g_mixer.window)},
        {"endpoint id", TextOf(Control(IDC_ENDPOINT_ID))},
        {"chosen endpoint", std::to_wstring(Send(IDC_ENDPOINT, CB_GETCURSEL))},
        {"endpoints", std::to_wstring(Send(IDC_ENDPOINT, CB_GETCOUNT))},
        {"list open", std::to_wstring(Send(IDC_ENDPOINT, CB_GETDROPPEDSTATE))},
        {"master slider", std::to_wstring(SliderPos(IDC_MASTER))},
        {"session slider", std::to_wstring(SliderPos(IDC_SESSION))},
        {"master number", TextOf(Control(IDC_MASTER_VALUE))},
        {"session number", TextOf(Control(IDC_SESSION_VALUE))},
        {"status event", EventText()},
        {"status outcome", WithoutAge(OutcomeText())},
    };
    const NamedControl boxes[] = {{IDC_LINKED, "linked"},
                                  {IDC_SEPARATE, "separate"},
                                  {IDC_FOLLOW_DEFAULT, "follow the default"},
                                  {IDC_MASTER_MUTE, "master mute"},
                                  {IDC_SESSION_MUTE, "session mute"}};
    for (const NamedControl& box : boxes) shown.push_back({box.name, std::to_wstring(Send(box.id, BM_GETCHECK))});
    const NamedControl controls[] = {{IDC_ENDPOINT, "endpoint list on"}, {IDC_LINKED, "linked on"},
                                     {IDC_SEPARATE, "separate on"},      {IDC_MASTER, "master slider on"},
                                     {IDC_MASTER_MUTE, "master mute on"}, {IDC_SESSION, "session slider on"},
                                     {IDC_SESSION_MUTE, "session mute on"}};
    for (const NamedControl& control : controls) shown.push_back({control.name, Enabled(control.id) ? L"yes" : L"no"});
    shown.push_back({"running", MixerRunning() ? L"yes" : L"no"});
    return shown;
}

// What differs, as "name: before -> after; ...", empty when nothing does.
inline std::string Changes(const std::vector<Shown>& before, const std::vector<Shown>& after) {
    std::string changes;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i].value == after[i].value) continue;
        if (!changes.empty()) changes += "; ";
        changes += std::string(before[i].name) + ": \"" + Narrow(before[i].value) + "\" -> \"" + Narrow(after[i].value) + "\"";
    }
    return changes;
}

// --- a scenario stops at its first failed check ----------------------------------------------
// Every step of a scenario builds on what the one before should have brought about, so the
// driver runs check.h's checks in their stopping mode (StopEachCaseAtItsFirstFailure, in
// wmain): after a failed check the rest of the scenario does nothing, and the first failure
// shows everything the window shows at that moment.

inline void ShowWhatTheWindowShows() {
    if (SayIfTheDisplayWentAway()) return;
    if (g_mixer.process.hProcess == nullptr || g_mixer.window == nullptr) {
        printf("    the scenario stops here, before the mixer's window showed\n");
        return;
    }
    if (!MixerRunning()) {
        DWORD code = 0;
        GetExitCodeProcess(g_mixer.process.hProcess, &code);
        printf("    the scenario stops here; the mixer's process has ended (exit code %lu)\n", code);
        return;
    }
    printf("    the scenario stops here; the window shows:\n");
    for (const Shown& shown : WhatTheWindowShows()) printf("      %s: \"%s\"\n", shown.name, Narrow(shown.value).c_str());
}

// CHECK_OR_SHOW(condition, printf arguments...): a check that, when it is the one that
// fails, also prints what it compared.
#define CHECK_OR_SHOW(condition, ...) (!check::CaseStopped() && (CHECK(condition) || (printf(__VA_ARGS__), false)))

// One input to the window, a key press or a click, with a name for messages.
struct Input {
    std::string name;
    std::function<bool()> send;
};

inline std::string KeyName(WORD vk) {
    switch (vk) {
    case VK_TAB: return "Tab";
    case VK_ESCAPE: return "Esc";
    case VK_LEFT: return "Left";
    case VK_RIGHT: return "Right";
    case VK_UP: return "Up";
    case VK_DOWN: return "Down";
    case VK_PRIOR: return "Page Up";
    case VK_NEXT: return "Page Down";
    case VK_HOME: return "Home";
    case VK_END: return "End";
    default: return std::string(1, static_cast<char>(vk));
    }
}

inline Input Key(WORD vk, bool alt = false, bool shift = false) {
    return {std::string(alt ? "Alt+" : "") + (shift ? "Shift+" : "") + KeyName(vk), [=] { return Press(vk, alt, shift); }};
}

inline Input ClickOn(int id, double fx, double fy, const char* name) {
    return {std::string("a click on ") + name, [=] { return Click(id, fx, fy); }};
}

// Sends `input` and waits until `done` holds, which must not hold before (a step that is done
// already proves nothing). An input after which the window shows no change at all, although a
// later input has been seen to arrive, was lost on its way: it is sent again, up to
// kInputTries times in all. Any other change without `done` is a wrong reaction.
template <class Condition>
inline bool Step(const Input& input, const char* what, Condition done) {
    NowWaitingFor((input.name + ": " + what).c_str());
    if (done()) {
        printf("    before %s: \"%s\" holds already\n", input.name.c_str(), what);
        return false;
    }
    const std::vector<Shown> before = WhatTheWindowShows();
    std::string changes;
    const auto reacted = [&] {
        if (done()) return true;
        changes = Changes(before, WhatTheWindowShows());
        return !changes.empty();
    };
    for (int attempt = 1; attempt <= kInputTries; ++attempt) {
        if (!input.send()) {
            printf("    %s could not be sent\n", input.name.c_str());
            return false;
        }
        const DWORD start = GetTickCount();
        while (!reacted() && GetTickCount() - start < kNoticeMs) Pause(15);
        // No reaction yet: once a later input is through, this one is not merely late.
        if (changes.empty() && !done() && !InputTaken()) return false;
        if (reacted()) {
            if (WaitFor(what, done)) return true;
            printf("    %s: the window did something else: %s\n", input.name.c_str(),
                   Changes(before, WhatTheWindowShows()).c_str());
            return false;
        }
        printf("    %s did not arrive (send %d of %d): the window shows no change\n", input.name.c_str(), attempt,
               kInputTries);
    }
    printf("    %s: no reaction to %d sends, waiting for %s\n", input.name.c_str(), kInputTries, what);
    return false;
}

// STEP(input, condition): the input and the condition it must bring about, named by its source.
#define STEP(input, ...) Step((input), #__VA_ARGS__, [&]() -> bool { return (__VA_ARGS__); })

// An input that must change nothing: once the window has taken it, it shows what it showed.
inline bool ChangesNothing(const Input& input) {
    const std::vector<Shown> before = WhatTheWindowShows();
    if (!input.send() || !InputTaken()) return false;
    const std::string changes = Changes(before, WhatTheWindowShows());
    if (changes.empty()) return true;
    printf("    %s changed the window: %s\n", input.name.c_str(), changes.c_str());
    return false;
}

// An input that must close the window and end the mixer's process. Nothing of the window is
// read meanwhile (see StatusPart): only the process is watched. A window that is still there
// once a later input has been seen to arrive did not get the input; it is sent again.
inline bool Closes(const Input& input) {
    for (int attempt = 1; attempt <= kInputTries; ++attempt) {
        if (!input.send()) {
            printf("    %s could not be sent\n", input.name.c_str());
            return false;
        }
        const DWORD start = GetTickCount();
        bool lost = false;
        while (MixerRunning() && !lost && GetTickCount() - start < kExitLimitMs) {
            Pause(15);
            lost = GetTickCount() - start > kNoticeMs && IsWindowVisible(g_mixer.window) && InputTaken() &&
                   IsWindowVisible(g_mixer.window);
        }
        if (!MixerRunning()) return true;
        printf("    %s did not close the window (send %d of %d)\n", input.name.c_str(), attempt, kInputTries);
        if (!lost) return false;
    }
    return false;
}

// A part of a scenario, which starts once the window has taken every input of the one before.
#define SECTION(...) \
    SCOPE(__VA_ARGS__); \
    CHECK(InputTaken())

}  // namespace driver

#endif
