// The host's notification settings: where the two sinks post their messages, when the
// settings exports refuse, and the event context that marks the library's own writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "posts.h"
#include "notify/event_context.h"

namespace sorbel_test {
namespace {

using sim::Op;

const GUID kGenerated = {0x5EB0B1D0, 0x3333, 0x4444, {0x85, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
const GUID kHostChosen = {0x40570000, 0xABCD, 0x4EF0, {0x91, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
const GUID kRegenerated = {0x5EB0B1D0, 0x9999, 0x4AAA, {0x8B, 0xBB, 0xCC, 0xCC, 0xDD, 0xDD, 0xEE, 0xEE}};
const GUID kOtherProgram = {0x0DD0DD00, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};

const HWND kMainWindow = Window(0x100);
const HWND kAppWindow = Window(0x200);

class NotifySettings : public SimulatedSystem {
protected:
    void Bind(INT mode, HWND window = nullptr, UINT message = 0) {
        ASSERT_EQ(InitializeEndPoint(0, mode, window, message), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        sim::ClearJournal();
        sim::ClearPosts();
    }

    // The messages that one change of the endpoint (or of the session) brings, alone.
    static std::vector<std::string> PostsOf(INT (*change)()) {
        sim::WaitForNotifications();
        sim::ClearPosts();
        EXPECT_EQ(change(), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        return Posted();
    }

    // Each call sets a volume that differs from the last, so that every one is a change.
    static INT ChangeMaster() {
        static UINT volume = 20;
        volume = volume == 20 ? 21 : 20;
        return SetMainVolume(volume);
    }
    static INT ChangeSession() {
        static UINT volume = 40;
        volume = volume == 40 ? 41 : 40;
        return SetAppVolume(volume);
    }

    static std::string LastWriteContext(Op op) {
        const std::vector<sim::JournalEntry> writes = CallsOf(op);
        return writes.empty() ? "(no write)" : GuidText(writes.back().context);
    }
};

// --- refusals -----------------------------------------------------------------------------

TEST_F(NotifySettings, WithoutABindingEverySettingIsRefusedAndNothingIsKept) {
    const struct {
        const char* name;
        void (*enter)();
    } states[] = {
        {"before Initialize", [] {}},
        {"initialised, nothing bound", [] { ASSERT_EQ(Initialize(), SORBEL_RESULT_OK); }},
        {"after UninitializeEndPoint",
         [] {
             ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
             ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, kMainWindow, 0x8001), SORBEL_RESULT_OK);
             ASSERT_EQ(SetNotifyParamForApp(kAppWindow, 0x8002), SORBEL_RESULT_OK);
             ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
         }},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        sim::SetNextGuid(kGenerated);
        state.enter();
        const std::size_t allocations = sim::LiveAllocations();
        EXPECT_EQ(SetNotifyParam(kMainWindow, 0x8101), SORBEL_RESULT_NOT_READY);
        EXPECT_EQ(ResetNotifyParam(), SORBEL_RESULT_NOT_READY);
        EXPECT_EQ(SetNotifyParamForApp(kAppWindow, 0x8102), SORBEL_RESULT_NOT_READY);
        EXPECT_EQ(ResetNotifyParamForApp(), SORBEL_RESULT_NOT_READY);
        EXPECT_EQ(SetNotifyGUID(kHostChosen), SORBEL_RESULT_NOT_READY);
        EXPECT_EQ(sim::LiveAllocations(), allocations) << "a refused call created the context";

        // A binding made now finds none of what was asked for.
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, nullptr, 0), SORBEL_RESULT_OK);
        EXPECT_TRUE(PostsOf(ChangeMaster).empty());
        EXPECT_EQ(PostsOf(ChangeSession), std::vector<std::string>{Message(nullptr, SORBEL_DEFAULT_NOTIFY_MESSAGE)});
        EXPECT_EQ(LastWriteContext(Op::SessionSetMasterVolume), GuidText(kGenerated));
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    }
}

TEST_F(NotifySettings, LinkedModeRefusesTheApplicationTargetAndKeepsNothing) {
    Bind(SORBEL_APP_VOLUME_LINKED, kMainWindow);
    EXPECT_EQ(SetNotifyParamForApp(kAppWindow, 0x8102), SORBEL_RESULT_APP_MODE_OFF);
    EXPECT_EQ(ResetNotifyParamForApp(), SORBEL_RESULT_APP_MODE_OFF);

    // Switch the binding in place to separate mode: the session sink posts to where it
    // started, not to what the refused call asked for.
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, nullptr, 0), SORBEL_RESULT_ALREADY);
    EXPECT_EQ(PostsOf(ChangeSession), std::vector<std::string>{Message(nullptr, SORBEL_DEFAULT_NOTIFY_MESSAGE)});
}

TEST_F(NotifySettings, ModesOtherThanSeparateStoreTheApplicationTargetButNeverPostToIt) {
    for (const INT mode : {2, -7}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Bind(mode);
        EXPECT_EQ(SetNotifyParamForApp(kAppWindow, 0x8102), SORBEL_RESULT_OK);
        EXPECT_EQ(PostsOf(ChangeSession), std::vector<std::string>{});
        ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.3f, &kOtherProgram), S_OK);
        EXPECT_EQ(ResetNotifyParamForApp(), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        EXPECT_TRUE(Posted().empty());
        // Nor is the session folded into the endpoint.
        EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);

        // Once separate, the target stored last is the one used.
        ASSERT_EQ(SetNotifyParamForApp(kAppWindow, 0x8103), SORBEL_RESULT_OK);
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, nullptr, 0), SORBEL_RESULT_ALREADY);
        EXPECT_EQ(PostsOf(ChangeSession), std::vector<std::string>{Message(kAppWindow, 0x8103)});
        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }
}

// --- the two targets ------------------------------------------------------------------------

TEST_F(NotifySettings, ZeroArgumentsKeepTheirSettingAndResetGoesBackToNoWindowAnd977) {
    const HWND first = Window(0x301), second = Window(0x302), third = Window(0x303);
    const std::optional<std::string> none;
    const struct {
        const char* name;
        INT (*set)(HWND, UINT);
        INT (*reset)();
        INT (*change)();
        // The session sink posts in separate mode whatever its window holds; the master
        // sink posts nothing while it has none.
        bool postsWithoutWindow;
    } targets[] = {
        {"master", SetNotifyParam, ResetNotifyParam, ChangeMaster, false},
        {"application", SetNotifyParamForApp, ResetNotifyParamForApp, ChangeSession, true},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        Bind(SORBEL_APP_VOLUME_SEPARATE);
        const struct {
            HWND window;
            UINT message;
            bool reset;
            HWND expectedWindow;
            UINT expectedMessage;
        } steps[] = {
            {first, 0x8201, false, first, 0x8201},
            {nullptr, 0, false, first, 0x8201},
            {second, 0, false, second, 0x8201},
            {nullptr, 0x8202, false, second, 0x8202},
            {nullptr, 0, true, nullptr, SORBEL_DEFAULT_NOTIFY_MESSAGE},
            {nullptr, 0x8203, false, nullptr, 0x8203},
            {third, 0, false, third, 0x8203},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.reset ? std::string("reset")
                                    : "set " + std::to_string(reinterpret_cast<std::uintptr_t>(step.window)) + ", " +
                                          std::to_string(step.message));
            EXPECT_EQ(step.reset ? target.reset() : target.set(step.window, step.message), SORBEL_RESULT_OK);
            std::vector<std::string> expected;
            if (step.expectedWindow != nullptr || target.postsWithoutWindow)
                expected.push_back(Message(step.expectedWindow, step.expectedMessage));
            EXPECT_EQ(PostsOf(target.change), expected);
        }
        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }
}

// Without a master window the endpoint sink neither posts nor mirrors: another program's
// master change to 0 and mute leave the session alone. Once SetNotifyParam gives a window,
// the next changes are posted with the default message and mirrored.
void ExpectNothingUntilAWindowIsGiven() {
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.0f, &kOtherProgram), S_OK);
    ASSERT_EQ(sim::OtherSetMasterMute("speakers", TRUE, &kOtherProgram), S_OK);
    sim::WaitForNotifications();
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
    EXPECT_EQ(sim::SessionMute("speakers"), FALSE);

    EXPECT_EQ(SetNotifyParam(kMainWindow, 0), SORBEL_RESULT_OK);
    ASSERT_EQ(sim::OtherSetMasterMute("speakers", FALSE, &kOtherProgram), S_OK);
    ASSERT_EQ(sim::OtherSetMasterMute("speakers", TRUE, &kOtherProgram), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(Posted(), std::vector<std::string>(2, Message(kMainWindow, SORBEL_DEFAULT_NOTIFY_MESSAGE)));
    // The master volume is still 0: the session follows it down, and takes its mute.
    EXPECT_EQ(sim::SessionLevel("speakers"), 0.0f);
    EXPECT_EQ(sim::SessionMute("speakers"), TRUE);
}

TEST_F(NotifySettings, ABindingWithoutAWindowInLinkedModeMirrorsNothingUntilOneIsGiven) {
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, nullptr, 0), SORBEL_RESULT_OK);
    ExpectNothingUntilAWindowIsGiven();
}

TEST_F(NotifySettings, ResetNotifyParamStopsMasterMessagesAndLinkedMirroring) {
    Bind(SORBEL_APP_VOLUME_LINKED, kMainWindow, 0x8301);
    EXPECT_EQ(ResetNotifyParam(), SORBEL_RESULT_OK);
    ExpectNothingUntilAWindowIsGiven();
}

// --- the event context ------------------------------------------------------------------------

// How the two sinks take an outside change marked with `context`, as the host sees it in
// linked mode with a master window: the session sink folds a session change into the
// endpoint unless the change is the library's own, and the master sink puts the session
// back to full scale after an endpoint change unless that is the library's own. The
// levels are arranged with writes marked GUID_VolumeSync, which neither sink answers.
std::string HowSinksTake(const GUID& context) {
    const GUID* sync = &sorbel::GUID_VolumeSync;
    EXPECT_EQ(sim::OtherSetMasterLevel("speakers", 0.8f, sync), S_OK);
    EXPECT_EQ(sim::OtherSetSessionLevel("speakers", 1.0f, sync), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(sim::OtherSetSessionLevel("speakers", 0.5f, &context), S_OK);
    sim::WaitForNotifications();
    const bool sessionSinkOwn = sim::MasterLevel("speakers") == 0.8f && sim::SessionLevel("speakers") == 0.5f;

    EXPECT_EQ(sim::OtherSetSessionLevel("speakers", 0.5f, sync), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(sim::OtherSetMasterLevel("speakers", 0.6f, &context), S_OK);
    sim::WaitForNotifications();
    const bool masterSinkOwn = sim::SessionLevel("speakers") == 0.5f;
    return std::string("session sink: ") + (sessionSinkOwn ? "own" : "other") +
           ", master sink: " + (masterSinkOwn ? "own" : "other");
}

const char* const kOwn = "session sink: own, master sink: own";
const char* const kOther = "session sink: other, master sink: other";

TEST_F(NotifySettings, HostsGuidBecomesTheLibrarysOwnUntilUninitialize) {
    sim::SetNextGuid(kGenerated);
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    Bind(SORBEL_APP_VOLUME_LINKED, kMainWindow);
    EXPECT_EQ(HowSinksTake(kGenerated), kOwn);
    EXPECT_EQ(HowSinksTake(kHostChosen), kOther);

    EXPECT_EQ(SetNotifyGUID(kHostChosen), SORBEL_RESULT_OK);
    sim::ClearJournal();
    ASSERT_EQ(SetMainVolume(33), SORBEL_RESULT_OK);
    ASSERT_EQ(SetMainMute(TRUE), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(LastWriteContext(Op::EndpointSetMasterLevel), GuidText(kHostChosen));
    EXPECT_EQ(LastWriteContext(Op::EndpointSetMute), GuidText(kHostChosen));
    ASSERT_EQ(SetMainMute(FALSE), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(HowSinksTake(kHostChosen), kOwn);
    EXPECT_EQ(HowSinksTake(kGenerated), kOther);

    // A new binding keeps it: in the binder's own mute copy, the commands and both sinks.
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    sim::ClearJournal();
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, 0), SORBEL_RESULT_OK);
    EXPECT_EQ(LastWriteContext(Op::SessionSetMute), GuidText(kHostChosen));
    sim::WaitForNotifications();
    ASSERT_EQ(SetMainVolume(34), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(LastWriteContext(Op::EndpointSetMasterLevel), GuidText(kHostChosen));
    EXPECT_EQ(HowSinksTake(kHostChosen), kOwn);

    // A new context generates its own.
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    sim::SetNextGuid(kRegenerated);
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, 0), SORBEL_RESULT_OK);
    EXPECT_EQ(LastWriteContext(Op::SessionSetMute), GuidText(kRegenerated));
    sim::WaitForNotifications();
    ASSERT_EQ(SetMainVolume(35), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(LastWriteContext(Op::EndpointSetMasterLevel), GuidText(kRegenerated));
    EXPECT_EQ(HowSinksTake(kRegenerated), kOwn);
    EXPECT_EQ(HowSinksTake(kHostChosen), kOther);
}

}  // namespace
}  // namespace sorbel_test
