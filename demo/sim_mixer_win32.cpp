// sorbelctl.exe against a simulated Core Audio: when the process's device enumerator comes
// from sorbelsim.dll (the Wine tests' simulator), sorbelctl offers the commands of another
// program acting on the system, as the native tool does, and waits for the simulator's
// notifications exactly. Found at run time: after the library's Initialize has created its
// enumerator the simulator DLL is loaded, and its control functions are looked up in it.
// Sorbel.dll knows nothing of this.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "sim_mixer_win32.h"

#include <cstdint>
#include <string>

#include "Sorbel.h"
#include "cli.h"
#include "sorbelsim.h"

namespace {

using cli::Error;
using cli::Out;

SorbelSimApi g_sim;
bool g_found = false;

// The words of a mixer command: one value and an optional --endpoint N (default: the
// default endpoint).
bool ParseMixerArgs(const char* command, const std::vector<std::string>& args, std::string& value, std::string& id) {
    char text[SORBELSIM_TEXT_CHARS] = {};
    bool haveValue = false;
    bool haveEndpoint = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--endpoint" || args[i] == "-e") {
            std::uint64_t index = 0;
            if (i + 1 >= args.size() || !cli::ParseUnsigned(args[i + 1], 0xFFFFFFFFu, index)) {
                Error(std::string(command) + ": --endpoint needs an endpoint index");
                return false;
            }
            if (FAILED(g_sim.SorbelSimActiveEndpointId(static_cast<UINT>(index), text, sizeof text))) {
                Error(std::string(command) + ": the simulated system has no active endpoint " + args[i + 1]);
                return false;
            }
            haveEndpoint = true;
            ++i;
        } else if (!haveValue && !cli::LooksLikeOption(args[i])) {
            value = args[i];
            haveValue = true;
        } else {
            Error(std::string(command) + ": unexpected \"" + args[i] + "\"");
            return false;
        }
    }
    if (!haveValue) {
        Error(std::string(command) + ": a value is missing");
        return false;
    }
    if (!haveEndpoint && FAILED(g_sim.SorbelSimDefaultEndpointId(text, sizeof text))) {
        Error(std::string(command) + ": the simulated system has no default endpoint");
        return false;
    }
    id = text;
    return true;
}

int Report(const char* command, HRESULT result, const std::string& id, const std::string& what) {
    if (FAILED(result)) {
        Error(std::string(command) + ": the simulated system refused the change (HRESULT " +
              cli::Hex(static_cast<std::uint32_t>(result), 8) + ")");
        return cli::kExitFailed;
    }
    WCHAR name[SORBEL_NAME_CHARS] = {};
    g_sim.SorbelSimEndpointDescription(id.c_str(), name, SORBEL_NAME_CHARS);
    Out("mixer: " + what + " of " + cli::Utf8FromUtf16(name, SORBEL_NAME_CHARS));
    return cli::kExitOk;
}

// Another program's changes carry no event context of the library's: none at all.
int LevelCommand(const char* command, const char* what, HRESULT (*change)(const char*, float, const GUID*),
                 const std::vector<std::string>& args) {
    std::string value, id;
    unsigned volume = 0;
    if (!ParseMixerArgs(command, args, value, id)) return cli::kExitUsage;
    if (!cli::ParseVolume(value, volume)) {
        Error(std::string(command) + ": the volume must be 0..100, not \"" + value + "\"");
        return cli::kExitUsage;
    }
    const HRESULT result = change(id.c_str(), static_cast<float>(volume / 100.0), nullptr);
    return Report(command, result, id, std::string(what) + " " + std::to_string(volume));
}

int MuteCommand(const char* command, const char* what, HRESULT (*change)(const char*, BOOL, const GUID*),
                const std::vector<std::string>& args) {
    std::string value, id;
    cli::Switch which;
    if (!ParseMixerArgs(command, args, value, id)) return cli::kExitUsage;
    if (!cli::ParseSwitch(value, which, false)) {
        Error(std::string(command) + ": on or off, not \"" + value + "\"");
        return cli::kExitUsage;
    }
    const BOOL mute = which == cli::Switch::On ? TRUE : FALSE;
    return Report(command, change(id.c_str(), mute, nullptr), id, std::string(what) + (mute ? " on" : " off"));
}

int MixerApp(const std::vector<std::string>& args) {
    return LevelCommand("mixer-app", "sorbelctl's session volume", g_sim.SorbelSimOtherSetSessionLevel, args);
}
int MixerAppMute(const std::vector<std::string>& args) {
    return MuteCommand("mixer-app-mute", "sorbelctl's session mute", g_sim.SorbelSimOtherSetSessionMute, args);
}
int MixerMaster(const std::vector<std::string>& args) {
    return LevelCommand("mixer-master", "master volume", g_sim.SorbelSimOtherSetMasterLevel, args);
}
int MixerMute(const std::vector<std::string>& args) {
    return MuteCommand("mixer-mute", "master mute", g_sim.SorbelSimOtherSetMasterMute, args);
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
    const int op = g_sim.SorbelSimOpByName(args[0].c_str());
    const SorbelSimFault fault = {op, E_FAIL, static_cast<int>(nth), FALSE, FALSE};
    if (op < 0 || FAILED(g_sim.SorbelSimInjectFault(&fault))) {
        std::string known;
        for (int i = 0; i < g_sim.SorbelSimOpCount(); ++i) {
            known += std::string(known.empty() ? "" : " ") + g_sim.SorbelSimOpName(i);
        }
        Error("fail: \"" + args[0] + "\" is not an operation that can be made to fail; the simulator's operations: " +
              known);
        return cli::kExitUsage;
    }
    Out("simulator: call " + std::to_string(nth) + " of " + args[0] + " from now on fails");
    return cli::kExitOk;
}

}  // namespace

namespace sim_mixer {

bool Find() {
    // The library creates its device enumerator in Initialize; that loads the simulator if
    // it is the registered server.
    const INT initialized = Initialize();
    HMODULE module = GetModuleHandleW(L"sorbelsim.dll");
    g_found = module != nullptr && SorbelSimLoadApi(module, &g_sim);
    if (initialized == SORBEL_RESULT_OK) Uninitialize();
    return g_found;
}

bool Found() { return g_found; }

void WaitForNotifications() { g_sim.SorbelSimWaitForNotifications(); }

bool NothingLeft() {
    g_sim.SorbelSimWaitForNotifications();
    SorbelSimCounts counts = {};
    g_sim.SorbelSimGetCounts(&counts);
    if (counts.objects == 0 && counts.propertyStrings == 0 && counts.registrations == 0) return true;
    char text[1024];
    g_sim.SorbelSimDescribeLive(text, sizeof text);
    Error(std::string("the library left behind in the simulated system: ") + text);
    return false;
}

const std::vector<demo_system::Command>& Commands() {
    static const std::vector<demo_system::Command> commands = {
        {"mixer-app", "mixer-app N [-e N]", "the volume mixer sets sorbelctl's session volume", MixerApp},
        {"mixer-app-mute", "mixer-app-mute on|off [-e N]", "the volume mixer mutes sorbelctl's session",
         MixerAppMute},
        {"mixer-master", "mixer-master N [-e N]", "another program sets the master volume", MixerMaster},
        {"mixer-mute", "mixer-mute on|off [-e N]", "another program sets the master mute", MixerMute},
        {"fail", "fail OPERATION [N]", "the Nth call of a platform operation from now fails (e.g. GetValue)", Fail},
    };
    return commands;
}

}  // namespace sim_mixer
