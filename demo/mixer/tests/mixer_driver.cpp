// Drives sorbelmixer.exe as a person would: starts it, finds its window and its controls by
// id, types and clicks at it with SendInput, and reads what it shows (slider positions,
// numbers, check boxes, the status bar). Every wait polls for what it waits for, up to a limit
// that holds on a loaded machine, and names what it waited for when it runs out.
//
// Each input is a step with the effect it must have, which must not hold before the input.
// Input can be lost on its way under load; a step tells that (the window shows no change, and
// a later input has been seen to arrive, so the first one is not merely late) from a wrong
// reaction (any other change), and sends a lost input again, a bounded number of times. A
// section of a scenario starts only once the window has taken every input of the one before.
//
//   sorbelmixer_driver.exe SCENARIO [--shot FILE] [--report FILE]
//
// Scenarios:
//   wine-audio   against the audio system of the prefix (Wine's own Core Audio); the library
//                in this process answers what the window must list
//   simulated    against the simulated Core Audio (sorbelmixer_simlink.dll registered as the
//                device enumerator's class, sorbelsim.dll beside it): another program's
//                changes, the linked-mode fold, a failing call, endpoints plugged in,
//                unplugged, disabled and renamed, the default moving, following the default;
//                with --report FILE, what the simulator still holds once the window is gone
//   high-dpi     Wine's Core Audio at 144 DPI: the window is drawn for it and works
//   no-endpoint  an audio system with no active playback endpoint
//   window       the window started, measured and closed (its size for another scenario)
// With --shot FILE the driver, once the window shows a non-ASCII endpoint bound, offers two
// screenshots, the window and the window with its endpoint list open: it writes each one's
// screen rectangle ("left top width height") into FILE-window.rect and FILE-endpoints.rect
// and waits until the caller has made FILE-....rect.done.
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

namespace {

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

std::wstring g_scenario;
std::wstring g_shotFile;

// --- the watchdog ----------------------------------------------------------------------------
// Every wait here polls, and beats at each turn; the calls between two turns are bounded
// (SendMessageTimeout, a pipe's timeout), but Wine can block for ever in a call on another
// process that ends meanwhile (see StatusPart). A driver that has not beaten for kHangMs
// hangs: the watchdog says in which case and at which wait, and ends the mixer and itself.
const DWORD kHangMs = 120000;
volatile LONG g_lastBeat = 0;
CRITICAL_SECTION g_stepLock;
char g_step[512] = "at the start";

void Beat() { InterlockedExchange(&g_lastBeat, static_cast<LONG>(GetTickCount())); }

void Pause(DWORD ms) {
    Beat();
    Sleep(ms);
}

// What the driver waits for now, with the case's context, for the watchdog to name.
void NowWaitingFor(const char* what) {
    Beat();
    EnterCriticalSection(&g_stepLock);
    const check::Registry& state = check::State();
    snprintf(g_step, sizeof g_step, "in the case \"%s\"%s%s, in or after the wait for %s", state.currentCase,
             state.context[0] ? ", at " : "", state.context, what);
    LeaveCriticalSection(&g_stepLock);
}

void EndTheMixer();

DWORD WINAPI Watchdog(void*) {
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

void StartTheWatchdog() {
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
Mixer g_mixer;

void EndTheMixer() {
    if (g_mixer.process.hProcess != nullptr) TerminateProcess(g_mixer.process.hProcess, 99);
}

bool NothingCanCome();

// Polls `condition` until it holds, for at most `limitMs`, or until nothing it waits for can
// come any more; a wait that gives up says what it waited for.
template <class Condition>
bool WaitFor(const char* what, Condition condition, DWORD limitMs = kReactLimitMs) {
    NowWaitingFor(what);
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (NothingCanCome()) {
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

std::wstring ProgramFolder() {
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

BOOL CALLBACK FindMixerWindow(HWND window, LPARAM parameter) {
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

HWND FindWindowOf(DWORD processId) {
    FindContext context = {processId, nullptr};
    EnumWindows(FindMixerWindow, reinterpret_cast<LPARAM>(&context));
    return context.found;
}

std::wstring g_reportFile;

bool MixerRunning() { return WaitForSingleObject(g_mixer.process.hProcess, 0) == WAIT_TIMEOUT; }

// The display: every program here runs in one Wine virtual desktop, whose window belongs to
// Wine's explorer.exe. That process ends only with its X server (or the prefix's wineserver),
// and its X server going also ends the mixer (exit code 0) and may end this driver: once it
// has ended, nothing that a scenario waits for can come, and a failure says so.
HANDLE g_desktopProcess = nullptr;
DWORD g_desktopProcessId = 0;

void WatchTheDisplay() {
    if (g_desktopProcess != nullptr) return;
    GetWindowThreadProcessId(GetDesktopWindow(), &g_desktopProcessId);
    if (g_desktopProcessId != 0 && g_desktopProcessId != GetCurrentProcessId())
        g_desktopProcess = OpenProcess(SYNCHRONIZE, FALSE, g_desktopProcessId);
}

bool DisplayGone() { return g_desktopProcess != nullptr && WaitForSingleObject(g_desktopProcess, 0) == WAIT_OBJECT_0; }

// Once the mixer has ended or the display has gone, no wait for the window can end well.
bool NothingCanCome() { return (g_mixer.process.hProcess != nullptr && !MixerRunning()) || DisplayGone(); }

// Says so when the display has gone; whether it has.
bool SayIfTheDisplayWentAway() {
    if (!DisplayGone()) return false;
    printf("    the display went away: Wine's desktop (explorer.exe, process %lu) has ended, as it does when\n"
           "    its X server goes\n", g_desktopProcessId);
    return true;
}

bool StartMixer() {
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

HWND Control(int id) { return GetDlgItem(g_mixer.window, id); }

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring TextOf(HWND window) {
    wchar_t text[1024] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
    return text;
}

// A status bar part: SB_GETTEXTW writes into the caller's memory, which is not carried across
// processes, so the text goes through a block in the mixer's own address space.
// Another process's memory is touched only while it runs: under Wine a VirtualAllocEx or
// VirtualFreeEx on a process that ends meanwhile can wait for ever.
std::wstring StatusPart(int part) {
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

std::wstring EventText() { return StatusPart(SORBEL_MIXER_STATUS_EVENT); }
std::wstring OutcomeText() { return StatusPart(SORBEL_MIXER_STATUS_OUTCOME); }

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(Control(id), message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
    return static_cast<LRESULT>(result);
}

int SliderPos(int id) { return static_cast<int>(Send(id, TBM_GETPOS)); }
bool Checked(int id) { return Send(id, BM_GETCHECK) == BST_CHECKED; }
bool Enabled(int id) { return IsWindowEnabled(Control(id)) != FALSE; }
int NumberShown(int id) { return _wtoi(TextOf(Control(id)).c_str()); }

std::vector<std::wstring> ComboItems() {
    std::vector<std::wstring> items;
    const LRESULT count = Send(IDC_ENDPOINT, CB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = Send(IDC_ENDPOINT, CB_GETLBTEXTLEN, i);
        if (length < 0) {
            items.push_back(L"(no text)");
            continue;
        }
        std::vector<wchar_t> text(static_cast<size_t>(length) + 1, 0);
        Send(IDC_ENDPOINT, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        items.push_back(text.data());
    }
    return items;
}

HWND FocusedControl() {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(g_mixer.process.dwThreadId, &info)) return nullptr;
    return info.hwndFocus;
}

int FocusedId() {
    HWND focus = FocusedControl();
    return focus == nullptr ? 0 : GetDlgCtrlID(focus);
}

// --- the keyboard and the mouse ----------------------------------------------------------

bool BringToFront() {
    SetForegroundWindow(g_mixer.window);
    return WaitFor("the mixer to be the foreground window", [] { return GetForegroundWindow() == g_mixer.window; });
}

bool InForeground() {
    if (GetForegroundWindow() == g_mixer.window || BringToFront()) return true;
    printf("    the mixer is not in the foreground\n");
    return false;
}

void PushKey(std::vector<INPUT>& inputs, WORD vk, bool up) {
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
bool Press(WORD vk, bool alt = false, bool shift = false) {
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
POINT PointIn(int id, double fx, double fy) {
    RECT box = {};
    GetWindowRect(Control(id), &box);
    return {box.left + static_cast<LONG>((box.right - box.left) * fx), box.top + static_cast<LONG>((box.bottom - box.top) * fy)};
}

INPUT MouseInput(DWORD flags, POINT at) {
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

void PrintPointer(POINT wanted) {
    POINT at = {};
    GetCursorPos(&at);
    printf("      the pointer is at %ld,%ld, wanted at %ld,%ld\n", at.x, at.y, wanted.x, wanted.y);
}

// Within a pixel: the screen coordinates go through the 0..65535 scale of SendInput.
bool Near(POINT a, POINT b) { return a.x - b.x <= 1 && b.x - a.x <= 1 && a.y - b.y <= 1 && b.y - a.y <= 1; }

// Sends the pointer to `to` and waits, up to `limitMs`, until it reads there steadily.
bool SendPointer(POINT to, DWORD limitMs) {
    INPUT moves[2] = {MouseInput(0, {to.x + 2, to.y}), MouseInput(0, to)};
    if (SendInput(2, moves, sizeof(INPUT)) != 2) return false;
    POINT last = {-1, -1};
    DWORD since = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < limitMs) {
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
        Pause(15);
    }
    return false;
}

// Moves the pointer, sending it again while it does not arrive, until `arrived` holds (by
// default: it reads at the place).
bool MovePointer(POINT to, const char* what = "the pointer to stay where it was moved",
                 const std::function<bool()>& arrived = nullptr) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kReactLimitMs && !NothingCanCome()) {
        if (!SendPointer(to, kNoticeMs)) continue;
        if (!arrived) return true;
        const DWORD sent = GetTickCount();
        while (GetTickCount() - sent < kNoticeMs) {
            if (arrived()) return true;
            Pause(15);
        }
    }
    printf("    gave up after %lu s waiting for %s\n", kReactLimitMs / 1000, what);
    PrintPointer(to);
    return false;
}

// A left click at a point of a control, through the system's input queue as the mouse makes
// it: the pointer goes there first, and the press and the release carry the same place.
bool Click(int id, double fx, double fy) {
    if (!InForeground()) return false;
    const POINT at = PointIn(id, fx, fy);
    if (!MovePointer(at)) return false;
    INPUT inputs[2] = {MouseInput(MOUSEEVENTF_LEFTDOWN, at), MouseInput(MOUSEEVENTF_LEFTUP, at)};
    return SendInput(2, inputs, sizeof(INPUT)) == 2;
}

// A part of the window with no control in it: between the session group and the status bar,
// below the Refresh button.
POINT EmptySpot() {
    RECT group = {}, status = {}, refresh = {};
    GetWindowRect(Control(IDC_SESSION_GROUP), &group);
    GetWindowRect(Control(IDC_STATUS), &status);
    GetWindowRect(Control(IDC_REFRESH), &refresh);
    return {(refresh.left + refresh.right) / 2, (group.bottom + status.top) / 2};
}

bool RefreshShowsPointer() { return (Send(IDC_REFRESH, BM_GETSTATE) & BST_HOT) != 0; }

// Whether the window has taken every input sent so far. Input reaches a window's thread in
// the order it was made, so once the window has acted on a pointer move made after everything
// else, nothing earlier is still on its way: the pointer goes onto the Refresh button, which
// shows it (BST_HOT), and then off again to an empty part of the window.
bool InputTaken() {
    if (!InForeground()) return false;
    return MovePointer(PointIn(IDC_REFRESH, 0.5, 0.5), "Refresh to show the pointer over it", RefreshShowsPointer) &&
           MovePointer(EmptySpot(), "Refresh to show the pointer gone", [] { return !RefreshShowsPointer(); });
}

std::string Narrow(const std::wstring& text) {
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
    (!CaseFailed() && Held([&]() -> bool {                                                            \
        const std::wstring t_ = (text);                                                               \
        if (check::Record(Contains(t_, part), __FILE__, __LINE__)) return true;                       \
        printf("%s: \"%s\" lacks \"%s\"\n", #text, Narrow(t_).c_str(), Narrow(part).c_str());         \
        return false;                                                                                 \
    }()))

// --- what the window shows, and steps ------------------------------------------------------

// One thing the window shows that an input can change, by name.
struct Shown {
    const char* name;
    std::wstring value;
};

// The outcome part of the status bar counts the age of an earlier failure by itself ("12 s
// ago"); that count is left out where it tells whether an input changed anything.
std::wstring WithoutAge(std::wstring text) {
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
std::vector<Shown> WhatTheWindowShows() {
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
std::string Changes(const std::vector<Shown>& before, const std::vector<Shown>& after) {
    std::string changes;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i].value == after[i].value) continue;
        if (!changes.empty()) changes += "; ";
        changes += std::string(before[i].name) + ": \"" + Narrow(before[i].value) + "\" -> \"" + Narrow(after[i].value) + "\"";
    }
    return changes;
}

// --- a scenario stops at its first failed check ----------------------------------------------
// Every step of a scenario builds on what the one before should have brought about: after a
// failed one, the rest could only fail again, each after waiting out its limit in vain. So
// the checks here are check.h's, made to do nothing (and hold false) once their case has
// failed; the first failure shows everything the window shows at that moment.

bool CaseFailed() { return check::State().failuresInCase > 0; }

void ShowWhatTheWindowShows() {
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

// The first failed check of a case stops it.
bool Held(bool ok) {
    if (!ok) ShowWhatTheWindowShows();
    return ok;
}

#undef CHECK
#define CHECK(condition)                                                                       \
    (!CaseFailed() && Held(check::Record(static_cast<bool>(condition), __FILE__, __LINE__)     \
                               ? true                                                          \
                               : (printf("%s\n", #condition), false)))

#undef CHECK_EQ
#define CHECK_EQ(actual, expected)                                                             \
    (!CaseFailed() && Held([&]() -> bool {                                                     \
        const long long a_ = static_cast<long long>(actual);                                   \
        const long long e_ = static_cast<long long>(expected);                                 \
        if (check::Record(a_ == e_, __FILE__, __LINE__)) return true;                          \
        printf("%s == %s: got %lld (0x%llX), expected %lld (0x%llX)\n", #actual, #expected, a_, \
               static_cast<unsigned long long>(a_), e_, static_cast<unsigned long long>(e_));   \
        return false;                                                                          \
    }()))

// CHECK_OR_SHOW(condition, printf arguments...): a check that, when it is the one that
// fails, also prints what it compared.
#define CHECK_OR_SHOW(condition, ...) (!CaseFailed() && (CHECK(condition) || (printf(__VA_ARGS__), false)))

// One input to the window, a key press or a click, with a name for messages.
struct Input {
    std::string name;
    std::function<bool()> send;
};

std::string KeyName(WORD vk) {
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

Input Key(WORD vk, bool alt = false, bool shift = false) {
    return {std::string(alt ? "Alt+" : "") + (shift ? "Shift+" : "") + KeyName(vk), [=] { return Press(vk, alt, shift); }};
}

Input ClickOn(int id, double fx, double fy, const char* name) {
    return {std::string("a click on ") + name, [=] { return Click(id, fx, fy); }};
}

// Sends `input` and waits until `done` holds, which must not hold before (a step that is done
// already proves nothing). An input after which the window shows no change at all, although a
// later input has been seen to arrive, was lost on its way: it is sent again, up to
// kInputTries times in all. Any other change without `done` is a wrong reaction.
template <class Condition>
bool Step(const Input& input, const char* what, Condition done) {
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
bool ChangesNothing(const Input& input) {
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
bool Closes(const Input& input) {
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

// --- what the library itself answers -------------------------------------------------------

struct LibraryEndpoint {
    std::wstring interfaceName, deviceDesc, id;
};

// The endpoints and the default one, asked of Sorbel.dll in this process: what the window must
// list. -1 as the default when the library cannot say.
std::vector<LibraryEndpoint> LibraryEndpoints(INT& defaultIndex) {
    std::vector<LibraryEndpoint> endpoints;
    defaultIndex = -1;
    if (Initialize() != SORBEL_RESULT_OK) return endpoints;
    const INT count = GetCountEndpoint();
    defaultIndex = GetDefaultEndpointIndex();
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

std::string Sim(const std::string& request) {
    wchar_t name[64];
    wsprintfW(name, L"\\\\.\\pipe\\sorbelmixer-sim-%lu", g_mixer.process.dwProcessId);
    char answer[512] = {};
    DWORD read = 0;
    const DWORD start = GetTickCount();
    for (;;) {
        // No pipe of that name for a few seconds: nothing serves it.
        if (!WaitNamedPipeW(name, 5000) && GetLastError() == ERROR_FILE_NOT_FOUND && GetTickCount() - start > 3000)
            break;
        if (GetTickCount() - start > 15000) break;
        if (CallNamedPipeW(name, const_cast<char*>(request.c_str()), static_cast<DWORD>(request.size()), answer,
                           sizeof answer - 1, &read, 5000)) {
            answer[read] = 0;
            return answer;
        }
        Pause(25);  // the pipe is between two connections
    }
    return "error no answer from the simulator in the mixer";
}

bool SimOk(const std::string& request) {
    const std::string answer = Sim(request);
    if (answer.compare(0, 2, "ok") == 0) return true;
    printf("    simulator: \"%s\" answered \"%s\"\n", request.c_str(), answer.c_str());
    return false;
}

// Another program's change through the simulator, and what the window must show for it,
// which must not hold before.
template <class Condition>
bool SimStep(const std::string& request, const char* what, Condition done) {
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

SimLevels Levels(const char* id) {
    SimLevels levels;
    const std::string answer = Sim(std::string("levels ") + id);
    levels.ok = sscanf(answer.c_str(), "ok %lf %d %lf %d", &levels.master, &levels.masterMute, &levels.session,
                       &levels.sessionMute) == 4;
    return levels;
}

int SimCount(const char* op) {
    const std::string answer = Sim(std::string("count ") + op);
    int count = -1;
    if (sscanf(answer.c_str(), "ok %d", &count) != 1) printf("    simulator: count %s: \"%s\"\n", op, answer.c_str());
    return count;
}

bool Near(double a, double b) { return a > b - 1e-6 && a < b + 1e-6; }

#define CHECK_LEVEL(actual, expected)                                                                  \
    (!CaseFailed() && Held([&]() -> bool {                                                            \
        const double a_ = (actual), e_ = (expected);                                                  \
        if (check::Record(Near(a_, e_), __FILE__, __LINE__)) return true;                             \
        printf("%s: got %.7f, expected %.7f\n", #actual, a_, e_);                                      \
        return false;                                                                                 \
    }()))

// --- the screenshot ----------------------------------------------------------------------

// Hands a screen rectangle to the caller ("left top width height" in FILE-NAME.rect) and
// waits until the caller has taken its screenshot (FILE-NAME.rect.done).
bool OfferScreenshot(const wchar_t* name, RECT box) {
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

BOOL CALLBACK FindDroppedList(HWND window, LPARAM parameter) {
    wchar_t className[32] = {};
    GetClassNameW(window, className, 32);
    if (lstrcmpiW(className, L"ComboLBox") == 0 && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(parameter) = window;
        return FALSE;
    }
    return TRUE;
}

HWND DroppedList() {
    HWND found = nullptr;
    EnumThreadWindows(g_mixer.process.dwThreadId, FindDroppedList, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The window, and then the window with its endpoint list dropped down.
bool OfferScreenshots() {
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

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// The path of a DLL loaded in the mixer's process, empty when it is not loaded.
std::wstring LoadedModule(const wchar_t* name) {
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
int WindowDpiAwareness(HWND window) {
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
int WindowDpi(HWND window) {
    typedef UINT(WINAPI * DpiFunction)(HWND);
    const auto dpi = reinterpret_cast<DpiFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    return dpi == nullptr ? -1 : static_cast<int>(dpi(window));
}

// --- cases common to every scenario ------------------------------------------------------

bool g_started = false;
std::vector<LibraryEndpoint> g_endpoints;
INT g_defaultIndex = -1;

SORBEL_CASE(window_starts_with_every_control) {
    // Asked before the window starts: the first process in a fresh prefix to list the
    // endpoints makes Wine store them, and their order, for the processes after it.
    g_endpoints = LibraryEndpoints(g_defaultIndex);
    g_started = CHECK(StartMixer());
    if (!g_started) return;
    CHECK(MixerRunning());
    struct Expected {
        int id;
        const wchar_t* className;
    };
    const Expected controls[] = {
        {IDC_ENDPOINT, WC_COMBOBOXW},     {IDC_REFRESH, WC_BUTTONW},        {IDC_ENDPOINT_ID, WC_STATICW},
        {IDC_FOLLOW_DEFAULT, WC_BUTTONW}, {IDC_LINKED, WC_BUTTONW},
        {IDC_SEPARATE, WC_BUTTONW},       {IDC_MASTER, TRACKBAR_CLASSW},    {IDC_MASTER_VALUE, WC_STATICW},
        {IDC_MASTER_MUTE, WC_BUTTONW},    {IDC_SESSION, TRACKBAR_CLASSW},   {IDC_SESSION_VALUE, WC_STATICW},
        {IDC_SESSION_MUTE, WC_BUTTONW},   {IDC_SESSION_NOTE, WC_STATICW},   {IDC_STATUS, STATUSCLASSNAMEW},
    };
    for (const Expected& control : controls) {
        SCOPE("control %d", control.id);
        if (CHECK(Control(control.id) != nullptr)) CHECK(lstrcmpiW(ClassOf(Control(control.id)).c_str(), control.className) == 0);
    }
    {
        // The window plays nothing: it says that its session slider is its own session's.
        SCOPE("session note");
        CHECK_TEXT_HAS(TextOf(Control(IDC_SESSION_NOTE)), L"Sorbel Mixer's own audio session");
        CHECK_TEXT_HAS(TextOf(Control(IDC_SESSION_NOTE)), L"plays no sound");
    }
    for (int id : {IDC_MASTER, IDC_SESSION}) {
        SCOPE("slider %d", id);
        CHECK_EQ(Send(id, TBM_GETRANGEMIN), 0);
        CHECK_EQ(Send(id, TBM_GETRANGEMAX), 100);
    }
    {
        // The manifest at work: common controls version 6 come from the side-by-side
        // assembly, not the system folder's version 5, and the window is per-monitor aware.
        SCOPE("manifest");
        const std::wstring comctl = LoadedModule(L"comctl32.dll");
        CHECK_OR_SHOW(Contains(Lower(comctl), L"common-controls"), "      comctl32.dll loaded from \"%s\"\n",
                      Narrow(comctl).c_str());
        CHECK_EQ(WindowDpiAwareness(g_mixer.window), 2);  // DPI_AWARENESS_PER_MONITOR_AWARE
    }
    // The window's size and DPI, for the caller to compare scenarios run at different DPIs.
    RECT box = {};
    GetWindowRect(g_mixer.window, &box);
    printf("    window %ld x %ld at %d dpi\n", box.right - box.left, box.bottom - box.top, WindowDpi(g_mixer.window));
    CHECK(BringToFront());
}

// Tab goes round the controls in order; Shift+Tab goes back.
void CheckTabOrder(const std::vector<int>& order) {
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
void CheckExitsCleanly() {
    CHECK(WaitFor("the mixer's process to end", [] { return !MixerRunning(); }, kExitLimitMs));
    DWORD code = 1234;
    GetExitCodeProcess(g_mixer.process.hProcess, &code);
    CHECK_EQ(code, 0);
}

void CloseAndCheckExit() {
    PostMessageW(g_mixer.window, WM_CLOSE, 0, 0);
    CheckExitsCleanly();
}

// --- Wine's own Core Audio ---------------------------------------------------------------

// A call as the status bar names it, and its outcomes there.
std::wstring CallText(const wchar_t* function, const std::wstring& arguments) {
    return std::wstring(function) + L"(" + arguments + L")";
}
std::wstring CallText(const wchar_t* function, int argument) { return CallText(function, std::to_wstring(argument)); }
std::wstring Success(const std::wstring& call) { return call + L" succeeded"; }
std::wstring Failure(const std::wstring& call, const wchar_t* result) { return call + L" failed: " + result; }

bool StartsWith(const std::wstring& text, const std::wstring& start) { return text.compare(0, start.size(), start) == 0; }

// The outcome part shows `call` succeeded last, and the earlier failure `failed` with its age.
bool ShowsSuccessAfterFailure(const std::wstring& call, const std::wstring& failed, const wchar_t* result) {
    const std::wstring text = OutcomeText();
    return StartsWith(text, Success(call) + L"; " + failed + L" failed ") && Contains(text, std::wstring(L" ago: ") + result);
}

std::wstring ExpectedItem(const LibraryEndpoint& endpoint, bool isDefault) {
    return endpoint.deviceDesc + L" (" + endpoint.interfaceName + L")" + (isDefault ? L", default" : L"");
}

// The first item whose device description starts with `start`.
int FindItemStarting(const std::wstring& start) {
    const std::vector<std::wstring> items = ComboItems();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].compare(0, start.size(), start) == 0) return static_cast<int>(i);
    return -1;
}

// The item of the endpoint with that whole device description.
int FindItem(const std::wstring& deviceDesc) { return FindItemStarting(deviceDesc + L" ("); }

LRESULT Chosen() { return Send(IDC_ENDPOINT, CB_GETCURSEL); }
LRESULT Listed() { return Send(IDC_ENDPOINT, CB_GETCOUNT); }
std::wstring IdLine() { return TextOf(Control(IDC_ENDPOINT_ID)); }
std::wstring Title() { return TextOf(g_mixer.window); }

// Whether the item at `index` is marked as the default endpoint.
bool IsDefaultItem(int index) {
    const std::vector<std::wstring> items = ComboItems();
    const std::wstring mark = L", default";
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return false;
    const std::wstring& item = items[static_cast<size_t>(index)];
    return item.size() >= mark.size() && item.compare(item.size() - mark.size(), mark.size(), mark) == 0;
}

// Chooses the endpoint of that description in the drop-down by keyboard, as a user would (each
// item passed on the way is bound in turn), until the window shows it bound.
bool ChooseEndpoint(const std::wstring& deviceDesc) {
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
void CheckEndpointList() {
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
    CheckTabOrder({IDC_ENDPOINT, IDC_REFRESH, IDC_FOLLOW_DEFAULT, IDC_LINKED, IDC_MASTER, IDC_MASTER_MUTE});
}

void WineAudioStory() {
    if (!g_started) return;
    // The master change that the system refuses; later successes show it with its age.
    std::wstring refused;
    const std::vector<LibraryEndpoint>& endpoints = g_endpoints;
    CheckEndpointList();
    {
        // Wine's Core Audio refuses to set the master level: the window says so by result
        // code name and shows the level the endpoint really has.
        SCOPE("master slider by keyboard, refused by the system");
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        const int before = SliderPos(IDC_MASTER);
        CHECK(before > 0);
        refused = CallText(L"SetMainVolume", before - 1);
        CHECK(STEP(Key(VK_LEFT), OutcomeText() == Failure(refused, L"SORBEL_RESULT_FAILED")));
        CHECK(WAIT_UNTIL(SliderPos(IDC_MASTER) == before));
        CHECK_EQ(NumberShown(IDC_MASTER_VALUE), before);
        CHECK(MixerRunning());
    }
    {
        SCOPE("separate mode by its mnemonic");
        CHECK(STEP(Key('P', true), Checked(IDC_SEPARATE) && Enabled(IDC_SESSION)));
        CHECK(Checked(IDC_SEPARATE));
        CHECK(!Checked(IDC_LINKED));
        CHECK(Enabled(IDC_SESSION));
        CHECK(Enabled(IDC_SESSION_MUTE));
        CHECK_TEXT_HAS(EventText(), L"Bound in separate mode");
        // The binding's own outcome, not the refusal before it, which is shown as earlier.
        const std::wstring binding = CallText(L"InitializeEndPoint", std::to_wstring(g_defaultIndex) + L", separate");
        CHECK(ShowsSuccessAfterFailure(binding, refused, L"SORBEL_RESULT_FAILED"));
    }
    {
        SCOPE("session slider by keyboard");
        CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
        CHECK(STEP(Key(VK_HOME), NumberShown(IDC_SESSION_VALUE) == 0));
        CHECK(STEP(Key(VK_END), NumberShown(IDC_SESSION_VALUE) == 100));
        CHECK_EQ(SliderPos(IDC_SESSION), 100);
        struct KeyStep {
            WORD key;
            const char* name;
            int expected;
        };
        const KeyStep steps[] = {
            {VK_NEXT, "Page Down", 90}, {VK_NEXT, "Page Down", 80}, {VK_DOWN, "Down", 79}, {VK_LEFT, "Left", 78},
            {VK_PRIOR, "Page Up", 88},  {VK_UP, "Up", 89},          {VK_RIGHT, "Right", 90}, {VK_HOME, "Home", 0},
            {VK_PRIOR, "Page Up", 10},  {VK_END, "End", 100},       {VK_NEXT, "Page Down", 90},
        };
        for (const KeyStep& step : steps) {
            SCOPE("%s to %d", step.name, step.expected);
            const int expected = step.expected;
            CHECK(STEP(Key(step.key), NumberShown(IDC_SESSION_VALUE) == expected));
            // The slider, and the number the library reads back after the setter.
            CHECK_EQ(SliderPos(IDC_SESSION), step.expected);
            CHECK_EQ(NumberShown(IDC_SESSION_VALUE), step.expected);
            CHECK(ShowsSuccessAfterFailure(CallText(L"SetAppVolume", step.expected), refused, L"SORBEL_RESULT_FAILED"));
        }
    }
    {
        SCOPE("session mute by its mnemonic");
        CHECK(!Checked(IDC_SESSION_MUTE));
        CHECK(STEP(Key('T', true), Checked(IDC_SESSION_MUTE)));
        CHECK(StartsWith(OutcomeText(), Success(CallText(L"SetAppMute", L"TRUE"))));
        CHECK(STEP(Key('T', true), !Checked(IDC_SESSION_MUTE)));
        CHECK(StartsWith(OutcomeText(), Success(CallText(L"SetAppMute", L"FALSE"))));
    }
    CheckTabOrder({IDC_ENDPOINT, IDC_REFRESH, IDC_FOLLOW_DEFAULT, IDC_SEPARATE, IDC_MASTER, IDC_MASTER_MUTE,
                   IDC_SESSION, IDC_SESSION_MUTE});
    {
        SCOPE("another endpoint from the drop-down, by keyboard");
        const int wanted = FindItem(L"Kopfh\u00f6rer S\u00fcd");
        if (CHECK(wanted >= 0)) {
            CHECK(ChooseEndpoint(L"Kopfh\u00f6rer S\u00fcd"));
            CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCURSEL), wanted);
            CHECK_TEXT_HAS(TextOf(g_mixer.window), L"Sorbel Mixer \u2013 Kopfh\u00f6rer S\u00fcd");
            if (static_cast<size_t>(wanted) < endpoints.size())
                CHECK(TextOf(Control(IDC_ENDPOINT_ID)) == L"Id: " + endpoints[wanted].id);
            CHECK_TEXT_HAS(EventText(), L"Bound in separate mode");
            CHECK(Checked(IDC_SEPARATE));
            CHECK(Enabled(IDC_SESSION));
            // A fresh binding: the window reads the new endpoint's values.
            CHECK_EQ(SliderPos(IDC_SESSION), NumberShown(IDC_SESSION_VALUE));
            CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
            const int start = NumberShown(IDC_SESSION_VALUE);
            const int lower = start >= 10 ? start - 10 : 0;
            CHECK(STEP(Key(VK_NEXT), NumberShown(IDC_SESSION_VALUE) == lower));
            CHECK_EQ(SliderPos(IDC_SESSION), lower);
            CHECK(ShowsSuccessAfterFailure(CallText(L"SetAppVolume", lower), refused, L"SORBEL_RESULT_FAILED"));
        }
    }
    {
        SCOPE("refresh keeps the endpoint");
        const LRESULT selected = Send(IDC_ENDPOINT, CB_GETCURSEL);
        // Emptied here, the event part shows the new binding once the refresh has run.
        SendMessageW(Control(IDC_STATUS), SB_SETTEXTW, SORBEL_MIXER_STATUS_EVENT, 0);
        CHECK(STEP(Key('R', true), Contains(EventText(), L"Bound in separate mode")));
        CHECK(WAIT_UNTIL(Send(IDC_ENDPOINT, CB_GETCURSEL) == selected && Enabled(IDC_SESSION)));
        CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCURSEL), selected);
        CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCOUNT), static_cast<LRESULT>(endpoints.size()));
        CHECK(Checked(IDC_SEPARATE));
        CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
        const int start = NumberShown(IDC_SESSION_VALUE);
        CHECK(start >= 2);
        CHECK(STEP(Key(VK_DOWN), NumberShown(IDC_SESSION_VALUE) == start - 1));
        CHECK(STEP(Key(VK_DOWN), NumberShown(IDC_SESSION_VALUE) == start - 2));
        CHECK_EQ(SliderPos(IDC_SESSION), start - 2);
    }
    CHECK(OfferScreenshots());
    CloseAndCheckExit();
}


// --- the simulated Core Audio ------------------------------------------------------------

// The endpoints that sorbelmixer_simlink.dll sets up, by the ids of the simulator.
const char kSpeakers[] = "speakers";
const char kHeadphones[] = "headphones";

int SetMasterCalls() { return SimCount("EndpointSetMasterLevel"); }

// The bound endpoint goes away (disabled or unplugged) and the window is not following the
// default: it says so, chooses nothing, and turns the controls off; the binding stays.
struct Going {
    const char* how;
    const wchar_t* deviceDesc;
    const wchar_t* id;
    const char* request;
};

void SimulatedStory() {
    if (!g_started) return;
    // Without the simulator in the mixer's process nothing below can be seen.
    if (!CHECK(SimOk("live"))) {
        printf("    the mixer's process has no simulated Core Audio: is sorbelmixer_simlink.dll the device\n"
               "    enumerator's class in this prefix, with sorbelsim.dll beside it?\n");
        CloseAndCheckExit();
        return;
    }
    CheckEndpointList();
    {
        SECTION("master slider by keyboard sets the endpoint's level");
        CHECK(SimOk("clear"));
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        CHECK_EQ(SliderPos(IDC_MASTER), 80);
        CHECK(STEP(Key(VK_LEFT), Near(Levels(kSpeakers).master, 0.79)));
        CHECK_LEVEL(Levels(kSpeakers).master, 0.79);
        CHECK(STEP(Key(VK_PRIOR), Near(Levels(kSpeakers).master, 0.89)));
        CHECK_LEVEL(Levels(kSpeakers).master, 0.89);
        CHECK(STEP(Key(VK_DOWN), Near(Levels(kSpeakers).master, 0.88)));
        CHECK(SimOk("wait"));
        // Each key one write; the change messages of those writes only move the controls.
        CHECK(WAIT_UNTIL(Contains(EventText(), L"Master message") && Contains(EventText(), L"master 88")));
        CHECK_TEXT_HAS(EventText(), L": master 88, session 100");
        CHECK_EQ(SetMasterCalls(), 3);
        CHECK_EQ(SliderPos(IDC_MASTER), 88);
        CHECK_EQ(NumberShown(IDC_MASTER_VALUE), 88);
        CHECK(OutcomeText() == Success(CallText(L"SetMainVolume", 88)));
    }
    {
        // A click on the slider's channel right of the thumb moves it one page up; a click
        // on the check box mutes. The click lies between the two places (about 93), so that
        // the thumb, once past it, stops even when the release comes late and the slider's
        // own repeat of a held click runs.
        SECTION("master slider and mute by mouse");
        CHECK(STEP(ClickOn(IDC_MASTER, 0.90, 0.5, "the master slider right of its thumb"),
                   Near(Levels(kSpeakers).master, 0.98)));
        CHECK(WAIT_UNTIL(NumberShown(IDC_MASTER_VALUE) == 98));
        CHECK(STEP(ClickOn(IDC_MASTER_MUTE, 0.1, 0.5, "the master Mute box"),
                   Levels(kSpeakers).masterMute == 1 && Checked(IDC_MASTER_MUTE)));
        CHECK(OutcomeText() == Success(CallText(L"SetMainMute", L"TRUE")));
        CHECK(STEP(ClickOn(IDC_MASTER_MUTE, 0.1, 0.5, "the master Mute box"),
                   Levels(kSpeakers).masterMute == 0 && !Checked(IDC_MASTER_MUTE)));
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        CHECK(STEP(Key(VK_NEXT), Near(Levels(kSpeakers).master, 0.88)));
        CHECK_EQ(SliderPos(IDC_MASTER), 88);
    }
    {
        SECTION("master mute by its mnemonic");
        CHECK(STEP(Key('U', true), Levels(kSpeakers).masterMute == 1));
        CHECK(WAIT_UNTIL(Checked(IDC_MASTER_MUTE)));
        CHECK(STEP(Key('U', true), Levels(kSpeakers).masterMute == 0));
        CHECK(WAIT_UNTIL(!Checked(IDC_MASTER_MUTE)));
    }
    {
        SECTION("another program sets the master volume and mute");
        CHECK(SimOk("wait"));
        CHECK(SimOk("clear"));
        CHECK(SIM_STEP("other-master speakers 0.35", SliderPos(IDC_MASTER) == 35));
        CHECK_EQ(NumberShown(IDC_MASTER_VALUE), 35);
        CHECK(WAIT_UNTIL(Contains(EventText(), L"master 35")));
        CHECK(SIM_STEP("other-master-mute speakers 1", Checked(IDC_MASTER_MUTE)));
        CHECK(SIM_STEP("other-master-mute speakers 0", !Checked(IDC_MASTER_MUTE)));
        CHECK(SimOk("wait"));
        // The window read the new values and set nothing back.
        CHECK_EQ(SetMasterCalls(), 0);
        CHECK_EQ(SimCount("EndpointSetMute"), 0);
        CHECK_LEVEL(Levels(kSpeakers).master, 0.35);
    }
    {
        // Linked mode: the user moves this program's session in the system mixer; the library
        // folds it into the master volume and the slider shows the product.
        SECTION("linked mode: the system mixer moves the session");
        CHECK(SIM_STEP("other-session speakers 0.5", SliderPos(IDC_MASTER) == 17));
        CHECK_EQ(NumberShown(IDC_MASTER_VALUE), 17);
        CHECK(SimOk("wait"));
        const SimLevels levels = Levels(kSpeakers);
        CHECK_LEVEL(levels.master, 0.175);
        CHECK_LEVEL(levels.session, 1.0);
        CHECK(WAIT_UNTIL(SliderPos(IDC_SESSION) == 100));
        CHECK_EQ(NumberShown(IDC_SESSION_VALUE), 100);
        CHECK(!Enabled(IDC_SESSION));
        // The fold's one master write, none of the window's.
        CHECK_EQ(SetMasterCalls(), 1);
    }
    {
        SECTION("separate mode: the session slider");
        CHECK(STEP(Key('P', true), Checked(IDC_SEPARATE) && Enabled(IDC_SESSION)));
        CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
        CHECK(STEP(Key(VK_NEXT), Near(Levels(kSpeakers).session, 0.9)));
        CHECK_LEVEL(Levels(kSpeakers).session, 0.9);
        CHECK(STEP(Key(VK_NEXT), Near(Levels(kSpeakers).session, 0.8)));
        CHECK(STEP(Key(VK_UP), Near(Levels(kSpeakers).session, 0.81)));
        CHECK(WAIT_UNTIL(NumberShown(IDC_SESSION_VALUE) == 81));
        CHECK_EQ(SliderPos(IDC_SESSION), 81);
        // The master stays where it was: separate mode folds nothing.
        CHECK_LEVEL(Levels(kSpeakers).master, 0.175);
        CHECK(SimOk("wait"));
        CHECK(SimOk("clear"));
        CHECK(SIM_STEP("other-session speakers 0.43", SliderPos(IDC_SESSION) == 43));
        CHECK_EQ(NumberShown(IDC_SESSION_VALUE), 43);
        CHECK(WAIT_UNTIL(Contains(EventText(), L"Session message") && Contains(EventText(), L"session 43")));
        CHECK_TEXT_HAS(EventText(), L": master 17, session 43");
        CHECK(SIM_STEP("other-session-mute speakers 1", Checked(IDC_SESSION_MUTE)));
        CHECK(SimOk("wait"));
        CHECK_EQ(SimCount("SessionSetMasterVolume"), 0);
        CHECK_EQ(SimCount("SessionSetMute"), 0);
        CHECK_EQ(SetMasterCalls(), 0);
        CHECK(STEP(Key('T', true), Levels(kSpeakers).sessionMute == 0));
        CHECK(WAIT_UNTIL(!Checked(IDC_SESSION_MUTE)));
    }
    {
        SECTION("a non-ASCII endpoint chosen by keyboard");
        const int wanted = FindItem(L"Kopfh\u00f6rer S\u00fcd");
        CHECK(wanted > 0);
        CHECK(ChooseEndpoint(L"Kopfh\u00f6rer S\u00fcd"));
        CHECK_EQ(SliderPos(IDC_MASTER), 50);
        CHECK(STEP(Key('L', true), Checked(IDC_LINKED) && !Enabled(IDC_SESSION)));
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        CHECK(STEP(Key(VK_PRIOR), Near(Levels(kHeadphones).master, 0.6)));
        CHECK(STEP(Key(VK_PRIOR), Near(Levels(kHeadphones).master, 0.7)));
        CHECK(SIM_STEP("other-session headphones 0.5", SliderPos(IDC_MASTER) == 35));
        CHECK_EQ(NumberShown(IDC_MASTER_VALUE), 35);
        CHECK(WAIT_UNTIL(Contains(EventText(), L"master 35, session 100")));
    }
    CHECK(OfferScreenshots());
    {
        // The status bar shows the last call's outcome: the failure while it is the last, and
        // once a later call succeeds, that success, with the failure as an earlier one and its age.
        SECTION("a call that fails, and one that succeeds after it");
        CHECK(!Contains(OutcomeText(), L"failed"));
        CHECK(STEP(Key('P', true), Checked(IDC_SEPARATE) && Enabled(IDC_SESSION)));
        CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
        const int start = SliderPos(IDC_SESSION);
        CHECK(start >= 20);
        const std::wstring refused = CallText(L"SetAppVolume", start - 10);
        CHECK(SimOk("fail SessionSetMasterVolume 1"));
        CHECK(STEP(Key(VK_NEXT), OutcomeText() == Failure(refused, L"SORBEL_RESULT_FAILED")));
        // The slider goes back to what the session has.
        CHECK(WAIT_UNTIL(SliderPos(IDC_SESSION) == start));
        CHECK_EQ(NumberShown(IDC_SESSION_VALUE), start);
        CHECK_LEVEL(Levels(kHeadphones).session, start / 100.0);
        CHECK(STEP(Key(VK_NEXT), Near(Levels(kHeadphones).session, (start - 10) / 100.0)));
        CHECK(WAIT_UNTIL(NumberShown(IDC_SESSION_VALUE) == start - 10));
        CHECK_OR_SHOW(ShowsSuccessAfterFailure(refused, refused, L"SORBEL_RESULT_FAILED"), "      outcome: \"%s\"\n",
                      Narrow(OutcomeText()).c_str());
        // The age goes on by itself.
        CHECK(WAIT_UNTIL(!Contains(OutcomeText(), L" 0 s ago") && Contains(OutcomeText(), L" s ago")));
    }
    {
        // The platform refuses the endpoint's volume control: the window says which code the
        // binding failed with, shows no endpoint as bound, and binds the next one chosen.
        SECTION("a binding that fails");
        CHECK(STEP(Key('E', true), FocusedId() == IDC_ENDPOINT));
        const int headphones = FindItem(L"Kopfh\u00f6rer S\u00fcd");
        CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCURSEL), headphones);
        CHECK(SimOk("fail ActivateEndpointVolume 1"));
        const std::wstring binding = CallText(L"InitializeEndPoint", L"0, separate");
        CHECK(STEP(Key(VK_HOME), OutcomeText() == Failure(binding, L"SORBEL_RESULT_NO_ENDPOINT_VOLUME")));
        CHECK(WAIT_UNTIL(!Enabled(IDC_MASTER) && !Enabled(IDC_SESSION)));
        CHECK(TextOf(g_mixer.window) == L"Sorbel Mixer");
        CHECK_TEXT_HAS(EventText(), L"Not bound");
        CHECK(headphones == 1);
        CHECK(STEP(Key(VK_DOWN), Enabled(IDC_MASTER) && Enabled(IDC_SESSION)));
        CHECK_TEXT_HAS(TextOf(g_mixer.window), L"Kopfh\u00f6rer S\u00fcd");
        CHECK(ShowsSuccessAfterFailure(CallText(L"InitializeEndPoint", L"1, separate"), binding,
                                       L"SORBEL_RESULT_NO_ENDPOINT_VOLUME"));
        CHECK(Checked(IDC_SEPARATE));
        CHECK_EQ(SliderPos(IDC_MASTER), 35);
        CHECK(MixerRunning());
    }
    {
        // The window watches the endpoints: it lists them afresh by itself, and the bound one
        // stays chosen wherever it now stands; writes still land on it.
        SECTION("endpoints come and go: the bound one stays chosen");
        CHECK_EQ(FindItem(L"Kopfh\u00f6rer S\u00fcd"), 1);
        CHECK(IdLine() == L"Id: headphones");
        CHECK(SIM_STEP("plug dock Dock USB-C", Listed() == 5));
        CHECK(WAIT_UNTIL(FindItem(L"Dock USB-C") == 4));
        CHECK_EQ(Chosen(), 1);
        CHECK_TEXT_HAS(EventText(), L"5 playback endpoints");
        // The default moves: marked in the list, and not followed.
        CHECK(SIM_STEP("default hdmi", IsDefaultItem(FindItemStarting(L"LG TV"))));
        CHECK(!IsDefaultItem(FindItem(L"Lautsprecher")));
        CHECK_EQ(Chosen(), 1);
        CHECK_TEXT_HAS(Title(), L"Kopfh\u00f6rer S\u00fcd");
        // The endpoint ahead of the bound one goes: the bound one moves up the list.
        CHECK(SIM_STEP("unplug speakers", Listed() == 4));
        CHECK(WAIT_UNTIL(Chosen() == 0));
        CHECK_EQ(FindItem(L"Kopfh\u00f6rer S\u00fcd"), 0);
        CHECK(IdLine() == L"Id: headphones");
        CHECK(WAIT_UNTIL(Enabled(IDC_MASTER)));
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        CHECK(STEP(Key(VK_RIGHT), Near(Levels(kHeadphones).master, 0.36)));
        // A new mode is a new binding, made at the place the endpoint has now.
        CHECK(STEP(Key('L', true), Checked(IDC_LINKED) && !Enabled(IDC_SESSION)));
        CHECK(StartsWith(OutcomeText(), Success(CallText(L"InitializeEndPoint", L"0, linked"))));
        CHECK_TEXT_HAS(Title(), L"Kopfh\u00f6rer S\u00fcd");
        CHECK(SIM_STEP("other-session headphones 0.5", SliderPos(IDC_MASTER) == 18));
        CHECK(SimOk("wait"));
        CHECK_LEVEL(Levels(kHeadphones).master, 0.18);
        CHECK_LEVEL(Levels("hdmi").master, 1.0);
    }
    {
        SECTION("the bound endpoint renamed");
        CHECK(SIM_STEP("rename headphones USB Audio Device|Headset Nord", FindItem(L"Headset Nord") == 0));
        CHECK(WAIT_UNTIL(Contains(Title(), L"Headset Nord")));
        CHECK_EQ(FindItem(L"Kopfh\u00f6rer S\u00fcd"), -1);
        CHECK_EQ(Chosen(), 0);
        CHECK_TEXT_HAS(EventText(), L"Endpoint names changed");
    }
    const Going goings[] = {
        {"disabled", L"Headset Nord", L"headphones", "active headphones 0"},
        {"unplugged", L"Dock USB-C", L"dock", "unplug dock"},
    };
    for (const Going& going : goings) {
        SECTION("the bound endpoint %s", going.how);
        CHECK(ChooseEndpoint(going.deviceDesc));
        CHECK(IdLine() == std::wstring(L"Id: ") + going.id);
        const LRESULT count = Listed();
        CHECK(SIM_STEP(going.request, Contains(EventText(), L"went away")));
        CHECK_TEXT_HAS(EventText(), std::wstring(L"The bound endpoint went away: ") + going.deviceDesc);
        CHECK(WAIT_UNTIL(Listed() == count - 1 && !Enabled(IDC_MASTER)));
        CHECK_EQ(Chosen(), -1);
        CHECK_EQ(FindItem(going.deviceDesc), -1);
        CHECK(IdLine() == std::wstring(L"Id: ") + going.id + L" (gone)");
        CHECK(!Enabled(IDC_SESSION));
        CHECK(MixerRunning());
    }
    {
        SECTION("following the default endpoint");
        // Turned on, the window binds the default endpoint at once.
        CHECK(STEP(Key('D', true), Checked(IDC_FOLLOW_DEFAULT) && Contains(Title(), L"LG TV")));
        CHECK_EQ(Chosen(), FindItemStarting(L"LG TV"));
        CHECK_TEXT_HAS(EventText(), L"Following the default endpoint: LG TV");
        CHECK(WAIT_UNTIL(Enabled(IDC_MASTER)));
        // The default moves, and the binding with it.
        CHECK(SIM_STEP("default spdif", Contains(Title(), L"Digitaler Ausgang")));
        const int spdif = FindItemStarting(L"Digitaler Ausgang");
        CHECK_EQ(Chosen(), spdif);
        CHECK(IsDefaultItem(spdif));
        CHECK(IdLine() == L"Id: spdif");
        CHECK(StartsWith(OutcomeText(), Success(CallText(L"InitializeEndPoint", std::to_wstring(spdif) + L", linked"))));
        CHECK(WAIT_UNTIL(Enabled(IDC_MASTER) && SliderPos(IDC_MASTER) == 60));
        // An endpoint chosen by hand while following; when it goes, the window binds the default.
        CHECK(SIM_STEP("active headphones 1", FindItem(L"Headset Nord") >= 0));
        CHECK(ChooseEndpoint(L"Headset Nord"));
        CHECK(SIM_STEP("unplug headphones", Contains(Title(), L"Digitaler Ausgang")));
        CHECK(WAIT_UNTIL(Enabled(IDC_MASTER) && Chosen() == FindItemStarting(L"Digitaler Ausgang")));
        CHECK_TEXT_HAS(EventText(), L"Following the default endpoint: Digitaler Ausgang");
        // Turned off, the window stays where it is when the default moves.
        CHECK(STEP(Key('D', true), !Checked(IDC_FOLLOW_DEFAULT)));
        CHECK(SIM_STEP("default hdmi", IsDefaultItem(FindItemStarting(L"LG TV"))));
        CHECK_TEXT_HAS(Title(), L"Digitaler Ausgang");
        CHECK_EQ(Chosen(), FindItemStarting(L"Digitaler Ausgang"));
    }
    {
        // Refresh starts the library over: the same endpoint is bound again, found by its id,
        // and the window goes on watching.
        SECTION("a refresh keeps the bound endpoint and the watch");
        SendMessageW(Control(IDC_STATUS), SB_SETTEXTW, SORBEL_MIXER_STATUS_EVENT, 0);
        CHECK(STEP(Key('R', true), Contains(EventText(), L"Bound in linked mode")));
        CHECK_TEXT_HAS(Title(), L"Digitaler Ausgang");
        CHECK(IdLine() == L"Id: spdif");
        CHECK(SIM_STEP("plug dock Dock USB-C", FindItem(L"Dock USB-C") >= 0));
        CHECK(WAIT_UNTIL(Chosen() == FindItemStarting(L"Digitaler Ausgang")));
        CHECK(MixerRunning());
    }
    {
        SCOPE("closing unbinds and uninitialises");
        CloseAndCheckExit();
        FILE* file = _wfopen(g_reportFile.c_str(), L"r");
        if (CHECK(file != nullptr)) {
            unsigned objects = 99, strings = 99, registrations = 99;
            char live[512] = {};
            CHECK(fscanf(file, "%u %u %u %511[^\n]", &objects, &strings, &registrations, live) >= 3);
            fclose(file);
            CHECK_EQ(registrations, 0);
            CHECK_EQ(objects, 0);
            CHECK_EQ(strings, 0);
            if (objects + strings + registrations != 0) printf("      still alive: %s\n", live);
        }
    }
}

// --- a high DPI ----------------------------------------------------------------------------

// The prefix runs at 144 DPI: the window is drawn for it, not stretched, and still works.
void HighDpiStory() {
    if (!g_started) return;
    CHECK_EQ(WindowDpi(g_mixer.window), 144);
    CHECK(Send(IDC_ENDPOINT, CB_GETCOUNT) > 0);
    CHECK(STEP(Key('P', true), Checked(IDC_SEPARATE) && Enabled(IDC_SESSION)));
    CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
    CHECK(STEP(Key(VK_HOME), NumberShown(IDC_SESSION_VALUE) == 0));
    CHECK(STEP(Key(VK_END), NumberShown(IDC_SESSION_VALUE) == 100));
    CHECK(STEP(Key(VK_NEXT), NumberShown(IDC_SESSION_VALUE) == 90));
    CHECK_EQ(SliderPos(IDC_SESSION), 90);
    CHECK(OfferScreenshots());
    CloseAndCheckExit();
}

// --- no endpoint -------------------------------------------------------------------------

void NoEndpointStory() {
    if (!g_started) return;
    CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCOUNT), 0);
    CHECK(!Enabled(IDC_ENDPOINT));
    for (int id : {IDC_MASTER, IDC_MASTER_MUTE, IDC_SESSION, IDC_SESSION_MUTE}) {
        SCOPE("control %d", id);
        CHECK(!Enabled(id));
    }
    CHECK(Enabled(IDC_REFRESH));
    CHECK_TEXT_HAS(EventText(), L"No active playback endpoint");
    CHECK(TextOf(Control(IDC_ENDPOINT_ID)) == L"Not bound");
    // Keys at disabled controls and a refresh change nothing and break nothing.
    CHECK(ChangesNothing(Key('M', true)));
    CHECK(ChangesNothing(Key(VK_RIGHT)));
    SendMessageW(Control(IDC_STATUS), SB_SETTEXTW, SORBEL_MIXER_STATUS_EVENT, 0);
    CHECK(STEP(Key('R', true), Contains(EventText(), L"No active playback endpoint")));
    CHECK(!Enabled(IDC_MASTER));
    CHECK(MixerRunning());
    // Following the default with no default endpoint binds nothing.
    CHECK(STEP(Key('D', true), Checked(IDC_FOLLOW_DEFAULT)));
    CHECK(TextOf(Control(IDC_ENDPOINT_ID)) == L"Not bound");
    CHECK(!Enabled(IDC_MASTER));
    CHECK(MixerRunning());
    // Esc closes the window, as in any small dialog.
    CHECK(Closes(Key(VK_ESCAPE)));
    CheckExitsCleanly();
}

SORBEL_CASE(scenario) {
    if (g_scenario == L"wine-audio") {
        WineAudioStory();
    } else if (g_scenario == L"simulated") {
        SimulatedStory();
    } else if (g_scenario == L"high-dpi") {
        HighDpiStory();
    } else if (g_scenario == L"no-endpoint") {
        NoEndpointStory();
    } else if (g_scenario == L"window") {
        if (g_started) CloseAndCheckExit();
    } else {
        printf("    unknown scenario \"%s\"\n", Narrow(g_scenario).c_str());
        CHECK(false);
    }
    if (g_mixer.process.hProcess != nullptr && MixerRunning()) {
        // A stopped scenario never came to close the window; any other is wrong to leave it.
        printf(CaseFailed() ? "    ending the mixer, which the stopped scenario left running\n"
                            : "    the mixer is still running: ending it\n");
        TerminateProcess(g_mixer.process.hProcess, 99);
        CHECK(false);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        printf("usage: sorbelmixer_driver SCENARIO [--shot FILE]\n");
        return 2;
    }
    // Unbuffered (the C runtime buffers a pipe whole), so that a run that is stopped shows how
    // far it came.
    setvbuf(stdout, nullptr, _IONBF, 0);
    g_scenario = argv[1];
    for (int i = 2; i + 1 < argc; ++i)
        if (lstrcmpW(argv[i], L"--shot") == 0)
            g_shotFile = argv[++i];
        else if (lstrcmpW(argv[i], L"--report") == 0)
            g_reportFile = argv[++i];
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // for the library's answers
    StartTheWatchdog();
    const int status = check::RunAll(nullptr);
    CoUninitialize();
    return status;
}
