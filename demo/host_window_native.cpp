// The native message window: a handle value that the library posts to, with the posts
// read back from the simulated system's record of PostMessageW.
#include "host_window.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

#include <sys/ioctl.h>
#include <unistd.h>

#include "simulator.h"

namespace {

// Any value will do: the simulator only records the handle a message is posted to.
HWND const kWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5C7));

bool g_open = false;
std::size_t g_seen = 0;  // posts already looked at

volatile std::sig_atomic_t g_stop = 0;
void (*g_previousHandler)(int) = SIG_DFL;
bool g_handling = false;

extern "C" void OnInterrupt(int) { g_stop = 1; }

}  // namespace

namespace host {

HWND OpenMessageWindow(std::string& error) {
    if (g_open) {
        error = "a message window is open already";
        return nullptr;
    }
    // Whatever was posted to the handle before does not belong to this window.
    g_seen = sim::Posts().size();
    g_open = true;
    return kWindow;
}

void CloseMessageWindow() { g_open = false; }

std::vector<Message> TakeMessages() {
    std::vector<Message> taken;
    if (!g_open) return taken;
    const std::vector<sim::Post> posts = sim::Posts();
    if (posts.size() < g_seen) g_seen = 0;  // someone cleared the record
    for (std::size_t i = g_seen; i < posts.size(); ++i)
        if (posts[i].window == kWindow) taken.push_back(Message{posts[i].message, posts[i].wParam, posts[i].lParam});
    g_seen = posts.size();
    return taken;
}

std::vector<Message> WaitForMessages(unsigned timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        sim::WaitForNotifications();
        std::vector<Message> taken = TakeMessages();
        if (!taken.empty() || g_stop) return taken;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return taken;
        const auto step = std::chrono::milliseconds(20);
        std::this_thread::sleep_for(deadline - now < step ? deadline - now : Clock::duration(step));
    }
}

void BeginStopHandling() {
    g_stop = 0;
    if (g_handling) return;
    g_previousHandler = std::signal(SIGINT, OnInterrupt);
    g_handling = true;
}

void EndStopHandling() {
    if (!g_handling) return;
    std::signal(SIGINT, g_previousHandler == SIG_ERR ? SIG_DFL : g_previousHandler);
    g_handling = false;
}

bool StopRequested() { return g_stop != 0; }

unsigned ConsoleColumns() {
    winsize size = {};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace host
