// sorbelctl: a command-line tool for the playback and microphone volume, driving Sorbel
// through its exported functions only.
//
//   sorbelctl list [--capture] | get | set N | mute on|off | app-set N | app-mute on|off | watch ...
//   sorbelctl mic get | mic set N | mic mute on|off | mic watch ...
//   sorbelctl --script FILE
//
// Each command initialises the library, binds the endpoint it works on (the default one
// unless --endpoint is given) and ends with UninitializeEndPoint and Uninitialize. A script
// runs several commands in one process; there `bind` keeps one binding, with a message
// window, for the commands that follow it until `unbind` or the end of the script.
//
// Portable: the platform's parts are behind host_window.h and demo_system.h. The pieces:
// sorbelctl_results (the result codes' words), sorbelctl_text (columns and JSON),
// sorbelctl_options, sorbelctl_tool (running commands and scripts, binding, the values),
// sorbelctl_commands (the commands themselves) and sorbelctl_mic (the mic commands, on a
// capture binding of their own).
#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX
#endif

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "demo_system.h"
#include "sorbelctl_tool.h"

using cli::Error;
using cli::kExitFailed;
using cli::kExitOk;
using cli::kExitUsage;
using sorbelctl::Tool;

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        Tool::Usage(stderr);
        return kExitUsage;
    }
    // Answered before demo_system::Start, so the help needs no audio system.
    if (words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
        Tool::Usage(stdout);
        return kExitOk;
    }

    const bool scripted = words[0] == "--script";
    // Declared at this level because `script` may point to it until RunScript has finished.
    std::ifstream file;
    std::istream* script = nullptr;
    if (scripted) {
        if (words.size() != 2) {
            Error("usage: sorbelctl --script FILE");
            return kExitUsage;
        }
        if (words[1] == "-") {
            script = &std::cin;
        } else {
            file.open(words[1].c_str());
            // The file is opened before demo_system::Start, so a wrong name ends the program with
            // nothing to undo.
            if (!file) {
                Error("--script: cannot read " + words[1]);
                return kExitFailed;
            }
            script = &file;
        }
    }

    std::string error;
    if (!demo_system::Start(error)) {
        Error(error);
        return kExitFailed;
    }
    Tool tool(scripted);
    int status = scripted ? tool.RunScript(*script, words[1]) : tool.Run(words);
    // Has to come before Stop, so that a binding left by a script is released while the system it
    // belongs to is still running.
    tool.Finish();
    // Stop comes first in the condition and so runs after failures too. Its own failure turns a
    // success into kExitFailed but does not replace an earlier status, such as a usage error.
    if (!demo_system::Stop() && status == kExitOk) status = kExitFailed;
    return status;
}
