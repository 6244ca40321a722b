// A host with speakers and a headset whose microphone it controls: it lists the capture
// endpoints beside the render ones, binds the microphone beside the speakers and undoes
// either alone, sets and reads its volume and mute, hears of every change to it whoever made
// it, and learns from the endpoint watch what happened to which flow, a lost capture binding
// included. Uninitialize must leave nothing in the simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control/volume.h"
#include "fixture.h"
#include "posts.h"

namespace sorbel_test {
namespace {

using sim::Op;
using std::chrono::milliseconds;

// Three windows with three different message numbers, so that Heard() can tell by window and
// number together whose message it reads. A message posted to the right window under another
// target's number matches no branch there and shows up as unexpected. The numbers lie in the
// WM_APP range, 0x8000 to 0xBFFF, which Windows leaves to programs.
const HWND kMasterWindow = Window(0x100);
constexpr UINT kMasterMessage = 0x8100;
const HWND kCaptureWindow = Window(0x300);
constexpr UINT kCaptureMessage = 0x8300;
const HWND kWatchWindow = Window(0x900);
constexpr UINT kWatchMessage = 0x8400;

using Lines = std::vector<std::string>;

// What reached the host's windows since the last call: the watch's messages by what they
// tell, the change messages by whose they are.
Lines Heard() {
    // Messages are posted while notifications are delivered, so the deliveries must end before the
    // posts are read. Without this wait the result would depend on thread timing, and a message
    // that came late would be counted for the next call.
    sim::WaitForNotifications();
    Lines lines;
    for (const sim::Post& post : sim::Posts()) {
        std::string line;
        // The watch uses one message number for everything it tells and puts what happened into
        // wParam, which WhatHappened() turns into text. The two change messages below say nothing
        // beyond their number, so both of their parameters must be zero to count as expected.
        if (post.window == kWatchWindow && post.message == kWatchMessage && post.lParam == 0)
            line = WhatHappened(post.wParam);
        else if (post.window == kCaptureWindow && post.message == kCaptureMessage && post.wParam == 0 &&
                 post.lParam == 0)
            line = "capture changed";
        else if (post.window == kMasterWindow && post.message == kMasterMessage && post.wParam == 0 &&
                 post.lParam == 0)
            line = "master changed";
        else
            line = Posted().front() + " (unexpected)";
        lines.push_back(line);
    }
    // Emptying the record makes each result cover only what came since the last call. The table
    // tests rely on this: they compare one row's messages right after that row's change.
    sim::ClearPosts();
    return lines;
}

// The buffer must hold SORBEL_NAME_CHARS characters, terminator included. A refused index gives
// "(none)", which is not the id of an endpoint in these tests, so a caller that compares ids sees
// a mismatch and needs no result code.
std::u16string CaptureIdAt(UINT index) {
    WCHAR id[SORBEL_NAME_CHARS];
    if (GetCaptureEndPointId(index, id) != SORBEL_RESULT_OK) return u"(none)";
    return Text(id);
}

// Looks an id up in the capture list as the library has it now. After an endpoint comes back, the
// host has to call RefreshEndpoints() first, as the tests below do. An empty list skips the loop
// and gives -1, the same answer as an id that is not listed.
INT CaptureIndexOf(const std::u16string& id) {
    const INT count = GetCountCaptureEndpoint();
    for (INT index = 0; index < count; ++index)
        if (CaptureIdAt(static_cast<UINT>(index)) == id) return index;
    return -1;
}

// Builds the same configuration as for a render endpoint and changes only the flow. The flow has
// to be set before sim::AddEndpoint takes the configuration, or the microphone would be added as a
// playback device.
sim::EndpointConfig Microphone(const std::string& id, const std::u16string& name, const std::u16string& desc,
                               float level) {
    sim::EndpointConfig config = Endpoint(id, name, desc, level);
    config.flow = eCapture;
    return config;
}

// Speakers (the console default) and a headset (the communications default), both for
// playback; the headset's microphone (the capture default of both roles) and a webcam's,
// listed for capture, and a disabled line in that no list shows.
class CaptureSystem : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts from an empty simulator and adds the two flows in turn, so an endpoint's place in
        // its own list differs from the order of adding. The speakers become render 0, the webcam
        // capture 0, the headset render 1 and its microphone capture 1. The tests below use these
        // indexes as plain numbers.
        sim::Reset();
        sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"Realtek High Definition Audio", 0.8f));
        sim::AddEndpoint(Microphone("webcam-mic", u"Microphone", u"HD Webcam", 0.4f));
        sim::AddEndpoint(Endpoint("headset", u"Headset Earphone", u"USB Headset", 0.5f));
        sim::AddEndpoint(Microphone("headset-mic", u"Headset Microphone", u"USB Headset", 0.7f));
        sim::EndpointConfig lineIn = Microphone("line-in", u"Line In", u"Realtek High Definition Audio", 1.0f);
        // Inactive, the line in takes no index and the capture count stays 2. The watch test
        // enables it later to see an endpoint come without being plugged in.
        lineIn.active = false;
        sim::AddEndpoint(lineIn);
        // This makes the speakers the default for communications as well, so it must come before
        // the next line, which moves that one role to the headset. In the other order the speakers
        // would take the role back, and the two render defaults could no longer be told apart.
        sim::SetDefaultEndpoint("speakers");
        sim::SetDefaultEndpointForRole("headset", eCommunications);
        sim::SetDefaultEndpointForRole("headset-mic", eConsole);
        sim::SetDefaultEndpointForRole("headset-mic", eCommunications);
        // The changes made above cause notifications of their own. They must be over before a test
        // starts its watch, or it could hear of endpoints that were added here.
        sim::WaitForNotifications();
    }

    void TearDown() override {
        // Several tests have already called Uninitialize themselves when they get here, so this
        // also expects a second call, with nothing left to undo, to answer SORBEL_RESULT_OK.
        EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        ExpectNothingLeft();
        sim::ClearFaults();
    }

    // The speakers bound in linked mode and the headset microphone (capture index 1) bound
    // beside them, with the watch running.
    static void BindBoth(bool watch = true) {
        // An ASSERT that fails in here leaves only this helper, not the test that called it. The
        // test then goes on with a binding missing, so the first failure reported is the one to
        // look at.
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMasterWindow, kMasterMessage), SORBEL_RESULT_OK);
        ASSERT_EQ(InitializeCaptureEndPoint(1, kCaptureWindow, kCaptureMessage), SORBEL_RESULT_OK);
        if (watch) ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
        // Binding and starting the watch may lead to deliveries. Waiting for them first and then
        // clearing the posts lets a test's first Heard() tell only what the test itself caused.
        sim::WaitForNotifications();
        sim::ClearPosts();
    }
};

// --- listing ---------------------------------------------------------------------------

TEST_F(CaptureSystem, ListsTheActiveCaptureEndpointsWithTheirNamesAndIdsApartFromTheRenderOnes) {
    EXPECT_EQ(GetCountCaptureEndpoint(), 2) << "creates the context on demand";
    EXPECT_EQ(GetCountEndpoint(), 2) << "the render list holds no microphone";
    struct Row {
        UINT index;
        const char16_t* id;
        const char16_t* name;
        const char16_t* desc;
    };
    // Both names and the id are read under the same index, which shows that the calls agree on the
    // order of the capture list. The disabled line in would have been a third row.
    for (const Row& row : {Row{0, u"webcam-mic", u"Microphone", u"HD Webcam"},
                           Row{1, u"headset-mic", u"Headset Microphone", u"USB Headset"}}) {
        SCOPED_TRACE(row.index);
        WCHAR name[SORBEL_NAME_CHARS], desc[SORBEL_NAME_CHARS];
        ASSERT_EQ(GetCaptureEndPointName(row.index, name, desc), SORBEL_RESULT_OK);
        EXPECT_EQ(Text(name), row.name);
        EXPECT_EQ(Text(desc), row.desc);
        EXPECT_EQ(CaptureIdAt(row.index), row.id);
    }
    WCHAR buffer[SORBEL_NAME_CHARS];
    // Index 2 is the first one past the two listed microphones. The following lines pass a valid
    // index with a null buffer, so that the refusal can come only from the pointer.
    EXPECT_EQ(GetCaptureEndPointName(2, buffer, buffer), SORBEL_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(GetCaptureEndPointName(0, nullptr, buffer), SORBEL_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(GetCaptureEndPointId(2, buffer), SORBEL_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(GetCaptureEndPointId(0, nullptr), SORBEL_RESULT_BAD_ARGUMENT);
    // The one buffer is given for both names, and what stays in it is the description. The
    // expectation therefore also rests on the description being written after the interface name.
    ASSERT_EQ(GetEndPointName(1, buffer, buffer), SORBEL_RESULT_OK);
    EXPECT_EQ(Text(buffer), u"USB Headset") << "the render list is its own";
}

TEST_F(CaptureSystem, EachNewExportThatListsCreatesTheContextOnDemand) {
    WCHAR a[SORBEL_NAME_CHARS], b[SORBEL_NAME_CHARS];
    // Each entry has to work as the very first call into the library, with no Initialize before
    // it. The expected numbers come from SetUp: two microphones, and the headset at index 1 in
    // both lists.
    const std::function<bool()> calls[] = {
        [] { return GetCountCaptureEndpoint() == 2; },
        [&] { return GetCaptureEndPointName(0, a, b) == SORBEL_RESULT_OK; },
        [&] { return GetCaptureEndPointId(0, a) == SORBEL_RESULT_OK; },
        [] { return GetDefaultCaptureEndpointIndex() == 1; },
        [] { return GetDefaultCommunicationsEndpointIndex() == 1; },
        [] { return GetDefaultCommunicationsCaptureEndpointIndex() == 1; },
        [] { return InitializeCaptureEndPoint(0, nullptr, 0) == SORBEL_RESULT_OK; },
    };
    for (const auto& call : calls) {
        EXPECT_TRUE(call());
        // SORBEL_RESULT_ALREADY proves that the call before it made the context, since nothing
        // else in the loop did. Uninitialize then takes it away again, so the next entry also
        // starts without one.
        EXPECT_EQ(Initialize(), SORBEL_RESULT_ALREADY);
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ExpectNothingLeft();
    }
}

// The defaults of both flows and both roles, found by id; -1 when there is none.
TEST_F(CaptureSystem, TheDefaultsOfBothFlowsAndBothRolesAreFoundByIdAndNoneIsMinusOne) {
    struct Row {
        const char* what;
        std::function<void()> change;
        INT renderConsole, renderCommunications, captureConsole, captureCommunications;
    };
    // The changes add up from row to row. Making the webcam the console default moves that column
    // from 1 to 0 and leaves the communications column at 1. The third row still expects the
    // webcam's 0, because it changes only the render side. New rows must be written against the
    // state that the rows above them leave.
    const Row rows[] = {
        {"as set up", [] {}, 0, 1, 1, 1},
        {"the webcam the console capture default", [] { sim::SetDefaultEndpointForRole("webcam-mic", eConsole); }, 0,
         1, 0, 1},
        {"the speakers for communications too", [] { sim::SetDefaultEndpointForRole("speakers", eCommunications); },
         0, 0, 0, 1},
        {"no default at all", [] { sim::ClearDefaultEndpoint(); }, -1, -1, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.change();
        EXPECT_EQ(GetDefaultEndpointIndex(), row.renderConsole);
        EXPECT_EQ(GetDefaultCommunicationsEndpointIndex(), row.renderCommunications);
        EXPECT_EQ(GetDefaultCaptureEndpointIndex(), row.captureConsole);
        EXPECT_EQ(GetDefaultCommunicationsCaptureEndpointIndex(), row.captureCommunications);
    }
}

TEST(CaptureWithoutMicrophones, NoCaptureEndpointListsNothingAndHasNoDefault) {
    // This is a plain TEST, so the fixture's SetUp and TearDown do not run. It therefore has to
    // reset the simulator itself and check at its end that nothing is left.
    sim::Reset();
    sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"Realtek High Definition Audio"));
    sim::SetDefaultEndpoint("speakers");
    EXPECT_EQ(GetCountCaptureEndpoint(), 0);
    EXPECT_EQ(GetDefaultCaptureEndpointIndex(), -1);
    EXPECT_EQ(GetDefaultCommunicationsCaptureEndpointIndex(), -1);
    EXPECT_EQ(GetDefaultCommunicationsEndpointIndex(), 0) << "the speakers serve every role";
    // With an empty list even index 0 is out of range. The refusal leaves no binding behind, yet
    // the context made by the earlier calls is still there, which is why Uninitialize is needed
    // below.
    EXPECT_EQ(InitializeCaptureEndPoint(0, kCaptureWindow, 0), SORBEL_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(GetBoundCaptureEndpointIndex(), -1);
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    ExpectNothingLeft();
}

// --- binding ---------------------------------------------------------------------------

TEST_F(CaptureSystem, WithoutACaptureBindingTheCaptureCallsAreRefused) {
    EXPECT_EQ(UninitializeCaptureEndPoint(), SORBEL_RESULT_NOT_READY) << "no context";
    EXPECT_EQ(GetBoundCaptureEndpointIndex(), -1);
    // Binds only the speakers, so there is now a context and a render binding. A capture call that
    // mistook either of them for a capture binding would succeed below instead of answering
    // SORBEL_RESULT_NOT_READY.
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMasterWindow, kMasterMessage), SORBEL_RESULT_OK);
    BOOL mute = FALSE;
    UINT volume = 0;
    EXPECT_EQ(SetCaptureMute(TRUE), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(GetCaptureMute(&mute), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(SetCaptureVolume(10), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(GetCaptureVolume(&volume), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(SetNotifyParamForCapture(kCaptureWindow, kCaptureMessage), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(ResetNotifyParamForCapture(), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(GetBoundCaptureEndpointIndex(), -1);
    // The same call that was refused at the top for want of a context now succeeds. Undoing a
    // binding that was not made is an error only when there is no context at all.
    EXPECT_EQ(UninitializeCaptureEndPoint(), SORBEL_RESULT_OK) << "nothing to undo";
    EXPECT_EQ(sim::MasterMute("headset-mic"), FALSE);
    EXPECT_EQ(GetBoundEndpointIndex(), 0) << "the render binding is untouched";
}

// The two bindings are independent: either may go first, the other goes on working.
TEST_F(CaptureSystem, BothBindingsAtOnceAndEitherUndoneAlone) {
    for (bool captureFirst : {true, false}) {
        SCOPED_TRACE(captureFirst ? "the capture binding undone first" : "the render binding undone first");
        BindBoth();
        // The binding is refused although it names another microphone, index 0 instead of 1. The
        // next line checks that the refusal did not move the existing binding.
        EXPECT_EQ(InitializeCaptureEndPoint(0, kCaptureWindow, 0), SORBEL_RESULT_ALREADY);
        EXPECT_EQ(GetBoundCaptureEndpointIndex(), 1);
        EXPECT_EQ(GetBoundEndpointIndex(), 0);
        if (captureFirst) {
            ASSERT_EQ(UninitializeCaptureEndPoint(), SORBEL_RESULT_OK);
            EXPECT_EQ(GetBoundCaptureEndpointIndex(), -1);
            ASSERT_EQ(SetMainVolume(30), SORBEL_RESULT_OK);
            EXPECT_EQ(sim::MasterLevel("speakers"), 0.3f);
            EXPECT_EQ(Heard(), Lines{"master changed"});
            EXPECT_EQ(GetBoundEndpointIndex(), 0);
        } else {
            ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
            EXPECT_EQ(GetBoundEndpointIndex(), -1);
            ASSERT_EQ(SetCaptureVolume(30), SORBEL_RESULT_OK);
            EXPECT_EQ(sim::MasterLevel("headset-mic"), 0.3f);
            EXPECT_EQ(Heard(), Lines{"capture changed"});
            EXPECT_EQ(GetBoundCaptureEndpointIndex(), 1);
        }
        // The watch stays registered in both cases, and the rest belongs to the remaining binding.
        // The counts 3 and 2 thus say that the render binding in linked mode holds one
        // registration more than the capture binding. A change to what either of them registers
        // has to change these numbers.
        EXPECT_EQ(sim::LiveRegistrations(), captureFirst ? 3u : 2u) << sim::DescribeLive();
        // The other one is undone by Uninitialize.
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        ExpectNothingLeft();
    }
}

// --- commands ----------------------------------------------------------------------------

TEST_F(CaptureSystem, VolumeRoundTripsWithTheMastersExactConversions) {
    // Bound without a window, as this test looks at conversions and not at messages.
    ASSERT_EQ(InitializeCaptureEndPoint(1, nullptr, 0), SORBEL_RESULT_OK);
    for (UINT volume = 0; volume <= 100; ++volume) {
        SCOPED_TRACE(volume);
        ASSERT_EQ(SetCaptureVolume(volume), SORBEL_RESULT_OK);
        // The levels are compared as floats without a tolerance, so the capture path must use the
        // very same conversion as sorbel::VolumeToLevel. A formula that differed only in rounding
        // would fail for some of the 101 volumes.
        EXPECT_EQ(sim::MasterLevel("headset-mic"), sorbel::VolumeToLevel(volume));
        // 1234 is outside 0 to 100, so a call that reports success without writing its result
        // cannot pass.
        UINT read = 1234;
        ASSERT_EQ(GetCaptureVolume(&read), SORBEL_RESULT_OK);
        EXPECT_EQ(read, volume);
    }
    // The loop ended with volume 100, which is level 1.0. As 101 is refused and not cut down to
    // 100, SORBEL_RESULT_FAILED comes back and the level stays where it was.
    EXPECT_EQ(SetCaptureVolume(101), SORBEL_RESULT_FAILED) << "the platform refuses levels above 1.0";
    EXPECT_EQ(sim::MasterLevel("headset-mic"), 1.0f);
    // A level set by another program need not fall on a whole volume. The expected value is taken
    // from sorbel::MasterLevelToVolume, so the test demands the same rounding as for the master
    // volume and does not fix a number itself.
    ASSERT_EQ(sim::OtherSetMasterLevel("headset-mic", 0.3333f), S_OK);
    UINT read = 0;
    ASSERT_EQ(GetCaptureVolume(&read), SORBEL_RESULT_OK);
    EXPECT_EQ(read, sorbel::MasterLevelToVolume(0.3333f));
    EXPECT_EQ(GetCaptureVolume(nullptr), SORBEL_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f) << "the render endpoint untouched";
}

TEST_F(CaptureSystem, MuteTakesAnyNonZeroForTrue) {
    ASSERT_EQ(InitializeCaptureEndPoint(1, nullptr, 0), SORBEL_RESULT_OK);
    struct Row {
        BOOL given;
        BOOL platform;
    };
    // FALSE stands between the non-zero values so that -1 and 2 each have to turn mute on anew.
    // Without it a call that ignored them would still find TRUE from the row before.
    for (const Row& row : {Row{TRUE, TRUE}, Row{FALSE, FALSE}, Row{-1, TRUE}, Row{FALSE, FALSE}, Row{2, TRUE}}) {
        SCOPED_TRACE(row.given);
        ASSERT_EQ(SetCaptureMute(row.given), SORBEL_RESULT_OK);
        EXPECT_EQ(sim::MasterMute("headset-mic"), row.platform);
        // 7 is neither TRUE nor FALSE, so a result that was not written fails in each row. It also
        // shows that the value read back is 1 for a mute set with -1 or 2, not the number that was
        // given.
        BOOL read = 7;
        ASSERT_EQ(GetCaptureMute(&read), SORBEL_RESULT_OK);
        EXPECT_EQ(read, row.platform);
    }
    EXPECT_EQ(GetCaptureMute(nullptr), SORBEL_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(sim::MasterMute("speakers"), FALSE);
}

// --- change messages ----------------------------------------------------------------------

TEST_F(CaptureSystem, EveryChangeOfTheBoundMicrophonePostsTheCaptureMessageWhoeverMadeIt) {
    // Runs without the watch, so Heard() can tell only change messages here.
    BindBoth(false);
    struct Row {
        const char* who;
        std::function<void()> change;
        Lines heard;
    };
    const GUID other = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The rows build on one another, and their order decides what counts as a change. The second
    // row mutes the microphone, the headset's button unmutes it, and so the later FALSE changes
    // nothing and posts nothing. A row moved or added in between can turn a silent row into one
    // that posts.
    const Row rows[] = {
        {"the library's own volume", [] { ASSERT_EQ(SetCaptureVolume(25), SORBEL_RESULT_OK); }, {"capture changed"}},
        {"the library's own mute", [] { ASSERT_EQ(SetCaptureMute(TRUE), SORBEL_RESULT_OK); }, {"capture changed"}},
        {"the headset's mute button",
         [] { ASSERT_EQ(sim::OtherSetMasterMute("headset-mic", FALSE), S_OK); }, {"capture changed"}},
        {"another program's level with its context",
         [&] { ASSERT_EQ(sim::OtherSetMasterLevel("headset-mic", 0.9f, &other), S_OK); }, {"capture changed"}},
        {"the same mute again: no change, no message",
         [] { ASSERT_EQ(sim::OtherSetMasterMute("headset-mic", FALSE), S_OK); }, {}},
        {"the webcam's microphone is not bound", [] { ASSERT_EQ(sim::OtherSetMasterLevel("webcam-mic", 0.1f), S_OK); },
         {}},
        {"a render change is no capture change", [] { ASSERT_EQ(SetMainVolume(40), SORBEL_RESULT_OK); },
         {"master changed"}},
        {"retargeted, a zero message keeps the number",
         [] {
             // Neither argument replaces anything: the next change still arrives at kCaptureWindow
             // under kCaptureMessage, or Heard() would not call it "capture changed". A null
             // window therefore does not switch the messages off. That takes
             // ResetNotifyParamForCapture, as the next row shows.
             ASSERT_EQ(SetNotifyParamForCapture(nullptr, 0), SORBEL_RESULT_OK);
             ASSERT_EQ(SetCaptureVolume(50), SORBEL_RESULT_OK);
         },
         {"capture changed"}},
        {"reset: no window, nothing posted",
         [] {
             // Reset stops only the messages. The binding stays, so the volume below is still set,
             // and a target can be given again without binding anew.
             ASSERT_EQ(ResetNotifyParamForCapture(), SORBEL_RESULT_OK);
             ASSERT_EQ(SetCaptureVolume(60), SORBEL_RESULT_OK);
         },
         {}},
        {"set again",
         [] {
             ASSERT_EQ(SetNotifyParamForCapture(kCaptureWindow, kCaptureMessage), SORBEL_RESULT_OK);
             // Mute was last FALSE, so setting TRUE is a real change and must be heard by the
             // target given just before.
             ASSERT_EQ(sim::OtherSetMasterMute("headset-mic", TRUE), S_OK);
         },
         {"capture changed"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        row.change();
        EXPECT_EQ(Heard(), row.heard);
    }
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f) << "no capture change folds into a session";
}

TEST_F(CaptureSystem, ATargetGivenAtBindingWithMessageZeroPostsTheDefaultNumber) {
    ASSERT_EQ(InitializeCaptureEndPoint(1, kCaptureWindow, 0), SORBEL_RESULT_OK);
    ASSERT_EQ(SetCaptureMute(TRUE), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    // Zero at binding has no earlier number to keep, unlike zero in a later
    // SetNotifyParamForCapture, so the default number is used. Posted() is read here because
    // Heard() knows only kCaptureMessage and would report this one as unexpected.
    EXPECT_EQ(Posted(), Lines{Message(kCaptureWindow, SORBEL_DEFAULT_NOTIFY_MESSAGE)});
}

// --- the watch ---------------------------------------------------------------------------

// Each change tells its own flow's message and never the other flow's.
TEST_F(CaptureSystem, TheWatchTellsEachFlowsChangesWithItsOwnMessages) {
    // Listing the microphones first gives the library a capture list to consult. For an endpoint
    // that is gone from the platform, that list is what can still tell the flow.
    ASSERT_EQ(GetCountCaptureEndpoint(), 2) << "the host has listed its microphones";
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    struct Row {
        const char* change;
        std::function<void()> make;
        Lines heard;
    };
    // Each row starts from what the earlier rows left. The USB microphone gets only the
    // communications and multimedia roles, so its removal tells one default change. The HDMI
    // endpoint holds the console role as well by the time it is removed, so that removal tells
    // two. Moving a default in one row can thus change the messages expected further down.
    const Row rows[] = {
        {"a microphone plugged in",
         [] {
             // The wait lets the watch finish with the new endpoint before the lists are read
             // again. The refresh then puts the microphone into the capture list, which the later
             // removal row needs to be told for the capture flow alone.
             sim::AddEndpoint(Microphone("usb-mic", u"USB Microphone", u"Blue", 1.0f));
             sim::WaitForNotifications();
             ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
         },
         {"capture endpoints changed"}},
        {"a render endpoint plugged in",
         [] {
             sim::AddEndpoint(Endpoint("hdmi", u"HDMI", u"NVIDIA"));
             sim::WaitForNotifications();
             ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
         },
         {"endpoints changed"}},
        {"the line in enabled", [] { sim::SetActive("line-in", true); }, {"capture endpoints changed"}},
        {"the webcam's microphone renamed, both names",
         [] { sim::RenameEndpoint("webcam-mic", u"Mic", u"Webcam"); },
         {"capture names changed", "capture names changed"}},
        {"the speakers renamed", [] { sim::RenameEndpoint("speakers", u"Speakers", u"Realtek HD"); },
         {"names changed"}},
        {"the capture console default", [] { sim::SetDefaultEndpointForRole("webcam-mic", eConsole); },
         {"capture default changed"}},
        {"the capture communications default", [] { sim::SetDefaultEndpointForRole("usb-mic", eCommunications); },
         {"capture communications default changed"}},
        {"the render communications default", [] { sim::SetDefaultEndpointForRole("hdmi", eCommunications); },
         {"communications default changed"}},
        {"the multimedia defaults tell nothing",
         [] {
             sim::SetDefaultEndpointForRole("usb-mic", eMultimedia);
             sim::SetDefaultEndpointForRole("hdmi", eMultimedia);
         },
         {}},
        {"the render console default", [] { sim::SetDefaultEndpoint("hdmi"); }, {"default changed"}},
        // Removed outright, the endpoint can no longer be looked up: the lists tell its flow.
        {"the listed USB microphone removed, its defaults with it", [] { sim::RemoveEndpoint("usb-mic"); },
         {"capture endpoints changed", "capture communications default changed"}},
        {"the listed HDMI removed, its defaults with it", [] { sim::RemoveEndpoint("hdmi"); },
         {"endpoints changed", "default changed", "communications default changed"}},
        {"the line in disabled again", [] { sim::SetActive("line-in", false); }, {"capture endpoints changed"}},
        // Told while it could still be looked up; gone before the host listed it again.
        {"a microphone never listed comes and goes",
         [] {
             // The wait makes sure that the watch looks the microphone up while it exists, so its
             // coming is told for capture only. The host does not refresh in between, so neither
             // list holds it, and the removal adds no second message.
             sim::AddEndpoint(Microphone("brief", u"Brief", u"Mic", 1.0f));
             sim::WaitForNotifications();
             sim::RemoveEndpoint("brief");
         },
         {"capture endpoints changed"}},
        // Gone when the watch's lookup begins, whenever the notification thread gets to it.
        {"came and went before the watch could look it up: told for both flows",
         [] {
             // The removal is hooked to the first GetDevice call and must be set up before the
             // endpoint is added, since the notification may run at once. The lookup then finds
             // nothing, and the arrival is told for both flows. The removal itself tells nothing,
             // as neither list holds the endpoint.
             sim::AtCall(Op::GetDevice, 1, [] { sim::RemoveEndpoint("briefer"); });
             sim::AddEndpoint(Microphone("briefer", u"Briefer", u"Mic", 1.0f));
             sim::WaitForNotifications();
         },
         {"endpoints changed", "capture endpoints changed"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        row.make();
        EXPECT_EQ(Heard(), row.heard);
    }
}

// A flow the watch cannot learn: an endpoint that came, or was renamed, may be of either
// flow and is told for both; one that left is told for the lists that may have held it.
TEST_F(CaptureSystem, AFlowTheWatchCannotLearnIsToldForEveryListThatMayHoldIt) {
    ASSERT_EQ(GetCountCaptureEndpoint(), 2);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    struct Row {
        const char* change;
        Op failing;
        std::function<void()> make;
        Lines heard;
    };
    // The rows follow the same two microphones through several failures. The webcam's was listed,
    // so its leaving is told for capture alone, but its coming back is told for both flows, though
    // the list was not refreshed in between. The USB one, added in the first row, is not listed
    // before the last row removes it, and so its leaving is silent.
    const Row rows[] = {
        {"added, GetDevice failing", Op::GetDevice,
         [] { sim::AddEndpoint(Microphone("usb-mic", u"USB Microphone", u"Blue", 1.0f)); },
         {"endpoints changed", "capture endpoints changed"}},
        {"renamed, QueryInterface failing", Op::QueryEndpoint,
         [] { sim::RenameEndpoint("speakers", u"Speakers", u"Realtek HD"); }, {"names changed", "capture names changed"}},
        {"disabled, GetDataFlow failing: the capture list held it", Op::GetDataFlow,
         [] { sim::SetActive("webcam-mic", false); }, {"capture endpoints changed"}},
        {"enabled, GetDataFlow failing: it came, of either flow", Op::GetDataFlow,
         [] { sim::SetActive("webcam-mic", true); }, {"endpoints changed", "capture endpoints changed"}},
        {"removed, never listed: neither list holds it", Op::GetDevice, [] { sim::RemoveEndpoint("usb-mic"); }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        // Fails the first call of the row's operation and still leaves an object behind, as the
        // last field asks. It must be set before the change is made, because the watch does its
        // lookup on the notification thread.
        sim::InjectFault({row.failing, E_FAIL, 1, false, true});
        row.make();
        EXPECT_EQ(Heard(), row.heard);
        // Heard() has waited for the lookup by now. Clearing the fault any earlier could let the
        // lookup succeed, and clearing it here also drops a fault that the row did not use up.
        sim::ClearFaults();
    }
    sim::SetActive("webcam-mic", false);
    EXPECT_EQ(Heard(), Lines{"capture endpoints changed"}) << "learnt again once the lookup works";
}

// --- a lost capture binding ----------------------------------------------------------------

TEST_F(CaptureSystem, AnUnpluggedMicrophoneIsLostOnceAndTheRenderBindingStays) {
    BindBoth();
    sim::RemoveEndpoint("headset-mic");
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // argument at the commas inside the braces. Lists with a single line elsewhere do without
    // them.
    EXPECT_EQ(Heard(), (Lines{"capture endpoints changed", "bound capture endpoint lost", "capture default changed",
                              "capture communications default changed"}));
    EXPECT_EQ(GetBoundCaptureEndpointIndex(), -1);
    EXPECT_EQ(GetBoundEndpointIndex(), 0) << "the speakers' binding is not the microphone's";
    UINT volume = 0;
    // The answer is SORBEL_RESULT_FAILED and not SORBEL_RESULT_NOT_READY: a lost binding still
    // exists until the host undoes it, while GetBoundCaptureEndpointIndex already says -1.
    EXPECT_EQ(GetCaptureVolume(&volume), SORBEL_RESULT_FAILED);
    // Plugged in again under the same id: a new endpoint, the binding still lost, told once.
    sim::AddEndpoint(Microphone("headset-mic", u"Headset Microphone", u"USB Headset", 0.7f));
    EXPECT_EQ(Heard(), (Lines{"capture endpoints changed", "capture default changed",
                              "capture communications default changed"}));
    // The refreshed list shows the microphone at index 1 again, with the id it was bound under. A
    // bound index found merely by comparing ids would now come back to life, which the check after
    // the next rules out.
    ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    EXPECT_EQ(CaptureIndexOf(u"headset-mic"), 1);
    EXPECT_EQ(GetBoundCaptureEndpointIndex(), -1) << "lost until bound again";

    ASSERT_EQ(UninitializeCaptureEndPoint(), SORBEL_RESULT_OK);
    ASSERT_EQ(InitializeCaptureEndPoint(1, kCaptureWindow, kCaptureMessage), SORBEL_RESULT_OK);
    EXPECT_EQ(GetBoundCaptureEndpointIndex(), 1);
    ASSERT_EQ(SetCaptureVolume(20), SORBEL_RESULT_OK);
    EXPECT_EQ(sim::MasterLevel("headset-mic"), 0.2f);
    EXPECT_EQ(Heard(), Lines{"capture changed"});
    // The new binding is watched: its loss is told again, once.
    sim::SetActive("headset-mic", false);
    // Disabling the microphone gives the same four messages as pulling it out did. The watch
    // treats an endpoint that is no longer active as lost, even though it still exists.
    EXPECT_EQ(Heard(), (Lines{"capture endpoints changed", "bound capture endpoint lost", "capture default changed",
                              "capture communications default changed"}));
    EXPECT_EQ(GetBoundEndpointIndex(), 0);
}

// Stale objects that answer reads: the binding is judged by what the platform said, not by
// a read that answers.
TEST_F(CaptureSystem, AReplugWithStaleObjectsThatAnswerReadsStaysLostUntilRebound) {
    // In this mode objects from before the replug go on answering reads. A successful
    // GetCaptureVolume is then no proof that the binding is alive, and the library must not use it
    // as one.
    sim::DeliveryMode stale;
    stale.staleObjects = sim::StaleObjects::AnswerReads;
    for (bool watch : {true, false}) {
        SCOPED_TRACE(watch ? "the watch sees it" : "no watch: a refused write tells it");
        sim::SetDeliveryMode(stale);
        BindBoth(watch);
        // Off and on again: by the time the library is asked, the microphone is active under its
        // old id, so neither its state nor its id shows that the binding is stale.
        sim::SetActive("headset-mic", false);
        sim::SetActive("headset-mic", true);
        sim::WaitForNotifications();
        UINT volume = 0;
        EXPECT_EQ(GetCaptureVolume(&volume), SORBEL_RESULT_OK) << "the stale object answers the read";
        if (!watch) {
            EXPECT_EQ(GetBoundCaptureEndpointIndex(), 1) << "nothing told the library yet";
            // Without the watch the failed write is the first sign of the loss. It marks the
            // binding as lost, which is why the index changes from 1 to -1 between the check above
            // and the one below.
            EXPECT_EQ(SetCaptureVolume(10), SORBEL_RESULT_FAILED);
        }
        EXPECT_EQ(GetBoundCaptureEndpointIndex(), -1);
        EXPECT_EQ(GetBoundEndpointIndex(), 0);
        const Lines heard = Heard();
        // The message about a loss is the watch's. When a refused write finds the loss, the host
        // learns of it from the result code and the bound index, and the count stays 0.
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "bound capture endpoint lost"), watch ? 1 : 0);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "bound endpoint lost"), 0);
        ASSERT_EQ(UninitializeCaptureEndPoint(), SORBEL_RESULT_OK);
        ASSERT_EQ(InitializeCaptureEndPoint(1, kCaptureWindow, kCaptureMessage), SORBEL_RESULT_OK);
        EXPECT_EQ(GetBoundCaptureEndpointIndex(), 1);
        ASSERT_EQ(SetCaptureVolume(15), SORBEL_RESULT_OK);
        EXPECT_EQ(sim::MasterLevel("headset-mic"), 0.15f);
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        ExpectNothingLeft();
        sim::ClearPosts();
    }
}

// The audio service restarts: both bindings are lost, each told once, and the host binds
// both again.
TEST_F(CaptureSystem, AServiceRestartLosesBothBindingsAndTheHostRebindsBoth) {
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "crashed");
        BindBoth();
        sim::StopAudioService(announced);
        sim::StartAudioService();
        UINT volume = 0;
        // Both bindings are used before they are checked, so the loss must show in the results and
        // in the indexes alike, whether or not the service announced its end.
        EXPECT_EQ(GetCaptureVolume(&volume), SORBEL_RESULT_FAILED);
        EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_FAILED);
        EXPECT_EQ(GetBoundCaptureEndpointIndex(), -1);
        EXPECT_EQ(GetBoundEndpointIndex(), -1);
        // Only the two loss messages are counted. The order and number of the other messages
        // around a restart are left open here.
        const Lines heard = Heard();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "bound capture endpoint lost"), 1);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "bound endpoint lost"), 1);

        // The lists are read again before binding, because the indexes below must come from the
        // service that runs now. Both old bindings are undone first to make room for the new ones.
        ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
        ASSERT_EQ(UninitializeCaptureEndPoint(), SORBEL_RESULT_OK);
        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMasterWindow, kMasterMessage), SORBEL_RESULT_OK);
        // The index is looked up by id, so the rebinding does not rest on the microphone having
        // the same place in the new list.
        ASSERT_EQ(InitializeCaptureEndPoint(CaptureIndexOf(u"headset-mic"), kCaptureWindow, kCaptureMessage),
                  SORBEL_RESULT_OK);
        ASSERT_EQ(SetCaptureVolume(35), SORBEL_RESULT_OK);
        ASSERT_EQ(SetMainVolume(45), SORBEL_RESULT_OK);
        EXPECT_EQ(sim::MasterLevel("headset-mic"), 0.35f);
        EXPECT_EQ(sim::MasterLevel("speakers"), 0.45f);
        EXPECT_EQ(Heard(), (Lines{"capture changed", "master changed"}));
        // The watch runs again on a fresh enumerator and watches the new capture binding.
        sim::RemoveEndpoint("headset-mic");
        const Lines after = Heard();
        EXPECT_EQ(std::count(after.begin(), after.end(), "bound capture endpoint lost"), 1);
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        ExpectNothingLeft();
        // This pass removed the headset's microphone and went through a service restart. TearDown
        // runs only at the end of the test, so the simulator is set up again by hand for the
        // second pass.
        sim::Reset();
        SetUp();
    }
}

// After a restart the host binds the speakers again first; the microphone's binding, from
// before, answers that its server went when the host next uses it. That loses the microphone
// alone: the speakers' new binding is from the server that runs now, and stays.
TEST_F(CaptureSystem, AnOldBindingsAnswerAfterARestartLosesNoBindingMadeSince) {
    BindBoth();
    sim::StopAudioService(false);
    sim::StartAudioService();
    UINT volume = 0;
    // Using the render binding brings its loss to light. Nothing uses the capture binding yet, so
    // it is still the old one when the speakers are bound again.
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_FAILED);
    EXPECT_EQ(GetBoundEndpointIndex(), -1);
    ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMasterWindow, kMasterMessage), SORBEL_RESULT_OK);
    // Drops what the restart and the new binding caused, so the last Heard() can show that the
    // volume change alone was told and no loss of the speakers followed.
    sim::WaitForNotifications();
    sim::ClearPosts();

    // This read reaches an object from before the restart, and its failure arrives after the new
    // render binding was made. If the library took it as news about the service as a whole, it
    // would drop the speakers too, and the next two checks are there to notice that.
    EXPECT_EQ(GetCaptureVolume(&volume), SORBEL_RESULT_FAILED);
    EXPECT_EQ(GetBoundCaptureEndpointIndex(), -1);
    EXPECT_EQ(GetBoundEndpointIndex(), 0);
    ASSERT_EQ(SetMainVolume(45), SORBEL_RESULT_OK);
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.45f);
    EXPECT_EQ(Heard(), Lines{"master changed"});
}

// --- faults ----------------------------------------------------------------------------

// Every platform call a capture export makes, failed in turn (leaving an object, or not):
// the export reports it, nothing of the attempt stays, the render binding is untouched.
TEST_F(CaptureSystem, ASingleFaultAnywhereInTheCaptureExportsIsUndone) {
    WCHAR a[SORBEL_NAME_CHARS], b[SORBEL_NAME_CHARS];
    struct Scenario {
        const char* name;
        bool captureBound;  // before the call
        std::function<bool()> run;  // true when the call reports success
    };
    // Each scenario calls one export and says whether it gave its normal answer. The indexes are 1
    // because SetUp makes the headset default or bound in those cases. A new capture export needs
    // a row here to have its platform calls failed as well.
    const Scenario scenarios[] = {
        {"binding", false, [] { return InitializeCaptureEndPoint(1, kCaptureWindow, kCaptureMessage) == 0; }},
        {"unbinding", true, [] { return UninitializeCaptureEndPoint() == 0; }},
        {"count", false, [] { return GetCountCaptureEndpoint() == 2; }},
        {"names", false, [&] { return GetCaptureEndPointName(1, a, b) == 0; }},
        {"id", false, [&] { return GetCaptureEndPointId(1, a) == 0; }},
        {"capture default", false, [] { return GetDefaultCaptureEndpointIndex() == 1; }},
        {"communications default", false, [] { return GetDefaultCommunicationsEndpointIndex() == 1; }},
        {"capture communications default", false, [] { return GetDefaultCommunicationsCaptureEndpointIndex() == 1; }},
        {"bound index", true, [] { return GetBoundCaptureEndpointIndex() == 1; }},
        {"set volume", true, [] { return SetCaptureVolume(33) == 0; }},
        {"get volume", true, [] {
             UINT volume = 0;
             return GetCaptureVolume(&volume) == 0;
         }},
        {"set mute", true, [] { return SetCaptureMute(TRUE) == 0; }},
        {"get mute", true, [] {
             BOOL mute = FALSE;
             return GetCaptureMute(&mute) == 0;
         }},
    };
    // These operations appear in the journal but are not failed in turn. They are filtered out
    // when the list of calls is made, so no fault is injected for them.
    const std::set<Op> journalOnly = {Op::PropVariantClear, Op::PostMessage, Op::Release,       Op::Notify,
                                      Op::ActivateOther,    Op::Free,        Op::Sleep,         Op::CoTaskMemFree,
                                      Op::NotifyClient};
    // Gives every run the same start: speakers bound and the watch running, with the capture
    // binding only where the scenario needs it. The recording run and the failing runs must start
    // alike, or the nth call of an operation would not be the same call in both.
    auto prepare = [](bool captureBound) {
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMasterWindow, kMasterMessage), SORBEL_RESULT_OK);
        if (captureBound) ASSERT_EQ(InitializeCaptureEndPoint(1, kCaptureWindow, kCaptureMessage), SORBEL_RESULT_OK);
        ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        prepare(scenario.captureBound);
        sim::ClearJournal();
        EXPECT_TRUE(scenario.run());
        std::vector<Op> calls;
        // Calls on the notification thread are not made by the export itself, so only those of the
        // current thread are kept.
        for (const sim::JournalEntry& entry : sim::Journal())
            if (journalOnly.count(entry.op) == 0 && entry.thread == std::this_thread::get_id()) calls.push_back(entry.op);
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        // An empty list would make the loop below pass without testing anything, so a scenario
        // that makes no platform call is an error here.
        ASSERT_FALSE(calls.empty());

        std::map<Op, int> seen;
        for (Op op : calls) {
            // Numbers the calls per operation, because a fault is addressed by operation and
            // count. For a recorded sequence A, B, A the faults are A 1, B 1 and A 2. The count
            // goes up before the skip below, so it stays right for skipped operations as well.
            const int nth = ++seen[op];
            // A failed unregistration leaves the sink registered by the platform's decision.
            if (op == Op::UnregisterControlChangeNotify) continue;
            for (bool leaveObject : {false, true}) {
                SCOPED_TRACE(testing::Message() << "call " << nth << " of " << sim::OpName(op)
                                                << (leaveObject ? ", leaving an object" : ""));
                prepare(scenario.captureBound);
                // Taken after the preparation and before the fault, so the difference later is the
                // doing of the failed call alone.
                const std::size_t objects = sim::LiveObjects();
                const std::size_t allocations = sim::LiveAllocations();
                sim::InjectFault({op, E_FAIL, nth, false, leaveObject});
                // The export may still succeed when the failed call was not essential to it, so
                // success is not an error here. Only a binding that failed is held to the counts
                // from before.
                const bool succeeded = scenario.run();
                sim::ClearFaults();
                EXPECT_EQ(sim::LivePropertyStrings(), 0u) << sim::DescribeLive();
                if (!succeeded && std::string(scenario.name) == "binding") {
                    EXPECT_LE(sim::LiveObjects(), objects) << "the failed attempt left " << sim::DescribeLive();
                    EXPECT_EQ(sim::LiveAllocations(), allocations) << sim::DescribeLive();
                }
                // The fault is cleared by now, so a failure here would mean that the capture call
                // had damaged the render binding.
                ASSERT_EQ(SetMainVolume(44), SORBEL_RESULT_OK) << "the render binding works";
                ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
                sim::WaitForNotifications();
                ExpectNothingLeft();
            }
        }
    }
}

// --- unloading -----------------------------------------------------------------------------

// A delivery holds the capture sink past its unregistration: the call that unregistered it
// returns only once it is destroyed.
TEST_F(CaptureSystem, TheCallsThatUnregisterTheCaptureSinkWaitForALateDelivery) {
    const std::function<INT()> teardowns[] = {[] { return UninitializeCaptureEndPoint(); },
                                              [] { return Uninitialize(); }};
    float level = 0.1f;
    for (const auto& teardown : teardowns) {
        ASSERT_EQ(InitializeCaptureEndPoint(1, kCaptureWindow, kCaptureMessage), SORBEL_RESULT_OK);
        // Measured with the sink alive and lowered by one for it. If there are n allocations after
        // binding, at most n - 1 may be left when the teardown returns, or the sink still exists.
        const std::size_t withoutSink = sim::LiveAllocations() - 1;
        sim::WaitForNotifications();
        sim::ClearPosts();
        sim::DeliveryMode held;
        // The delivery keeps hold of the sink and pauses 150 ms before the call and again before
        // it lets go. That leaves a wide window in which the teardown can start while the sink is
        // in use.
        held.heldByDelivery = true;
        held.beforeCall = milliseconds(150);
        held.beforeRelease = milliseconds(150);
        sim::SetDeliveryMode(held);
        // The level goes to 0.2 in the first pass and to 0.3 in the second, both different from
        // what the microphone had. An unchanged level might start no delivery, and the loop below
        // would then wait in vain.
        ASSERT_EQ(sim::OtherSetMasterLevel("headset-mic", level += 0.1f), S_OK);  // a change each time
        // The limit of 20 seconds turns a delivery that does not come into a failed assertion
        // instead of a test that hangs.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sim::DeliveriesHoldingCallbacks() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(milliseconds(1));
        ASSERT_EQ(sim::DeliveriesHoldingCallbacks(), 1u);

        ASSERT_EQ(teardown(), SORBEL_RESULT_OK);
        // Read directly after the teardown, before the remaining deliveries are waited for. The
        // same size after that wait means that no platform call was recorded once the library had
        // said it was done.
        const std::size_t journalAtReturn = sim::Journal().size();
        EXPECT_EQ(sim::DeliveriesHoldingCallbacks(), 0u);
        EXPECT_LE(sim::LiveAllocations(), withoutSink) << "the sink is gone: " << sim::DescribeLive();
        EXPECT_FALSE(CallsOf(Op::Sleep).empty()) << "the call waited";
        sim::WaitForNotifications();
        EXPECT_EQ(sim::Journal().size(), journalAtReturn) << "the platform was back in the library after the call";
        // The usual delivery is restored before the next pass binds again, so its binding is not
        // slowed down by the held mode. The Uninitialize that follows finds a context left in the
        // first pass and nothing in the second, and must succeed in both.
        sim::SetDeliveryMode({});
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ExpectNothingLeft();
        sim::ClearPosts();
    }
}

}  // namespace
}  // namespace sorbel_test
