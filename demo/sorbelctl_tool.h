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

// One flow's list in the library: the playback (render) endpoints or the capture ones
// (microphones), each with its own exports.
struct Flow {
    const char* noun;  // "playback", "capture"
    const char* countName;
    INT(WINAPI* count)(void);
    const char* nameName;
    INT(WINAPI* name)(UINT, WCHAR*, WCHAR*);
    const char* idName;
    INT(WINAPI* id)(UINT, WCHAR*);
    const char* defaultName;
    INT(WINAPI* defaultIndex)(void);
};

inline const Flow kRender = {"playback", "GetCountEndpoint", GetCountEndpoint, "GetEndPointName", GetEndPointName,
                             "GetEndPointId", GetEndPointId, "GetDefaultEndpointIndex", GetDefaultEndpointIndex};
inline const Flow kCapture = {"capture", "GetCountCaptureEndpoint", GetCountCaptureEndpoint,
                              "GetCaptureEndPointName", GetCaptureEndPointName, "GetCaptureEndPointId",
                              GetCaptureEndPointId, "GetDefaultCaptureEndpointIndex", GetDefaultCaptureEndpointIndex};

// The capture endpoint's volume and mute, as the mic commands drive them.
inline const Control kMic = {"mic", "mic set", "mic mute", "GetCaptureVolume", GetCaptureVolume, "SetCaptureVolume",
                             SetCaptureVolume, "GetCaptureMute", GetCaptureMute, "SetCaptureMute", SetCaptureMute};

// The capture binding of a mic command, beside (never instead of) the render binding.
struct MicBinding {
    bool owned = false;       // the command's own, undone when it ends (not a script's bind-mic)
    bool ownContext = false;  // the command's own Initialize, undone when it ends
    bool ownWindow = false;   // the command opened the message window
    bool bound = false;       // a capture endpoint is bound
    UINT index = 0;
    HWND window = nullptr;
    UINT message = 0;
    std::string interfaceName;
    std::string deviceDesc;
    std::basic_string<WCHAR> id;
    // As Binding's: lost and undone, to be bound again by `id`; `away`: nothing lists.
    bool lost = false;
    bool away = false;
    bool saidWaiting = false;
};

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
    // What following a binding on an endpoint message came to (FollowBinding, FollowMic).
    enum class Followed { Kept, Lost, Failed };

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
    int Mic(const std::vector<std::string>& args, const Options& options);
    int BindMic(const std::vector<std::string>& args, const Options& options);
    int UnbindMic(const std::vector<std::string>& args, const Options& options);

    // The mic commands (sorbelctl_mic.cpp): a capture binding of the command's own, in the
    // script's context when a `bind` is in force, else in one of its own.
    int MicOpen(const Options& options, bool withWindow, MicBinding& mic);
    void MicClose(MicBinding& mic);
    int MicGet(const Options& options);
    int MicWatch(const Options& options);
    Followed FollowMic(MicBinding& mic);
    bool TakeMicMessage(MicBinding& mic, const host::Message& message);
    static bool ReadMicNames(UINT index, MicBinding& mic);
    static std::string DescribeMic(const MicBinding& mic);

    // Gives `binding` the script's binding when one is in force (if the options agree with
    // it), otherwise a context of the command's own, with the endpoint bound when
    // `bindEndpoint` and a message window when `withWindow`. Returns an exit status; Close
    // must follow in every case.
    int Open(const Options& options, bool bindEndpoint, bool withWindow, Binding& binding);
    void Close(Binding& binding);
    static void Release(Binding& binding);
    static bool DefaultIndex(UINT& index);
    static bool DefaultCaptureIndex(UINT& index);
    // The index that `-e` names: an index, else an endpoint's id or one of its names,
    // exactly, else the unique endpoint whose id or a name starts with it. A usage error
    // that lists the candidates when none or more than one fits.
    static int ResolveEndpoint(Options& options, const Flow& flow = kRender);
    static bool IndexInRange(UINT index, const Flow& flow = kRender);

    bool PrintMaster();
    bool PrintApp();
    bool PrintLevels(const Control& control);
    bool PrintGetJson(const Binding& binding);
    int SetVolume(const Control& control, const std::vector<std::string>& args, const Options& options);
    int SetMute(const Control& control, const std::vector<std::string>& args, const Options& options);
    bool PrintMessage(const Binding& binding, const host::Message& message);
    // The answer to an endpoint message (and, while nothing lists, to each second) that the
    // host guide asks for: see sorbelctl_tool.cpp.
    Followed FollowBinding(Binding& binding);
    // One message of a watch or of `events`: printed, and followed where it may tell of a
    // lost binding. False when something failed that a lost binding does not explain.
    bool TakeMessage(Binding& binding, const host::Message& message);
    static INT ListedIndexOf(const std::basic_string<WCHAR>& id, const Flow& flow = kRender);
    static bool ReadNames(UINT index, Binding& binding);
    static std::string Describe(const Binding& binding);

    bool scripted_;
    bool bound_ = false;  // a script's `bind` is in force
    Binding script_;
    bool micBound_ = false;  // a script's `bind-mic` is in force (within its `bind`)
    MicBinding micScript_;
};

}  // namespace sorbelctl

#endif
