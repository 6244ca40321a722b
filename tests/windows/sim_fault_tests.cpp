// A platform that fails or answers otherwise: a single fault anywhere in discovery and
// binding, in the volume calls and in the endpoint exports, and any call answering S_FALSE.
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

#include "sim_tests_shared.h"

using namespace simtest;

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

namespace {

struct NewCallScenario {
    const char* name;
    void (*prepare)();
    INT (*run)();
    // What a host sees afterwards, when the run met the fault of the nth call of `op` and
    // answered `result`; null when only what is left over is looked at.
    void (*afterFault)(const std::string& op, int nth, INT result);
};

// The watch started while the bound endpoint's id could not be read cannot tell that endpoint
// from the others: any endpoint that goes may be the bound one, and is told as lost. The
// watch reads the bound id first; the later reads are the listed ids'.
void AnyLossIsTheBoundOnesWhenItsIdWasUnread(const std::string& op, int nth, INT result) {
    if (op != "GetId" || nth != 1 || result != SORBEL_RESULT_OK) return;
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
                if (scenario.afterFault != nullptr) scenario.afterFault(op, nth, result);
                if (!Finish()) printf("    %s\n", LiveText().c_str());
            }
        }
    }
    printf("    fault points covered: %d\n", points);
    CHECK(points > 0);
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
