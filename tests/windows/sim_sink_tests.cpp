// The two sinks against the simulated Core Audio, as the host's windows see them: every row
// of their decision tables, the mirroring and the folds, the host stories, and the
// notification settings.
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

#include "sim_tests_shared.h"

using namespace simtest;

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

// A shared row's session write as the journal's line: the level with %g, the mute by word,
// marked GUID_VolumeSync.
namespace {

std::string WriteLine(const sink_rows::SessionWrite& write) {
    char line[96];
    if (strcmp(write.op, "SessionSetMute") == 0)
        snprintf(line, sizeof line, "%s %s sync", write.op, write.value != 0.0f ? "muted" : "unmuted");
    else
        snprintf(line, sizeof line, "%s %g sync", write.op, static_cast<double>(write.value));
    return line;
}

}  // namespace

// CMasterNotify in linked mode with a window: the zero-volume and mute mirroring, and failed
// session calls that change nothing else.
SORBEL_CASE(master_sink_keeps_the_session_in_step_with_the_endpoint) {
    // The rows the native suite runs too (tests/sink_rows.h).
    for (const sink_rows::MirrorRow& row : sink_rows::MirrorRows()) {
        SCOPE("%s", row.story);
        StandardSystem(0.9f);
        if (!Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage)) continue;
        SessionBefore(row.sessionBefore, row.sessionMutedBefore ? TRUE : FALSE);
        if (row.failing != nullptr) {
            const SorbelSimFault fault = {Op(row.failing), E_FAIL, 1, FALSE, FALSE};
            CHECK_EQ(sim.SorbelSimInjectFault(&fault), S_OK);
        }

        CHECK_EQ(sim.SorbelSimOtherSetMaster("speakers", row.master, row.masterMuted ? TRUE : FALSE, ContextOf(row.by)),
                 S_OK);
        Settle();

        std::vector<std::string> writes;
        for (const sink_rows::SessionWrite& write : row.writes) writes.push_back(WriteLine(write));
        CHECK_LINES(Writes(), writes);
        CHECK(Levels().sessionLevel == row.sessionAfter);
        CHECK_EQ(Levels().sessionMute, row.sessionMutedAfter ? TRUE : FALSE);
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
