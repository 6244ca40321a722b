// sorbelctl's commands that act on a simulated system as other programs would (the system
// volume mixer, a failing driver): their words read and checked once, for both ways of
// reaching the simulator (in the process natively, through sorbelsim.dll under Wine).
//
// `System` is the back end, a type with these static functions:
//   bool EndpointAt(unsigned index, std::string& id);  // the active endpoint at `index`
//   bool DefaultEndpoint(std::string& id);
//   std::string EndpointName(const std::string& id);    // UTF-8, for the report
//   HRESULT SetSessionLevel / SetMasterLevel(const std::string& id, float level, const GUID* context);
//   HRESULT SetSessionMute / SetMasterMute(const std::string& id, BOOL mute, const GUID* context);
//   std::string InjectFault(const std::string& op, int nth);  // empty, or why not
//   HRESULT Plug(const std::string& id, const std::string& name);  // a new active endpoint
//   HRESULT Unplug(const std::string& id);
// The includer brings HRESULT, BOOL and GUID (the platform's headers or the native ones).
#ifndef SORBELCTL_MIXER_COMMANDS_H
#define SORBELCTL_MIXER_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "demo_system.h"

namespace mixer_commands {

// The words of a mixer command: one value and an optional --endpoint N (default: the
// default endpoint).
template <class System>
bool ParseMixerArgs(const char* command, const std::vector<std::string>& args, std::string& value,
                    std::string& id) {
    bool haveValue = false;
    bool haveEndpoint = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--endpoint" || args[i] == "-e") {
            std::uint64_t index = 0;
            if (i + 1 >= args.size() || !cli::ParseUnsigned(args[i + 1], 0xFFFFFFFFu, index)) {
                cli::Error(std::string(command) + ": --endpoint needs an endpoint index");
                return false;
            }
            if (!System::EndpointAt(static_cast<unsigned>(index), id)) {
                cli::Error(std::string(command) + ": the simulated system has no active endpoint " + args[i + 1]);
                return false;
            }
            haveEndpoint = true;
            ++i;
        } else if (!haveValue && !cli::LooksLikeOption(args[i])) {
            value = args[i];
            haveValue = true;
        } else {
            cli::Error(std::string(command) + ": unexpected \"" + args[i] + "\"");
            return false;
        }
    }
    if (!haveValue) {
        cli::Error(std::string(command) + ": a value is missing");
        return false;
    }
    if (!haveEndpoint && !System::DefaultEndpoint(id)) {
        cli::Error(std::string(command) + ": the simulated system has no default endpoint");
        return false;
    }
    return true;
}

template <class System>
int Report(const char* command, HRESULT result, const std::string& id, const std::string& what) {
    if (result < 0) {
        cli::Error(std::string(command) + ": the simulated system refused the change (HRESULT " +
                   cli::Hex(static_cast<std::uint32_t>(result), 8) + ")");
        return cli::kExitFailed;
    }
    cli::Out("mixer: " + what + " of " + System::EndpointName(id));
    return cli::kExitOk;
}

template <class System, HRESULT (*Change)(const std::string&, float, const GUID*)>
int LevelCommand(const char* command, const char* what, const std::vector<std::string>& args) {
    std::string value, id;
    unsigned volume = 0;
    if (!ParseMixerArgs<System>(command, args, value, id)) return cli::kExitUsage;
    if (!cli::ParseVolume(value, volume)) {
        cli::Error(std::string(command) + ": the volume must be 0..100, not \"" + value + "\"");
        return cli::kExitUsage;
    }
    // Another program's change: no event context of the library's.
    const HRESULT result = Change(id, static_cast<float>(volume / 100.0), nullptr);
    return Report<System>(command, result, id, std::string(what) + " " + std::to_string(volume));
}

template <class System, HRESULT (*Change)(const std::string&, BOOL, const GUID*)>
int MuteCommand(const char* command, const char* what, const std::vector<std::string>& args) {
    std::string value, id;
    cli::Switch which;
    if (!ParseMixerArgs<System>(command, args, value, id)) return cli::kExitUsage;
    if (!cli::ParseSwitch(value, which, false)) {
        cli::Error(std::string(command) + ": on or off, not \"" + value + "\"");
        return cli::kExitUsage;
    }
    const BOOL mute = which == cli::Switch::On ? TRUE : FALSE;
    const HRESULT result = Change(id, mute, nullptr);
    return Report<System>(command, result, id, std::string(what) + (mute ? " on" : " off"));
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
const std::vector<demo_system::Command>& Commands() {
    static const std::vector<demo_system::Command> commands = {
        {"mixer-app", "mixer-app N [-e N]", "the volume mixer sets sorbelctl's session volume", MixerApp<System>},
        {"mixer-app-mute", "mixer-app-mute on|off [-e N]", "the volume mixer mutes sorbelctl's session",
         MixerAppMute<System>},
        {"mixer-master", "mixer-master N [-e N]", "another program sets the master volume", MixerMaster<System>},
        {"mixer-mute", "mixer-mute on|off [-e N]", "another program sets the master mute", MixerMute<System>},
        {"fail", "fail OPERATION [N]", "the Nth call of a platform operation from now fails (e.g. GetValue)",
         Fail<System>},
        {"plug", "plug ID NAME", "a playback endpoint with that id and name is plugged in", Plug<System>},
        {"unplug", "unplug ID", "the endpoint with that id is unplugged", Unplug<System>},
    };
    return commands;
}

}  // namespace mixer_commands

#endif
