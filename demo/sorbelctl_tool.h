// sorbelctl's commands and the library state they work with: the volume controls it drives,
// the binding a command (or a script's `bind`) holds, and the tool that runs a command line
// or a script. The commands are in sorbelctl_commands.cpp; running them, binding and
// printing the values in sorbelctl_tool.cpp.
#ifndef SORBEL_DEMO_SORBELCTL_TOOL_H
#define SORBEL_DEMO_SORBELCTL_TOOL_H

#include <cstddef>
#include <cstdio>
#include <istream>
#include <string>
#include <vector>

#include "Sorbel.h"
#include "host_window.h"
#include "sorbelctl_options.h"

namespace sorbelctl {

// The library state a command works with.
// The two volume controls the tool drives through the exports: the endpoint's master volume
// and this program's own session.
struct Control {
    const char* label;
    const char* setCommand;
    const char* muteCommand;
    const char* getVolumeName;
    INT(WINAPI* getVolume)(UINT*);
    const char* setVolumeName;
    INT(WINAPI* setVolume)(UINT);
    const char* getMuteName;
    INT(WINAPI* getMute)(BOOL*);
    const char* setMuteName;
    INT(WINAPI* setMute)(BOOL);
};

inline const Control kMaster = {"master", "set", "mute", "GetMainVolume", GetMainVolume, "SetMainVolume", SetMainVolume,
                         "GetMainMute", GetMainMute, "SetMainMute", SetMainMute};
inline const Control kSession = {"app", "app-set", "app-mute", "GetAppVolume", GetAppVolume, "SetAppVolume", SetAppVolume,
                          "GetAppMute", GetAppMute, "SetAppMute", SetAppMute};

struct Binding {
    bool owned = false;    // the command's own, undone when it ends
    bool endpoint = false;  // an endpoint is bound
    UINT index = 0;
    INT mode = SORBEL_APP_VOLUME_SEPARATE;
    HWND window = nullptr;  // the message window, if the binding has one
    UINT message = 0;
    UINT appMessage = 0;
    std::string interfaceName;
    std::string deviceDesc;
    std::basic_string<WCHAR> id;  // GetEndPointId of the endpoint bound; empty when it could not be read
    // The library reported the binding lost and it was undone; it is made again on the
    // endpoint of `id` once that is listed. `away`: meanwhile nothing could be listed.
    bool lost = false;
    bool away = false;
    bool saidWaiting = false;
};

class Tool;

struct CommandInfo {
    const char* name;
    const char* synopsis;
    const char* summary;
    unsigned options;
    std::size_t minArgs;
    std::size_t maxArgs;
    bool scriptOnly;
    int (Tool::*run)(const std::vector<std::string>& args, const Options& options);
};

class Tool {
public:
    explicit Tool(bool scripted) : scripted_(scripted) {}

    int Run(const std::vector<std::string>& words);
    int RunScript(std::istream& in, const std::string& name);
    // Undoes the binding a script left in place.
    void Finish();

    static const std::vector<CommandInfo>& Commands();
    static void Usage(std::FILE* to);

private:
    int List(const std::vector<std::string>& args, const Options& options);
    int Get(const std::vector<std::string>& args, const Options& options);
    int Set(const std::vector<std::string>& args, const Options& options);
    int Mute(const std::vector<std::string>& args, const Options& options);
    int AppSet(const std::vector<std::string>& args, const Options& options);
    int AppMute(const std::vector<std::string>& args, const Options& options);
    int Watch(const std::vector<std::string>& args, const Options& options);
    int Codes(const std::vector<std::string>& args, const Options& options);
    int Help(const std::vector<std::string>& args, const Options& options);
    int Bind(const std::vector<std::string>& args, const Options& options);
    int Unbind(const std::vector<std::string>& args, const Options& options);
    int Events(const std::vector<std::string>& args, const Options& options);
    int Wait(const std::vector<std::string>& args, const Options& options);

    // Gives `binding` the script's binding when one is in force (if the options agree with
    // it), otherwise a context of the command's own, with the endpoint bound when
    // `bindEndpoint` and a message window when `withWindow`. Returns an exit status; Close
    // must follow in every case.
    int Open(const Options& options, bool bindEndpoint, bool withWindow, Binding& binding);
    void Close(Binding& binding);
    static void Release(Binding& binding);
    static bool DefaultIndex(UINT& index);
    // The index that `-e` names: an index, else an endpoint's id or one of its names,
    // exactly, else the unique endpoint whose id or a name starts with it. A usage error
    // that lists the candidates when none or more than one fits.
    static int ResolveEndpoint(Options& options);
    static bool IndexInRange(UINT index);

    bool PrintMaster();
    bool PrintApp();
    bool PrintLevels(const Control& control);
    bool PrintGetJson(const Binding& binding);
    int SetVolume(const Control& control, const std::vector<std::string>& args, const Options& options);
    int SetMute(const Control& control, const std::vector<std::string>& args, const Options& options);
    bool PrintMessage(const Binding& binding, const host::Message& message);
    // The answer to an endpoint message (and, while nothing lists, to each second) that the
    // host guide asks for: see sorbelctl_tool.cpp.
    enum class Followed { Kept, Lost, Failed };
    Followed FollowBinding(Binding& binding);
    // One message of a watch or of `events`: printed, and followed where it may tell of a
    // lost binding. False when something failed that a lost binding does not explain.
    bool TakeMessage(Binding& binding, const host::Message& message);
    static INT ListedIndexOf(const std::basic_string<WCHAR>& id);
    static bool ReadNames(UINT index, Binding& binding);
    static std::string Describe(const Binding& binding);

    bool scripted_;
    bool bound_ = false;  // a script's `bind` is in force
    Binding script_;
};

}  // namespace sorbelctl

#endif
