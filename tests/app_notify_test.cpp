// CApplicationNotify called the way the platform calls it: OnSimpleVolumeChanged straight on
// a sink whose own platform objects are open on the simulated speakers (master 0.8), with its
// settings written the way the exported functions write them. What counts is what the host
// and the platform see: the application messages posted, and the folding writes on the
// endpoint and the session with the event context each one carries.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/com_ref.h"
#include "fixture.h"
#include "sink_rows.h"
#include "sink_test_support.h"
#include "notify/app_notify.h"
#include "notify/event_context.h"

namespace sorbel_test {
namespace {

using sorbel::CApplicationNotify;
using sorbel::GUID_VolumeSync;

const HWND kAppWindow = Window(0x7002);
constexpr UINT kAppMessage = 0x4567;

// Who made the session change (tests/sink_rows.h); Nobody is a writer that passed no context
// at all.
using sink_rows::By;
using sink_rows::Name;

// The pointer handed to the callback; valid while `storage` lives.
LPCGUID ContextOf(By by, GUID& storage) {
    switch (by) {
        case By::Own: storage = kOwn; break;
        case By::Sync: storage = GUID_VolumeSync; break;
        case By::Other: storage = kOther; break;
        case By::GuidNull: storage = GUID_NULL; break;
        case By::Nobody: return nullptr;
    }
    return &storage;
}

// The sink's writes all carry its own eventContext.
Write SetsMasterLevel(float level) { return {sim::Op::EndpointSetMasterLevel, level, "own"}; }
Write SetsMasterMute(BOOL mute) { return {sim::Op::EndpointSetMute, static_cast<float>(mute), "own"}; }
Write SetsSessionVolume(float level) { return {sim::Op::SessionSetMasterVolume, level, "own"}; }

// A sink as the binder leaves it, minus the registration: the test holds the one reference.
// Each holder is a new sink, with the expected session level a new sink starts with.
class HeldSink {
public:
    HeldSink() : sink_(sorbel::CreateObject<CApplicationNotify>()) {
        if (sink_ != nullptr) sink_->AddRef();
    }
    ~HeldSink() {
        if (sink_ != nullptr) sink_->Release();
    }
    HeldSink(const HeldSink&) = delete;
    HeldSink& operator=(const HeldSink&) = delete;

    CApplicationNotify* get() const { return sink_; }
    CApplicationNotify* operator->() const { return sink_; }

    void Configure(INT mode, bool window) const {
        sink_->Settings().SetAppVolumeMode(mode);
        sink_->Settings().SetEventContext(kOwn);
        if (window) sink_->Settings().SetNotifyTarget(kAppWindow, kAppMessage);
    }

private:
    CApplicationNotify* sink_;
};

class AppNotifyTest : public SimulatedSystem {
protected:
    // The speakers before the change; the journal and the posts start empty.
    static void SpeakersRead(float master, BOOL masterMuted, float session = 1.0f) {
        ASSERT_EQ(sim::OtherSetMasterLevel("speakers", master), S_OK);
        ASSERT_EQ(sim::OtherSetMasterMute("speakers", masterMuted), S_OK);
        ASSERT_EQ(sim::OtherSetSessionLevel("speakers", session), S_OK);
        sim::ClearJournal();
        sim::ClearPosts();
    }
};

TEST_F(AppNotifyTest, FoldsOrPostsByModeEventContextAndWindow) {
    // The change: the session goes to 0.5 and is muted, while the endpoint is at 0.8 and
    // not muted. Linked mode folds it and copies the mute for everybody else's change.
    const std::vector<Write> fold = {SetsMasterLevel(0.4f), SetsSessionVolume(1.0f), SetsMasterMute(TRUE)};
    for (INT mode : {0, 1, 2}) {
        for (bool window : {true, false}) {
            for (By by : {By::Own, By::Sync, By::Other, By::GuidNull, By::Nobody}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << (window ? ", window set, " : ", no window, ")
                                                << Name(by));
                HeldSink sink;
                ASSERT_NE(sink.get(), nullptr);
                ASSERT_TRUE(OpenSinkOn(*sink.get(), 0));
                sink.Configure(mode, window);
                SpeakersRead(0.8f, FALSE);
                GUID storage;

                EXPECT_EQ(sink->OnSimpleVolumeChanged(0.5f, TRUE, ContextOf(by, storage)), S_OK);

                const bool byOthers = by != By::Own && by != By::Sync;
                if (mode == 0 && byOthers) {
                    EXPECT_EQ(PlatformWrites(), fold);
                    EXPECT_EQ(sim::MasterLevel("speakers"), 0.4f);
                    EXPECT_EQ(sim::MasterMute("speakers"), TRUE);
                    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
                } else {
                    EXPECT_EQ(CallsBesidesPosting(), std::vector<std::string>{});
                }
                // Separate mode reports every change but its twin's mirroring, to whatever
                // window the target holds, none included.
                const Posted target = window ? Posted{kAppWindow, kAppMessage, 0, 0} : Posted{nullptr, 977, 0, 0};
                const std::vector<Posted> posted =
                    mode == 1 && by != By::Sync ? std::vector<Posted>{target} : std::vector<Posted>{};
                EXPECT_EQ(PostsSeen(), posted);
            }
        }
    }
}

// Linked mode, another program's change to the session, one new sink each.
TEST_F(AppNotifyTest, FoldsTheSessionVolumeIntoTheMasterVolume) {
    struct Case {
        const char* story;
        float master;
        BOOL masterMuted;
        float newVolume;
        BOOL newMute;
        std::optional<sim::Op> failing;
        std::vector<Write> writes;
        float masterAfter;
        BOOL masterMutedAfter;
    };
    // The product of two floats is exact in double; the master gets it rounded to float
    // once, not rounded to the 0..100 scale nor through any other step.
    const float product = static_cast<float>(static_cast<double>(0.83f) * static_cast<double>(0.37f));
    const Case cases[] = {
        {"the mixer at half halves the master volume", 0.8f, FALSE, 0.5f, FALSE, std::nullopt,
         {SetsMasterLevel(0.4f), SetsSessionVolume(1.0f)}, 0.4f, FALSE},
        {"the folded level is the product rounded to float", 0.83f, FALSE, 0.37f, FALSE, std::nullopt,
         {SetsMasterLevel(product), SetsSessionVolume(1.0f)}, product, FALSE},
        {"a first change to silence is folded", 0.8f, FALSE, 0.0f, FALSE, std::nullopt,
         {SetsMasterLevel(0.0f), SetsSessionVolume(1.0f)}, 0.0f, FALSE},
        {"a mute-only change at full scale copies the mute and leaves the master volume", 0.8f, FALSE, 1.0f, TRUE,
         std::nullopt, {SetsMasterMute(TRUE)}, 0.8f, TRUE},
        {"the endpoint mute already equal: no SetMute", 0.8f, TRUE, 0.5f, TRUE, std::nullopt,
         {SetsMasterLevel(0.4f), SetsSessionVolume(1.0f)}, 0.4f, TRUE},
        {"an unmute is copied", 0.8f, TRUE, 0.5f, FALSE, std::nullopt,
         {SetsMasterLevel(0.4f), SetsSessionVolume(1.0f), SetsMasterMute(FALSE)}, 0.4f, FALSE},
        {"a failed master read folds into silence", 0.8f, FALSE, 0.5f, FALSE, sim::Op::EndpointGetMasterLevel,
         {SetsMasterLevel(0.0f), SetsSessionVolume(1.0f)}, 0.0f, FALSE},
        {"a failed mute read counts as unmuted", 0.8f, TRUE, 0.5f, TRUE, sim::Op::EndpointGetMute,
         {SetsMasterLevel(0.4f), SetsSessionVolume(1.0f), SetsMasterMute(TRUE)}, 0.4f, TRUE},
        {"a failed master write is not retried", 0.8f, FALSE, 0.5f, FALSE, sim::Op::EndpointSetMasterLevel,
         {SetsMasterLevel(0.4f), SetsSessionVolume(1.0f)}, 0.8f, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        HeldSink sink;
        ASSERT_NE(sink.get(), nullptr);
        ASSERT_TRUE(OpenSinkOn(*sink.get(), 0));
        sink.Configure(0, false);
        SpeakersRead(c.master, c.masterMuted, c.newVolume);
        if (c.failing) sim::InjectFault({*c.failing});

        EXPECT_EQ(sink->OnSimpleVolumeChanged(c.newVolume, c.newMute, &kOther), S_OK);

        EXPECT_EQ(PlatformWrites(), c.writes);
        EXPECT_EQ(sim::MasterLevel("speakers"), c.masterAfter);
        EXPECT_EQ(sim::MasterMute("speakers"), c.masterMutedAfter);
        EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
        EXPECT_EQ(PostsSeen(), std::vector<Posted>{});
        sim::ClearFaults();
    }
}

// The mixer at half, the fold's own echo, the mixer at half again: each move of the slider
// away from full scale is a change, whatever level it had before.
TEST_F(AppNotifyTest, FoldsTheSameLevelAgainAfterTheSessionWasPutBack) {
    HeldSink sink;
    ASSERT_NE(sink.get(), nullptr);
    ASSERT_TRUE(OpenSinkOn(*sink.get(), 0));
    sink.Configure(0, false);
    SpeakersRead(0.8f, FALSE, 0.5f);

    EXPECT_EQ(sink->OnSimpleVolumeChanged(0.5f, FALSE, &kOther), S_OK);
    EXPECT_EQ(sink->OnSimpleVolumeChanged(1.0f, FALSE, &kOwn), S_OK);  // the fold's session write
    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.5f), S_OK);
    EXPECT_EQ(sink->OnSimpleVolumeChanged(0.5f, FALSE, nullptr), S_OK);
    // Another program puts the slider back to full scale: nothing to fold.
    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 1.0f), S_OK);
    EXPECT_EQ(sink->OnSimpleVolumeChanged(1.0f, FALSE, &kOther), S_OK);

    EXPECT_EQ(PlatformWrites(), (std::vector<Write>{SetsMasterLevel(0.4f), SetsSessionVolume(1.0f),
                                                    SetsMasterLevel(0.2f), SetsSessionVolume(1.0f)}));
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.2f);
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
}

TEST_F(AppNotifyTest, WithoutItsPlatformObjectsItFoldsNothingButStillPosts) {
    for (INT mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        HeldSink sink;
        ASSERT_NE(sink.get(), nullptr);
        sim::InjectFault({sim::Op::ActivateEndpointVolume});
        ASSERT_FALSE(OpenSinkOn(*sink.get(), 0));
        sink.Configure(mode, true);
        SpeakersRead(0.8f, FALSE);

        EXPECT_EQ(sink->OnSimpleVolumeChanged(0.5f, TRUE, &kOther), S_OK);

        EXPECT_EQ(CallsBesidesPosting(), std::vector<std::string>{});
        const std::vector<Posted> posted =
            mode == 1 ? std::vector<Posted>{{kAppWindow, kAppMessage, 0, 0}} : std::vector<Posted>{};
        EXPECT_EQ(PostsSeen(), posted);
        sim::ClearFaults();
    }
}

TEST_F(AppNotifyTest, FoldsIntoTheEndpointAtItsIndex) {
    HeldSink sink;
    ASSERT_NE(sink.get(), nullptr);
    ASSERT_TRUE(OpenSinkOn(*sink.get(), 1));
    sink.Configure(0, false);
    ASSERT_EQ(sim::OtherSetSessionLevel("headphones", 0.5f), S_OK);

    EXPECT_EQ(sink->OnSimpleVolumeChanged(0.5f, TRUE, &kOther), S_OK);

    EXPECT_EQ(sim::MasterLevel("headphones"), 0.25f);
    EXPECT_EQ(sim::MasterMute("headphones"), TRUE);
    EXPECT_EQ(sim::SessionLevel("headphones"), 1.0f);
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);
    EXPECT_EQ(sim::MasterMute("speakers"), FALSE);
}

TEST_F(AppNotifyTest, TheOtherSessionEventsDoNothing) {
    for (INT mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        HeldSink sink;
        ASSERT_NE(sink.get(), nullptr);
        ASSERT_TRUE(OpenSinkOn(*sink.get(), 0));
        sink.Configure(mode, true);
        SpeakersRead(0.8f, FALSE);
        float channels[2] = {0.25f, 0.5f};
        const GUID grouping = kOther;

        EXPECT_EQ(sink->OnDisplayNameChanged(u"Player", &kOther), S_OK);
        EXPECT_EQ(sink->OnDisplayNameChanged(nullptr, nullptr), S_OK);
        EXPECT_EQ(sink->OnIconPathChanged(u"player.ico", &kOther), S_OK);
        EXPECT_EQ(sink->OnChannelVolumeChanged(2, channels, 1, &kOther), S_OK);
        EXPECT_EQ(sink->OnGroupingParamChanged(&grouping, nullptr), S_OK);
        EXPECT_EQ(sink->OnStateChanged(AudioSessionStateExpired), S_OK);
        EXPECT_EQ(sink->OnSessionDisconnected(DisconnectReasonDeviceRemoval), S_OK);

        EXPECT_EQ(CallsBesidesPosting(), std::vector<std::string>{});
        EXPECT_EQ(PostsSeen(), std::vector<Posted>{});
        EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);
    }
}

}  // namespace
}  // namespace sorbel_test
