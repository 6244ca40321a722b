// The real Sorbel.dll under Wine against the simulated Core Audio (sorbelsim.dll, which the
// program's manifest names as the device enumerator's server, as the release's test kit
// does, or which the prefix registers): the change messages that two real
// message-only windows receive, the writes the two sinks make with their event contexts,
// the linked-mode fold end to end, the notification settings as the host sees them, a
// single-fault sweep over every platform call of discovery and binding, and teardown.
//
// The program loads sorbelsim.dll from beside itself when it has a manifest, else by the
// path the prefix registered, so that it and the library's CoCreateInstance share one
// loaded copy, and first proves that the simulator, not Wine's own Core Audio, answers.
//
// The stories, one a file: the simulator and what the library asks of it (here), the two
// sinks as the windows see them (sim_sink_tests.cpp), endpoints that come and go
// (sim_endpoint_tests.cpp), a platform that fails or answers otherwise (sim_fault_tests.cpp),
// and teardown with platforms that deliver otherwise (sim_delivery_tests.cpp).
#include <initguid.h>

#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

#include "sim_tests_shared.h"

using namespace simtest;

// The simulator, not Wine's Core Audio, answers the device enumerator's class, and it is the
// copy this program loaded that answers.
SORBEL_CASE(the_simulator_answers_for_the_device_enumerator) {
    StandardSystem();
    CHECK_EQ(Counts().objects, 0);
    IMMDeviceEnumerator* enumerator = nullptr;
    CHECK_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                              reinterpret_cast<void**>(&enumerator)),
             S_OK);
    CHECK(sim.SorbelSimServed());
    CHECK(GetModuleHandleW(L"sorbelsim.dll") == simModule);
    CHECK_EQ(CallsOf("CoCreateInstance").size(), 1);
    CHECK_EQ(Counts().objects, 1);
    // A name handed out is counted until the platform's PropVariantClear frees it.
    IMMDevice* device = nullptr;
    IPropertyStore* store = nullptr;
    if (CHECK(enumerator != nullptr) &&
        CHECK_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device), S_OK) &&
        CHECK_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK)) {
        PROPVARIANT value;
        PropVariantInit(&value);
        CHECK_EQ(store->GetValue(PKEY_Device_DeviceDesc, &value), S_OK);
        CHECK(value.vt == VT_LPWSTR && lstrcmpW(value.pwszVal, L"Realtek High Definition Audio") == 0);
        CHECK_EQ(Counts().propertyStrings, 1);
        CHECK_EQ(PropVariantClear(&value), S_OK);
        CHECK_EQ(Counts().propertyStrings, 0);
    }
    if (store != nullptr) store->Release();
    if (device != nullptr) device->Release();
    if (enumerator != nullptr) enumerator->Release();
    CHECK_EQ(Counts().objects, 0);
}

// The class factory: only the device enumerator's class, no aggregation, and a failed
// creation leaves nothing behind, also when the failing call had made an object.
SORBEL_CASE(the_class_factory_serves_the_enumerator_and_fails_cleanly) {
    StandardSystem();
    typedef HRESULT(WINAPI * GetClassObject)(REFCLSID, REFIID, void**);
    GetClassObject getClassObject =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(GetProcAddress(simModule, "DllGetClassObject")));
    if (!CHECK(getClassObject != nullptr)) return;
    IClassFactory* factory = nullptr;
    CHECK_EQ(getClassObject(IID_IMMDeviceEnumerator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
             CLASS_E_CLASSNOTAVAILABLE);
    CHECK(factory == nullptr);
    if (!CHECK_EQ(getClassObject(CLSID_MMDeviceEnumerator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK))
        return;
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    CHECK_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown,
                                     reinterpret_cast<void**>(&object)),
             CLASS_E_NOAGGREGATION);
    CHECK(object == nullptr);
    for (BOOL leaveObject : {FALSE, TRUE}) {
        SCOPE("%s", leaveObject ? "the failing call left an object" : "the failing call left nothing");
        const SorbelSimFault fault = {Op("CoCreateInstance"), E_OUTOFMEMORY, 1, FALSE, leaveObject};
        CHECK_EQ(sim.SorbelSimInjectFault(&fault), S_OK);
        IMMDeviceEnumerator* enumerator = reinterpret_cast<IMMDeviceEnumerator*>(1);
        CHECK_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                  reinterpret_cast<void**>(&enumerator)),
                 E_OUTOFMEMORY);
        CHECK(enumerator == nullptr);
        CHECK_NOTHING_LEFT();
    }
    factory->Release();
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);  // the fault was the next call only
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    CHECK_NOTHING_LEFT();
}

SORBEL_CASE(the_library_lists_the_simulated_endpoints) {
    StandardSystem();
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);
    CHECK_EQ(GetCountEndpoint(), 2);
    static WCHAR name[SORBEL_NAME_CHARS], description[SORBEL_NAME_CHARS];
    CHECK_EQ(GetEndPointName(1, name, description), SORBEL_RESULT_OK);
    CHECK(lstrcmpW(name, L"Headphones") == 0);
    CHECK(lstrcmpW(description, L"USB Audio Device") == 0);
    CHECK_EQ(GetDefaultEndpointIndex(), 0);
    CHECK_EQ(Counts().propertyStrings, 0);
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    CHECK_NOTHING_LEFT();
}

// A host that reuses its name buffers: after a 511-unit name that ends in the first half of
// a pair (kept, nothing was cut), a three-unit name read into the same buffers ends at its
// NUL, and behind it the host's units stay as they were. The simulator's strings go on past
// their NUL with filler within their block, so a read of the text beyond its NUL shows as a
// unit changed behind the NUL.
SORBEL_CASE(a_shorter_name_read_into_reused_buffers_ends_at_its_nul) {
    StandardSystem();
    static WCHAR highSurrogateLast[SORBEL_NAME_CHARS];
    for (int i = 0; i < SORBEL_NAME_CHARS - 2; ++i) highSurrogateLast[i] = L'A';
    highSurrogateLast[SORBEL_NAME_CHARS - 2] = 0xD83D;
    SorbelSimEndpoint endpoints[] = {
        {"long", highSurrogateLast, highSurrogateLast, 0, 0, TRUE, 1.0f, FALSE, 1.0f, FALSE},
        {"short", L"Spk", L"Spk", 0, 0, TRUE, 1.0f, FALSE, 1.0f, FALSE},
    };
    if (!CHECK_EQ(sim.SorbelSimReset(), S_OK)) return;
    for (const SorbelSimEndpoint& endpoint : endpoints) CHECK_EQ(sim.SorbelSimAddEndpoint(&endpoint), S_OK);

    // Both buffers start full of units that are not NUL, with a guard area behind them.
    const int kUnits = SORBEL_NAME_CHARS + 64;
    static WCHAR name[kUnits], description[kUnits], expected[kUnits];
    for (int i = 0; i < kUnits; ++i) name[i] = description[i] = 0xBEEF;
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);
    if (!CHECK_EQ(GetEndPointName(0, name, description), SORBEL_RESULT_OK)) return;
    CHECK(lstrcmpW(name, highSurrogateLast) == 0);
    CHECK(lstrcmpW(description, highSurrogateLast) == 0);
    memcpy(expected, name, sizeof expected);
    lstrcpyW(expected, L"Spk");

    CHECK_EQ(GetEndPointName(1, name, description), SORBEL_RESULT_OK);
    for (const WCHAR* buffer : {name, description}) {
        SCOPE("%s", buffer == name ? "interface name" : "device description");
        if (!CHECK(memcmp(buffer, expected, sizeof expected) == 0))
            printf("unit 510 behind the NUL: 0x%04X, was 0x%04X\n", static_cast<unsigned>(buffer[510]),
                   static_cast<unsigned>(expected[510]));
    }
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    CHECK_NOTHING_LEFT();
}

// What the library, built against the system's headers, hands the platform: the class
// context of Activate, the data flow, state mask, role, store access and session of every
// call that chooses what it gets. A microphone listed first and headphones as the default of the other two
// roles make a wrong flow or role show; each sink is unregistered exactly once.
SORBEL_CASE(the_library_asks_the_platform_for_active_render_endpoints_and_the_console_default) {
    Uninitialize();
    CHECK_EQ(sim.SorbelSimReset(), S_OK);
    SorbelSimEndpoint microphone = {"microphone", L"Microphone", L"USB Audio Device", 0, 0, TRUE, 1.0f, FALSE,
                                    1.0f, FALSE};
    SorbelSimEndpoint speakers = {"speakers", L"Speakers", L"Realtek High Definition Audio", 0, 0, TRUE, 0.8f,
                                  FALSE, 1.0f, FALSE};
    SorbelSimEndpoint headphones = {"headphones", L"Headphones", L"USB Audio Device", 0, 0, TRUE, 0.5f, FALSE,
                                    1.0f, FALSE};
    SorbelSimEndpoint lineOut = {"line-out", L"Line Out", L"Realtek High Definition Audio", 0, 0, FALSE, 1.0f,
                                 FALSE, 1.0f, FALSE};
    CHECK_EQ(sim.SorbelSimAddEndpointOfFlow(&microphone, eCapture), S_OK);
    CHECK_EQ(sim.SorbelSimAddEndpoint(&speakers), S_OK);
    CHECK_EQ(sim.SorbelSimAddEndpoint(&lineOut), S_OK);
    CHECK_EQ(sim.SorbelSimAddEndpoint(&headphones), S_OK);
    CHECK_EQ(sim.SorbelSimSetDefaultEndpoint("speakers"), S_OK);
    CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("headphones", eMultimedia), S_OK);
    CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("headphones", eCommunications), S_OK);
    CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("microphone", eConsole), S_OK);
    ClearRecords();
    const UINT refusedBefore = sim.SorbelSimRefusedUnregistrations();

    CHECK_EQ(GetCountEndpoint(), 2);
    CHECK_EQ(GetDefaultEndpointIndex(), 0);
    static WCHAR name[SORBEL_NAME_CHARS], description[SORBEL_NAME_CHARS];
    CHECK_EQ(GetEndPointName(0, name, description), SORBEL_RESULT_OK);
    CHECK(lstrcmpW(name, L"Speakers") == 0);
    for (INT mode : {SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE}) {
        CHECK_EQ(InitializeEndPoint(1, mode, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
        CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }

    std::map<std::string, int> seen;
    const std::vector<SorbelSimJournalEntry> journal = Journal();
    for (UINT i = 0; i < journal.size(); ++i) {
        const std::string op = sim.SorbelSimOpName(journal[i].op);
        SorbelSimCallArguments arguments = {};
        if (!CHECK_EQ(sim.SorbelSimCallArgumentsAt(i, &arguments), S_OK)) break;
        SCOPE("call %u: %s on %s", i, op.c_str(), journal[i].object);
        ++seen[op];
        // (The class context given to CoCreateInstance stays with the COM runtime: the class
        // factory never sees it.)
        if (op == "ActivateEndpointVolume" || op == "ActivateSessionManager") {
            CHECK(arguments.hasClassContext);
            CHECK_EQ(arguments.classContext, CLSCTX_ALL);
        } else if (op == "EnumAudioEndpoints") {
            CHECK(arguments.hasDataFlow && arguments.hasStateMask);
            CHECK_EQ(arguments.dataFlow, eRender);
            CHECK_EQ(arguments.stateMask, DEVICE_STATE_ACTIVE);
        } else if (op == "GetDefaultAudioEndpoint") {
            CHECK(arguments.hasDataFlow && arguments.hasRole);
            CHECK_EQ(arguments.dataFlow, eRender);
            CHECK_EQ(arguments.role, eConsole);
        } else if (op == "OpenPropertyStore") {
            CHECK(arguments.hasStoreAccess);
            CHECK_EQ(arguments.storeAccess, STGM_READ);
        } else if (op == "GetAudioSessionControl" || op == "GetSimpleAudioVolume") {
            CHECK(!arguments.hasSession);  // the process's default session: a null GUID
            CHECK(arguments.hasStreamFlags);
            CHECK_EQ(arguments.streamFlags, 0);
        }
        // Every binding call is made on the endpoint at index 1: the headphones.
        if (op == "ActivateEndpointVolume" || op == "ActivateSessionManager" || op == "GetSimpleAudioVolume")
            CHECK(strcmp(journal[i].endpointId, "headphones") == 0);
    }
    for (const char* op : {"CoCreateInstance", "EnumAudioEndpoints", "GetDefaultAudioEndpoint", "OpenPropertyStore",
                           "ActivateEndpointVolume", "ActivateSessionManager", "GetAudioSessionControl",
                           "GetSimpleAudioVolume"}) {
        SCOPE("%s", op);
        CHECK(seen[op] > 0);
    }
    // Two bindings, each sink unregistered once, from the object it was registered on.
    CHECK_EQ(seen["UnregisterControlChangeNotify"], 2);
    CHECK_EQ(seen["UnregisterAudioSessionNotification"], 2);
    CHECK_EQ(sim.SorbelSimRefusedUnregistrations(), refusedBefore);
    Finish();
}

// A program that acts on the system finds an endpoint by the names the simulator gives for
// the id at each active index: those the library reads at that index, renamed ones too, cut
// to the buffer; an unknown id or no buffer is refused.
SORBEL_CASE(the_simulator_names_each_active_endpoint_as_the_library_reads_it) {
    if (!TwinNamedSystem("front")) return;
    CHECK_EQ(sim.SorbelSimRenameEndpoint("rear", L"Rear \u00dcbertragung", L"USB DAC"), S_OK);
    const INT count = GetCountEndpoint();
    CHECK_EQ(count, 4);
    for (INT i = 0; i < count; ++i) {
        SCOPE("index %d", i);
        char id[SORBELSIM_TEXT_CHARS] = {};
        WCHAR interfaceName[SORBEL_NAME_CHARS] = {}, deviceDesc[SORBEL_NAME_CHARS] = {};
        WCHAR simInterfaceName[SORBEL_NAME_CHARS] = {}, simDeviceDesc[SORBEL_NAME_CHARS] = {};
        if (!CHECK_EQ(sim.SorbelSimActiveEndpointId(static_cast<UINT>(i), id, sizeof id), S_OK)) continue;
        CHECK_EQ(GetEndPointName(static_cast<UINT>(i), interfaceName, deviceDesc), OK);
        CHECK_EQ(sim.SorbelSimEndpointInterfaceName(id, simInterfaceName, SORBEL_NAME_CHARS), S_OK);
        CHECK_EQ(sim.SorbelSimEndpointDescription(id, simDeviceDesc, SORBEL_NAME_CHARS), S_OK);
        CHECK(wcscmp(simInterfaceName, interfaceName) == 0);
        CHECK(wcscmp(simDeviceDesc, deviceDesc) == 0);
    }
    WCHAR cut[4] = {L'x', L'x', L'x', L'x'};
    CHECK_EQ(sim.SorbelSimEndpointInterfaceName("rear", cut, 4), S_OK);
    CHECK(wcscmp(cut, L"Rea") == 0);
    CHECK_EQ(sim.SorbelSimEndpointInterfaceName("nowhere", cut, 4), E_INVALIDARG);
    CHECK_EQ(sim.SorbelSimEndpointInterfaceName("rear", nullptr, 4), E_INVALIDARG);
    CHECK_EQ(sim.SorbelSimEndpointInterfaceName("rear", cut, 0), E_INVALIDARG);
    Finish();
}

// sorbel_sim_tests.exe [--sta] [FILTER]: the host thread in the multithreaded apartment, or
// with --sta in a single-threaded one, as a windowed host's is.
int main(int argc, char** argv) {
    int next = 1;
    const bool singleThreaded = argc > next && strcmp(argv[next], "--sta") == 0;
    if (singleThreaded) ++next;
    CoInitializeEx(nullptr, singleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
    printf("host thread in the %s apartment\n", singleThreaded ? "single-threaded" : "multithreaded");
    if (!StartUp()) {
        printf("0 passed, 1 failed\n");
        return 1;
    }
    const int status = check::RunAll(argc > next ? argv[next] : nullptr);
    Uninitialize();
    sim.SorbelSimShutdown();
    CoUninitialize();
    return status;
}
