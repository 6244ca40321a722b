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
#include <initguid.h>

#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

#include "sim_support.h"

#include <map>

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

namespace {

const UINT kMasterMessage = WM_APP + 1;
const UINT kAppMessage = WM_APP + 2;

// Who made a change: the event context it carries.
enum class By { Own, Sync, Other, GuidNull, Nobody };
const By kEveryone[] = {By::Own, By::Sync, By::Other, By::GuidNull, By::Nobody};

const char* Name(By by) {
    switch (by) {
    case By::Own: return "the library's own context";
    case By::Sync: return "GUID_VolumeSync";
    case By::Other: return "another program's context";
    case By::GuidNull: return "GUID_NULL";
    case By::Nobody: return "no context";
    }
    return "?";
}

const GUID* ContextOf(By by) {
    switch (by) {
    case By::Own: return &kOwn;
    case By::Sync: return &kSync;
    case By::Other: return &kOther;
    case By::GuidNull: return &kNull;
    case By::Nobody: return nullptr;
    }
    return nullptr;
}

bool ByOthers(By by) { return by != By::Own && by != By::Sync; }

std::string MessageLine(const char* window, UINT message) {
    char line[64];
    snprintf(line, sizeof line, "%s 0x%X", window, message);
    return line;
}
std::vector<std::string> None() { return std::vector<std::string>(); }
std::vector<std::string> One(const std::string& line) { return std::vector<std::string>(1, line); }

// Binds the speakers with the library's event context fixed to kOwn, and clears the records
// of what binding did.
bool Bind(INT mode, HWND window, UINT message) {
    const bool ok = CHECK_EQ(InitializeEndPoint(0, mode, window, message), SORBEL_RESULT_OK) &&
                    CHECK_EQ(SetNotifyGUID(kOwn), SORBEL_RESULT_OK);
    Settle();
    ClearRecords();
    return ok;
}

// The host's session before a change, set so that neither sink answers it.
void SessionBefore(float level, BOOL muted) {
    CHECK_EQ(sim.SorbelSimOtherSetSession("speakers", level, muted, &kSync), S_OK);
    Settle();
    ClearRecords();
}

// Every call in the journal but the notifications, by operation name.
std::vector<std::string> CallsBesidesNotifications() {
    static const int notify = Op("Notify");
    std::vector<std::string> calls;
    for (const SorbelSimJournalEntry& entry : Journal())
        if (entry.op != notify) calls.push_back(std::string(sim.SorbelSimOpName(entry.op)) + " " + entry.object);
    return calls;
}

bool Finish() {
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    Settle();
    return CHECK_NOTHING_LEFT();
}

}  // namespace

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

// CMasterNotify, every row: mode 0, 1, 2; master window set or none; the endpoint change
// (muted at 0.6) made by the library, by the session sync, by another program, with
// GUID_NULL, or with no context. The session reads 1.0 and unmuted.
SORBEL_CASE(master_sink_every_row_of_mode_window_and_event_context) {
    for (INT mode : {0, 1, 2}) {
        for (bool window : {true, false}) {
            for (By by : kEveryone) {
                SCOPE("mode %d, %s, %s", mode, window ? "window set" : "no window", Name(by));
                StandardSystem(0.6f);
                if (!Bind(mode, window ? masterWindow : nullptr, kMasterMessage)) continue;

                CHECK_EQ(sim.SorbelSimOtherSetMaster("speakers", 0.6f, TRUE, ContextOf(by)), S_OK);
                Settle();

                std::vector<std::string> writes;
                if (window && mode == 0 && by != By::Sync) {
                    if (ByOthers(by)) writes.push_back("SessionSetMasterVolume 1 sync");
                    writes.push_back("SessionSetMute muted sync");
                }
                CHECK_LINES(Writes(), writes);
                if (writes.empty()) CHECK_LINES(CallsBesidesNotifications(), None());
                CHECK_LINES(Messages(), window ? One(MessageLine("master", kMasterMessage)) : None());
                CHECK_EQ(Levels().sessionMute, writes.empty() ? FALSE : TRUE);
                Finish();
            }
        }
    }
}

// CMasterNotify in linked mode with a window: the zero-volume and mute mirroring, and failed
// session calls that change nothing else.
SORBEL_CASE(master_sink_keeps_the_session_in_step_with_the_endpoint) {
    struct Row {
        const char* story;
        By by;
        float master;
        BOOL masterMuted;
        float sessionBefore;
        BOOL sessionMutedBefore;
        const char* failing;
        std::vector<std::string> writes;
        float sessionAfter;
        BOOL sessionMutedAfter;
    };
    const Row rows[] = {
        {"another program silences the endpoint: full scale, then silence", By::Other, 0.0f, FALSE, 1.0f, FALSE,
         nullptr, {"SessionSetMasterVolume 1 sync", "SessionSetMasterVolume 0 sync"}, 0.0f, FALSE},
        {"the library's own change to zero silences the session without the reset", By::Own, 0.0f, FALSE, 1.0f,
         FALSE, nullptr, {"SessionSetMasterVolume 0 sync"}, 0.0f, FALSE},
        {"the library's own change raises the endpoint from zero while the session is silent", By::Own, 0.5f,
         FALSE, 0.0f, FALSE, nullptr, {"SessionSetMasterVolume 1 sync"}, 1.0f, FALSE},
        {"the library's own change leaves a session at another level alone", By::Own, 0.5f, FALSE, 0.3f, FALSE,
         nullptr, {}, 0.3f, FALSE},
        {"another program's change puts the session back to full scale", By::Other, 0.5f, FALSE, 0.3f, FALSE,
         nullptr, {"SessionSetMasterVolume 1 sync"}, 1.0f, FALSE},
        {"GUID_VolumeSync at zero: the message only", By::Sync, 0.0f, TRUE, 1.0f, FALSE, nullptr, {}, 1.0f, FALSE},
        {"the endpoint is muted: the session follows", By::Own, 0.5f, TRUE, 1.0f, FALSE, nullptr,
         {"SessionSetMute muted sync"}, 1.0f, TRUE},
        {"the endpoint is unmuted by another program: the session follows", By::Other, 0.5f, FALSE, 1.0f, TRUE,
         nullptr, {"SessionSetMasterVolume 1 sync", "SessionSetMute unmuted sync"}, 1.0f, FALSE},
        {"the session mute already equal: no SetMute", By::Own, 0.5f, TRUE, 1.0f, TRUE, nullptr, {}, 1.0f, TRUE},
        {"a failed session level read counts as silence", By::Own, 0.5f, FALSE, 0.3f, FALSE,
         "SessionGetMasterVolume", {"SessionSetMasterVolume 1 sync"}, 1.0f, FALSE},
        {"a failed session mute read counts as unmuted", By::Own, 0.5f, TRUE, 1.0f, TRUE, "SessionGetMute",
         {"SessionSetMute muted sync"}, 1.0f, TRUE},
        {"a failed reset is not retried and the mirroring goes on", By::Other, 0.0f, FALSE, 0.3f, FALSE,
         "SessionSetMasterVolume", {"SessionSetMasterVolume 1 sync", "SessionSetMasterVolume 0 sync"}, 0.0f, FALSE},
    };
    for (const Row& row : rows) {
        SCOPE("%s", row.story);
        StandardSystem(0.9f);
        if (!Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage)) continue;
        SessionBefore(row.sessionBefore, row.sessionMutedBefore);
        if (row.failing != nullptr) {
            const SorbelSimFault fault = {Op(row.failing), E_FAIL, 1, FALSE, FALSE};
            CHECK_EQ(sim.SorbelSimInjectFault(&fault), S_OK);
        }

        CHECK_EQ(sim.SorbelSimOtherSetMaster("speakers", row.master, row.masterMuted, ContextOf(row.by)), S_OK);
        Settle();

        CHECK_LINES(Writes(), row.writes);
        CHECK(Levels().sessionLevel == row.sessionAfter);
        CHECK_EQ(Levels().sessionMute, row.sessionMutedAfter);
        CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));
        sim.SorbelSimClearFaults();
        Finish();
    }
}

// CApplicationNotify, every row: mode 0, 1, 2; application target set or not (refused in
// linked mode); master window set or none; the session change (to 0.5 and muted, the
// endpoint at 0.8 and not muted) by each kind of writer.
SORBEL_CASE(session_sink_every_row_of_mode_targets_and_event_context) {
    const std::vector<std::string> fold = {"EndpointSetMasterLevel 0.4 own", "SessionSetMasterVolume 1 own",
                                           "EndpointSetMute muted own"};
    // With a master window the endpoint sink answers the fold's two endpoint writes. It
    // compares the session mute it reads with the mute its notification carried, and the
    // fold's mute write comes after its level write: so the session is unmuted for the one
    // and muted again for the other.
    std::vector<std::string> foldAnswered = fold;
    foldAnswered.push_back("SessionSetMute unmuted sync");
    foldAnswered.push_back("SessionSetMute muted sync");
    for (INT mode : {0, 1, 2}) {
        for (bool window : {false, true}) {
            for (bool target : {true, false}) {
                for (By by : kEveryone) {
                    SCOPE("mode %d, %s, %s, %s", mode, window ? "master window set" : "no master window",
                          target ? "application target set" : "no application target", Name(by));
                    StandardSystem(0.8f);
                    if (!Bind(mode, window ? masterWindow : nullptr, kMasterMessage)) continue;
                    if (target) {
                        CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage),
                                 mode == 0 ? SORBEL_RESULT_APP_MODE_OFF : SORBEL_RESULT_OK);
                    }

                    CHECK_EQ(sim.SorbelSimOtherSetSession("speakers", 0.5f, TRUE, ContextOf(by)), S_OK);
                    Settle();

                    const bool folds = mode == 0 && ByOthers(by);
                    std::vector<std::string> messages;
                    if (folds) {
                        CHECK_LINES(Writes(), window ? foldAnswered : fold);
                        CHECK(Levels().masterLevel == 0.4f);
                        CHECK_EQ(Levels().masterMute, TRUE);
                        CHECK(Levels().sessionLevel == 1.0f);
                        CHECK_EQ(Levels().sessionMute, TRUE);
                        if (window) messages.assign(2, MessageLine("master", kMasterMessage));
                    } else {
                        CHECK_LINES(CallsBesidesNotifications(), None());
                        CHECK(Levels().masterLevel == 0.8f);
                        CHECK(Levels().sessionLevel == 0.5f);
                    }
                    // Separate mode reports every change but the endpoint sink's mirroring; with
                    // no target set it posts to no window (977), so none of ours hears it.
                    if (mode == 1 && by != By::Sync)
                        messages.push_back(target ? MessageLine("app", kAppMessage)
                                                  : MessageLine("no window", SORBEL_DEFAULT_NOTIFY_MESSAGE));
                    CHECK_LINES(Messages(), messages);
                    Finish();
                }
            }
        }
    }
}

// CApplicationNotify in linked mode: another program's session change folded into the
// master volume, one new binding each; failed endpoint calls change nothing else.
SORBEL_CASE(session_sink_folds_the_session_volume_into_the_master_volume) {
    struct Row {
        const char* story;
        float master;
        BOOL masterMuted;
        float newVolume;
        BOOL newMute;
        const char* failing;
        std::vector<std::string> writes;
        float masterAfter;
        BOOL masterMutedAfter;
    };
    // The product of two floats is exact in double; the master gets it rounded to float once.
    const float product = static_cast<float>(static_cast<double>(0.83f) * static_cast<double>(0.37f));
    char productWrite[64];
    snprintf(productWrite, sizeof productWrite, "EndpointSetMasterLevel %g own", static_cast<double>(product));
    const Row rows[] = {
        {"the mixer at half halves the master volume", 0.8f, FALSE, 0.5f, FALSE, nullptr,
         {"EndpointSetMasterLevel 0.4 own", "SessionSetMasterVolume 1 own"}, 0.4f, FALSE},
        {"the folded level is the product rounded to float", 0.83f, FALSE, 0.37f, FALSE, nullptr,
         {productWrite, "SessionSetMasterVolume 1 own"}, product, FALSE},
        {"a first change to silence is folded", 0.8f, FALSE, 0.0f, FALSE, nullptr,
         {"EndpointSetMasterLevel 0 own", "SessionSetMasterVolume 1 own"}, 0.0f, FALSE},
        {"a mute-only change at full scale copies the mute and leaves the master volume", 0.8f, FALSE, 1.0f, TRUE,
         nullptr, {"EndpointSetMute muted own"}, 0.8f, TRUE},
        {"the endpoint mute already equal: no SetMute", 0.8f, TRUE, 0.5f, TRUE, nullptr,
         {"EndpointSetMasterLevel 0.4 own", "SessionSetMasterVolume 1 own"}, 0.4f, TRUE},
        {"an unmute is copied", 0.8f, TRUE, 0.5f, FALSE, nullptr,
         {"EndpointSetMasterLevel 0.4 own", "SessionSetMasterVolume 1 own", "EndpointSetMute unmuted own"}, 0.4f,
         FALSE},
        {"a failed master read folds into silence", 0.8f, FALSE, 0.5f, FALSE, "EndpointGetMasterLevel",
         {"EndpointSetMasterLevel 0 own", "SessionSetMasterVolume 1 own"}, 0.0f, FALSE},
        {"a failed mute read counts as unmuted", 0.8f, TRUE, 0.5f, TRUE, "EndpointGetMute",
         {"EndpointSetMasterLevel 0.4 own", "SessionSetMasterVolume 1 own", "EndpointSetMute muted own"}, 0.4f,
         TRUE},
        {"a failed master write is not retried", 0.8f, FALSE, 0.5f, FALSE, "EndpointSetMasterLevel",
         {"EndpointSetMasterLevel 0.4 own", "SessionSetMasterVolume 1 own"}, 0.8f, FALSE},
    };
    for (const Row& row : rows) {
        SCOPE("%s", row.story);
        StandardSystem(row.master, row.masterMuted);
        if (!Bind(SORBEL_APP_VOLUME_LINKED, nullptr, 0)) continue;
        if (row.failing != nullptr) {
            const SorbelSimFault fault = {Op(row.failing), E_FAIL, 1, FALSE, FALSE};
            CHECK_EQ(sim.SorbelSimInjectFault(&fault), S_OK);
        }

        CHECK_EQ(sim.SorbelSimOtherSetSession("speakers", row.newVolume, row.newMute, &kOther), S_OK);
        Settle();

        CHECK_LINES(Writes(), row.writes);
        CHECK(Levels().masterLevel == row.masterAfter);
        CHECK_EQ(Levels().masterMute, row.masterMutedAfter);
        CHECK(Levels().sessionLevel == 1.0f);
        CHECK_LINES(Messages(), None());
        sim.SorbelSimClearFaults();
        Finish();
    }
}

// The road of one change: the mixer sets the host's session to 0.5 while the master is at
// 0.8. The master goes to 0.4 and the session back to 1.0, the host gets one master message,
// and then the sinks are quiet: the journal stops.
SORBEL_CASE(the_linked_fold_end_to_end_makes_one_message_and_no_loop) {
    StandardSystem(0.8f);
    if (!Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage)) return;

    CHECK_EQ(sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, &kOther), S_OK);
    Settle();

    CHECK_LINES(Notifications(),
                (std::vector<std::string>{"session 0.5 other", "endpoint 0.4 own", "session 1 own"}));
    CHECK_LINES(Writes(), (std::vector<std::string>{"EndpointSetMasterLevel 0.4 own", "SessionSetMasterVolume 1 own"}));
    CHECK(Levels().masterLevel == 0.4f);
    CHECK(Levels().sessionLevel == 1.0f);
    CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));
    for (const SorbelSimJournalEntry& entry : Journal()) {
        SCOPE("%s on %s", sim.SorbelSimOpName(entry.op), entry.object);
        CHECK(entry.onNotificationThread);
    }
    UINT volume = 0;
    CHECK_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
    CHECK_EQ(volume, 40);

    // Nothing further comes: no more notifications, writes or messages.
    const UINT journalSize = sim.SorbelSimJournalSize();
    Sleep(200);
    Settle();
    CHECK_EQ(sim.SorbelSimJournalSize(), journalSize);
    CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));
    Finish();
}

namespace {

// A host's story: a binding, something that happens, and what the host and the platform
// end up with.
struct Story {
    const char* name;
    INT mode;
    bool masterTarget;  // the master window given to InitializeEndPoint (message 0: 977)
    bool appTarget;     // SetNotifyParamForApp(appWindow, kAppMessage)
    void (*before)();   // before binding
    void (*act)();
    bool hostActs;  // the act calls the library, on this thread
    std::vector<std::string> notifications;
    std::vector<std::string> messages;
    float master;
    BOOL masterMuted;
    float session;
    BOOL sessionMuted;
};

const char* const kMasterDefault = "master 0x3D1";
const char* const kApp = "app 0x8002";
const char* const kNoWindow = "no window 0x3D1";

void MixerHalf() { sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, &kOther); }

const Story kStories[] = {
    // Linked mode with a master window: the host presents one volume.
    {"the mixer moves the host's slider to half", 0, true, false, nullptr, MixerHalf, false,
     {"session 0.5 other", "endpoint 0.4 own", "session 1 own"}, {kMasterDefault}, 0.4f, FALSE, 1.0f, FALSE},
    {"the mixer without a context", 0, true, false, nullptr,
     [] { sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, nullptr); }, false,
     {"session 0.5 none", "endpoint 0.4 own", "session 1 own"}, {kMasterDefault}, 0.4f, FALSE, 1.0f, FALSE},
    {"the mixer with GUID_NULL", 0, true, false, nullptr,
     [] { sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, &kNull); }, false,
     {"session 0.5 GUID_NULL", "endpoint 0.4 own", "session 1 own"}, {kMasterDefault}, 0.4f, FALSE, 1.0f, FALSE},
    {"the mixer at half twice folds twice", 0, true, false, nullptr,
     [] {
         MixerHalf();
         sim.SorbelSimWaitForNotifications();
         MixerHalf();
     },
     false,
     {"session 0.5 other", "endpoint 0.4 own", "session 1 own", "session 0.5 other", "endpoint 0.2 own",
      "session 1 own"},
     {kMasterDefault, kMasterDefault}, 0.2f, FALSE, 1.0f, FALSE},
    {"the mixer silences the host", 0, true, false, nullptr,
     [] { sim.SorbelSimOtherSetSessionLevel("speakers", 0.0f, &kOther); }, false,
     {"session 0 other", "endpoint 0 own", "session 1 own", "session 0 sync"}, {kMasterDefault}, 0.0f, FALSE, 0.0f,
     FALSE},
    {"the mixer mutes the host", 0, true, false, nullptr,
     [] { sim.SorbelSimOtherSetSessionMute("speakers", TRUE, &kOther); }, false,
     {"session 1 muted other", "endpoint 0.8 muted own"}, {kMasterDefault}, 0.8f, TRUE, 1.0f, TRUE},
    {"another program lowers the endpoint", 0, true, false, nullptr,
     [] { sim.SorbelSimOtherSetMasterLevel("speakers", 0.3f, &kOther); }, false, {"endpoint 0.3 other"},
     {kMasterDefault}, 0.3f, FALSE, 1.0f, FALSE},
    {"another program moves the endpoint while the session is off full scale", 0, true, false,
     [] { sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, nullptr); },
     [] { sim.SorbelSimOtherSetMasterLevel("speakers", 0.3f, &kOther); }, false,
     {"endpoint 0.3 other", "session 1 sync"}, {kMasterDefault}, 0.3f, FALSE, 1.0f, FALSE},
    {"another program silences the endpoint and raises it again", 0, true, false, nullptr,
     [] {
         sim.SorbelSimOtherSetMasterLevel("speakers", 0.0f, &kOther);
         sim.SorbelSimWaitForNotifications();
         sim.SorbelSimOtherSetMasterLevel("speakers", 0.6f, &kOther);
     },
     false, {"endpoint 0 other", "session 0 sync", "endpoint 0.6 other", "session 1 sync"},
     {kMasterDefault, kMasterDefault}, 0.6f, FALSE, 1.0f, FALSE},
    {"another program mutes the endpoint", 0, true, false, nullptr,
     [] { sim.SorbelSimOtherSetMasterMute("speakers", TRUE, &kOther); }, false,
     {"endpoint 0.8 muted other", "session 1 muted sync"}, {kMasterDefault}, 0.8f, TRUE, 1.0f, TRUE},
    {"the host sets the master to zero and back to half", 0, true, false, nullptr,
     [] {
         SetMainVolume(0);
         sim.SorbelSimWaitForNotifications();
         SetMainVolume(50);
     },
     true, {"endpoint 0 own", "session 0 sync", "endpoint 0.5 own", "session 1 sync"},
     {kMasterDefault, kMasterDefault}, 0.5f, FALSE, 1.0f, FALSE},
    // Linked mode without a master window: no messages and no mirroring; the mixer is still
    // folded.
    {"no window: endpoint changes are not mirrored", 0, false, false, nullptr,
     [] { sim.SorbelSimOtherSetMasterLevel("speakers", 0.0f, &kOther); }, false, {"endpoint 0 other"}, {}, 0.0f,
     FALSE, 1.0f, FALSE},
    {"no window: the mixer is still folded", 0, false, false, nullptr, MixerHalf, false,
     {"session 0.5 other", "endpoint 0.4 own", "session 1 own"}, {}, 0.4f, FALSE, 1.0f, FALSE},
    // Separate mode: two volumes, each reported to its own window.
    {"separate: a mixer change is reported", 1, true, true, nullptr, MixerHalf, false, {"session 0.5 other"},
     {kApp}, 0.8f, FALSE, 0.5f, FALSE},
    {"separate: an endpoint change is reported", 1, true, true, nullptr,
     [] { sim.SorbelSimOtherSetMasterLevel("speakers", 0.0f, &kOther); }, false, {"endpoint 0 other"},
     {kMasterDefault}, 0.0f, FALSE, 1.0f, FALSE},
    {"separate: the host's own session change is reported", 1, true, true, nullptr, [] { SetAppVolume(30); },
     true, {"session 0.3 own"}, {kApp}, 0.8f, FALSE, 0.3f, FALSE},
    {"separate without an application window: posted to no window", 1, true, false, nullptr,
     [] { sim.SorbelSimOtherSetSessionMute("speakers", TRUE, &kOther); }, false, {"session 1 muted other"}, {kNoWindow},
     0.8f, FALSE, 1.0f, TRUE},
    // Any other mode: master messages only.
    {"mode 2: an endpoint change is only reported", 2, true, true, nullptr,
     [] { sim.SorbelSimOtherSetMasterLevel("speakers", 0.0f, &kOther); }, false, {"endpoint 0 other"},
     {kMasterDefault}, 0.0f, FALSE, 1.0f, FALSE},
    {"mode 2: a session change is left alone", 2, true, true, nullptr, MixerHalf, false, {"session 0.5 other"}, {},
     0.8f, FALSE, 0.5f, FALSE},
};

bool IsWrite(const SorbelSimJournalEntry& entry) {
    static const int ops[] = {Op("EndpointSetMasterLevel"), Op("EndpointSetMute"), Op("SessionSetMasterVolume"),
                              Op("SessionSetMute")};
    for (int op : ops)
        if (entry.op == op) return true;
    return false;
}

}  // namespace

SORBEL_CASE(host_stories_end_with_the_right_levels_and_no_more_than_the_change_needs) {
    for (const Story& story : kStories) {
        SCOPE("%s", story.name);
        StandardSystem(0.8f);
        if (story.before != nullptr) {
            story.before();
            Settle();
        }
        if (!CHECK_EQ(InitializeEndPoint(0, story.mode, story.masterTarget ? masterWindow : nullptr, 0),
                      SORBEL_RESULT_OK))
            continue;
        CHECK_EQ(SetNotifyGUID(kOwn), SORBEL_RESULT_OK);
        if (story.appTarget) CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage), SORBEL_RESULT_OK);
        Settle();
        ClearRecords();

        story.act();
        Settle();

        CHECK_LINES(Notifications(), story.notifications);
        CHECK_LINES(Messages(), story.messages);
        const SorbelSimLevels levels = Levels();
        CHECK(levels.masterLevel == story.master);
        CHECK_EQ(levels.masterMute, story.masterMuted);
        CHECK(levels.sessionLevel == story.session);
        CHECK_EQ(levels.sessionMute, story.sessionMuted);
        // The sinks answer on the platform's thread; only the host's own writes are made on
        // the host's.
        for (const SorbelSimJournalEntry& entry : Journal()) {
            if (!IsWrite(entry) || entry.onNotificationThread) continue;
            SCOPE("%s on the host's thread", sim.SorbelSimOpName(entry.op));
            CHECK(story.hostActs && ContextName(entry.hasContext, entry.context) == "own");
        }
        UINT volume = 0;
        CHECK_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
        CHECK_EQ(volume, static_cast<UINT>(story.master * 100.0f + 0.5f));
        Finish();
    }
}

// SetNotifyGUID: the library's writes carry the new context, and a change carrying it, by
// whatever writer, is taken for the library's own; it lasts across bindings until
// Uninitialize.
SORBEL_CASE(set_notify_guid_marks_the_library_s_own_changes) {
    const GUID chosen = {0x6C0FFEE0, 0x1234, 0x4ABC, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};
    const std::string chosenText = GuidText(chosen);
    StandardSystem(0.8f);
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);
    CHECK_EQ(SetNotifyGUID(chosen), SORBEL_RESULT_NOT_READY);  // nothing bound yet
    if (!Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage)) return;
    CHECK_EQ(SetNotifyGUID(chosen), SORBEL_RESULT_OK);
    SessionBefore(0.5f, FALSE);

    // Another writer's change with the chosen context: the library's own, so no reset.
    CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.3f, &chosen), S_OK);
    Settle();
    CHECK_LINES(Writes(), None());
    CHECK(Levels().sessionLevel == 0.5f);
    CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));
    // The same change with another program's context is reset.
    ClearRecords();
    CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.4f, &kOther), S_OK);
    Settle();
    CHECK_LINES(Writes(), One("SessionSetMasterVolume 1 sync"));
    // The library's own writes carry it.
    ClearRecords();
    CHECK_EQ(SetMainVolume(50), SORBEL_RESULT_OK);
    Settle();
    CHECK_LINES(Writes(), One("EndpointSetMasterLevel 0.5 " + chosenText));

    // A new binding keeps it: the linked mode's mute copy carries it.
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    ClearRecords();
    CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
    CHECK_LINES(Writes(), One("SessionSetMute unmuted " + chosenText));
    // Uninitialize ends it: the next context generates its own.
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    ClearRecords();
    CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
    const std::vector<SorbelSimJournalEntry> copies = CallsOf("SessionSetMute");
    if (CHECK_EQ(copies.size(), 1)) {
        CHECK(copies[0].hasContext && !SameGuid(copies[0].context, chosen) && !SameGuid(copies[0].context, kNull) &&
              !SameGuid(copies[0].context, kSync));
    }
    Finish();
}

// SetNotifyParam and ResetNotifyParam, as the windows see them.
SORBEL_CASE(set_notify_param_and_reset_move_the_master_messages) {
    const UINT later = WM_APP + 5;
    auto change = [](float level) {
        ClearRecords();
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", level, &kOther), S_OK);
        Settle();
    };
    StandardSystem(0.8f);
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);
    CHECK_EQ(SetNotifyParam(masterWindow, kMasterMessage), SORBEL_RESULT_NOT_READY);
    CHECK_EQ(ResetNotifyParam(), SORBEL_RESULT_NOT_READY);
    if (!Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage)) return;
    change(0.7f);
    CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));

    // A window alone: the message number stays.
    CHECK_EQ(SetNotifyParam(appWindow, 0), SORBEL_RESULT_OK);
    change(0.6f);
    CHECK_LINES(Messages(), One(MessageLine("app", kMasterMessage)));
    // A message alone: the window stays.
    CHECK_EQ(SetNotifyParam(nullptr, later), SORBEL_RESULT_OK);
    change(0.5f);
    CHECK_LINES(Messages(), One(MessageLine("app", later)));
    // Zeros change nothing.
    CHECK_EQ(SetNotifyParam(nullptr, 0), SORBEL_RESULT_OK);
    change(0.4f);
    CHECK_LINES(Messages(), One(MessageLine("app", later)));

    // Reset: no messages, and in linked mode no mirroring either.
    CHECK_EQ(ResetNotifyParam(), SORBEL_RESULT_OK);
    SessionBefore(0.5f, FALSE);
    change(0.3f);
    CHECK_LINES(Messages(), None());
    CHECK_LINES(Writes(), None());
    CHECK(Levels().sessionLevel == 0.5f);
    // A window again: message 977, and the mirroring is back.
    CHECK_EQ(SetNotifyParam(masterWindow, 0), SORBEL_RESULT_OK);
    change(0.2f);
    CHECK_LINES(Messages(), One(MessageLine("master", SORBEL_DEFAULT_NOTIFY_MESSAGE)));
    CHECK_LINES(Writes(), One("SessionSetMasterVolume 1 sync"));

    // Unbound: refused, and nothing is kept for the next binding.
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    CHECK_EQ(SetNotifyParam(appWindow, later), SORBEL_RESULT_NOT_READY);
    CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, 0), SORBEL_RESULT_OK);
    change(0.1f);
    CHECK_LINES(Messages(), One(MessageLine("master", SORBEL_DEFAULT_NOTIFY_MESSAGE)));
    Finish();
}

// SetNotifyParamForApp and ResetNotifyParamForApp, as the windows see them.
SORBEL_CASE(the_application_pair_moves_the_session_messages) {
    const UINT later = WM_APP + 6;
    auto change = [](float level) {
        ClearRecords();
        CHECK_EQ(sim.SorbelSimOtherSetSessionLevel("speakers", level, &kOther), S_OK);
        Settle();
    };
    StandardSystem(0.8f);
    if (!Bind(SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage)) return;
    // A new binding's target is no window: message 977 goes to none of ours.
    change(0.9f);
    CHECK_LINES(Messages(), One(MessageLine("no window", SORBEL_DEFAULT_NOTIFY_MESSAGE)));
    CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage), SORBEL_RESULT_OK);
    change(0.8f);
    CHECK_LINES(Messages(), One(MessageLine("app", kAppMessage)));
    CHECK_EQ(SetNotifyParamForApp(nullptr, later), SORBEL_RESULT_OK);
    change(0.7f);
    CHECK_LINES(Messages(), One(MessageLine("app", later)));
    // The host's own session change is reported too.
    ClearRecords();
    CHECK_EQ(SetAppVolume(40), SORBEL_RESULT_OK);
    Settle();
    CHECK_LINES(Messages(), One(MessageLine("app", later)));
    CHECK_EQ(ResetNotifyParamForApp(), SORBEL_RESULT_OK);
    change(0.6f);
    CHECK_LINES(Messages(), One(MessageLine("no window", SORBEL_DEFAULT_NOTIFY_MESSAGE)));
    // A new binding starts again at no window and 977.
    CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage), SORBEL_RESULT_OK);
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage), SORBEL_RESULT_NOT_READY);
    CHECK_EQ(ResetNotifyParamForApp(), SORBEL_RESULT_NOT_READY);
    if (!Bind(SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage)) return;
    change(0.5f);
    CHECK_LINES(Messages(), One(MessageLine("no window", SORBEL_DEFAULT_NOTIFY_MESSAGE)));
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);

    // Linked mode refuses the pair.
    if (!Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage)) return;
    CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage), SORBEL_RESULT_APP_MODE_OFF);
    CHECK_EQ(ResetNotifyParamForApp(), SORBEL_RESULT_APP_MODE_OFF);
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    // Mode 2 stores the target but never posts to it.
    if (!Bind(2, masterWindow, kMasterMessage)) return;
    CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage), SORBEL_RESULT_OK);
    change(0.4f);
    CHECK_LINES(Messages(), None());
    Finish();
}

namespace {

// One platform call of a clean run, and what failing it must give.
struct FaultStep {
    const char* op;
    INT result;    // of the export, when this call fails
    UINT objects;  // simulated objects the library still holds right after the failure
    bool noContext = false;  // the failure leaves the library uninitialised
};

struct FaultScenario {
    const char* name;
    bool initialized;  // the library is initialised before the export is called
    INT (*run)();
    INT cleanResult;
    bool binds;  // a successful run leaves an endpoint bound
    std::vector<FaultStep> steps;
};

WCHAR g_name[SORBEL_NAME_CHARS];
WCHAR g_description[SORBEL_NAME_CHARS];

const INT kNoIndex = -1;
const INT OK = SORBEL_RESULT_OK;
const INT FAILED_ = SORBEL_RESULT_FAILED;

// The steps of a binding, in the order a clean run makes them. The sinks' own objects are
// opened and failures there leave a sink that posts and mirrors nothing: the binding is made.
std::vector<FaultStep> BindingSteps(bool linked) {
    std::vector<FaultStep> steps = {
        {"CollectionGetCount", SORBEL_RESULT_ENUM_FAILED, 0},
        {"CollectionItem", SORBEL_RESULT_NO_DEVICE, 0},
        {"ActivateEndpointVolume", SORBEL_RESULT_NO_ENDPOINT_VOLUME, 0},
        // CMasterNotify opens its own objects from the binding's device.
        {"ActivateSessionManager", OK, 0},
        {"GetSimpleAudioVolume", OK, 0},
        {"RegisterControlChangeNotify", SORBEL_RESULT_REGISTER_FAILED, 0},
        {"ActivateSessionManager", FAILED_, 0},
        {"GetAudioSessionControl", FAILED_, 0},
        // CApplicationNotify opens its own objects from the binding's device.
        {"ActivateEndpointVolume", OK, 0},
        {"ActivateSessionManager", OK, 0},
        {"GetSimpleAudioVolume", OK, 0},
        {"RegisterAudioSessionNotification", FAILED_, 0},
        {"GetSimpleAudioVolume", FAILED_, 0},
    };
    if (linked) {
        // The session mute starts in step with the endpoint's.
        steps.push_back({"EndpointGetMute", FAILED_, 0});
        steps.push_back({"SessionSetMute", FAILED_, 0});
    }
    return steps;
}

std::vector<FaultStep> NameSteps() {
    return {{"CollectionGetCount", SORBEL_RESULT_ENUM_FAILED, 0},
            {"CollectionItem", SORBEL_RESULT_NO_DEVICE, 2},
            {"OpenPropertyStore", FAILED_, 2},
            {"GetValue", FAILED_, 2},
            {"GetValue", FAILED_, 2}};
}

std::vector<FaultStep> DefaultIndexSteps() {
    return {// The default endpoint's names...
            {"CollectionGetCount", kNoIndex, 0},
            {"GetDefaultAudioEndpoint", kNoIndex, 0},
            {"OpenPropertyStore", kNoIndex, 0},
            {"GetValue", kNoIndex, 2},
            {"GetValue", kNoIndex, 2},
            // ...then those of index 0, which match.
            {"CollectionGetCount", kNoIndex, 0},
            {"CollectionItem", kNoIndex, 2},
            {"OpenPropertyStore", kNoIndex, 2},
            {"GetValue", kNoIndex, 2},
            {"GetValue", kNoIndex, 2}};
}

// The steps of an export that creates the context first: those of Initialize, answered with
// the export's own codes, then its own.
std::vector<FaultStep> CreatingTheContext(INT noEnumerator, INT enumFailed, std::vector<FaultStep> steps) {
    steps.insert(steps.begin(),
                 {{"CoCreateInstance", noEnumerator, 0, true}, {"EnumAudioEndpoints", enumFailed, 0, true}});
    return steps;
}

INT BindLinked() { return InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage); }
INT BindSeparate() { return InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage); }
INT ReadNames() { return GetEndPointName(0, g_name, g_description); }

const FaultScenario kScenarios[] = {
    {"Initialize", false, [] { return Initialize(); }, OK, false,
     CreatingTheContext(SORBEL_RESULT_NO_ENUMERATOR, SORBEL_RESULT_ENUM_FAILED, {})},
    {"GetEndPointName", true, ReadNames, OK, false, NameSteps()},
    {"GetEndPointName creating the context", false, ReadNames, OK, false,
     CreatingTheContext(SORBEL_RESULT_NO_ENUMERATOR, SORBEL_RESULT_ENUM_FAILED, NameSteps())},
    {"GetDefaultEndpointIndex", true, [] { return GetDefaultEndpointIndex(); }, 0, false, DefaultIndexSteps()},
    {"GetDefaultEndpointIndex creating the context", false, [] { return GetDefaultEndpointIndex(); }, 0, false,
     CreatingTheContext(kNoIndex, kNoIndex, DefaultIndexSteps())},
    {"InitializeEndPoint in linked mode", true, BindLinked, OK, true, BindingSteps(true)},
    {"InitializeEndPoint in separate mode", true, BindSeparate, OK, true, BindingSteps(false)},
    {"InitializeEndPoint in linked mode creating the context", false, BindLinked, OK, true,
     CreatingTheContext(SORBEL_RESULT_NO_ENUMERATOR, SORBEL_RESULT_ENUM_FAILED, BindingSteps(true))},
};

// Operations that can be made to fail and that hand out an object through an out-pointer.
bool Injectable(const char* op) {
    static const char* const journalOnly[] = {"PropVariantClear", "PostMessage", "Release",      "Notify",
                                              "ActivateOther",    "Free",        "Sleep",        "CoTaskMemFree",
                                              "NotifyClient"};
    for (const char* name : journalOnly)
        if (strcmp(op, name) == 0) return false;
    return true;
}
bool DeliversObject(const char* op) {
    static const char* const delivering[] = {"EnumAudioEndpoints",     "GetDefaultAudioEndpoint", "CollectionItem",
                                             "ActivateEndpointVolume", "ActivateSessionManager",  "OpenPropertyStore",
                                             "GetValue",               "GetAudioSessionControl",  "GetSimpleAudioVolume",
                                             "GetId",                  "GetDevice"};
    for (const char* name : delivering)
        if (strcmp(op, name) == 0) return true;
    return false;
}

// The calls that can fail, in the order the journal has them.
std::vector<std::string> InjectableCalls() {
    std::vector<std::string> calls;
    for (const SorbelSimJournalEntry& entry : Journal()) {
        const char* op = sim.SorbelSimOpName(entry.op);
        if (Injectable(op)) calls.push_back(op);
    }
    return calls;
}

bool Prepare(const FaultScenario& scenario) {
    if (!StandardSystem()) return false;
    if (scenario.initialized && !CHECK_EQ(Initialize(), SORBEL_RESULT_OK)) return false;
    ClearRecords();
    return true;
}

// After a failure the library binds cleanly: the new binding's sinks answer a change.
void CheckCleanBindingAfterwards() {
    UninitializeEndPoint();
    if (!CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK))
        return;
    ClearRecords();
    CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.3f, &kOther), S_OK);
    Settle();
    CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));
    CHECK_LINES(Writes(), One("SessionSetMasterVolume 1 sync"));
    CHECK_EQ(Counts().registrations, 2);
}

}  // namespace

// Every platform call that Initialize, GetEndPointName, GetDefaultEndpointIndex and
// InitializeEndPoint (both sinks' opening included) make, found by counting the calls of a
// clean run; each failed once, and once more with an object left in the out-pointer where
// the call hands one out. CoCreateInstance is failed in the class factory; the COM runtime
// gives its caller nothing of a failed creation, so it has no second variant.
SORBEL_CASE(a_single_fault_anywhere_in_discovery_and_binding_is_undone) {
    int points = 0;
    int runs = 0;
    for (const FaultScenario& scenario : kScenarios) {
        SCOPE("%s", scenario.name);
        // The clean run: the calls to fail, in order.
        if (!Prepare(scenario)) continue;
        CHECK_EQ(scenario.run(), scenario.cleanResult);
        std::vector<std::string> expected;
        for (const FaultStep& step : scenario.steps) expected.push_back(step.op);
        if (!CHECK_LINES(InjectableCalls(), expected)) continue;
        Finish();

        std::map<std::string, int> seen;
        for (const FaultStep& step : scenario.steps) {
            const int nth = ++seen[step.op];
            ++points;
            for (bool leaveObject : {false, true}) {
                if (leaveObject && !DeliversObject(step.op)) continue;
                SCOPE("call %d of %s fails%s", nth, step.op, leaveObject ? ", leaving an object" : "");
                ++runs;
                if (!Prepare(scenario)) continue;
                const SorbelSimFault fault = {Op(step.op), E_FAIL, nth, FALSE, leaveObject ? TRUE : FALSE};
                CHECK_EQ(sim.SorbelSimInjectFault(&fault), S_OK);

                CHECK_EQ(scenario.run(), step.result);

                Settle();
                const SorbelSimCounts counts = Counts();
                const bool bound = scenario.binds && step.result == OK;
                CHECK_EQ(counts.registrations, bound ? 2 : 0);
                CHECK_EQ(counts.propertyStrings, 0);
                if (step.result != OK && step.result != scenario.cleanResult) {
                    if (!CHECK_EQ(counts.objects, step.objects)) printf("    %s\n", LiveText().c_str());
                }
                // Without a context the exports that do not create one refuse.
                if (step.noContext) CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_NOT_READY);
                sim.SorbelSimClearFaults();
                CheckCleanBindingAfterwards();
                Finish();
            }
        }
    }
    printf("    fault points covered: %d (%d runs: each call failed without an object, and again with one where "
           "it hands one out)\n",
           points, runs);
    CHECK(points > 0);
}

namespace {

UINT g_volume = 0;
BOOL g_mute = FALSE;
const UINT kUntouchedVolume = 0xA5A5A5A5u;
const BOOL kUntouchedMute = 0x5A5A;

// A volume or mute export and the one platform call it makes.
struct VolumeCall {
    const char* name;
    const char* op;
    INT (*invoke)();
    bool readsVolume;
    bool readsMute;
};

const VolumeCall kVolumeCalls[] = {
    {"SetMainVolume", "EndpointSetMasterLevel", [] { return SetMainVolume(40); }, false, false},
    {"GetMainVolume", "EndpointGetMasterLevel", [] { return GetMainVolume(&g_volume); }, true, false},
    {"SetMainMute", "EndpointSetMute", [] { return SetMainMute(TRUE); }, false, false},
    {"GetMainMute", "EndpointGetMute", [] { return GetMainMute(&g_mute); }, false, true},
    {"SetAppVolume", "SessionSetMasterVolume", [] { return SetAppVolume(40); }, false, false},
    {"GetAppVolume", "SessionGetMasterVolume", [] { return GetAppVolume(&g_volume); }, true, false},
    {"SetAppMute", "SessionSetMute", [] { return SetAppMute(TRUE); }, false, false},
    {"GetAppMute", "SessionGetMute", [] { return GetAppMute(&g_mute); }, false, true},
};

}  // namespace

// Each volume and mute export when its platform call fails: RESULT_FAILED, the host's
// variable as it was, and the binding still good for the next call.
// A headset plugged in ahead of the endpoint the host chose, between the host's listing and
// its binding: the binding takes the host's index in the collection it listed, and both
// sinks act on that same endpoint. The user's change of the host's session is folded into
// the headphones' master volume, and another program's mute is mirrored onto the
// headphones' session; nothing reaches the speakers or the headset.
SORBEL_CASE(an_endpoint_plugged_in_ahead_of_the_chosen_one_leaves_every_write_on_the_bound_endpoint) {
    Uninitialize();
    CHECK_EQ(sim.SorbelSimReset(), S_OK);
    SorbelSimEndpoint headset = {"headset", L"Headset", L"Bluetooth Hands-Free", 0, 0, FALSE, 0.7f, FALSE, 1.0f,
                                 FALSE};
    SorbelSimEndpoint speakers = {"speakers", L"Speakers", L"Realtek High Definition Audio", 0, 0, TRUE, 0.8f,
                                  FALSE, 1.0f, FALSE};
    SorbelSimEndpoint headphones = {"headphones", L"Headphones", L"USB Audio Device", 0, 0, TRUE, 0.5f, FALSE,
                                    1.0f, FALSE};
    CHECK_EQ(sim.SorbelSimAddEndpoint(&headset), S_OK);
    CHECK_EQ(sim.SorbelSimAddEndpoint(&speakers), S_OK);
    CHECK_EQ(sim.SorbelSimAddEndpoint(&headphones), S_OK);
    CHECK_EQ(sim.SorbelSimSetDefaultEndpoint("speakers"), S_OK);

    static WCHAR name[SORBEL_NAME_CHARS], description[SORBEL_NAME_CHARS];
    CHECK_EQ(GetCountEndpoint(), 2);
    CHECK_EQ(GetEndPointName(1, name, description), SORBEL_RESULT_OK);
    CHECK(lstrcmpW(name, L"Headphones") == 0);
    CHECK_EQ(sim.SorbelSimSetActive("headset", TRUE), S_OK);  // a fresh listing has it first
    CHECK_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
    Settle();
    ClearRecords();

    CHECK_EQ(sim.SorbelSimOtherSetSessionLevel("headphones", 0.5f, &kOther), S_OK);
    Settle();
    CHECK_EQ(sim.SorbelSimOtherSetMasterMute("headphones", TRUE, &kOther), S_OK);
    Settle();

    std::vector<std::string> writes;
    for (const SorbelSimJournalEntry& entry : Journal()) {
        const std::string op = sim.SorbelSimOpName(entry.op);
        if (op == "EndpointSetMasterLevel" || op == "EndpointSetMute" || op == "SessionSetMasterVolume" ||
            op == "SessionSetMute")
            writes.push_back(op + " on " + entry.endpointId);
    }
    std::vector<std::string> expected;
    expected.push_back("EndpointSetMasterLevel on headphones");
    expected.push_back("SessionSetMasterVolume on headphones");
    expected.push_back("SessionSetMasterVolume on headphones");
    expected.push_back("SessionSetMute on headphones");
    CHECK_LINES(writes, expected);
    const SorbelSimLevels bound = Levels("headphones");
    CHECK(bound.masterLevel == 0.25f && bound.sessionLevel == 1.0f && bound.sessionMute);
    UINT volume = 0;
    CHECK_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
    CHECK_EQ(volume, 25);
    for (const char* stranger : {"headset", "speakers"}) {
        SCOPE("%s", stranger);
        const SorbelSimLevels levels = Levels(stranger);
        CHECK(levels.masterLevel == (strcmp(stranger, "headset") == 0 ? 0.7f : 0.8f));
        CHECK(!levels.masterMute && levels.sessionLevel == 1.0f && !levels.sessionMute);
    }
    Finish();
}

// --- endpoints that come and go --------------------------------------------------------------

namespace {

const UINT kEndpointMessage = WM_APP + 3;

std::string EndpointLine(const char* window, UINT message, int what) {
    char line[96];
    snprintf(line, sizeof line, "%s 0x%X with parameters %d, 0", window, message, what);
    return line;
}
std::vector<std::string> Told(std::initializer_list<int> whats) {
    std::vector<std::string> lines;
    for (int what : whats) lines.push_back(EndpointLine("app", kEndpointMessage, what));
    return lines;
}

const SorbelSimEndpoint kMicrophone = {"microphone", L"Microphone", L"USB Audio Device", 0, 0, TRUE, 1.0f, FALSE,
                                       1.0f, FALSE};

SorbelSimEndpoint PluggedHeadset() {
    SorbelSimEndpoint headset = {"headset", L"Headset", L"Bluetooth Hands-Free", 0, 0, TRUE, 0.7f, FALSE, 1.0f, FALSE};
    return headset;
}

bool Watch(HWND window, UINT message) { return CHECK_EQ(SetNotifyParamForEndpoints(window, message), SORBEL_RESULT_OK); }

std::string IdAt(UINT index) {
    static WCHAR id[SORBEL_NAME_CHARS];
    if (!CHECK_EQ(GetEndPointId(index, id), SORBEL_RESULT_OK)) return std::string();
    std::string narrow;
    for (const WCHAR* unit = id; *unit != 0; ++unit) narrow += static_cast<char>(*unit);
    return narrow;
}

}  // namespace

// The watch on the real DLL: each change of the simulated system reaches the host's window
// as the message it gave, with the wParam that says what happened and lParam 0.
SORBEL_CASE(the_endpoint_watch_tells_each_change_by_its_message) {
    StandardSystem();
    CHECK_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
    Watch(appWindow, kEndpointMessage);
    CHECK_EQ(Counts().registrations, 3);
    Settle();
    ClearRecords();
    const SorbelSimEndpoint headset = PluggedHeadset();
    struct Step {
        const char* change;
        HRESULT (*make)(const SorbelSimEndpoint&);
        std::vector<std::string> told;
    };
    const Step steps[] = {
        {"a headset plugged in", [](const SorbelSimEndpoint& e) { return sim.SorbelSimAddEndpoint(&e); },
         Told({SORBEL_ENDPOINTS_CHANGED})},
        {"the default moved to it", [](const SorbelSimEndpoint&) { return sim.SorbelSimSetDefaultEndpoint("headset"); },
         Told({SORBEL_DEFAULT_CHANGED})},
        {"a microphone plugged in: a capture endpoint, told all the same",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimAddEndpointOfFlow(&kMicrophone, 1); },
         Told({SORBEL_ENDPOINTS_CHANGED})},
        {"the microphone made the console's capture default: no playback default moved",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimSetDefaultEndpointForRole("microphone", 0); }, None()},
        {"the bound headphones renamed",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimRenameEndpoint("headphones", L"Kopfh\u00f6rer", L"USB DAC"); },
         Told({SORBEL_NAMES_CHANGED, SORBEL_NAMES_CHANGED})},
        {"another program's volume change",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimOtherSetMasterLevel("headphones", 0.3f, &kOther); },
         None()},
        {"the headset unplugged, the default with it",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimRemoveEndpoint("headset"); },
         Told({SORBEL_ENDPOINTS_CHANGED, SORBEL_DEFAULT_CHANGED})},
        {"the bound headphones disabled",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimSetActive("headphones", FALSE); },
         Told({SORBEL_ENDPOINTS_CHANGED, SORBEL_BOUND_ENDPOINT_LOST})},
    };
    const auto make = [&](const Step& step) {
        SCOPE("%s", step.change);
        CHECK_EQ(step.make(headset), S_OK);
        Settle();
        std::vector<std::string> endpointMessages;
        for (const std::string& line : Messages())
            if (line.find("0x8003") != std::string::npos || line.rfind("app", 0) == 0) endpointMessages.push_back(line);
        CHECK_LINES(endpointMessages, step.told);
        ClearRecords();
    };
    for (const Step& step : steps) make(step);
    // The binding stays until the host undoes it; its calls fail as the platform decides.
    UINT volume = 77;
    CHECK_EQ(GetMainVolume(&volume), SORBEL_RESULT_FAILED);
    CHECK_EQ(volume, 77);
    // Once the host has undone it, the endpoint that was bound going again is no loss of its.
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    const Step afterUnbinding[] = {
        {"the headphones enabled again, nothing bound",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimSetActive("headphones", TRUE); },
         Told({SORBEL_ENDPOINTS_CHANGED})},
        {"the headphones disabled again, nothing bound",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimSetActive("headphones", FALSE); },
         Told({SORBEL_ENDPOINTS_CHANGED})},
    };
    for (const Step& step : afterUnbinding) make(step);
    Finish();
}

// Retargeted, stopped, through a rebinding, and stopped by Uninitialize before anything else
// is released, with nothing of it left.
SORBEL_CASE(the_endpoint_watch_is_retargeted_stopped_survives_a_rebinding_and_goes_with_uninitialize) {
    StandardSystem();
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);
    Watch(appWindow, kEndpointMessage);
    CHECK_EQ(CallsOf("RegisterEndpointNotificationCallback").size(), 1);
    Watch(masterWindow, 0);  // retargeted, message 0 meaning 977
    CHECK_EQ(CallsOf("RegisterEndpointNotificationCallback").size(), 1);
    const SorbelSimEndpoint headset = PluggedHeadset();
    CHECK_EQ(sim.SorbelSimAddEndpoint(&headset), S_OK);
    Settle();
    CHECK_LINES(Messages(), One(EndpointLine("master", SORBEL_DEFAULT_NOTIFY_MESSAGE, SORBEL_ENDPOINTS_CHANGED)));
    ClearRecords();

    CHECK_EQ(SetNotifyParamForEndpoints(nullptr, 0), SORBEL_RESULT_OK);
    CHECK_EQ(CallsOf("UnregisterEndpointNotificationCallback").size(), 1);
    CHECK_EQ(Counts().registrations, 0);
    CHECK_EQ(sim.SorbelSimRemoveEndpoint("headset"), S_OK);
    Settle();
    CHECK_LINES(Messages(), None());

    // Started while bound to the speakers, then the headphones bound instead.
    CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
    Watch(appWindow, kEndpointMessage);
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    CHECK_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
    Settle();
    ClearRecords();
    CHECK_EQ(sim.SorbelSimSetActive("speakers", FALSE), S_OK);
    Settle();
    CHECK_LINES(Messages(), Told({SORBEL_ENDPOINTS_CHANGED, SORBEL_DEFAULT_CHANGED}));
    ClearRecords();
    CHECK_EQ(sim.SorbelSimRemoveEndpoint("headphones"), S_OK);
    Settle();
    CHECK_LINES(Messages(), Told({SORBEL_ENDPOINTS_CHANGED, SORBEL_BOUND_ENDPOINT_LOST}));

    ClearRecords();
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    const std::vector<SorbelSimJournalEntry> journal = Journal();
    if (CHECK(!journal.empty())) CHECK(strcmp(sim.SorbelSimOpName(journal[0].op), "UnregisterEndpointNotificationCallback") == 0);
    Settle();
    CHECK_NOTHING_LEFT();
    CHECK_EQ(sim.SorbelSimAddEndpoint(&headset), S_OK);
    Settle();
    CHECK_LINES(Messages(), None());
}

// A fresh listing, the bound endpoint's index by its id, and the ids a host keeps: around an
// addition, a removal and a reordering, with a failing refresh and a failing id read.
SORBEL_CASE(refresh_the_bound_index_and_the_ids_follow_the_endpoints) {
    StandardSystem();
    CHECK(IdAt(0) == "speakers");  // creates the context
    const std::string remembered = IdAt(1);
    CHECK(remembered == "headphones");
    CHECK_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
    CHECK_EQ(GetBoundEndpointIndex(), 1);

    const SorbelSimEndpoint headset = PluggedHeadset();
    CHECK_EQ(sim.SorbelSimAddEndpoint(&headset), S_OK);
    CHECK_EQ(GetCountEndpoint(), 2);  // a snapshot until refreshed
    CHECK_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    CHECK_EQ(GetCountEndpoint(), 3);
    CHECK(IdAt(2) == "headset");
    CHECK_EQ(GetBoundEndpointIndex(), 1);

    // The speakers unplugged and plugged in again: they come last, the headphones first.
    CHECK_EQ(sim.SorbelSimRemoveEndpoint("speakers"), S_OK);
    SorbelSimEndpoint speakers = {"speakers", L"Speakers", L"Realtek High Definition Audio", 0, 0, TRUE, 0.8f,
                                  FALSE, 1.0f, FALSE};
    CHECK_EQ(sim.SorbelSimAddEndpoint(&speakers), S_OK);
    CHECK_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    CHECK_EQ(GetBoundEndpointIndex(), 0);
    int found = -1;
    for (int index = 0; index < GetCountEndpoint(); ++index)
        if (IdAt(static_cast<UINT>(index)) == remembered) found = index;
    CHECK_EQ(found, 0);
    CHECK(IdAt(2) == "speakers");

    // A failing refresh drops the list; the binding is untouched and the next call lists again.
    const SorbelSimFault enumeration = {Op("EnumAudioEndpoints"), E_FAIL, 1, FALSE, TRUE};
    CHECK_EQ(sim.SorbelSimInjectFault(&enumeration), S_OK);
    CHECK_EQ(RefreshEndpoints(), SORBEL_RESULT_ENUM_FAILED);
    CHECK_EQ(GetBoundEndpointIndex(), -1);
    CHECK_EQ(SetMainVolume(30), SORBEL_RESULT_OK);
    CHECK(Levels("headphones").masterLevel == 0.3f);
    CHECK_EQ(GetCountEndpoint(), 3);
    CHECK_EQ(GetBoundEndpointIndex(), 0);

    // A failing id read, leaving its string: reported, and the string freed.
    const SorbelSimFault idRead = {Op("GetId"), E_FAIL, 1, FALSE, TRUE};
    CHECK_EQ(sim.SorbelSimInjectFault(&idRead), S_OK);
    static WCHAR id[SORBEL_NAME_CHARS];
    CHECK_EQ(GetEndPointId(0, id), SORBEL_RESULT_FAILED);
    CHECK_EQ(Counts().propertyStrings, 0);
    CHECK_EQ(sim.SorbelSimInjectFault(&idRead), S_OK);
    CHECK_EQ(GetBoundEndpointIndex(), -1);
    CHECK_EQ(Counts().propertyStrings, 0);
    CHECK_EQ(GetEndPointId(0, nullptr), SORBEL_RESULT_BAD_ARGUMENT);
    CHECK_EQ(GetEndPointId(3, id), SORBEL_RESULT_BAD_ARGUMENT);
    // The refusals leave the binding as it was: still the headphones, at their place.
    CHECK_EQ(GetBoundEndpointIndex(), 0);
    CHECK_EQ(SetMainVolume(40), SORBEL_RESULT_OK);
    CHECK(Levels("headphones").masterLevel == 0.4f);

    // The bound endpoint unplugged: not in the fresh list.
    CHECK_EQ(sim.SorbelSimRemoveEndpoint("headphones"), S_OK);
    CHECK_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    CHECK_EQ(GetBoundEndpointIndex(), -1);
    Finish();
}

namespace {

struct NewCallScenario {
    const char* name;
    void (*prepare)();
    INT (*run)();
    // What a host sees afterwards, when the run met the fault of `op` and answered `result`;
    // null when only what is left over is looked at.
    void (*afterFault)(const std::string& op, INT result);
};

// The watch started while the bound endpoint's id could not be read cannot tell that endpoint
// from the others: any endpoint that goes may be the bound one, and is told as lost.
void AnyLossIsTheBoundOnesWhenItsIdWasUnread(const std::string& op, INT result) {
    if (op != "GetId" || result != SORBEL_RESULT_OK) return;
    SCOPE("the bound endpoint's id unread by the watch");
    Settle();
    ClearRecords();
    CHECK_EQ(sim.SorbelSimSetActive("line-out", TRUE), S_OK);
    CHECK_EQ(sim.SorbelSimSetActive("line-out", FALSE), S_OK);
    Settle();
    CHECK_LINES(Messages(), Told({SORBEL_ENDPOINTS_CHANGED, SORBEL_ENDPOINTS_CHANGED, SORBEL_BOUND_ENDPOINT_LOST}));
}

void BindHeadphones() { InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage); }
void StartWatching() {
    Initialize();
    SetNotifyParamForEndpoints(appWindow, kEndpointMessage);
}
void BindAndWatch() {
    BindHeadphones();
    SetNotifyParamForEndpoints(appWindow, kEndpointMessage);
}
void Nothing() {}

const NewCallScenario kNewCallScenarios[] = {
    {"starting the watch while bound", BindHeadphones,
     [] { return SetNotifyParamForEndpoints(appWindow, kEndpointMessage); }, AnyLossIsTheBoundOnesWhenItsIdWasUnread},
    {"binding under a watch", StartWatching,
     [] { return InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage); }, nullptr},
    {"stopping the watch", BindAndWatch, [] { return SetNotifyParamForEndpoints(nullptr, 0); }, nullptr},
    {"RefreshEndpoints", BindHeadphones, [] { return RefreshEndpoints(); }, nullptr},
    {"GetBoundEndpointIndex", BindHeadphones, [] { return GetBoundEndpointIndex(); }, nullptr},
    {"GetEndPointId creating the context", Nothing,
     [] {
         static WCHAR id[SORBEL_NAME_CHARS];
         return GetEndPointId(1, id);
     },
     nullptr},
};

}  // namespace

// Every platform call of the four new exports, and of a binding made under a watch, failed
// once (and again leaving an object where the call hands one out), found in the journal of a
// clean run. Unregistrations are not failed: a callback whose unregistration fails stays
// registered by the platform's decision. Each run must leave nothing after Uninitialize.
SORBEL_CASE(a_single_fault_in_the_new_exports_leaves_nothing_behind) {
    int points = 0;
    for (const NewCallScenario& scenario : kNewCallScenarios) {
        SCOPE("%s", scenario.name);
        if (!StandardSystem()) continue;
        scenario.prepare();
        Settle();
        ClearRecords();
        scenario.run();
        const std::vector<std::string> calls = InjectableCalls();
        Finish();
        CHECK(!calls.empty());
        std::map<std::string, int> seen;
        for (const std::string& op : calls) {
            const int nth = ++seen[op];
            if (op.rfind("Unregister", 0) == 0) continue;
            ++points;
            for (bool leaveObject : {false, true}) {
                if (leaveObject && !DeliversObject(op.c_str())) continue;
                SCOPE("call %d of %s fails%s", nth, op.c_str(), leaveObject ? ", leaving an object" : "");
                if (!StandardSystem()) continue;
                scenario.prepare();
                Settle();
                const SorbelSimFault fault = {Op(op.c_str()), E_FAIL, nth, FALSE, leaveObject ? TRUE : FALSE};
                CHECK_EQ(sim.SorbelSimInjectFault(&fault), S_OK);
                const INT result = scenario.run();
                sim.SorbelSimClearFaults();
                if (scenario.afterFault != nullptr) scenario.afterFault(op, result);
                if (!Finish()) printf("    %s\n", LiveText().c_str());
            }
        }
    }
    printf("    fault points covered: %d\n", points);
    CHECK(points > 0);
}

SORBEL_CASE(a_failed_volume_or_mute_call_is_reported_and_changes_nothing) {
    for (const VolumeCall& call : kVolumeCalls) {
        SCOPE("%s", call.name);
        StandardSystem(0.8f);
        if (!Bind(SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage)) continue;
        const SorbelSimFault fault = {Op(call.op), E_FAIL, 1, FALSE, FALSE};
        CHECK_EQ(sim.SorbelSimInjectFault(&fault), S_OK);
        g_volume = kUntouchedVolume;
        g_mute = kUntouchedMute;

        CHECK_EQ(call.invoke(), SORBEL_RESULT_FAILED);

        CHECK_EQ(CallsOf(call.op).size(), 1);
        if (call.readsVolume) CHECK_EQ(g_volume, kUntouchedVolume);
        if (call.readsMute) CHECK_EQ(g_mute, kUntouchedMute);
        const SorbelSimLevels levels = Levels();
        CHECK(levels.masterLevel == 0.8f && levels.sessionLevel == 1.0f);
        CHECK(levels.masterMute == FALSE && levels.sessionMute == FALSE);
        Settle();
        CHECK_LINES(Messages(), None());
        // The next call goes through.
        CHECK_EQ(call.invoke(), SORBEL_RESULT_OK);
        Finish();
    }
}

// After UninitializeEndPoint nothing of the binding is alive in the simulator; after
// Uninitialize nothing at all, and the sinks hear nothing more.
SORBEL_CASE(teardown_leaves_nothing_of_the_library_alive) {
    for (INT mode : {SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE}) {
        SCOPE("mode %d", mode);
        StandardSystem(0.8f);
        if (!Bind(mode, masterWindow, kMasterMessage)) continue;
        if (mode == SORBEL_APP_VOLUME_SEPARATE) CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage), OK);
        // Some traffic first: a mixer change and an endpoint change.
        CHECK_EQ(sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, &kOther), S_OK);
        CHECK_EQ(sim.SorbelSimOtherSetMasterMute("speakers", TRUE, &kOther), S_OK);
        Settle();
        CHECK(!Messages().empty());
        CHECK_EQ(Counts().registrations, 2);

        CHECK_EQ(UninitializeEndPoint(), OK);
        Settle();
        const SorbelSimCounts unbound = Counts();
        CHECK_EQ(unbound.registrations, 0);
        CHECK_EQ(unbound.propertyStrings, 0);
        // The context keeps its enumerator and collection for discovery.
        if (!CHECK_EQ(unbound.objects, 2)) printf("    %s\n", LiveText().c_str());

        ClearRecords();
        CHECK_EQ(sim.SorbelSimOtherSetSessionLevel("speakers", 0.2f, &kOther), S_OK);
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.2f, &kOther), S_OK);
        Settle();
        CHECK_LINES(Notifications(), None());
        CHECK_LINES(Messages(), None());

        CHECK_EQ(Uninitialize(), OK);
        Settle();
        CHECK_NOTHING_LEFT();
    }
    // Uninitialize straight from a binding.
    StandardSystem(0.8f);
    if (Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage)) {
        CHECK_EQ(Uninitialize(), OK);
        Settle();
        CHECK_NOTHING_LEFT();
    }
}

// The default endpoint is found by its two names, at the lowest index that carries both: a
// twin listed before the default is the one reported, and an endpoint alike in one name only
// is not a match.
SORBEL_CASE(the_default_endpoint_index_is_the_first_that_carries_both_of_its_names) {
    struct Row {
        const char* defaultId;
        INT index;
    };
    const Row rows[] = {{"rear", 1}, {"front", 1}, {"usb-speakers", 2}, {"headphones", 0}};
    for (const Row& row : rows) {
        SCOPE("the default is \"%s\"", row.defaultId);
        if (!TwinNamedSystem(row.defaultId)) continue;
        CHECK_EQ(GetCountEndpoint(), 4);
        CHECK_EQ(GetDefaultEndpointIndex(), row.index);
        char id[SORBELSIM_TEXT_CHARS] = {};
        CHECK_EQ(sim.SorbelSimDefaultEndpointId(id, sizeof id), S_OK);
        CHECK(strcmp(id, row.defaultId) == 0);
        Finish();
    }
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

namespace {

// What a host and the platform saw of one story, line by line.
typedef std::vector<std::string> Record;

void Note(Record& record, const char* what, long long value) {
    char line[160];
    snprintf(line, sizeof line, "%s %lld", what, value);
    record.push_back(line);
}

std::string Narrow(const WCHAR* text) {
    std::string out;
    for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

void SuccessDiscovery(Record& record) {
    Note(record, "Initialize", Initialize());
    const INT count = GetCountEndpoint();
    Note(record, "GetCountEndpoint", count);
    Note(record, "GetDefaultEndpointIndex", GetDefaultEndpointIndex());
    for (INT i = 0; i < count; ++i) {
        g_name[0] = g_description[0] = 0;
        Note(record, "GetEndPointName", GetEndPointName(static_cast<UINT>(i), g_name, g_description));
        record.push_back("  " + Narrow(g_name) + " / " + Narrow(g_description));
    }
}

void OtherChange(HRESULT hr) {
    CHECK_EQ(hr, S_OK);
    Settle();
}

// Linked mode with a master window: the host's commands, then another program's session
// change (the fold) and endpoint changes (the session reset and the mirrors).
void SuccessLinked(Record& record) {
    UINT volume = 0xA5A5;
    BOOL mute = 0x5A;
    Note(record, "InitializeEndPoint", InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage));
    Note(record, "SetNotifyGUID", SetNotifyGUID(kOwn));
    Settle();
    Note(record, "SetMainVolume", SetMainVolume(30));
    Settle();
    Note(record, "GetMainVolume", GetMainVolume(&volume));
    Note(record, "  volume", volume);
    Note(record, "SetMainMute", SetMainMute(TRUE));
    Settle();
    Note(record, "SetMainMute again", SetMainMute(TRUE));
    Note(record, "GetMainMute", GetMainMute(&mute));
    Note(record, "  mute", mute);
    Note(record, "SetMainMute", SetMainMute(FALSE));
    Settle();
    Note(record, "GetAppVolume", GetAppVolume(&volume));
    Note(record, "  volume", volume);
    Note(record, "GetAppMute", GetAppMute(&mute));
    Note(record, "  mute", mute);
    OtherChange(sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, &kOther));
    OtherChange(sim.SorbelSimOtherSetSessionMute("speakers", TRUE, &kOther));
    OtherChange(sim.SorbelSimOtherSetMasterLevel("speakers", 0.0f, &kOther));
    OtherChange(sim.SorbelSimOtherSetMasterLevel("speakers", 0.6f, &kOther));
    OtherChange(sim.SorbelSimOtherSetMasterMute("speakers", FALSE, &kOther));
    Note(record, "UninitializeEndPoint", UninitializeEndPoint());
}

// Separate mode on the headphones: the session commands and both kinds of message.
void SuccessSeparate(Record& record) {
    UINT volume = 0xA5A5;
    BOOL mute = 0x5A;
    Note(record, "InitializeEndPoint", InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage));
    Note(record, "SetNotifyGUID", SetNotifyGUID(kOwn));
    Note(record, "SetNotifyParamForApp", SetNotifyParamForApp(appWindow, kAppMessage));
    Settle();
    Note(record, "SetAppVolume", SetAppVolume(40));
    Settle();
    Note(record, "GetAppVolume", GetAppVolume(&volume));
    Note(record, "  volume", volume);
    Note(record, "SetAppMute", SetAppMute(TRUE));
    Settle();
    Note(record, "SetAppMute again", SetAppMute(TRUE));
    Note(record, "GetAppMute", GetAppMute(&mute));
    Note(record, "  mute", mute);
    OtherChange(sim.SorbelSimOtherSetSessionLevel("headphones", 0.7f, &kOther));
    OtherChange(sim.SorbelSimOtherSetMasterLevel("headphones", 0.2f, &kOther));
    Note(record, "GetMainVolume", GetMainVolume(&volume));
    Note(record, "  volume", volume);
    Note(record, "UninitializeEndPoint", UninitializeEndPoint());
}

struct SuccessStory {
    const char* name;
    void (*run)(Record&);
};

const SuccessStory kSuccessStories[] = {
    {"discovery", SuccessDiscovery},
    {"linked mode", SuccessLinked},
    {"separate mode", SuccessSeparate},
};

// The nth call of an operation in a run.
struct CallPoint {
    std::string op;
    int nth;
};

// Runs a story on the standard system, with S_FALSE armed on one call if given: what the
// host and the platform saw (the writes with the context each carries, the library's own
// generated one named so, the messages, the levels), and the journal.
Record RunSuccessStory(const SuccessStory& story, const CallPoint* answered, std::vector<SorbelSimJournalEntry>& journal) {
    Record record;
    if (!StandardSystem()) return record;
    if (answered != nullptr) CHECK_EQ(sim.SorbelSimInjectSuccessCode(Op(answered->op.c_str()), S_FALSE, answered->nth, FALSE), S_OK);
    story.run(record);
    Settle();
    for (std::string write : Writes()) {
        const size_t guid = write.find(" {");
        if (guid != std::string::npos) write = write.substr(0, guid) + " generated";
        record.push_back(write);
    }
    for (const std::string& message : Messages()) record.push_back(message);
    for (const char* id : {"speakers", "headphones"}) {
        const SorbelSimLevels levels = Levels(id);
        char line[160];
        snprintf(line, sizeof line, "%s master %g%s session %g%s", id, static_cast<double>(levels.masterLevel),
                 levels.masterMute ? " muted" : "", static_cast<double>(levels.sessionLevel),
                 levels.sessionMute ? " muted" : "");
        record.push_back(line);
    }
    journal = Journal();
    sim.SorbelSimClearFaults();
    Finish();
    return record;
}

}  // namespace

// Any call may answer another success than S_OK (S_FALSE, say), and the library must take it
// for the success it is. Each story runs cleanly, then once for every platform call of that
// run that succeeded, with that one call answering S_FALSE: the host and the platform must
// see exactly what the clean run gave them.
SORBEL_CASE(any_call_answering_s_false_changes_nothing_a_host_or_the_platform_sees) {
    for (const SuccessStory& story : kSuccessStories) {
        SCOPE("%s", story.name);
        std::vector<SorbelSimJournalEntry> journal;
        const Record clean = RunSuccessStory(story, nullptr, journal);
        std::vector<CallPoint> points;
        std::map<std::string, int> seen;
        for (const SorbelSimJournalEntry& entry : journal) {
            const char* op = sim.SorbelSimOpName(entry.op);
            if (!Injectable(op)) continue;
            const int nth = ++seen[op];
            if (SUCCEEDED(entry.result)) points.push_back({op, nth});
        }
        CHECK(!points.empty());
        for (const CallPoint& point : points) {
            SCOPE("call %d of %s answers S_FALSE", point.nth, point.op.c_str());
            std::vector<SorbelSimJournalEntry> answered;
            CHECK_LINES(RunSuccessStory(story, &point, answered), clean);
            int nth = 0;
            bool found = false;
            for (const SorbelSimJournalEntry& entry : answered) {
                if (point.op != sim.SorbelSimOpName(entry.op) || ++nth != point.nth) continue;
                found = true;
                CHECK_EQ(entry.result, S_FALSE);
            }
            CHECK(found);
        }
    }
}

// --- platforms that deliver differently ----------------------------------------------------

namespace {

DWORD WINAPI RunStory(LPVOID story) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // the library's calling thread has COM
    reinterpret_cast<void (*)()>(story)();
    CoUninitialize();
    return 0;
}

// Runs a story on a host thread of its own. One that is stuck (a sink that waits for
// something a synchronous delivery cannot give it) cannot be unwound: the program ends with
// a failure instead of hanging.
void RunAsHost(const char* name, void (*story)()) {
    HANDLE thread = CreateThread(nullptr, 0, RunStory, reinterpret_cast<LPVOID>(story), 0, nullptr);
    if (!CHECK(thread != nullptr)) return;
    const DWORD waited = WaitForSingleObject(thread, 20000);
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0) {
        printf("    FAILED: \"%s\" did not finish within 20 s: a callback waits for something that a synchronous "
               "delivery cannot give it\n0 passed, 1 failed\n",
               name);
        fflush(stdout);
        ExitProcess(1);
    }
    Settle();  // the messages posted to this thread's windows
}

bool DeliverSynchronously() {
    const SorbelSimDeliveryMode mode = {TRUE, FALSE, 0, 0, 0};
    return CHECK_EQ(sim.SorbelSimSetDeliveryMode(&mode), S_OK);
}

bool AllOnTheWritersThread() {
    for (const SorbelSimJournalEntry& entry : Journal())
        if (entry.onNotificationThread) return false;
    return true;
}

}  // namespace

// A platform that calls the sinks on the thread that made the change, inside the write:
// the sinks' own writes come back into them inside their callbacks.
SORBEL_CASE(the_sinks_answer_a_platform_that_delivers_inside_the_write) {
    StandardSystem(0.8f);
    if (!Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage) || !DeliverSynchronously()) return;
    RunAsHost("a mixer change folded inside the mixer's write", [] {
        CHECK_EQ(sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, &kOther), S_OK);
        // All of it happened before the mixer's write returned, on its thread.
        CHECK(Levels().masterLevel == 0.4f);
        CHECK(Levels().sessionLevel == 1.0f);
        CHECK_LINES(Writes(),
                    (std::vector<std::string>{"EndpointSetMasterLevel 0.4 own", "SessionSetMasterVolume 1 own"}));
        CHECK(AllOnTheWritersThread());
    });
    CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));

    ClearRecords();
    RunAsHost("endpoint changes mirrored inside the write", [] {
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.0f, &kOther), S_OK);
        CHECK(Levels().sessionLevel == 0.0f);
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.6f, &kOther), S_OK);
        CHECK(Levels().sessionLevel == 1.0f);
        CHECK_EQ(sim.SorbelSimOtherSetMasterMute("speakers", TRUE, &kOther), S_OK);
        CHECK_EQ(Levels().sessionMute, TRUE);
        // And a session mute from the mixer goes onto the endpoint.
        CHECK_EQ(sim.SorbelSimOtherSetSessionMute("speakers", FALSE, &kOther), S_OK);
        CHECK_EQ(Levels().masterMute, FALSE);
        CHECK(Levels().masterLevel == 0.6f);
    });
    CHECK_EQ(Messages().size(), 4);

    // The host's own changes reach the sinks before the export returns.
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    ClearRecords();
    RunAsHost("the host's own changes", [] {
        CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
        CHECK_EQ(SetMainVolume(30), SORBEL_RESULT_OK);
        CHECK_EQ(SetMainMute(TRUE), SORBEL_RESULT_OK);
        CHECK_EQ(Levels().sessionMute, TRUE);  // mirrored inside SetMainMute
        CHECK(Levels().sessionLevel == 1.0f);
        CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
        CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage), SORBEL_RESULT_OK);
        CHECK_EQ(SetAppVolume(40), SORBEL_RESULT_OK);
        CHECK(Levels().sessionLevel == 0.4f);
        CHECK(AllOnTheWritersThread());
        CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    });
    CHECK_LINES(Messages(), (std::vector<std::string>{MessageLine("master", kMasterMessage),
                                                      MessageLine("master", kMasterMessage),
                                                      MessageLine("app", kAppMessage)}));
    Finish();
}

namespace {

// Waits (a few seconds at most) until a delivery holds a sink.
bool AwaitDeliveryHoldingASink() {
    for (int i = 0; i < 5000 && sim.SorbelSimDeliveriesHoldingCallbacks() == 0; ++i) Sleep(1);
    return CHECK(sim.SorbelSimDeliveriesHoldingCallbacks() > 0);
}

bool HoldSinksInDeliveries(UINT beforeCallMs, UINT beforeReleaseMs, UINT beforeObjectReleaseMs = 0) {
    const SorbelSimDeliveryMode mode = {FALSE, TRUE, beforeCallMs, beforeReleaseMs, beforeObjectReleaseMs};
    return CHECK_EQ(sim.SorbelSimSetDeliveryMode(&mode), S_OK);
}

}  // namespace

// Unregistering a sink does not promise that the platform is out of it: a delivery that had
// taken the sink may call it afterwards and drop the last reference later still, and the
// sink's own platform objects may be slow to go after that. Once Uninitialize has returned,
// none of that may happen any more.
SORBEL_CASE(uninitialize_returns_only_once_a_late_delivery_has_let_go_of_the_sink) {
    for (bool unbindFirst : {false, true}) {
        for (UINT objectReleaseMs : {0u, 40u}) {
            SCOPE("%s, %s", unbindFirst ? "UninitializeEndPoint, then Uninitialize" : "Uninitialize",
                  objectReleaseMs != 0 ? "the sink's objects released slowly" : "the sink's objects released at once");
            StandardSystem(0.8f);
            if (!Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage)) continue;
            if (!HoldSinksInDeliveries(150, 150, objectReleaseMs)) continue;
            CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.3f, &kOther), S_OK);
            if (!AwaitDeliveryHoldingASink()) continue;

            if (unbindFirst) {
                // The unbinding waits for the sinks it unregistered: only the context's
                // enumerator and collection are left.
                CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
                CHECK_EQ(sim.SorbelSimDeliveriesHoldingCallbacks(), 0);
                CHECK_EQ(Counts().objects, 2);
            }
            CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);

            // Everything of both sinks is gone already, their own platform objects included.
            CHECK_EQ(sim.SorbelSimDeliveriesHoldingCallbacks(), 0);
            CHECK_EQ(Counts().objects, 0);
            const UINT journalAtReturn = sim.SorbelSimJournalSize();
            Settle();
            CHECK_EQ(sim.SorbelSimJournalSize(), journalAtReturn);
            CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));  // the late call, while it waited
            CHECK_NOTHING_LEFT();
        }
    }
}

namespace {

typedef INT(WINAPI* NoArguments)();
typedef INT(WINAPI* Binding)(UINT, INT, HWND, UINT);

// The path of a copy of Sorbel.dll, under a name of its own, so that loading it gives a
// module apart from the one this program links.
std::wstring CopyOfTheLibrary() {
    WCHAR linked[MAX_PATH] = {};
    WCHAR folder[MAX_PATH] = {};
    WCHAR copy[MAX_PATH] = {};
    if (GetModuleFileNameW(GetModuleHandleW(L"Sorbel.dll"), linked, MAX_PATH) == 0) return std::wstring();
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"sbl", 0, copy) == 0) return std::wstring();
    if (!CopyFileW(linked, copy, FALSE)) return std::wstring();
    return copy;
}

}  // namespace

// A host that unloads the library right after Uninitialize while a delivery still holds a
// sink: the delivery's call and its Release must not land in unmapped code (the program
// would crash, and so report no result).
SORBEL_CASE(the_library_can_be_unloaded_while_a_delivery_held_a_sink) {
    StandardSystem(0.8f);
    const std::wstring path = CopyOfTheLibrary();
    if (!CHECK(!path.empty())) return;
    HMODULE library = LoadLibraryW(path.c_str());
    if (!CHECK(library != nullptr) || !CHECK(library != GetModuleHandleW(L"Sorbel.dll"))) return;
    Binding initializeEndPoint = reinterpret_cast<Binding>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "InitializeEndPoint")));
    NoArguments uninitialize =
        reinterpret_cast<NoArguments>(reinterpret_cast<void (*)()>(GetProcAddress(library, "Uninitialize")));
    if (CHECK(initializeEndPoint != nullptr && uninitialize != nullptr) &&
        CHECK_EQ(initializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK)) {
        Settle();
        if (HoldSinksInDeliveries(100, 200)) {
            CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.3f, &kOther), S_OK);
            AwaitDeliveryHoldingASink();
        }
        CHECK_EQ(uninitialize(), SORBEL_RESULT_OK);
    }
    CHECK(FreeLibrary(library));
    // Whatever the platform still had to do, it does now.
    Settle();
    Sleep(300);
    Settle();
    CHECK_EQ(sim.SorbelSimDeliveriesHoldingCallbacks(), 0);
    CHECK_NOTHING_LEFT();
    DeleteFileW(path.c_str());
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
