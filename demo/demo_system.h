// The audio system that sorbelctl runs against, and the commands that act on it as another
// program would.
//
// Native (demo_system_native.cpp): a simulated system that lives in the process, set up
// with a demo set of endpoints before the library is used, and commands that play the
// system volume mixer. Windows (host_window_win32.cpp): the real system; starting it means
// initialising COM on the calling thread, as every host of the library must, and there are
// no extra commands, unless the process's Core Audio turns out to be the simulated one of
// the Wine tests (sorbelsim.dll), which brings the same mixer commands as natively.
#ifndef SORBELCTL_DEMO_SYSTEM_H
#define SORBELCTL_DEMO_SYSTEM_H

#include <string>
#include <vector>

namespace demo_system {

// Before the first library call; false with `error` set when the tool cannot run.
bool Start(std::string& error);
// After the last library call (Uninitialize). False when the system finds something wrong
// at the end (natively: objects, registrations or allocations the library left behind),
// which is then reported on standard error.
bool Stop();

// Until the system has delivered the change notifications pending now (and those that
// their handling caused). Natively exact; on Windows a short pause, since the real system
// delivers on its own threads with no way to ask whether it is done.
void WaitForNotifications();

// A command of the system's own. `run` gets the words after the command name and returns
// an exit status (cli.h).
struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
    int (*run)(const std::vector<std::string>& args);
};
const std::vector<Command>& Commands();
// The heading of these commands in the usage text.
const char* CommandsTitle();

}  // namespace demo_system

#endif
