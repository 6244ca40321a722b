// Whole host runs through the exports alone: discover the endpoints, bind the default one,
// live with the user and other programs changing the volume, and leave. Each step is an
// action followed by where the endpoint and the session settle and which windows heard of
// it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "notify/event_context.h"

namespace sorbel_test {
namespace {

// Plays two whole host runs as tables of steps against the simulated speakers, one with the
// session linked to the endpoint and one with it separate. Discover starts the library and yields
// the index that the test binds, Run carries out the table, and Leave unbinds, closes the library
// and checks for leftovers. Levels and mutes live in the simulator and carry over from step to
// step, so a row's expected values depend on the rows before it. Each row checks three views: the
// simulator's state, the messages posted, and what the exports read back.
const GUID kOtherProgram = {0x0DD0DD00, 0x5555, 0x4666, {0x87, 0x77, 0x88, 0x88, 0x99, 0x99, 0xAA, 0xAA}};

// The two targets differ in both window and message number, so a post that pairs one target's
// window with the other's number matches neither.
const HWND kMainWindow = Window(0x100);
const HWND kAppWindow = Window(0x200);
constexpr UINT kMainMessage = 0x8001;  // WM_APP + 1
constexpr UINT kAppMessage = 0x8002;

// State of the speakers once a step's notifications are done. Levels are compared exactly; this
// works for the folded values because halving a float is exact: 0.8f * 0.5f is 0.4f.
struct Settled {
    float master;
    BOOL masterMuted;
    float session;
    BOOL sessionMuted;
};

// One table row, filled by position, so reordering the fields changes the meaning of every row.
// Message counts cover this step alone, while the settled values are absolute.
struct Step {
    const char* what;
    std::function<void()> act;
    Settled settled;
    int mainMessages;
    int appMessages;
    // Listed apart from the levels because the percentage is not always the rounded level: 0.275
    // reads as 27, and a session set to 90 reads back as 89.
    UINT mainVolume;  // what the host reads back
    UINT appVolume;
};

class HostRun : public SimulatedSystem {
protected:
    // The discovery a host makes before it binds; returns the default endpoint's index.
    static UINT Discover() {
        EXPECT_EQ(Initialize(), SORBEL_RESULT_OK);
        // Four endpoints exist, but the microphone is a capture device and the line out is
        // inactive, which leaves speakers at 0 and headphones at 1.
        EXPECT_EQ(GetCountEndpoint(), 2);
        WCHAR interfaceName[SORBEL_NAME_CHARS];
        WCHAR deviceDesc[SORBEL_NAME_CHARS];
        EXPECT_EQ(GetEndPointName(0, interfaceName, deviceDesc), SORBEL_RESULT_OK);
        EXPECT_EQ(Text(interfaceName), u"Speakers");
        EXPECT_EQ(Text(deviceDesc), u"Realtek High Definition Audio");
        EXPECT_EQ(GetEndPointName(1, interfaceName, deviceDesc), SORBEL_RESULT_OK);
        EXPECT_EQ(Text(interfaceName), u"Headphones");
        const INT index = GetDefaultEndpointIndex();
        // Speakers are the default for the console role only; an answer of 1 would mean the
        // default of another role was used.
        EXPECT_EQ(index, 0);
        return static_cast<UINT>(index);
    }

    // Runs the rows in order on one binding. A fatal assertion inside an action leaves only that
    // action, so the row's checks and the later rows still run.
    static void Run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            // The previous step waited for its notifications, so clearing here makes the counts
            // belong to this step.
            sim::ClearPosts();
            step.act();
            // Folding and mirroring follow from change notifications, so the state is read only
            // after these have been handled.
            sim::WaitForNotifications();

            EXPECT_EQ(sim::MasterLevel("speakers"), step.settled.master);
            EXPECT_EQ(sim::MasterMute("speakers"), step.settled.masterMuted);
            EXPECT_EQ(sim::SessionLevel("speakers"), step.settled.session);
            EXPECT_EQ(sim::SessionMute("speakers"), step.settled.sessionMuted);

            int mainMessages = 0, appMessages = 0;
            for (const sim::Post& post : sim::Posts()) {
                EXPECT_EQ(post.wParam, 0u);
                EXPECT_EQ(post.lParam, 0);
                // Window and number must match as a pair; any other post fails the step even if
                // the counts are right.
                if (post.window == kMainWindow && post.message == kMainMessage) ++mainMessages;
                else if (post.window == kAppWindow && post.message == kAppMessage) ++appMessages;
                else ADD_FAILURE() << "a message to window " << post.window << " number " << post.message;
            }
            EXPECT_EQ(mainMessages, step.mainMessages);
            EXPECT_EQ(appMessages, step.appMessages);

            // On each message the host reads the values again.
            UINT volume = 0xDEAD;
            // Neither TRUE nor FALSE, so a getter that reports success without writing its result
            // is caught.
            BOOL mute = 0x5A;
            EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
            EXPECT_EQ(volume, step.mainVolume);
            EXPECT_EQ(GetMainMute(&mute), SORBEL_RESULT_OK);
            EXPECT_EQ(mute, step.settled.masterMuted);
            EXPECT_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
            EXPECT_EQ(volume, step.appVolume);
            EXPECT_EQ(GetAppMute(&mute), SORBEL_RESULT_OK);
            EXPECT_EQ(mute, step.settled.sessionMuted);
        }
    }

    static void Leave() {
        // The endpoint is unbound before the library is closed. TearDown calls Uninitialize once
        // more, so a repeated call must also return OK.
        EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        ExpectNothingLeft();
    }
};

// The host presents one volume: whatever the user does to the host's session in the mixer
// ends up in the master volume, and the session follows the endpoint.
TEST_F(HostRun, LinkedModeKeepsOneVolume) {
    const UINT index = Discover();
    ASSERT_EQ(InitializeEndPoint(index, SORBEL_APP_VOLUME_LINKED, kMainWindow, kMainMessage), SORBEL_RESULT_OK);
    // Wraps a simulator call as a step's action, turning a result other than S_OK into a failure.
    // The inner lambda returns void, as ASSERT_EQ requires, and holds its own copy of the change.
    const auto mixer = [](auto change) { return [change] { ASSERT_EQ(change(), S_OK); }; };

    // A session change is folded by multiplication: 0.8 * 0.5 gives a master of 0.4, and the
    // session returns to 1.0. That moves two levels yet posts one message. A master of 0 silences
    // the session, and any later nonzero master restores it to 1.0, not to a fraction. Mutes
    // travel both ways.
    Run({
        {"bound", [] {}, {0.8f, FALSE, 1.0f, FALSE}, 0, 0, 80, 100},
        {"the mixer sets the session to 0.5: folded into the master volume",
         mixer([] { return sim::OtherSetSessionLevel("speakers", 0.5f); }), {0.4f, FALSE, 1.0f, FALSE}, 1, 0, 40,
         100},
        {"another program sets the master volume to 0: the session goes silent too",
         mixer([] { return sim::OtherSetMasterLevel("speakers", 0.0f, &kOtherProgram); }),
         {0.0f, FALSE, 0.0f, FALSE}, 1, 0, 0, 0},
        {"it raises the master volume again: the session back at full scale",
         mixer([] { return sim::OtherSetMasterLevel("speakers", 0.7f, &kOtherProgram); }),
         {0.7f, FALSE, 1.0f, FALSE}, 1, 0, 70, 100},
        {"the host sets 0", [] { ASSERT_EQ(SetMainVolume(0), SORBEL_RESULT_OK); }, {0.0f, FALSE, 0.0f, FALSE}, 1, 0,
         0, 0},
        {"the host sets 55: the silent session comes back",
         [] { ASSERT_EQ(SetMainVolume(55), SORBEL_RESULT_OK); }, {0.55f, FALSE, 1.0f, FALSE}, 1, 0, 55, 100},
        {"another program mutes the endpoint: the session is muted too",
         mixer([] { return sim::OtherSetMasterMute("speakers", TRUE, &kOtherProgram); }),
         {0.55f, TRUE, 1.0f, TRUE}, 1, 0, 55, 100},
        {"the mixer unmutes the session: the endpoint is unmuted",
         mixer([] { return sim::OtherSetSessionMute("speakers", FALSE); }), {0.55f, FALSE, 1.0f, FALSE}, 1, 0, 55,
         100},
        {"the host mutes the endpoint", [] { ASSERT_EQ(SetMainMute(TRUE), SORBEL_RESULT_OK); },
         {0.55f, TRUE, 1.0f, TRUE}, 1, 0, 55, 100},
        {"the mixer sets the session to 0.5 with a context of its own",
         mixer([] { return sim::OtherSetSessionLevel("speakers", 0.5f, &kOtherProgram); }),
         {0.275f, TRUE, 1.0f, TRUE}, 1, 0, 27, 100},
        {"the host's session setters are refused",
         [] {
             // The refusal must have no effect: the row repeats the previous values and expects no
             // message.
             ASSERT_EQ(SetAppVolume(10), SORBEL_RESULT_APP_MODE_OFF);
             ASSERT_EQ(SetAppMute(FALSE), SORBEL_RESULT_APP_MODE_OFF);
         },
         {0.275f, TRUE, 1.0f, TRUE}, 0, 0, 27, 100},
    });
    Leave();
}

// The session is the host's own: every change to it is reported on the application
// target and nothing is folded or mirrored.
TEST_F(HostRun, SeparateModeReportsTheSessionOnItsOwnTarget) {
    const UINT index = Discover();
    ASSERT_EQ(InitializeEndPoint(index, SORBEL_APP_VOLUME_SEPARATE, kMainWindow, kMainMessage), SORBEL_RESULT_OK);
    // Binding names only the main target, so the application target is set separately, before the
    // first step that changes the session.
    ASSERT_EQ(SetNotifyParamForApp(kAppWindow, kAppMessage), SORBEL_RESULT_OK);
    const auto other = [](auto change) { return [change] { ASSERT_EQ(change(), S_OK); }; };

    // Here a change stays on its own side: a master of 0 leaves the session at 0.2, and unmuting
    // the session leaves the endpoint muted. A write carrying GUID_VolumeSync still changes the
    // level to 0.2 but posts nothing, unlike one with another program's context.
    Run({
        {"bound", [] {}, {0.8f, FALSE, 1.0f, FALSE}, 0, 0, 80, 100},
        {"the mixer sets the session to 0.3",
         other([] { return sim::OtherSetSessionLevel("speakers", 0.3f); }), {0.8f, FALSE, 0.3f, FALSE}, 0, 1, 80,
         30},
        {"the host sets its session to 60", [] { ASSERT_EQ(SetAppVolume(60), SORBEL_RESULT_OK); },
         {0.8f, FALSE, 0.6f, FALSE}, 0, 1, 80, 60},
        {"the host mutes its session", [] { ASSERT_EQ(SetAppMute(TRUE), SORBEL_RESULT_OK); },
         {0.8f, FALSE, 0.6f, TRUE}, 0, 1, 80, 60},
        {"a session change marked as volume sync is not reported",
         other([] { return sim::OtherSetSessionLevel("speakers", 0.2f, &sorbel::GUID_VolumeSync); }),
         {0.8f, FALSE, 0.2f, TRUE}, 0, 0, 80, 20},
        {"another program sets the master volume to 0: the session keeps its own",
         other([] { return sim::OtherSetMasterLevel("speakers", 0.0f, &kOtherProgram); }),
         {0.0f, FALSE, 0.2f, TRUE}, 1, 0, 0, 20},
        {"the host sets the master volume and mutes the endpoint",
         [] {
             // Two setters in one step post two main messages; they are not merged into one.
             ASSERT_EQ(SetMainVolume(45), SORBEL_RESULT_OK);
             ASSERT_EQ(SetMainMute(TRUE), SORBEL_RESULT_OK);
         },
         {0.45f, TRUE, 0.2f, TRUE}, 2, 0, 45, 20},
        {"the mixer unmutes the session: the endpoint stays muted",
         other([] { return sim::OtherSetSessionMute("speakers", FALSE, &kOtherProgram); }),
         {0.45f, TRUE, 0.2f, FALSE}, 0, 1, 45, 20},
        {"the host sets its session to 90", [] { ASSERT_EQ(SetAppVolume(90), SORBEL_RESULT_OK); },
         {0.45f, TRUE, 0.9f, FALSE}, 0, 1, 45, 89},
    });
    Leave();
}

}  // namespace
}  // namespace sorbel_test
