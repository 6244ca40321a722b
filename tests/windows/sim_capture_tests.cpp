// The microphone: the real DLL's capture exports against the kit's capture endpoints. A host
// with speakers and a headset lists the microphones beside the outputs, finds the defaults
// of both flows and both roles, binds the headset's microphone beside the speakers and undoes
// either binding alone, sets and reads the capture volume and mute, hears every change of the
// microphone on its capture target alone (the headset's mute button included), learns each
// flow's changes from the watch with that flow's kinds, loses the capture binding once and
// binds it again by its id; a single fault in any platform call of the capture exports is
// undone, the unregistering calls wait for a capture sink that a delivery holds, and the
// capture sink never waits on the platform's thread.
#include <functional>
#include <map>
#include <string>

#include "library_calls.h"
#include "sim_tests_shared.h"

using namespace simtest;

namespace {

const UINT kCaptureMessage = WM_APP + 4;

LONG LibrarySleeps() { return library_calls::Now().sleeps; }
LONG LibraryBlocks() { return library_calls::Now().liveBlocks; }

// What the capture target receives for a change of the bound microphone.
std::string CaptureLine() { return MessageLine("app", kCaptureMessage); }
std::string MasterLine() { return MessageLine("master", kMasterMessage); }

const SorbelSimEndpoint kSpeakers = {"speakers", L"Speakers", L"Realtek High Definition Audio", 0, 0, TRUE, 0.8f,
                                     FALSE, 1.0f, FALSE};
const SorbelSimEndpoint kHeadset = {"headset", L"Headset Earphone", L"USB Headset", 0, 0, TRUE, 0.5f, FALSE, 1.0f,
                                    FALSE};
const SorbelSimEndpoint kWebcamMic = {"webcam-mic", L"Microphone", L"HD Webcam", 0, 0, TRUE, 0.4f, FALSE, 1.0f, FALSE};
const SorbelSimEndpoint kHeadsetMic = {"headset-mic", L"Headset Microphone", L"USB Headset", 0, 0, TRUE, 0.7f, FALSE,
                                       1.0f, FALSE};
const SorbelSimEndpoint kLineIn = {"line-in", L"Line In", L"Realtek High Definition Audio", 0, 0, FALSE, 1.0f, FALSE,
                                   1.0f, FALSE};

const int kRender = 0;
const int kCapture = 1;
const int kConsole = 0;
const int kMultimedia = 1;
const int kCommunications = 2;

// Speakers (render 0, the console default) and a headset (render 1, the communications
// default); the webcam's microphone (capture 0) and the headset's (capture 1, the capture
// default of both roles); a disabled line in that no list shows. Uninitialises the library
// first and clears the records.
bool CaptureSystem() {
    Uninitialize();
    bool ok = CHECK_EQ(sim.SorbelSimReset(), S_OK);
    ok = CHECK_EQ(sim.SorbelSimAddEndpointOfFlow(&kSpeakers, kRender), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimAddEndpointOfFlow(&kWebcamMic, kCapture), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimAddEndpointOfFlow(&kHeadset, kRender), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimAddEndpointOfFlow(&kHeadsetMic, kCapture), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimAddEndpointOfFlow(&kLineIn, kCapture), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimSetDefaultEndpoint("speakers"), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("headset", kCommunications), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("headset-mic", kConsole), S_OK) && ok;
    ok = CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("headset-mic", kCommunications), S_OK) && ok;
    Settle();
    ClearRecords();
    return ok;
}

std::string Narrow(const WCHAR* text) {
    std::string out;
    for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

std::string CaptureIdAt(UINT index) {
    WCHAR id[SORBEL_NAME_CHARS];
    return GetCaptureEndPointId(index, id) == SORBEL_RESULT_OK ? Narrow(id) : std::string("(none)");
}

INT CaptureIndexOf(const std::string& id) {
    const INT count = GetCountCaptureEndpoint();
    for (INT index = 0; index < count; ++index)
        if (CaptureIdAt(static_cast<UINT>(index)) == id) return index;
    return -1;
}

// The speakers bound in linked mode, the headset's microphone bound beside them with its
// target on the app window, the watch on the same window under its own number.
bool BindBoth() {
    const bool ok =
        CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), OK) &&
        CHECK_EQ(SetNotifyGUID(kOwn), OK) &&
        CHECK_EQ(InitializeCaptureEndPoint(1, appWindow, kCaptureMessage), OK) &&
        CHECK_EQ(SetNotifyParamForEndpoints(appWindow, kEndpointMessage), OK);
    Settle();
    ClearRecords();
    return ok;
}

}  // namespace

// Both lists apart: the microphones with their names and ids, the outputs without them, and
// the defaults of both flows and both roles found by id (-1 where there is none).
SORBEL_CASE(the_capture_endpoints_are_listed_apart_with_the_defaults_of_both_flows_and_roles) {
    if (!CaptureSystem()) return;
    CHECK_EQ(GetCountCaptureEndpoint(), 2);
    CHECK_EQ(GetCountEndpoint(), 2);
    struct Listed {
        UINT index;
        const char* id;
        const char* name;
        const char* description;
    };
    for (const Listed& row : {Listed{0, "webcam-mic", "Microphone", "HD Webcam"},
                              Listed{1, "headset-mic", "Headset Microphone", "USB Headset"}}) {
        SCOPE("capture endpoint %u", row.index);
        g_name[0] = g_description[0] = 0;
        CHECK_EQ(GetCaptureEndPointName(row.index, g_name, g_description), OK);
        CHECK(Narrow(g_name) == row.name);
        CHECK(Narrow(g_description) == row.description);
        CHECK(CaptureIdAt(row.index) == row.id);
    }
    CHECK_EQ(GetCaptureEndPointName(2, g_name, g_description), SORBEL_RESULT_BAD_ARGUMENT);
    CHECK_EQ(GetCaptureEndPointId(2, g_name), SORBEL_RESULT_BAD_ARGUMENT);
    CHECK_EQ(GetEndPointName(1, g_name, g_description), OK);
    CHECK(Narrow(g_description) == "USB Headset" && Narrow(g_name) == "Headset Earphone");

    struct Defaults {
        const char* name;
        std::function<void()> change;
        INT renderConsole, renderCommunications, captureConsole, captureCommunications;
    };
    const Defaults rows[] = {
        {"as set up", [] {}, 0, 1, 1, 1},
        {"the webcam the console capture default",
         [] { CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("webcam-mic", kConsole), S_OK); }, 0, 1, 0, 1},
        {"the speakers for communications too",
         [] { CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("speakers", kCommunications), S_OK); }, 0, 0, 0, 1},
        {"the multimedia role moves no default the library reads",
         [] { CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("headset-mic", kMultimedia), S_OK); }, 0, 0, 0, 1},
        {"no default at all", [] { CHECK_EQ(sim.SorbelSimSetDefaultEndpoint(nullptr), S_OK); }, -1, -1, -1, -1},
    };
    for (const Defaults& row : rows) {
        SCOPE("%s", row.name);
        row.change();
        CHECK_EQ(GetDefaultEndpointIndex(), row.renderConsole);
        CHECK_EQ(GetDefaultCommunicationsEndpointIndex(), row.renderCommunications);
        CHECK_EQ(GetDefaultCaptureEndpointIndex(), row.captureConsole);
        CHECK_EQ(GetDefaultCommunicationsCaptureEndpointIndex(), row.captureCommunications);
    }
    Finish();

    SCOPE("a system without microphones");
    if (!StandardSystem()) return;
    CHECK_EQ(GetCountCaptureEndpoint(), 0);
    CHECK_EQ(GetDefaultCaptureEndpointIndex(), -1);
    CHECK_EQ(GetDefaultCommunicationsCaptureEndpointIndex(), -1);
    CHECK_EQ(InitializeCaptureEndPoint(0, appWindow, kCaptureMessage), SORBEL_RESULT_BAD_ARGUMENT);
    CHECK_EQ(GetBoundCaptureEndpointIndex(), -1);
    Finish();
}

// The two bindings side by side, either undone alone: the other keeps working, and its
// changes reach its own target only.
SORBEL_CASE(the_capture_binding_sits_beside_the_render_binding_and_either_is_undone_alone) {
    for (bool captureFirst : {true, false}) {
        SCOPE("%s", captureFirst ? "the capture binding undone first" : "the render binding undone first");
        if (!CaptureSystem() || !BindBoth()) continue;
        CHECK_EQ(InitializeCaptureEndPoint(0, appWindow, kCaptureMessage), SORBEL_RESULT_ALREADY);
        CHECK_EQ(GetBoundCaptureEndpointIndex(), 1);
        CHECK_EQ(GetBoundEndpointIndex(), 0);
        CHECK_EQ(Counts().registrations, 4u);  // the master's two sinks, the capture sink, the watch
        if (captureFirst) {
            CHECK_EQ(UninitializeCaptureEndPoint(), OK);
            CHECK_EQ(GetBoundCaptureEndpointIndex(), -1);
            CHECK_EQ(SetCaptureVolume(10), SORBEL_RESULT_NOT_READY);
            CHECK_EQ(SetMainVolume(30), OK);
            CHECK(Levels("speakers").masterLevel == 0.3f);
            Settle();
            CHECK_LINES(Messages(), One(MasterLine()));
            CHECK_EQ(Counts().registrations, 3u);
        } else {
            CHECK_EQ(UninitializeEndPoint(), OK);
            CHECK_EQ(GetBoundEndpointIndex(), -1);
            CHECK_EQ(SetMainVolume(10), SORBEL_RESULT_NOT_READY);
            CHECK_EQ(SetCaptureVolume(30), OK);
            CHECK(Levels("headset-mic").masterLevel == 0.3f);
            Settle();
            CHECK_LINES(Messages(), One(CaptureLine()));
            CHECK_EQ(GetBoundCaptureEndpointIndex(), 1);
            CHECK_EQ(Counts().registrations, 2u);
        }
        CHECK(Levels("speakers").sessionLevel == 1.0f);
        Finish();  // Uninitialize undoes the other one
    }
}

// Capture volume and mute: the master's exact conversions (the same level for the same
// volume), any non-zero mute taken as TRUE, a level above full scale refused by the
// platform, and the render endpoint untouched throughout.
SORBEL_CASE(capture_volume_and_mute_round_trip_with_the_masters_conversions) {
    if (!CaptureSystem() || !BindBoth()) return;
    for (UINT volume : {0u, 1u, 7u, 33u, 50u, 67u, 99u, 100u}) {
        SCOPE("volume %u", volume);
        CHECK_EQ(SetCaptureVolume(volume), OK);
        CHECK_EQ(SetMainVolume(volume), OK);
        CHECK(Levels("headset-mic").masterLevel == Levels("speakers").masterLevel);
        UINT read = 1234;
        CHECK_EQ(GetCaptureVolume(&read), OK);
        CHECK_EQ(read, volume);
    }
    CHECK_EQ(SetCaptureVolume(101), FAILED_);
    CHECK(Levels("headset-mic").masterLevel == 1.0f);
    CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("headset-mic", 0.3333f, &kOther), S_OK);
    CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.3333f, &kOther), S_OK);
    Settle();
    UINT capture = 0, master = 1;
    CHECK_EQ(GetCaptureVolume(&capture), OK);
    CHECK_EQ(GetMainVolume(&master), OK);
    CHECK_EQ(capture, master);
    CHECK_EQ(GetCaptureVolume(nullptr), SORBEL_RESULT_BAD_ARGUMENT);
    struct MuteRow {
        BOOL given;
        BOOL platform;
    };
    for (const MuteRow& row : {MuteRow{TRUE, TRUE}, MuteRow{FALSE, FALSE}, MuteRow{-1, TRUE}, MuteRow{FALSE, FALSE},
                               MuteRow{2, TRUE}}) {
        SCOPE("mute %d", static_cast<int>(row.given));
        CHECK_EQ(SetCaptureMute(row.given), OK);
        CHECK_EQ(Levels("headset-mic").masterMute, row.platform);
        BOOL read = 0x5A;
        CHECK_EQ(GetCaptureMute(&read), OK);
        CHECK_EQ(read, row.platform);
    }
    CHECK_EQ(GetCaptureMute(nullptr), SORBEL_RESULT_BAD_ARGUMENT);
    CHECK(Levels("speakers").masterMute == FALSE);
    CHECK(Levels("webcam-mic").masterLevel == 0.4f && Levels("webcam-mic").masterMute == FALSE);
    Finish();
}

// Every change of the bound microphone posts the capture target's message, whoever made it:
// the host's own writes, another program's with any event context (the headset's own mute
// button passes none), level and mute together. The master's target hears nothing of it,
// and a change of the speakers reaches the master's target alone. The capture sink makes
// no platform call of its own, waits for nothing and keeps no memory.
SORBEL_CASE(every_change_of_the_bound_microphone_posts_to_the_capture_target_alone) {
    if (!CaptureSystem()) return;
    if (!CHECK(library_calls::Install())) return;
    if (!BindBoth()) return;
    const LONG sleeps = LibrarySleeps();
    const LONG blocks = LibraryBlocks();
    float level = 0.1f;
    BOOL mute = FALSE;
    for (By by : kEveryone) {
        SCOPE("by %s", Name(by));
        struct Change {
            const char* name;
            std::function<HRESULT()> make;
        };
        const Change changes[] = {
            {"the level", [&] { return sim.SorbelSimOtherSetMasterLevel("headset-mic", level += 0.05f, ContextOf(by)); }},
            {"the mute", [&] { return sim.SorbelSimOtherSetMasterMute("headset-mic", mute = !mute, ContextOf(by)); }},
            {"both at once",
             [&] { return sim.SorbelSimOtherSetMaster("headset-mic", level += 0.05f, mute = !mute, ContextOf(by)); }},
        };
        for (const Change& change : changes) {
            SCOPE("%s", change.name);
            CHECK_EQ(change.make(), S_OK);
            Settle();
            CHECK_LINES(Messages(), One(CaptureLine()));
            CHECK_LINES(Writes(), None());
            ClearRecords();
        }
    }
    {
        SCOPE("the headset's mute button");
        CHECK_EQ(sim.SorbelSimOtherSetMasterMute("headset-mic", TRUE, nullptr), S_OK);
        Settle();
        CHECK_LINES(Messages(), One(CaptureLine()));
        BOOL read = FALSE;
        CHECK_EQ(GetCaptureMute(&read), OK);
        CHECK_EQ(read, TRUE);
        ClearRecords();
    }
    {
        SCOPE("the host's own writes");
        CHECK_EQ(SetCaptureVolume(42), OK);
        Settle();
        CHECK_LINES(Messages(), One(CaptureLine()));
        ClearRecords();
        CHECK_EQ(SetCaptureMute(FALSE), OK);
        Settle();
        CHECK_LINES(Messages(), One(CaptureLine()));
        ClearRecords();
    }
    {
        SCOPE("the target moved, then reset");
        CHECK_EQ(SetNotifyParamForCapture(masterWindow, kCaptureMessage), OK);
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("headset-mic", 0.9f, &kOther), S_OK);
        Settle();
        CHECK_LINES(Messages(), One(MessageLine("master", kCaptureMessage)));
        ClearRecords();
        CHECK_EQ(ResetNotifyParamForCapture(), OK);
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("headset-mic", 0.8f, &kOther), S_OK);
        Settle();
        CHECK_LINES(Messages(), None());
        CHECK_EQ(SetNotifyParamForCapture(appWindow, kCaptureMessage), OK);
        ClearRecords();
    }
    {
        SCOPE("a change of the speakers and of the other microphone");
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.25f, &kOther), S_OK);
        Settle();
        CHECK_LINES(Messages(), One(MasterLine()));
        ClearRecords();
        CHECK_EQ(sim.SorbelSimOtherSetMasterMute("webcam-mic", TRUE, &kOther), S_OK);
        Settle();
        CHECK_LINES(Messages(), None());
        ClearRecords();
    }
    if (!CHECK_EQ(LibrarySleeps() - sleeps, 0)) printf("    a callback waited\n");
    if (!CHECK_EQ(LibraryBlocks() - blocks, 0)) printf("    a callback kept memory\n");
    Finish();
}

// The watch tells each flow's changes with that flow's kinds: a microphone's never as a
// render change, an output's never as a capture change.
SORBEL_CASE(the_watch_tells_capture_and_render_changes_each_with_their_own_kinds) {
    if (!CaptureSystem()) return;
    CHECK_EQ(GetCountCaptureEndpoint(), 2);  // the host has listed its microphones
    CHECK_EQ(SetNotifyParamForEndpoints(appWindow, kEndpointMessage), OK);
    Settle();
    ClearRecords();
    static const SorbelSimEndpoint usbMic = {"usb-mic", L"USB Microphone", L"Blue", 0, 0, TRUE, 1.0f, FALSE, 1.0f, FALSE};
    static const SorbelSimEndpoint hdmi = {"hdmi", L"HDMI", L"NVIDIA", 0, 0, TRUE, 1.0f, FALSE, 1.0f, FALSE};
    struct Row {
        const char* change;
        std::function<void()> make;
        std::vector<std::string> told;
    };
    const Row rows[] = {
        {"a microphone plugged in",
         [] {
             CHECK_EQ(sim.SorbelSimAddEndpointOfFlow(&usbMic, kCapture), S_OK);
             Settle();
             CHECK_EQ(RefreshEndpoints(), OK);
         },
         Told({SORBEL_CAPTURE_ENDPOINTS_CHANGED})},
        {"an output plugged in",
         [] {
             CHECK_EQ(sim.SorbelSimAddEndpointOfFlow(&hdmi, kRender), S_OK);
             Settle();
             CHECK_EQ(RefreshEndpoints(), OK);
         },
         Told({SORBEL_ENDPOINTS_CHANGED})},
        {"the line in enabled", [] { CHECK_EQ(sim.SorbelSimSetActive("line-in", TRUE), S_OK); },
         Told({SORBEL_CAPTURE_ENDPOINTS_CHANGED})},
        {"the webcam's microphone renamed, both names",
         [] { CHECK_EQ(sim.SorbelSimRenameEndpoint("webcam-mic", L"Mic", L"Webcam"), S_OK); },
         Told({SORBEL_CAPTURE_NAMES_CHANGED, SORBEL_CAPTURE_NAMES_CHANGED})},
        {"the speakers renamed",
         [] { CHECK_EQ(sim.SorbelSimRenameEndpoint("speakers", L"Speakers", L"Realtek HD"), S_OK); },
         Told({SORBEL_NAMES_CHANGED})},
        {"the capture console default",
         [] { CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("webcam-mic", kConsole), S_OK); },
         Told({SORBEL_CAPTURE_DEFAULT_CHANGED})},
        {"the capture communications default",
         [] { CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("usb-mic", kCommunications), S_OK); },
         Told({SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED})},
        {"the render communications default",
         [] { CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("hdmi", kCommunications), S_OK); },
         Told({SORBEL_COMMUNICATIONS_DEFAULT_CHANGED})},
        {"the multimedia defaults tell nothing",
         [] {
             CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("usb-mic", kMultimedia), S_OK);
             CHECK_EQ(sim.SorbelSimSetDefaultEndpointForRole("hdmi", kMultimedia), S_OK);
         },
         None()},
        {"the render console default", [] { CHECK_EQ(sim.SorbelSimSetDefaultEndpoint("hdmi"), S_OK); },
         Told({SORBEL_DEFAULT_CHANGED})},
        {"the listed USB microphone removed, its defaults with it",
         [] { CHECK_EQ(sim.SorbelSimRemoveEndpoint("usb-mic"), S_OK); },
         Told({SORBEL_CAPTURE_ENDPOINTS_CHANGED, SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED})},
        {"the listed HDMI output removed, its defaults with it",
         [] { CHECK_EQ(sim.SorbelSimRemoveEndpoint("hdmi"), S_OK); },
         Told({SORBEL_ENDPOINTS_CHANGED, SORBEL_DEFAULT_CHANGED, SORBEL_COMMUNICATIONS_DEFAULT_CHANGED})},
        {"the line in disabled again", [] { CHECK_EQ(sim.SorbelSimSetActive("line-in", FALSE), S_OK); },
         Told({SORBEL_CAPTURE_ENDPOINTS_CHANGED})},
    };
    for (const Row& row : rows) {
        SCOPE("%s", row.change);
        row.make();
        Settle();
        CHECK_LINES(Messages(), row.told);
        ClearRecords();
    }
    Finish();
}

// The bound microphone unplugged: the loss is told once, the render binding stays, the
// capture binding answers -1 and refuses its calls until the host binds the microphone
// again where its id is listed; the new binding's loss is told again, once.
SORBEL_CASE(a_lost_capture_binding_is_told_once_and_bound_again_by_its_id) {
    struct Row {
        const char* name;
        bool answerReads;
    };
    for (const Row& row : {Row{"the old objects refuse everything", false}, Row{"the old objects answer reads", true}}) {
        SCOPE("%s", row.name);
        if (!CaptureSystem()) continue;
        SorbelSimDeliveryMode mode = {};
        mode.staleObjectsAnswerReads = row.answerReads ? TRUE : FALSE;
        if (!CHECK_EQ(sim.SorbelSimSetDeliveryMode(&mode), S_OK) || !BindBoth()) continue;
        CHECK_EQ(sim.SorbelSimRemoveEndpoint("headset-mic"), S_OK);
        Settle();
        CHECK_LINES(Messages(), Told({SORBEL_CAPTURE_ENDPOINTS_CHANGED, SORBEL_BOUND_CAPTURE_ENDPOINT_LOST,
                                      SORBEL_CAPTURE_DEFAULT_CHANGED, SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED}));
        ClearRecords();
        CHECK_EQ(GetBoundCaptureEndpointIndex(), -1);
        CHECK_EQ(GetBoundEndpointIndex(), 0);
        CHECK_EQ(SetCaptureVolume(20), FAILED_);

        // Plugged in again under its id, defaults and all: not told as lost a second time.
        CHECK_EQ(sim.SorbelSimAddEndpointOfFlow(&kHeadsetMic, kCapture), S_OK);
        Settle();
        CHECK_LINES(Messages(), Told({SORBEL_CAPTURE_ENDPOINTS_CHANGED, SORBEL_CAPTURE_DEFAULT_CHANGED,
                                      SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED}));
        ClearRecords();
        CHECK_EQ(RefreshEndpoints(), OK);
        const INT index = CaptureIndexOf("headset-mic");
        CHECK_EQ(index, 1);
        CHECK_EQ(GetBoundCaptureEndpointIndex(), -1);  // lost until bound again
        CHECK_EQ(SetCaptureMute(TRUE), FAILED_);
        CHECK(Levels("headset-mic").masterMute == FALSE);

        CHECK_EQ(UninitializeCaptureEndPoint(), OK);
        if (!CHECK(index >= 0) ||
            !CHECK_EQ(InitializeCaptureEndPoint(static_cast<UINT>(index), appWindow, kCaptureMessage), OK))
            continue;
        CHECK_EQ(GetBoundCaptureEndpointIndex(), index);
        CHECK_EQ(SetCaptureVolume(20), OK);
        CHECK(Levels("headset-mic").masterLevel == 0.2f);
        Settle();
        CHECK_LINES(Messages(), One(CaptureLine()));
        ClearRecords();
        CHECK_EQ(sim.SorbelSimSetActive("headset-mic", FALSE), S_OK);
        Settle();
        CHECK_LINES(Messages(), Told({SORBEL_CAPTURE_ENDPOINTS_CHANGED, SORBEL_BOUND_CAPTURE_ENDPOINT_LOST,
                                      SORBEL_CAPTURE_DEFAULT_CHANGED, SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED}));
        CHECK_EQ(GetBoundEndpointIndex(), 0);
        CHECK_EQ(SetMainVolume(55), OK);
        CHECK(Levels("speakers").masterLevel == 0.55f);
        Finish();
    }
}

namespace {

// A failed unregistration leaves the callback registered by the platform's decision.
bool FaultCanBeInjected(const char* op) { return Injectable(op) && strncmp(op, "Unregister", 10) != 0; }


// The calls the host's thread made, that can fail, in the journal's order.
std::vector<std::string> HostCalls() {
    std::vector<std::string> calls;
    for (const SorbelSimJournalEntry& entry : Journal()) {
        const char* op = sim.SorbelSimOpName(entry.op);
        if (!entry.onNotificationThread && FaultCanBeInjected(op)) calls.push_back(op);
    }
    return calls;
}

struct CaptureScenario {
    const char* name;
    bool captureBound;  // before the call
    std::function<INT()> run;
    INT clean;  // what a clean run answers
};

bool PrepareCapture(bool captureBound) {
    if (!CaptureSystem()) return false;
    bool ok = CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), OK);
    if (captureBound) ok = CHECK_EQ(InitializeCaptureEndPoint(1, appWindow, kCaptureMessage), OK) && ok;
    ok = CHECK_EQ(SetNotifyParamForEndpoints(appWindow, kEndpointMessage), OK) && ok;
    Settle();
    ClearRecords();
    return ok;
}

}  // namespace

// Every platform call of the capture exports failed once (and again leaving an object where
// the call hands one out), found in the journal of a clean run: the render binding goes on
// working, and nothing is left after Uninitialize. Unbinding makes no call but the
// unregistration, whose failure leaves the sink registered by the platform's decision.
SORBEL_CASE(a_single_fault_anywhere_in_the_capture_exports_leaves_nothing_behind) {
    static UINT volume;
    static BOOL mute;
    const CaptureScenario scenarios[] = {
        {"binding", false, [] { return InitializeCaptureEndPoint(1, appWindow, kCaptureMessage); }, OK},
        {"count", false, [] { return GetCountCaptureEndpoint(); }, 2},
        {"names", false, [] { return GetCaptureEndPointName(1, g_name, g_description); }, OK},
        {"id", false, [] { return GetCaptureEndPointId(1, g_name); }, OK},
        {"capture default", false, [] { return GetDefaultCaptureEndpointIndex(); }, 1},
        {"communications default", false, [] { return GetDefaultCommunicationsEndpointIndex(); }, 1},
        {"capture communications default", false, [] { return GetDefaultCommunicationsCaptureEndpointIndex(); }, 1},
        {"bound index", true, [] { return GetBoundCaptureEndpointIndex(); }, 1},
        {"set volume", true, [] { return SetCaptureVolume(33); }, OK},
        {"get volume", true, [] { return GetCaptureVolume(&volume); }, OK},
        {"set mute", true, [] { return SetCaptureMute(TRUE); }, OK},
        {"get mute", true, [] { return GetCaptureMute(&mute); }, OK},
    };
    int points = 0;
    for (const CaptureScenario& scenario : scenarios) {
        SCOPE("%s", scenario.name);
        if (!PrepareCapture(scenario.captureBound)) continue;
        CHECK_EQ(scenario.run(), scenario.clean);
        const std::vector<std::string> calls = HostCalls();
        Finish();
        CHECK(!calls.empty());
        std::map<std::string, int> seen;
        for (const std::string& op : calls) {
            const int nth = ++seen[op];
            for (bool leaveObject : {false, true}) {
                if (leaveObject && !DeliversObject(op.c_str())) continue;
                SCOPE("call %d of %s fails%s", nth, op.c_str(), leaveObject ? ", leaving an object" : "");
                ++points;
                if (!PrepareCapture(scenario.captureBound)) continue;
                const SorbelSimFault fault = {Op(op.c_str()), E_FAIL, nth, FALSE, leaveObject ? TRUE : FALSE};
                CHECK_EQ(sim.SorbelSimInjectFault(&fault), S_OK);
                const INT result = scenario.run();
                sim.SorbelSimClearFaults();
                CHECK_EQ(Counts().propertyStrings, 0u);
                if (std::string(scenario.name) == "binding" && result != OK) {
                    CHECK_EQ(GetBoundCaptureEndpointIndex(), -1);
                    CHECK_EQ(Counts().registrations, 3u);  // the master's two sinks and the watch
                }
                CHECK_EQ(SetMainVolume(44), OK);  // the render binding works
                CHECK(Levels("speakers").masterLevel == 0.44f);
                if (!Finish()) printf("    %s\n", LiveText().c_str());
            }
        }
    }
    printf("    fault points covered: %d\n", points);
    CHECK(points > 0);
}

namespace {

bool AwaitDeliveryHoldingTheSink() {
    for (int i = 0; i < 20000 && sim.SorbelSimDeliveriesHoldingCallbacks() == 0; ++i) Sleep(1);
    return CHECK(sim.SorbelSimDeliveriesHoldingCallbacks() > 0);
}

}  // namespace

// A delivery holds the capture sink past its unregistration and calls it late: each call
// that unregisters it returns only once the delivery has let go and the sink is gone, and
// the platform is never back in the library afterwards.
SORBEL_CASE(the_calls_that_unregister_the_capture_sink_wait_for_a_delivery_that_holds_it) {
    if (!CaptureSystem()) return;
    if (!CHECK(library_calls::Install())) return;
    struct Row {
        const char* name;
        INT (*teardown)();
    };
    const Row rows[] = {{"UninitializeCaptureEndPoint", [] { return UninitializeCaptureEndPoint(); }},
                        {"Uninitialize", [] { return Uninitialize(); }}};
    for (const Row& row : rows) {
        SCOPE("%s", row.name);
        if (!CaptureSystem()) continue;
        const LONG blocksBefore = LibraryBlocks();
        if (!CHECK_EQ(InitializeCaptureEndPoint(1, appWindow, kCaptureMessage), OK)) continue;
        Settle();
        ClearRecords();
        const SorbelSimDeliveryMode held = {FALSE, TRUE, 150, 150, 0, FALSE, FALSE, FALSE};
        if (!CHECK_EQ(sim.SorbelSimSetDeliveryMode(&held), S_OK)) continue;
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("headset-mic", 0.3f, &kOther), S_OK);
        if (!AwaitDeliveryHoldingTheSink()) continue;
        const LONG sleeps = LibrarySleeps();
        CHECK_EQ(row.teardown(), OK);
        CHECK_EQ(sim.SorbelSimDeliveriesHoldingCallbacks(), 0u);
        if (!CHECK(LibrarySleeps() - sleeps > 0)) printf("    the call did not wait for the held sink\n");
        CHECK_EQ(Counts().registrations, 0u);
        const UINT journalAtReturn = sim.SorbelSimJournalSize();
        Settle();
        CHECK_EQ(sim.SorbelSimJournalSize(), journalAtReturn);
        CHECK_LINES(Messages(), One(CaptureLine()));  // the late call, while it waited
        const SorbelSimDeliveryMode ordinary = {};
        CHECK_EQ(sim.SorbelSimSetDeliveryMode(&ordinary), S_OK);
        CHECK_EQ(Uninitialize(), OK);
        Settle();
        CHECK_NOTHING_LEFT();
        CHECK_EQ(LibraryBlocks(), blocksBefore);
    }
}
