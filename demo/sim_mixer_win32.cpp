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
#include <vector>

#include "Sorbel.h"
#include "cli.h"
#include "endpoint_match.h"
#include "mixer_commands.h"
#include "sorbelsim.h"

namespace {

using cli::Error;

SorbelSimApi g_sim;
bool g_found = false;

// The mixer commands' way to the simulated system: through the control functions of
// sorbelsim.dll.
struct SimulatorDll {
    static bool ActiveEndpoints(std::vector<endpoint_match::Endpoint>& endpoints) {
        endpoints.clear();
        // The simulator answers for the indexes it has, and refuses the first beyond them.
        for (UINT index = 0;; ++index) {
            char id[SORBELSIM_TEXT_CHARS] = {};
            if (FAILED(g_sim.SorbelSimActiveEndpointId(index, id, sizeof id))) return true;
            WCHAR deviceDesc[SORBEL_NAME_CHARS] = {};
            WCHAR interfaceName[SORBEL_NAME_CHARS] = {};
            if (FAILED(g_sim.SorbelSimEndpointDescription(id, deviceDesc, SORBEL_NAME_CHARS)) ||
                FAILED(g_sim.SorbelSimEndpointInterfaceName(id, interfaceName, SORBEL_NAME_CHARS)))
                return false;
            endpoints.push_back({index, id, cli::Utf8FromUtf16(deviceDesc, SORBEL_NAME_CHARS),
                                 cli::Utf8FromUtf16(interfaceName, SORBEL_NAME_CHARS)});
        }
    }
    static bool DefaultEndpoint(std::string& id) {
        char text[SORBELSIM_TEXT_CHARS] = {};
        if (FAILED(g_sim.SorbelSimDefaultEndpointId(text, sizeof text))) return false;
        id = text;
        return true;
    }
    static std::string EndpointName(const std::string& id) {
        WCHAR name[SORBEL_NAME_CHARS] = {};
        g_sim.SorbelSimEndpointDescription(id.c_str(), name, SORBEL_NAME_CHARS);
        return cli::Utf8FromUtf16(name, SORBEL_NAME_CHARS);
    }
    static HRESULT SetSessionLevel(const std::string& id, float level, const GUID* context) {
        return g_sim.SorbelSimOtherSetSessionLevel(id.c_str(), level, context);
    }
    static HRESULT SetSessionMute(const std::string& id, BOOL mute, const GUID* context) {
        return g_sim.SorbelSimOtherSetSessionMute(id.c_str(), mute, context);
    }
    static HRESULT SetMasterLevel(const std::string& id, float level, const GUID* context) {
        return g_sim.SorbelSimOtherSetMasterLevel(id.c_str(), level, context);
    }
    static HRESULT SetMasterMute(const std::string& id, BOOL mute, const GUID* context) {
        return g_sim.SorbelSimOtherSetMasterMute(id.c_str(), mute, context);
    }
    static std::string InjectFault(const std::string& name, int nth) {
        const int op = g_sim.SorbelSimOpByName(name.c_str());
        const SorbelSimFault fault = {op, E_FAIL, nth, FALSE, FALSE};
        if (op >= 0 && SUCCEEDED(g_sim.SorbelSimInjectFault(&fault))) return {};
        std::string known;
        for (int i = 0; i < g_sim.SorbelSimOpCount(); ++i) {
            known += std::string(known.empty() ? "" : " ") + g_sim.SorbelSimOpName(i);
        }
        return "\"" + name + "\" is not an operation that can be made to fail; the simulator's operations: " + known;
    }
    static HRESULT Plug(const std::string& id, const std::string& name) {
        const std::wstring wide(name.begin(), name.end());
        const SorbelSimEndpoint endpoint = {id.c_str(), L"USB Audio Device", wide.c_str(), 0, 0, TRUE,
                                            1.0f, FALSE, 1.0f, FALSE};
        return g_sim.SorbelSimAddEndpoint(&endpoint);
    }
    static HRESULT Unplug(const std::string& id) { return g_sim.SorbelSimRemoveEndpoint(id.c_str()); }
    static HRESULT RestartService(bool announced) {
        const HRESULT stopped = g_sim.SorbelSimStopAudioService(announced ? TRUE : FALSE);
        return FAILED(stopped) ? stopped : g_sim.SorbelSimStartAudioService(FALSE);
    }
};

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

const std::vector<demo_system::Command>& Commands() { return mixer_commands::Commands<SimulatorDll>(); }

}  // namespace sim_mixer
