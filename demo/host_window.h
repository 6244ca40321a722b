// The window through which sorbelctl receives the library's change messages, and the
// stopping of a long `watch`.
//
// Windows (host_window_win32.cpp): a message-only window (HWND_MESSAGE) on the calling
// thread, read with PeekMessage and a GetMessage loop that a timer ends; Ctrl+C and
// Ctrl+Break stop a wait. Native (host_window_native.cpp): the window is a handle value,
// and the messages posted to it are read from the simulated system; Ctrl+C (SIGINT) stops
// a wait.
//
// One window at a time, used from one thread.
#ifndef SORBELCTL_HOST_WINDOW_H
#define SORBELCTL_HOST_WINDOW_H

#include <string>
#include <vector>

#include "Sorbel.h"

namespace host {

// A message posted to the window.
struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Opens the window; null with `error` set when it cannot be had. Messages posted to the
// handle before it was opened are not received.
HWND OpenMessageWindow(std::string& error);
// Closes the window; messages not yet taken are dropped.
void CloseMessageWindow();

// The messages that have arrived and were not taken yet, in order, without waiting.
std::vector<Message> TakeMessages();
// Waits until at least one message has arrived, `timeoutMs` have passed or a stop was
// requested, and returns what arrived (empty on a timeout or a stop). With 0 it only looks;
// natively it first lets the simulated system deliver what is pending.
std::vector<Message> WaitForMessages(unsigned timeoutMs);

// Between these two calls Ctrl+C requests a stop instead of ending the process.
void BeginStopHandling();
void EndStopHandling();
bool StopRequested();

// The width of the console that standard output writes to, in columns; 0 when standard
// output is not a console (a file or a pipe).
unsigned ConsoleColumns();

}  // namespace host

#endif
