// The native build's audio system: the simulated one, set up in the process with a demo set
// of playback endpoints, and commands that act on it as other programs would (the system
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

const std::vector<Command>& Commands() { return mixer_commands::Commands<NativeSystem>(); }

const char* CommandsTitle() {
    return "the simulated system (native build; -e E names one of its active endpoints as the options below say; "
           "default: the default endpoint)";
}

}  // namespace demo_system
