// sorbelctl on Windows: the message-only window that receives the library's change
// messages, Ctrl+C during a watch, and the real audio system (COM on the calling thread,
// UTF-8 console output, no commands of its own unless that system is the simulated one,
// sim_mixer_win32.cpp).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>

#include "demo_system.h"
#include "host_window.h"
#include "sim_mixer_win32.h"

namespace {

const wchar_t kClassName[] = L"SorbelctlMessageWindow";
const UINT_PTR kTimerId = 1;
// Posted to the window by the console handler to end a wait.
const UINT kStopMessage = WM_APP + 0x3FF;

HWND volatile g_window = nullptr;
bool g_classRegistered = false;
volatile LONG g_stop = 0;
bool g_handling = false;
bool g_comInitialized = false;

// Runs on a thread of its own that the console creates.
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&g_stop, 1);
    HWND window = g_window;
    if (window != nullptr) PostMessageW(window, kStopMessage, 0, 0);
    return TRUE;
}

// A message for the host: anything posted to the window but the timer and the stop.
bool IsHostMessage(const MSG& msg) {
    return msg.hwnd == g_window && msg.message != WM_TIMER && msg.message != kStopMessage;
}

}  // namespace

namespace host {

HWND OpenMessageWindow(std::string& error) {
    if (g_window != nullptr) {
        error = "a message window is open already";
        return nullptr;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!g_classRegistered) {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kClassName;
        if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            error = "RegisterClassExW failed (error " + std::to_string(GetLastError()) + ")";
            return nullptr;
        }
        g_classRegistered = true;
    }
    HWND window = CreateWindowExW(0, kClassName, L"sorbelctl", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                  nullptr);
    if (window == nullptr) {
        error = "CreateWindowExW failed (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    g_window = window;
    return window;
}

void CloseMessageWindow() {
    HWND window = g_window;
    if (window == nullptr) return;
    g_window = nullptr;
    DestroyWindow(window);
    // Drop what was still queued for it.
    MSG msg;
    while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
    }
}

std::vector<Message> TakeMessages() {
    std::vector<Message> taken;
    if (g_window == nullptr) return taken;
    MSG msg;
    while (PeekMessageW(&msg, g_window, 0, 0, PM_REMOVE)) {
        if (IsHostMessage(msg))
            taken.push_back(Message{msg.message, msg.wParam, msg.lParam});
        else if (msg.message != WM_TIMER && msg.message != kStopMessage)
            DispatchMessageW(&msg);
    }
    return taken;
}

std::vector<Message> WaitForMessages(unsigned timeoutMs) {
    std::vector<Message> taken = TakeMessages();
    if (!taken.empty() || timeoutMs == 0 || g_window == nullptr || StopRequested()) return taken;

    SetTimer(g_window, kTimerId, timeoutMs < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : timeoutMs, nullptr);
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT: leave it for whoever looks next, and stop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            InterlockedExchange(&g_stop, 1);
            break;
        }
        if (got == -1) break;
        if (msg.hwnd == g_window && msg.message == WM_TIMER && msg.wParam == kTimerId) break;
        if (msg.hwnd == g_window && msg.message == kStopMessage) break;
        if (IsHostMessage(msg)) {
            taken.push_back(Message{msg.message, msg.wParam, msg.lParam});
            break;
        }
        DispatchMessageW(&msg);
    }
    KillTimer(g_window, kTimerId);
    std::vector<Message> more = TakeMessages();
    taken.insert(taken.end(), more.begin(), more.end());
    return taken;
}

void BeginStopHandling() {
    InterlockedExchange(&g_stop, 0);
    if (g_handling) return;
    g_handling = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

void EndStopHandling() {
    if (!g_handling) return;
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_handling = false;
}

bool StopRequested() { return InterlockedCompareExchange(&g_stop, 0, 0) != 0; }

unsigned ConsoleColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

}  // namespace host

namespace demo_system {

bool Start(std::string& error) {
    // The library never initialises COM: its host does, on every thread that calls it.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
        char text[16];
        wsprintfA(text, "%08lX", static_cast<unsigned long>(hr));
        error = std::string("CoInitializeEx failed (HRESULT 0x") + text + ")";
        return false;
    }
    g_comInitialized = SUCCEEDED(hr);
    // Endpoint names are printed as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    sim_mixer::Find();
    return true;
}

bool Stop() {
    const bool clean = !sim_mixer::Found() || sim_mixer::NothingLeft();
    if (g_comInitialized) CoUninitialize();
    g_comInitialized = false;
    return clean;
}

void WaitForNotifications() {
    if (sim_mixer::Found()) {
        sim_mixer::WaitForNotifications();
        return;
    }
    // The real system gives no way to ask whether it is done; its notifications come within
    // milliseconds of a change, and the messages they post wait in the thread's queue.
    Sleep(250);
}

// A simulated Core Audio brings the commands of another program acting on it.
const std::vector<Command>& Commands() {
    static const std::vector<Command> none;
    return sim_mixer::Found() ? sim_mixer::Commands() : none;
}

const char* CommandsTitle() {
    return sim_mixer::Found() ? "the simulated system (-e E names one of its active endpoints as the options below say; default: "
                                 "the default endpoint)" : "the audio system";
}

}  // namespace demo_system
