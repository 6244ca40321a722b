// The native build's audio system: the simulated one, set up in the process with a demo set
// of playback endpoints, and commands that act on it as other programs would (the system
// volume mixer, a failing driver). It lives only as long as the process, so that a run of
// several commands needs a script.
#include "demo_system.h"

#include <cstdint>
#include <string>

#include "cli.h"
#include "simulator.h"

namespace {

using cli::Error;
using cli::Out;

struct DemoEndpoint {
    const char* id;
    const char16_t* interfaceName;
    const char16_t* deviceDesc;
    float level;
    bool active;
};

// In the order the system lists them; only active ones have an index.
const DemoEndpoint kEndpoints[] = {
    {"speakers", u"Realtek(R) Audio", u"Speakers", 0.8f, true},
    {"headphones", u"USB Audio Device", u"Kopfh\u00f6rer", 0.5f, true},
    {"hdmi", u"NVIDIA High Definition Audio", u"LG TV \U0001F4FA", 1.0f, true},
    {"line-out", u"Realtek(R) Audio", u"Line Out", 1.0f, false},  // disabled: never listed
    // A name longer than a console line, with a character beyond the Basic Multilingual Plane.
    {"spdif", u"Realtek(R) Digital Output",
     u"Digitaler Ausgang \u00fcber die optische Buchse \U0001F3B5 des Empf\u00e4ngers im Wohnzimmer", 0.6f, true},
};
const char* const kDefaultId = "speakers";

// The id of the active endpoint at `index`, counted as the library counts.
const char* IdAt(unsigned index) {
    unsigned n = 0;
    for (const DemoEndpoint& endpoint : kEndpoints) {
        if (!endpoint.active) continue;
        if (n++ == index) return endpoint.id;
    }
    return nullptr;
}

const char16_t* NameOf(const std::string& id) {
    for (const DemoEndpoint& endpoint : kEndpoints)
        if (id == endpoint.id) return endpoint.deviceDesc;
    return u"?";
}

// The words of a mixer command: one value and an optional --endpoint N.
bool ParseMixerArgs(const char* command, const std::vector<std::string>& args, std::string& value,
                    std::string& id) {
    id = kDefaultId;
    bool haveValue = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--endpoint" || args[i] == "-e") {
            std::uint64_t index = 0;
            if (i + 1 >= args.size() || !cli::ParseUnsigned(args[i + 1], 0xFFFFFFFFu, index)) {
                Error(std::string(command) + ": --endpoint needs an endpoint index");
                return false;
            }
            const char* found = IdAt(static_cast<unsigned>(index));
            if (found == nullptr) {
                Error(std::string(command) + ": the simulated system has no active endpoint " + args[i + 1]);
                return false;
            }
            id = found;
            ++i;
        } else if (!haveValue && !cli::LooksLikeOption(args[i])) {
            value = args[i];
            haveValue = true;
        } else {
            Error(std::string(command) + ": unexpected \"" + args[i] + "\"");
            return false;
        }
    }
    if (!haveValue) Error(std::string(command) + ": a value is missing");
    return haveValue;
}

int Report(const char* command, HRESULT result, const std::string& id, const std::string& what) {
    if (result < 0) {
        Error(std::string(command) + ": the simulated system refused the change (HRESULT " +
              cli::Hex(static_cast<std::uint32_t>(result), 8) + ")");
        return cli::kExitFailed;
    }
    Out("mixer: " + what + " of " + cli::Utf8FromUtf16(NameOf(id), SIZE_MAX));
    return cli::kExitOk;
}

template <HRESULT (*Change)(const std::string&, float, const GUID*)>
int LevelCommand(const char* command, const char* what, const std::vector<std::string>& args) {
    std::string value, id;
    unsigned volume = 0;
    if (!ParseMixerArgs(command, args, value, id)) return cli::kExitUsage;
    if (!cli::ParseVolume(value, volume)) {
        Error(std::string(command) + ": the volume must be 0..100, not \"" + value + "\"");
        return cli::kExitUsage;
    }
    // Another program's change: no event context of the library's.
    const HRESULT result = Change(id, static_cast<float>(volume / 100.0), nullptr);
    return Report(command, result, id, std::string(what) + " " + std::to_string(volume));
}

template <HRESULT (*Change)(const std::string&, BOOL, const GUID*)>
int MuteCommand(const char* command, const char* what, const std::vector<std::string>& args) {
    std::string value, id;
    cli::Switch which;
    if (!ParseMixerArgs(command, args, value, id)) return cli::kExitUsage;
    if (!cli::ParseSwitch(value, which, false)) {
        Error(std::string(command) + ": on or off, not \"" + value + "\"");
        return cli::kExitUsage;
    }
    const BOOL mute = which == cli::Switch::On ? TRUE : FALSE;
    const HRESULT result = Change(id, mute, nullptr);
    return Report(command, result, id, std::string(what) + (mute ? " on" : " off"));
}

int MixerApp(const std::vector<std::string>& args) {
    return LevelCommand<sim::OtherSetSessionLevel>("mixer-app", "sorbelctl's session volume", args);
}
int MixerAppMute(const std::vector<std::string>& args) {
    return MuteCommand<sim::OtherSetSessionMute>("mixer-app-mute", "sorbelctl's session mute", args);
}
int MixerMaster(const std::vector<std::string>& args) {
    return LevelCommand<sim::OtherSetMasterLevel>("mixer-master", "master volume", args);
}
int MixerMute(const std::vector<std::string>& args) {
    return MuteCommand<sim::OtherSetMasterMute>("mixer-mute", "master mute", args);
}

int Fail(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        Error("usage: sorbelctl fail OPERATION [N]");
        return cli::kExitUsage;
    }
    std::uint64_t nth = 1;
    if (args.size() == 2 && (!cli::ParseUnsigned(args[1], 1000000, nth) || nth == 0)) {
        Error("fail: N counts the calls from the next one (1), not \"" + args[1] + "\"");
        return cli::kExitUsage;
    }
    std::string known;
    for (int i = 0; i <= static_cast<int>(sim::Op::Free); ++i) {
        const sim::Op op = static_cast<sim::Op>(i);
        if (args[0] == sim::OpName(op)) {
            sim::Fault fault;
            fault.op = op;
            fault.nth = static_cast<int>(nth);
            sim::InjectFault(fault);
            Out("simulator: call " + std::to_string(nth) + " of " + args[0] + " from now on fails");
            return cli::kExitOk;
        }
        known += std::string(known.empty() ? "" : " ") + sim::OpName(op);
    }
    Error("fail: no operation \"" + args[0] + "\"; the simulator knows: " + known);
    return cli::kExitUsage;
}

}  // namespace

namespace demo_system {

bool Start(std::string&) {
    sim::Reset();
    for (const DemoEndpoint& endpoint : kEndpoints) {
        sim::EndpointConfig config;
        config.id = endpoint.id;
        config.interfaceName = endpoint.interfaceName;
        config.deviceDesc = endpoint.deviceDesc;
        config.active = endpoint.active;
        config.masterLevel = endpoint.level;
        sim::AddEndpoint(config);
    }
    sim::SetDefaultEndpoint(kDefaultId);
    return true;
}

bool Stop() {
    // After Uninitialize the library holds nothing of the system's.
    sim::WaitForNotifications();
    const bool clean = sim::LiveObjects() == 0 && sim::LivePropertyStrings() == 0 &&
                       sim::LiveRegistrations() == 0 && sim::LiveAllocations() == 0;
    if (!clean) Error("the library left behind in the simulated system: " + sim::DescribeLive());
    sim::Shutdown();
    return clean;
}

void WaitForNotifications() { sim::WaitForNotifications(); }

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"mixer-app", "mixer-app N [-e N]", "the volume mixer sets sorbelctl's session volume", MixerApp},
        {"mixer-app-mute", "mixer-app-mute on|off [-e N]", "the volume mixer mutes sorbelctl's session",
         MixerAppMute},
        {"mixer-master", "mixer-master N [-e N]", "another program sets the master volume", MixerMaster},
        {"mixer-mute", "mixer-mute on|off [-e N]", "another program sets the master mute", MixerMute},
        {"fail", "fail OPERATION [N]", "the Nth call of a platform operation from now fails (e.g. GetValue)", Fail},
    };
    return commands;
}

const char* CommandsTitle() { return "the simulated system (native build; -e N defaults to the default endpoint)"; }

}  // namespace demo_system
