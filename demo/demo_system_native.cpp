// The native build's audio system: the simulated one, set up in the process with a demo set
// of playback endpoints and microphones, and commands that act on it as other programs would (the system
// volume mixer, a failing driver). It lives only as long as the process, so that a run of
// several commands needs a script.
#include "demo_system.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.h"
#include "endpoint_match.h"
#include "demo_endpoints.h"
#include "simulator.h"
// After the simulator, which brings the platform types.
#include "mixer_commands.h"

namespace {

using cli::Error;

// Beyond the simulator's demo system (sim/demo_endpoints.h), listed after it: a name longer
// than a console line, with a character beyond the Basic Multilingual Plane.
const sim::DemoEndpoint kLongNamedEndpoint = {
    "spdif", u"Realtek(R) Digital Output",
    u"Digitaler Ausgang \u00fcber die optische Buchse \U0001F3B5 des Empf\u00e4ngers im Wohnzimmer", 0.6f, true};
const char* const kDefaultId = sim::kDemoDefaultId;

const char* const kDefaultMicId = sim::kDemoDefaultMicId;

// The capture endpoints of the simulated system in the order it lists them (the simulator
// itself keeps them among its endpoints, in the order they were added), and the default
// capture endpoint of the console role.
std::vector<sim::EndpointConfig> g_microphones;
std::string g_defaultMic;

void AddMicrophone(const sim::EndpointConfig& config) {
    sim::AddEndpoint(config);
    g_microphones.push_back(config);
}

bool ForgetMicrophone(const std::string& id) {
    for (auto it = g_microphones.begin(); it != g_microphones.end(); ++it) {
        if (it->id != id) continue;
        g_microphones.erase(it);
        return true;
    }
    return false;
}

// The active endpoints of the simulated system as they are now (plugged, unplugged or
// renamed since Start included), with their names as UTF-8.
std::vector<endpoint_match::Endpoint> ActiveEndpointsNow() {
    std::vector<endpoint_match::Endpoint> endpoints;
    for (const sim::EndpointConfig& config : sim::ActiveRenderEndpoints()) {
        endpoints.push_back({static_cast<unsigned>(endpoints.size()), config.id,
                             cli::Utf8FromUtf16(config.deviceDesc.c_str(), SIZE_MAX),
                             cli::Utf8FromUtf16(config.interfaceName.c_str(), SIZE_MAX)});
    }
    return endpoints;
}

// The mixer commands' way to the simulated system: in the process.
struct NativeSystem {
    static bool ActiveEndpoints(std::vector<endpoint_match::Endpoint>& endpoints) {
        endpoints = ActiveEndpointsNow();
        return true;
    }
    static bool DefaultEndpoint(std::string& id) {
        id = kDefaultId;
        return true;
    }
    static std::string EndpointName(const std::string& id) {
        for (const endpoint_match::Endpoint& endpoint : ActiveEndpointsNow())
            if (endpoint.id == id) return endpoint.deviceDesc;
        return "?";
    }
    static HRESULT SetSessionLevel(const std::string& id, float level, const GUID* context) {
        return sim::OtherSetSessionLevel(id, level, context);
    }
    static HRESULT SetSessionMute(const std::string& id, BOOL mute, const GUID* context) {
        return sim::OtherSetSessionMute(id, mute, context);
    }
    static HRESULT SetMasterLevel(const std::string& id, float level, const GUID* context) {
        return sim::OtherSetMasterLevel(id, level, context);
    }
    static HRESULT SetMasterMute(const std::string& id, BOOL mute, const GUID* context) {
        return sim::OtherSetMasterMute(id, mute, context);
    }
    static std::string InjectFault(const std::string& name, int nth) {
        std::string known;
        for (int i = 0; i <= static_cast<int>(sim::Op::Free); ++i) {
            const sim::Op op = static_cast<sim::Op>(i);
            if (name == sim::OpName(op)) {
                sim::Fault fault;
                fault.op = op;
                fault.nth = nth;
                sim::InjectFault(fault);
                return {};
            }
            known += std::string(known.empty() ? "" : " ") + sim::OpName(op);
        }
        return "no operation \"" + name + "\"; the simulator knows: " + known;
    }
    static HRESULT Plug(const std::string& id, const std::string& name) {
        sim::EndpointConfig config;
        config.id = id;
        config.interfaceName = u"USB Audio Device";
        config.deviceDesc = std::u16string(name.begin(), name.end());
        try {
            sim::AddEndpoint(config);
        } catch (const std::invalid_argument&) {
            return E_INVALIDARG;
        }
        return S_OK;
    }
    static HRESULT RestartService(bool announced) {
        sim::StopAudioService(announced);
        sim::StartAudioService();
        return S_OK;
    }
    static HRESULT Unplug(const std::string& id) {
        try {
            sim::RemoveEndpoint(id);
        } catch (const std::invalid_argument&) {
            return E_INVALIDARG;
        }
        ForgetMicrophone(id);
        return S_OK;
    }

    static bool ActiveCaptureEndpoints(std::vector<endpoint_match::Endpoint>& endpoints) {
        endpoints.clear();
        for (const sim::EndpointConfig& config : g_microphones) {
            if (!config.active) continue;
            endpoints.push_back({static_cast<unsigned>(endpoints.size()), config.id,
                                 cli::Utf8FromUtf16(config.deviceDesc.c_str(), SIZE_MAX),
                                 cli::Utf8FromUtf16(config.interfaceName.c_str(), SIZE_MAX)});
        }
        return true;
    }
    static bool DefaultCaptureEndpoint(std::string& id) {
        for (const sim::EndpointConfig& config : g_microphones) {
            if (config.id != g_defaultMic || !config.active) continue;
            id = g_defaultMic;
            return true;
        }
        return false;
    }
    static std::string CaptureEndpointName(const std::string& id) {
        for (const sim::EndpointConfig& config : g_microphones)
            if (config.id == id) return cli::Utf8FromUtf16(config.deviceDesc.c_str(), SIZE_MAX);
        return "?";
    }
    // A capture endpoint's level and mute are its master ones in the simulator.
    static HRESULT SetCaptureLevel(const std::string& id, float level, const GUID* context) {
        return sim::OtherSetMasterLevel(id, level, context);
    }
    static HRESULT SetCaptureMute(const std::string& id, BOOL mute, const GUID* context) {
        return sim::OtherSetMasterMute(id, mute, context);
    }
    static HRESULT PlugCapture(const std::string& id, const std::string& name) {
        sim::EndpointConfig config;
        config.id = id;
        config.flow = eCapture;
        config.interfaceName = u"USB Audio Device";
        config.deviceDesc = std::u16string(name.begin(), name.end());
        try {
            AddMicrophone(config);
        } catch (const std::invalid_argument&) {
            return E_INVALIDARG;
        }
        return S_OK;
    }
    static HRESULT SetCaptureDefault(const std::string& id) {
        try {
            sim::SetDefaultEndpointForRole(id, eConsole);
        } catch (const std::invalid_argument&) {
            return E_INVALIDARG;
        }
        g_defaultMic = id;
        return S_OK;
    }
};

}  // namespace

namespace demo_system {

bool Start(std::string&) {
    sim::Reset();
    for (const sim::DemoEndpoint& endpoint : sim::kDemoEndpoints) sim::AddDemoEndpoint(endpoint);
    sim::AddDemoEndpoint(kLongNamedEndpoint);
    sim::SetDefaultEndpoint(kDefaultId);
    // The simulator's demo microphones, as the test kit has them too; this side keeps their
    // list to answer for them the way a host that knows the system would.
    sim::AddDemoMicrophones();
    g_microphones.clear();
    for (const sim::DemoEndpoint& mic : sim::kDemoMicrophones) {
        sim::EndpointConfig config;
        config.id = mic.id;
        config.flow = mic.flow;
        config.interfaceName = mic.interfaceName;
        config.deviceDesc = mic.deviceDesc;
        config.masterLevel = mic.level;
        config.active = mic.active;
        g_microphones.push_back(config);
    }
    g_defaultMic = kDefaultMicId;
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
    static const std::vector<Command> commands = [] {
        std::vector<Command> all = mixer_commands::Commands<NativeSystem>();
        const std::vector<Command>& mic = mixer_commands::MicCommands<NativeSystem>();
        all.insert(all.end(), mic.begin(), mic.end());
        return all;
    }();
    return commands;
}

const char* CommandsTitle() {
    return "the simulated system (native build; -e E names one of its active endpoints as the options below say; "
           "default: the default endpoint)";
}

}  // namespace demo_system
