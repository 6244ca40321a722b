// CMasterNotify called the way the platform calls it: OnNotify straight on a sink whose own
// platform objects are open on the simulated speakers, with its settings written the way
// the exported functions write them. What counts is what the host and the platform see:
// the messages posted and the session writes, with the event context each one carries.
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/com_ref.h"
#include "fixture.h"
#include "sink_rows.h"
#include "sink_test_support.h"
#include "notify/event_context.h"
#include "notify/master_notify.h"

namespace sorbel_test {
namespace {

using sorbel::CMasterNotify;
using sorbel::GUID_VolumeSync;

const HWND kWindow = Window(0x7001);
// Deliberately not 977, the number a new target starts with, so that a post shows whether the
// configured message was used.
constexpr UINT kMessage = 0x4321;

using sink_rows::By;
using sink_rows::Name;

// An endpoint notification always carries a context: no row of this sink is By::Nobody.
GUID ContextOf(By by) {
    switch (by) {
        case By::Own: return kOwn;
        case By::Sync: return GUID_VolumeSync;
        case By::Other: return kOther;
        case By::GuidNull:
        case By::Nobody: return GUID_NULL;
    }
    return GUID_NULL;
}

sim::Op OpNamed(const char* name) {
    for (int op = 0; op <= static_cast<int>(sim::Op::NotifyClient); ++op)
        if (std::string(sim::OpName(static_cast<sim::Op>(op))) == name) return static_cast<sim::Op>(op);
    ADD_FAILURE() << "no operation named " << name;
    return sim::Op::Notify;
}

// The writes the sink is expected to make. They are marked "sync" because the mirrored changes
// carry GUID_VolumeSync, by which the session's own sink can tell them from changes made
// elsewhere.
Write SetsSessionVolume(float level) { return {sim::Op::SessionSetMasterVolume, level, "sync"}; }
// Write has one number for both kinds of call, so a mute is stored as 1.0 or 0.0.
Write SetsSessionMute(BOOL mute) { return {sim::Op::SessionSetMute, static_cast<float>(mute), "sync"}; }

AUDIO_VOLUME_NOTIFICATION_DATA Change(float level, BOOL muted, const GUID& context) {
    AUDIO_VOLUME_NOTIFICATION_DATA data{};
    data.guidEventContext = context;
    data.bMuted = muted;
    data.fMasterVolume = level;
    // The platform's structure ends in an array declared with one element. A single channel fits
    // into it, so the data can be returned by value without extra memory behind it.
    data.nChannels = 1;
    data.afChannelVolumes[0] = level;
    return data;
}

// A sink as the binder leaves it, minus the registration: the test holds the one reference.
class MasterNotifyTest : public SimulatedSystem {
protected:
    void SetUp() override {
        SimulatedSystem::SetUp();
        // The new object does not yet count the test as an owner; the AddRef below takes the
        // reference that TearDown gives back.
        sink_ = sorbel::CreateObject<CMasterNotify>();
        ASSERT_NE(sink_, nullptr);
        sink_->AddRef();
    }

    void TearDown() override {
        // The pointer is null when SetUp stopped at its ASSERT. The sink goes before the base
        // class is torn down, so that it can still release its platform objects into a working
        // simulation.
        if (sink_ != nullptr) sink_->Release();
        SimulatedSystem::TearDown();
    }

    void Configure(INT mode, bool window) {
        sink_->Settings().SetAppVolumeMode(mode);
        sink_->Settings().SetEventContext(kOwn);
        // SetNotifyTarget ignores a zero argument and so cannot remove a window. The reset clears
        // the target of the previous round, which matters when window is false.
        sink_->Settings().ResetNotifyTarget();
        if (window) sink_->Settings().SetNotifyTarget(kWindow, kMessage);
    }

    // The host's session on the speakers before the change.
    static void SessionReads(float level, BOOL muted) {
        ASSERT_EQ(sim::OtherSetSessionLevel("speakers", level), S_OK);
        ASSERT_EQ(sim::OtherSetSessionMute("speakers", muted), S_OK);
        // The two calls above are journaled like any others. They are cleared so that the test
        // sees nothing but what OnNotify causes.
        sim::ClearJournal();
        sim::ClearPosts();
    }

    CMasterNotify* sink_ = nullptr;
};

TEST_F(MasterNotifyTest, PostsAndMirrorsByModeEventContextAndWindow) {
    ASSERT_TRUE(OpenSinkOn(*sink_, 0));
    // The change: the endpoint goes to 0.6 and is muted; the session reads 1.0, unmuted.
    // What linked mode does with it, by who made it, when a window is set.
    struct Linked {
        By by;
        std::vector<Write> writes;
    };
    // The own change makes no volume write because the session is at 1.0 and the endpoint is not
    // at zero. The other two rows reset the session to full scale first, even though it is there
    // already. The mute is written in all three, as the session starts unmuted.
    const Linked linked[] = {
        {By::Own, {SetsSessionMute(TRUE)}},
        {By::Sync, {}},
        {By::Other, {SetsSessionVolume(1.0f), SetsSessionMute(TRUE)}},
        {By::GuidNull, {SetsSessionVolume(1.0f), SetsSessionMute(TRUE)}},
    };
    // Mode 0 is linked; the others must not touch the session. Three modes, two window states and
    // four contexts give 24 rounds.
    for (INT mode : {0, 1, 2}) {
        for (bool window : {true, false}) {
            for (const Linked& row : linked) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << (window ? ", window set, " : ", no window, ")
                                                << Name(row.by));
                Configure(mode, window);
                // Repeated for each row, because a mirrored mute from the row before would
                // otherwise make the sessions equal and suppress the expected SetMute.
                SessionReads(1.0f, FALSE);
                AUDIO_VOLUME_NOTIFICATION_DATA change = Change(0.6f, TRUE, ContextOf(row.by));

                EXPECT_EQ(sink_->OnNotify(&change), S_OK);

                const bool mirrors = window && mode == 0 && row.by != By::Sync;
                EXPECT_EQ(PlatformWrites(), mirrors ? row.writes : std::vector<Write>{});
                // Without mirroring the sink must not even read the session, which is stricter
                // than the absence of writes checked above.
                if (!mirrors) {
                    EXPECT_EQ(CallsBesidesPosting(), std::vector<std::string>{});
                }
                // The post depends on the window alone: it is sent in every mode and for every
                // context, GUID_VolumeSync included.
                const std::vector<Posted> posted =
                    window ? std::vector<Posted>{Posted{kWindow, kMessage, 0, 0}} : std::vector<Posted>{};
                EXPECT_EQ(PostsSeen(), posted);
            }
        }
    }
}

// Linked mode with a window: the zero-volume and mute mirroring, one endpoint change each.
TEST_F(MasterNotifyTest, KeepsTheSessionInStepWithTheEndpoint) {
    ASSERT_TRUE(OpenSinkOn(*sink_, 0));
    struct Case {
        const char* story;
        By by;
        float master;
        BOOL masterMuted;
        float sessionBefore;
        BOOL sessionMutedBefore;
        std::optional<sim::Op> failing;
        std::vector<Write> writes;
        float sessionAfter;
        BOOL sessionMutedAfter;
    };
    // The rows the Windows test program runs too (tests/sink_rows.h), then four on levels just
    // above zero that are this suite's alone.
    std::vector<Case> cases;
    for (const sink_rows::MirrorRow& row : sink_rows::MirrorRows()) {
        Case c{row.story, row.by, row.master, row.masterMuted, row.sessionBefore, row.sessionMutedBefore,
               std::nullopt, {}, row.sessionAfter, row.sessionMutedAfter};
        if (row.failing != nullptr) c.failing = OpNamed(row.failing);
        for (const sink_rows::SessionWrite& write : row.writes) c.writes.push_back({OpNamed(write.op), write.value, "sync"});
        cases.push_back(c);
    }
    const Case nearZero[] = {
        // Zero means exactly 0.0, for the endpoint's level and for the session's.
        {"the library's own change to a level just above zero leaves a full-scale session alone", By::Own, 0.001f,
         FALSE, 1.0f, FALSE, std::nullopt, {}, 1.0f, FALSE},
        {"another program's change to a level just above zero only resets the session", By::Other, 0.001f, FALSE,
         1.0f, FALSE, std::nullopt, {SetsSessionVolume(1.0f)}, 1.0f, FALSE},
        {"the smallest level above zero is not silence either", By::Own, std::numeric_limits<float>::denorm_min(),
         FALSE, 1.0f, FALSE, std::nullopt, {}, 1.0f, FALSE},
        {"a session just above silence is not silent: the library's own change leaves it alone", By::Own, 0.5f,
         FALSE, 0.001f, FALSE, std::nullopt, {}, 0.001f, FALSE},
    };
    cases.insert(cases.end(), std::begin(nearZero), std::end(nearZero));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        Configure(0, true);
        SessionReads(c.sessionBefore, c.sessionMutedBefore);
        if (c.failing) sim::InjectFault({*c.failing});
        AUDIO_VOLUME_NOTIFICATION_DATA change = Change(c.master, c.masterMuted, ContextOf(c.by));

        EXPECT_EQ(sink_->OnNotify(&change), S_OK);

        EXPECT_EQ(PlatformWrites(), c.writes);
        EXPECT_EQ(sim::SessionLevel("speakers"), c.sessionAfter);
        EXPECT_EQ(sim::SessionMute("speakers"), c.sessionMutedAfter);
        EXPECT_EQ(PostsSeen(), (std::vector<Posted>{{kWindow, kMessage, 0, 0}}));
        sim::ClearFaults();
    }
}

TEST_F(MasterNotifyTest, ANewTargetIsNoWindowAndMessage977UntilTheHostGivesOne) {
    ASSERT_TRUE(OpenSinkOn(*sink_, 0));
    // Configure is not used here: it would set the mode and the target, and their starting values
    // are what this test is about.
    sink_->Settings().SetEventContext(kOwn);
    SessionReads(1.0f, FALSE);
    AUDIO_VOLUME_NOTIFICATION_DATA silence = Change(0.0f, FALSE, kOther);

    EXPECT_EQ(sink_->OnNotify(&silence), S_OK);
    EXPECT_EQ(PostsSeen(), std::vector<Posted>{});
    EXPECT_EQ(CallsBesidesPosting(), std::vector<std::string>{}) << "no window, no mirroring either";

    // A zero argument keeps its setting: first the window alone, then the message alone.
    sink_->Settings().SetNotifyTarget(kWindow, 0);
    EXPECT_EQ(sink_->OnNotify(&silence), S_OK);
    sink_->Settings().SetNotifyTarget(nullptr, kMessage);
    EXPECT_EQ(sink_->OnNotify(&silence), S_OK);
    // The first post has the new window with the message left at 977; the second has the new
    // message with the window kept from the call before.
    EXPECT_EQ(PostsSeen(), (std::vector<Posted>{{kWindow, 977, 0, 0}, {kWindow, kMessage, 0, 0}}));
    EXPECT_EQ(sim::SessionLevel("speakers"), 0.0f) << "linked is the mode a new sink starts in";

    sim::ClearPosts();
    sink_->Settings().ResetNotifyTarget();
    EXPECT_EQ(sink_->OnNotify(&silence), S_OK);
    EXPECT_EQ(PostsSeen(), std::vector<Posted>{});
}

TEST_F(MasterNotifyTest, WithoutItsSessionObjectsItStillPostsAndMirrorsNothing) {
    // Makes opening the sink fail part way, so that it is left without the interface through which
    // it would change the session.
    sim::InjectFault({sim::Op::GetSimpleAudioVolume});
    ASSERT_FALSE(OpenSinkOn(*sink_, 0));
    Configure(0, true);
    // Chosen so that the change below would call for every kind of mirroring: the level goes from
    // 1.0 to silence and the mute from set to clear. An empty list of calls then means that the
    // sink did not try.
    SessionReads(1.0f, TRUE);
    AUDIO_VOLUME_NOTIFICATION_DATA change = Change(0.0f, FALSE, kOther);

    EXPECT_EQ(sink_->OnNotify(&change), S_OK);

    EXPECT_EQ(PostsSeen(), (std::vector<Posted>{{kWindow, kMessage, 0, 0}}));
    EXPECT_EQ(CallsBesidesPosting(), std::vector<std::string>{});
}

TEST_F(MasterNotifyTest, AFailedPostChangesNothingElse) {
    ASSERT_TRUE(OpenSinkOn(*sink_, 0));
    Configure(0, true);
    SessionReads(1.0f, FALSE);
    sim::InjectFault({sim::Op::PostMessage});
    AUDIO_VOLUME_NOTIFICATION_DATA change = Change(0.0f, TRUE, kOther);

    EXPECT_EQ(sink_->OnNotify(&change), S_OK);

    // The full sequence for a foreign change to zero with mute, the same as if the post had
    // succeeded: reset, silence, mute.
    EXPECT_EQ(PlatformWrites(), (std::vector<Write>{SetsSessionVolume(1.0f), SetsSessionVolume(0.0f),
                                                    SetsSessionMute(TRUE)}));
}

// The sink mirrors onto the session of the endpoint it was opened for, and only that one.
TEST_F(MasterNotifyTest, MirrorsOntoTheSessionOfTheEndpointAtItsIndex) {
    // Index 1 is the headphones. SessionReads is left out because it works on the speakers, whose
    // session must stay untouched here.
    ASSERT_TRUE(OpenSinkOn(*sink_, 1));
    Configure(0, true);
    AUDIO_VOLUME_NOTIFICATION_DATA change = Change(0.0f, TRUE, kOther);
    // Opening the sink made platform calls of its own, which the loop at the end should not
    // examine.
    sim::ClearJournal();

    EXPECT_EQ(sink_->OnNotify(&change), S_OK);

    EXPECT_EQ(sim::SessionLevel("headphones"), 0.0f);
    EXPECT_EQ(sim::SessionMute("headphones"), TRUE);
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
    EXPECT_EQ(sim::SessionMute("speakers"), FALSE);
    for (const sim::JournalEntry& entry : sim::Journal()) {
        // Posting a message concerns a window and not an endpoint, so it is exempt. Every other
        // call, reads included, must name the headphones.
        if (entry.op != sim::Op::PostMessage) {
            EXPECT_EQ(entry.endpointId, "headphones") << sim::OpName(entry.op);
        }
    }
}

}  // namespace
}  // namespace sorbel_test
