// Levels and mute states: what the platform accepts, how it stores them, and what the
// endpoint and session objects and "another program" see.
#include <cmath>
#include <limits>

#include "sim_test_support.h"

namespace simtest {
namespace {

// The four ways a level gets written, each with the endpoint's level as it reads back.
struct LevelWriter {
    const char* name;
    // Returns what the platform answered, so one loop can check refusals and successes alike.
    std::function<HRESULT(float)> write;
    // Reads through the simulator's own functions and not through the interface just written to,
    // so a write is checked independently of that interface's getter.
    std::function<float()> read;
};

// Runs the same range checks over each way of writing, so that the four cannot drift apart in what
// they accept.
class LevelTest : public SimTest {
protected:
    // The two master writers read back the master level and the two session writers the session
    // level. Index 0 and "speakers" have to mean the same endpoint, or a write would be compared
    // with the wrong one. The lambdas capture nothing, so they can call static members of the
    // fixture but not use its state.
    std::vector<LevelWriter> Writers() {
        return {
            {"IAudioEndpointVolume",
             [](float level) {
                 return SimTest::EndpointVolume(0)->SetMasterVolumeLevelScalar(level, &kContextA);
             },
             [] { return sim::MasterLevel("speakers"); }},
            {"ISimpleAudioVolume",
             [](float level) { return SimTest::SimpleVolume(0)->SetMasterVolume(level, nullptr); },
             [] { return sim::SessionLevel("speakers"); }},
            {"OtherSetMasterLevel", [](float level) { return sim::OtherSetMasterLevel("speakers", level); },
             [] { return sim::MasterLevel("speakers"); }},
            {"OtherSetSessionLevel",
             [](float level) { return sim::OtherSetSessionLevel("speakers", level, &kContextB); },
             [] { return sim::SessionLevel("speakers"); }},
        };
    }
};

TEST_F(LevelTest, LevelsOutsideTheUnitRangeAreRefusedAndChangeNothing) {
    // The first two lie just outside the bounds. NaN needs its own case because it compares false
    // with both bounds: a test for "below 0 or above 1" would let it through.
    const float refused[] = {-0.0001f, 1.0001f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const LevelWriter& w : Writers()) {
        // Read once before all seven attempts, so a change made by one of them shows up in the
        // check that follows it.
        const float before = w.read();
        for (float level : refused) {
            EXPECT_EQ(w.write(level), E_INVALIDARG) << w.name << " " << level;
            EXPECT_EQ(w.read(), before) << w.name << " " << level;
        }
    }
}

TEST_F(LevelTest, LevelsInsideTheRangeAreStoredExactly) {
    // The edges of the range, the largest float below 1 and the smallest one above 0. Each value
    // differs from the one before it, so a write that stored nothing would be noticed.
    const float accepted[] = {0.0f, 1.0f, 0.25f, 0.123456789f, std::nextafter(1.0f, 0.0f),
                              std::numeric_limits<float>::denorm_min()};
    for (const LevelWriter& w : Writers()) {
        for (float level : accepted) {
            EXPECT_EQ(w.write(level), S_OK) << w.name << " " << level;
            // Exact comparison is intended: rounding to steps or a detour through decibels would
            // fail here.
            EXPECT_EQ(w.read(), level) << w.name;
        }
    }
}

TEST_F(SimTest, ObjectsReadWhatWasWrittenThroughAnyOtherPath) {
    Ref<IAudioEndpointVolume> a = EndpointVolume(0);
    // A second object for the same endpoint, while the next one belongs to the headphones and must
    // not notice what happens to the speakers.
    Ref<IAudioEndpointVolume> b = EndpointVolume(0);
    Ref<IAudioEndpointVolume> elsewhere = EndpointVolume(1);
    // No valid level is negative, so a getter that succeeds without writing would show.
    float level = -1;
    ASSERT_EQ(b->GetMasterVolumeLevelScalar(&level), S_OK);
    EXPECT_EQ(level, 0.8f);  // as configured

    ASSERT_EQ(a->SetMasterVolumeLevelScalar(0.3f, nullptr), S_OK);
    ASSERT_EQ(b->GetMasterVolumeLevelScalar(&level), S_OK);
    EXPECT_EQ(level, 0.3f);
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.7f), S_OK);
    ASSERT_EQ(a->GetMasterVolumeLevelScalar(&level), S_OK);
    EXPECT_EQ(level, 0.7f);
    ASSERT_EQ(elsewhere->GetMasterVolumeLevelScalar(&level), S_OK);
    // The configured level of the headphones, untouched by the 0.3 and 0.7 written to the
    // speakers.
    EXPECT_EQ(level, 0.5f);
    // The session is a separate control.
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
    EXPECT_EQ(sim::SessionMute("speakers"), FALSE);

    EXPECT_EQ(a->GetMasterVolumeLevelScalar(nullptr), E_POINTER);
    EXPECT_EQ(a->GetMute(nullptr), E_POINTER);
    Ref<ISimpleAudioVolume> s = SimpleVolume(0);
    EXPECT_EQ(s->GetMasterVolume(nullptr), E_POINTER);
    EXPECT_EQ(s->GetMute(nullptr), E_POINTER);
}

// Mute values: any nonzero value mutes; the stored state is TRUE, the journal keeps the
// argument as given.
TEST_F(SimTest, MuteIsStoredNormalisedAndJournaledRaw) {
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    Ref<ISimpleAudioVolume> s = SimpleVolume(0);
    // BOOL is an integer type, so 5 and -1 are possible arguments that are nonzero without being
    // equal to TRUE, which is 1.
    for (BOOL raw : {BOOL{5}, BOOL{-1}, BOOL{TRUE}}) {
        // Unmutes first, so that each raw value causes a real change. In the first pass the
        // endpoint is unmuted already and answers S_FALSE, which is a success too; hence SUCCEEDED
        // here, while the session's call gives S_OK even then.
        ASSERT_TRUE(SUCCEEDED(v->SetMute(FALSE, nullptr)));
        ASSERT_EQ(s->SetMute(FALSE, nullptr), S_OK);
        ASSERT_EQ(v->SetMute(raw, nullptr), S_OK) << raw;
        ASSERT_EQ(s->SetMute(raw, nullptr), S_OK) << raw;
        BOOL got = 0;
        ASSERT_EQ(v->GetMute(&got), S_OK);
        EXPECT_EQ(got, TRUE);
        ASSERT_EQ(s->GetMute(&got), S_OK);
        EXPECT_EQ(got, TRUE);
        EXPECT_EQ(sim::MasterMute("speakers"), TRUE);
        EXPECT_EQ(sim::SessionMute("speakers"), TRUE);
        // The last entry of this kind is the call made in this pass. For raw 5 it holds 5,
        // although the state read above is 1.
        EXPECT_EQ(*EntriesOf(sim::Op::EndpointSetMute).back().flag, raw);
        EXPECT_EQ(*EntriesOf(sim::Op::SessionSetMute).back().flag, raw);
    }
    ASSERT_EQ(sim::OtherSetMasterMute("speakers", 9), S_OK);
    EXPECT_EQ(sim::MasterMute("speakers"), TRUE);
    ASSERT_EQ(sim::OtherSetSessionMute("speakers", 0), S_OK);
    EXPECT_EQ(sim::SessionMute("speakers"), FALSE);
}

TEST_F(SimTest, EndpointSetMuteTellsWhetherTheStateChanged) {
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    // The endpoint starts unmuted, so this changes nothing. S_FALSE is a success code, and
    // SUCCEEDED would not tell it from S_OK.
    EXPECT_EQ(v->SetMute(FALSE, nullptr), S_FALSE);
    EXPECT_EQ(v->SetMute(TRUE, nullptr), S_OK);
    // Nonzero counts as TRUE and the endpoint is muted already, so 7 is no change. Comparing the
    // raw numbers 7 and 1 would wrongly report one.
    EXPECT_EQ(v->SetMute(7, nullptr), S_FALSE);
    EXPECT_EQ(v->SetMute(FALSE, nullptr), S_OK);
}

TEST_F(SimTest, AnInactiveEndpointRefusesVolumeCallsUntilItIsBack) {
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    Ref<ISimpleAudioVolume> s = SimpleVolume(0);
    // The objects are taken before this on purpose: the test is about interfaces a host already
    // holds.
    sim::SetActive("speakers", false);
    float level = -1;
    // Neither TRUE nor FALSE, so finding 3 afterwards proves that the failing getters left the
    // caller's variable alone.
    BOOL mute = 3;
    EXPECT_EQ(v->SetMasterVolumeLevelScalar(0.1f, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(v->GetMasterVolumeLevelScalar(&level), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(v->SetMute(TRUE, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(v->GetMute(&mute), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(s->SetMasterVolume(0.1f, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(s->GetMute(&mute), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(level, -1.0f);
    EXPECT_EQ(mute, 3);
    // The simulator's own functions still reach an inactive endpoint, which a removed one does not
    // allow, and show that the refused writes stored nothing.
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);
    EXPECT_EQ(sim::MasterMute("speakers"), FALSE);

    sim::SetActive("speakers", true);
    // The same object works again without being reopened; after a removal it would stay invalid.
    EXPECT_EQ(v->SetMasterVolumeLevelScalar(0.1f, nullptr), S_OK);
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.1f);
}

TEST_F(SimTest, WritesAreJournaledWithTheirArgumentsAndReadsWithTheirValues) {
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    // Cleared once the object exists, so that the calls which created it do not shift the indexes
    // used below.
    sim::ClearJournal();
    ASSERT_EQ(v->SetMasterVolumeLevelScalar(0.4f, &kContextA), S_OK);
    EXPECT_EQ(v->SetMasterVolumeLevelScalar(1.5f, nullptr), E_INVALIDARG);
    float level = 0;
    ASSERT_EQ(v->GetMasterVolumeLevelScalar(&level), S_OK);
    const std::vector<sim::JournalEntry> j = sim::Journal();
    // Three entries for three calls: the refused write is recorded as well, with the 1.5 it was
    // given and its error.
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0].op, sim::Op::EndpointSetMasterLevel);
    EXPECT_EQ(j[0].level, 0.4f);
    // The context is optional, so this must stop the test before the next line reads it.
    ASSERT_TRUE(j[0].context.has_value());
    EXPECT_TRUE(SameGuid(*j[0].context, kContextA));
    EXPECT_EQ(j[0].endpointId, "speakers");
    EXPECT_EQ(j[1].level, 1.5f);
    // A null context is recorded as none at all and not as a GUID of zeros.
    EXPECT_FALSE(j[1].context.has_value());
    EXPECT_EQ(j[1].result, E_INVALIDARG);
    EXPECT_EQ(j[2].op, sim::Op::EndpointGetMasterLevel);
    // For a read the level is the value handed out, here the 0.4 that survived the refused 1.5.
    EXPECT_EQ(j[2].level, 0.4f);
    for (const sim::JournalEntry& e : j) EXPECT_EQ(e.object, j[0].object);
}

}  // namespace
}  // namespace simtest
