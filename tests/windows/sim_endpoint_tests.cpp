// Endpoints that come and go under the host: a binding that stays on its endpoint, the
// endpoint watch, refresh, the bound index and the ids, and the default among twins.
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

#include "sim_tests_shared.h"

using namespace simtest;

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
        // The host lists again, as it does on that message.
        {"a headset plugged in",
         [](const SorbelSimEndpoint& e) {
             const HRESULT added = sim.SorbelSimAddEndpoint(&e);
             Settle();
             RefreshEndpoints();
             return added;
         },
         Told({SORBEL_ENDPOINTS_CHANGED})},
        // Every role's default: the console's and the communications' are told.
        {"the default moved to it", [](const SorbelSimEndpoint&) { return sim.SorbelSimSetDefaultEndpoint("headset"); },
         Told({SORBEL_DEFAULT_CHANGED, SORBEL_COMMUNICATIONS_DEFAULT_CHANGED})},
        {"a microphone plugged in: told as a capture endpoint",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimAddEndpointOfFlow(&kMicrophone, 1); },
         Told({SORBEL_CAPTURE_ENDPOINTS_CHANGED})},
        {"the microphone made the console's capture default: no playback default moved",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimSetDefaultEndpointForRole("microphone", 0); },
         Told({SORBEL_CAPTURE_DEFAULT_CHANGED})},
        {"the bound headphones renamed",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimRenameEndpoint("headphones", L"Kopfh\u00f6rer", L"USB DAC"); },
         Told({SORBEL_NAMES_CHANGED, SORBEL_NAMES_CHANGED})},
        {"another program's volume change",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimOtherSetMasterLevel("headphones", 0.3f, &kOther); },
         None()},
        {"the headset unplugged, the default with it",
         [](const SorbelSimEndpoint&) { return sim.SorbelSimRemoveEndpoint("headset"); },
         Told({SORBEL_ENDPOINTS_CHANGED, SORBEL_DEFAULT_CHANGED, SORBEL_COMMUNICATIONS_DEFAULT_CHANGED})},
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
    CHECK_LINES(Messages(),
                Told({SORBEL_ENDPOINTS_CHANGED, SORBEL_DEFAULT_CHANGED, SORBEL_COMMUNICATIONS_DEFAULT_CHANGED}));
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
    CHECK_EQ(GetBoundEndpointIndex(), 0);  // the list read again, as the discovery calls do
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

    // Plugged in again under the same id: listed, but the binding holds the objects of the
    // endpoint that went, so it stays lost until the host binds again.
    SorbelSimEndpoint headphones = {"headphones", L"Headphones", L"USB Audio Device", 0, 0, TRUE, 0.5f,
                                    FALSE, 1.0f, FALSE};
    CHECK_EQ(sim.SorbelSimAddEndpoint(&headphones), S_OK);
    CHECK_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    CHECK(IdAt(2) == "headphones");
    CHECK_EQ(GetBoundEndpointIndex(), -1);
    UINT volume = 0;
    CHECK_EQ(GetMainVolume(&volume), SORBEL_RESULT_FAILED);
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    CHECK_EQ(InitializeEndPoint(2, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
    CHECK_EQ(GetBoundEndpointIndex(), 2);
    CHECK_EQ(SetMainVolume(40), SORBEL_RESULT_OK);
    CHECK(Levels("headphones").masterLevel == 0.4f);

    // A failed count drops the list; the bound index reads it again.
    const SorbelSimFault count = {Op("CollectionGetCount"), E_FAIL, 1, FALSE, FALSE};
    CHECK_EQ(sim.SorbelSimInjectFault(&count), S_OK);
    CHECK_EQ(GetCountEndpoint(), -1);
    CHECK_EQ(GetBoundEndpointIndex(), 2);
    Finish();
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
