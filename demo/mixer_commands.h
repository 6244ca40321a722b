// sorbelctl's commands that act on a simulated system as other programs would (the system
// volume mixer, a failing driver): their words read and checked once, for both ways of
// reaching the simulator (in the process natively, through sorbelsim.dll under Wine).
//
// `System` is the back end, a type with these static functions:
//   // The active endpoints, in the order the system lists them (index 0, 1, ...); false
//   // when they cannot be read.
//   bool ActiveEndpoints(std::vector<endpoint_match::Endpoint>& endpoints);
//   bool DefaultEndpoint(std::string& id);
//   std::string EndpointName(const std::string& id);    // UTF-8, for the report
//   HRESULT SetSessionLevel / SetMasterLevel(const std::string& id, float level, const GUID* context);
//   HRESULT SetSessionMute / SetMasterMute(const std::string& id, BOOL mute, const GUID* context);
//   std::string InjectFault(const std::string& op, int nth);  // empty, or why not
//   HRESULT Plug(const std::string& id, const std::string& name);  // a new active endpoint
//   HRESULT Unplug(const std::string& id);
//   HRESULT RestartService(bool announced);  // the audio service stops and starts again
// A back end with microphones (the native one) also has, for MicCommands:
//   bool ActiveCaptureEndpoints(std::vector<endpoint_match::Endpoint>& endpoints);
//   bool DefaultCaptureEndpoint(std::string& id);
//   std::string CaptureEndpointName(const std::string& id);
//   HRESULT SetCaptureLevel(const std::string& id, float level, const GUID* context);
//   HRESULT SetCaptureMute(const std::string& id, BOOL mute, const GUID* context);
//   HRESULT PlugCapture(const std::string& id, const std::string& name);
//   HRESULT SetCaptureDefault(const std::string& id);
// The includer brings HRESULT, BOOL and GUID (the platform's headers or the native ones).
#ifndef SORBELCTL_MIXER_COMMANDS_H
#define SORBELCTL_MIXER_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "demo_system.h"
#include "endpoint_match.h"

namespace mixer_commands {

// The id of the active endpoint that -e names in the simulated system, by the rules of the
// library's -e (endpoint_match.h): an index, else an id or a name. Returns an exit status.
// One flow of the simulated system as the mixer commands reach it.
template <class System>
struct RenderSide {
    static bool Active(std::vector<endpoint_match::Endpoint>& all) { return System::ActiveEndpoints(all); }
    static bool Default(std::string& id) { return System::DefaultEndpoint(id); }
    static std::string Name(const std::string& id) { return System::EndpointName(id); }
    static constexpr const char* kList = "the simulated system's active endpoints";
    static constexpr const char* kNoDefault = "the simulated system has no default endpoint";
};
template <class System>
struct CaptureSide {
    static bool Active(std::vector<endpoint_match::Endpoint>& all) { return System::ActiveCaptureEndpoints(all); }
    static bool Default(std::string& id) { return System::DefaultCaptureEndpoint(id); }
    static std::string Name(const std::string& id) { return System::CaptureEndpointName(id); }
    static constexpr const char* kList = "the simulated system's active capture endpoints";
    static constexpr const char* kNoDefault = "the simulated system has no default capture endpoint";
};

template <class System, class Side = RenderSide<System>>
int ResolveEndpoint(const char* command, const std::string& text, std::string& id) {
    std::vector<endpoint_match::Endpoint> all;
    if (!Side::Active(all)) {
        cli::Error(std::string(command) + ": the simulated system's endpoints cannot be read");
        return cli::kExitFailed;
    }
    const std::string listName = Side::kList;
    std::uint64_t index = 0;
    if (cli::ParseUnsigned(text, 0xFFFFFFFFu, index)) {
        if (index < all.size()) {
            id = all[static_cast<std::size_t>(index)].id;
            return cli::kExitOk;
        }
        cli::Error(std::string(command) + ": there is no endpoint " + text + "; " + listName + ":" +
                   (all.empty() ? std::string(" none") : endpoint_match::Lines(all)));
        return cli::kExitUsage;
    }
    std::string error;
    const endpoint_match::Endpoint* found = endpoint_match::Find(text, all, listName, error);
    if (found == nullptr) {
        cli::Error(std::string(command) + ": " + error);
        return cli::kExitUsage;
    }
    id = found->id;
    return cli::kExitOk;
}

// The words of a mixer command: one value and an optional --endpoint E (default: the
// default endpoint). Returns an exit status.
template <class System, class Side = RenderSide<System>>
int ParseMixerArgs(const char* command, const std::vector<std::string>& args, std::string& value, std::string& id) {
    bool haveValue = false;
    bool haveEndpoint = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--endpoint" || args[i] == "-e") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                cli::Error(std::string(command) + ": -e needs an endpoint's index, id or name");
                return cli::kExitUsage;
            }
            const int resolved = ResolveEndpoint<System, Side>(command, args[i + 1], id);
            if (resolved != cli::kExitOk) return resolved;
            haveEndpoint = true;
            ++i;
        } else if (!haveValue && !cli::LooksLikeOption(args[i])) {
            value = args[i];
            haveValue = true;
        } else {
            cli::Error(std::string(command) + ": unexpected \"" + args[i] + "\"");
            return cli::kExitUsage;
        }
    }
    if (!haveValue) {
        cli::Error(std::string(command) + ": a value is missing");
        return cli::kExitUsage;
    }
    if (!haveEndpoint && !Side::Default(id)) {
        cli::Error(std::string(command) + ": " + Side::kNoDefault);
        return cli::kExitUsage;
    }
    return cli::kExitOk;
}

template <class System, class Side = RenderSide<System>>
int Report(const char* command, HRESULT result, const std::string& id, const std::string& what) {
    if (result < 0) {
        cli::Error(std::string(command) + ": the simulated system refused the change (HRESULT " +
                   cli::Hex(static_cast<std::uint32_t>(result), 8) + ")");
        return cli::kExitFailed;
    }
    cli::Out("mixer: " + what + " of " + Side::Name(id));
    return cli::kExitOk;
}

template <class System, HRESULT (*Change)(const std::string&, float, const GUID*), class Side = RenderSide<System>>
int LevelCommand(const char* command, const char* what, const std::vector<std::string>& args) {
    std::string value, id;
    unsigned volume = 0;
    const int parsed = ParseMixerArgs<System, Side>(command, args, value, id);
    if (parsed != cli::kExitOk) return parsed;
    if (!cli::ParseVolume(value, volume)) {
        cli::Error(std::string(command) + ": the volume must be 0..100, not \"" + value + "\"");
        return cli::kExitUsage;
    }
    // Another program's change: no event context of the library's.
    const HRESULT result = Change(id, static_cast<float>(volume / 100.0), nullptr);
    return Report<System, Side>(command, result, id, std::string(what) + " " + std::to_string(volume));
}

template <class System, HRESULT (*Change)(const std::string&, BOOL, const GUID*), class Side = RenderSide<System>>
int MuteCommand(const char* command, const char* what, const std::vector<std::string>& args) {
    std::string value, id;
    cli::Switch which;
    const int parsed = ParseMixerArgs<System, Side>(command, args, value, id);
    if (parsed != cli::kExitOk) return parsed;
    if (!cli::ParseSwitch(value, which, false)) {
        cli::Error(std::string(command) + ": on or off, not \"" + value + "\"");
        return cli::kExitUsage;
    }
    const BOOL mute = which == cli::Switch::On ? TRUE : FALSE;
    const HRESULT result = Change(id, mute, nullptr);
    return Report<System, Side>(command, result, id, std::string(what) + (mute ? " on" : " off"));
}

template <class System>
int MixerApp(const std::vector<std::string>& args) {
    return LevelCommand<System, System::SetSessionLevel>("mixer-app", "sorbelctl's session volume", args);
}
template <class System>
int MixerAppMute(const std::vector<std::string>& args) {
    return MuteCommand<System, System::SetSessionMute>("mixer-app-mute", "sorbelctl's session mute", args);
}
template <class System>
int MixerMaster(const std::vector<std::string>& args) {
    return LevelCommand<System, System::SetMasterLevel>("mixer-master", "master volume", args);
}
template <class System>
int MixerMute(const std::vector<std::string>& args) {
    return MuteCommand<System, System::SetMasterMute>("mixer-mute", "master mute", args);
}

template <class System>
int Fail(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        cli::Error("usage: sorbelctl fail OPERATION [N]");
        return cli::kExitUsage;
    }
    std::uint64_t nth = 1;
    if (args.size() == 2 && (!cli::ParseUnsigned(args[1], 1000000, nth) || nth == 0)) {
        cli::Error("fail: N counts the calls from the next one (1), not \"" + args[1] + "\"");
        return cli::kExitUsage;
    }
    const std::string refused = System::InjectFault(args[0], static_cast<int>(nth));
    if (!refused.empty()) {
        cli::Error("fail: " + refused);
        return cli::kExitUsage;
    }
    cli::Out("simulator: call " + std::to_string(nth) + " of " + args[0] + " from now on fails");
    return cli::kExitOk;
}

// The words of plug and unplug: an id, and for plug a name (the rest of the words).
template <class System>
int Plug(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        cli::Error("usage: sorbelctl plug ID NAME");
        return cli::kExitUsage;
    }
    std::string name = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) name += " " + args[i];
    const HRESULT result = System::Plug(args[0], name);
    if (result < 0) {
        cli::Error("plug: the simulated system refused the endpoint \"" + args[0] + "\" (HRESULT " +
                   cli::Hex(static_cast<std::uint32_t>(result), 8) + ")");
        return cli::kExitFailed;
    }
    cli::Out("mixer: plugged in " + name + " (" + args[0] + ")");
    return cli::kExitOk;
}

template <class System>
int Unplug(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        cli::Error("usage: sorbelctl unplug ID");
        return cli::kExitUsage;
    }
    if (System::Unplug(args[0]) < 0) {
        cli::Error("unplug: the simulated system has no endpoint \"" + args[0] + "\"");
        return cli::kExitFailed;
    }
    cli::Out("mixer: unplugged " + args[0]);
    return cli::kExitOk;
}

template <class System>
int ServiceRestart(const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0] != "announced" && args[0] != "crashed")) {
        cli::Error("usage: sorbelctl service-restart announced|crashed");
        return cli::kExitUsage;
    }
    if (System::RestartService(args[0] == "announced") < 0) {
        cli::Error("service-restart: the simulated system refused it");
        return cli::kExitFailed;
    }
    cli::Out("mixer: the audio service stopped (" + args[0] + ") and started again");
    return cli::kExitOk;
}

template <class System>
const std::vector<demo_system::Command>& Commands() {
    static const std::vector<demo_system::Command> commands = {
        {"mixer-app", "mixer-app N [-e E]", "the volume mixer sets sorbelctl's session volume", MixerApp<System>},
        {"mixer-app-mute", "mixer-app-mute on|off [-e E]", "the volume mixer mutes sorbelctl's session",
         MixerAppMute<System>},
        {"mixer-master", "mixer-master N [-e E]", "another program sets the master volume", MixerMaster<System>},
        {"mixer-mute", "mixer-mute on|off [-e E]", "another program sets the master mute", MixerMute<System>},
        {"fail", "fail OPERATION [N]", "the Nth call of a platform operation from now fails (e.g. GetValue)",
         Fail<System>},
        {"plug", "plug ID NAME", "a playback endpoint with that id and name is plugged in", Plug<System>},
        {"unplug", "unplug ID", "the endpoint with that id is unplugged", Unplug<System>},
        {"service-restart", "service-restart announced|crashed",
         "the audio service stops (telling the sessions, or not) and starts again", ServiceRestart<System>},
    };
    return commands;
}

// The commands of another program on the simulated system's microphones; -e names one of
// its active capture endpoints (default: the default capture endpoint).
template <class System>
int MixerMic(const std::vector<std::string>& args) {
    return LevelCommand<System, System::SetCaptureLevel, CaptureSide<System>>("mixer-mic", "capture volume", args);
}
template <class System>
int MicButton(const std::vector<std::string>& args) {
    return MuteCommand<System, System::SetCaptureMute, CaptureSide<System>>("mic-button", "the headset's mute button",
                                                                            args);
}

template <class System>
int PlugMic(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        cli::Error("usage: sorbelctl plug-mic ID NAME");
        return cli::kExitUsage;
    }
    std::string name = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) name += " " + args[i];
    const HRESULT result = System::PlugCapture(args[0], name);
    if (result < 0) {
        cli::Error("plug-mic: the simulated system refused the endpoint \"" + args[0] + "\" (HRESULT " +
                   cli::Hex(static_cast<std::uint32_t>(result), 8) + ")");
        return cli::kExitFailed;
    }
    cli::Out("mixer: plugged in the microphone " + name + " (" + args[0] + ")");
    return cli::kExitOk;
}

template <class System>
int MicDefault(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        cli::Error("usage: sorbelctl mic-default E");
        return cli::kExitUsage;
    }
    std::string id;
    const int resolved = ResolveEndpoint<System, CaptureSide<System>>("mic-default", args[0], id);
    if (resolved != cli::kExitOk) return resolved;
    if (System::SetCaptureDefault(id) < 0) {
        cli::Error("mic-default: the simulated system refused it");
        return cli::kExitFailed;
    }
    cli::Out("mixer: the default capture endpoint is now " + System::CaptureEndpointName(id));
    return cli::kExitOk;
}

template <class System>
const std::vector<demo_system::Command>& MicCommands() {
    static const std::vector<demo_system::Command> commands = {
        {"mixer-mic", "mixer-mic N [-e E]", "another program sets the capture volume", MixerMic<System>},
        {"mic-button", "mic-button on|off [-e E]", "the headset's own button mutes the microphone", MicButton<System>},
        {"plug-mic", "plug-mic ID NAME", "a microphone with that id and name is plugged in", PlugMic<System>},
        {"mic-default", "mic-default E", "the default capture endpoint moves to E", MicDefault<System>},
    };
    return commands;
}

}  // namespace mixer_commands

#endif
