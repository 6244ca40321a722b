// The eight volume and mute commands: what a host reads back on the 0..100 scale, what
// the platform is handed (level, mute, event context), when a command is refused before
// any platform call, and what a failing platform call leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "control/volume.h"
#include "fixture.h"

namespace sorbel_test {
namespace {

using sim::Op;

// Bind hands this GUID to the simulator before the library starts, and the write tests compare it
// with the event context recorded for each platform call.
const GUID kLibraryContext = {0x5EB0B1D0, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};

// The host's variables behind the out-pointers, with values no command would store.
struct HostVariables {
    // 0xC0FFEE is 12648430, far above the 0..100 scale, and 0x5A is neither FALSE nor TRUE, so a
    // store by a command that should have kept its hands off shows as a difference from a fresh
    // HostVariables{}.
    UINT volume = 0xC0FFEE;
    BOOL mute = 0x5A;
};

// One signature for setters and getters lets a test loop over all of them; the setters ignore the
// argument. The lambdas capture nothing, which is what allows them to convert to a plain function
// pointer.
struct Command {
    const char* name;
    INT (*call)(HostVariables&);
};

// The order matters: FailingPlatformCallReturnsFailedAndKeepsTheBinding picks entries by index, 0
// to 7. The setters' arguments, TRUE and 30, differ from the state Bind documents, so a write that
// slipped through would be visible.
const Command kCommands[] = {
    {"SetMainMute", [](HostVariables&) { return SetMainMute(TRUE); }},
    {"GetMainMute", [](HostVariables& host) { return GetMainMute(&host.mute); }},
    {"SetMainVolume", [](HostVariables&) { return SetMainVolume(30); }},
    {"GetMainVolume", [](HostVariables& host) { return GetMainVolume(&host.volume); }},
    {"SetAppMute", [](HostVariables&) { return SetAppMute(TRUE); }},
    {"GetAppMute", [](HostVariables& host) { return GetAppMute(&host.mute); }},
    {"SetAppVolume", [](HostVariables&) { return SetAppVolume(30); }},
    {"GetAppVolume", [](HostVariables& host) { return GetAppVolume(&host.volume); }},
};

// The tests act through the library's commands and then check two separate witnesses: the journal
// of platform calls, and the levels and mutes the simulator itself holds for "speakers".
class VolumeCommands : public SimulatedSystem {
protected:
    // Binds the speakers (master 0.8, session 1.0, neither muted) with a known context.
    void Bind(INT mode) {
        // The GUID has to be queued before the library starts up, otherwise the writes would not
        // carry the context the tests expect.
        sim::SetNextGuid(kLibraryContext);
        // A failed ASSERT returns from Bind alone; the calling test carries on with its next
        // statement.
        ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
        ASSERT_EQ(InitializeEndPoint(0, mode, nullptr, 0), SORBEL_RESULT_OK);
        // Waiting comes before clearing, so that calls made while the binding's notifications are
        // handled do not land in the journal the test is about to count.
        sim::WaitForNotifications();
        sim::ClearJournal();
    }

    // The one call of `op` since the journal was last cleared.
    static sim::JournalEntry OnlyCallOf(Op op) {
        // EXPECT is used because ASSERT cannot return a value. With no call the result is an empty
        // entry, whose missing level or flag then fails the caller's check; with several calls it
        // is the last one.
        const std::vector<sim::JournalEntry> calls = CallsOf(op);
        EXPECT_EQ(calls.size(), 1u) << sim::OpName(op);
        return calls.empty() ? sim::JournalEntry{} : calls.back();
    }

    // 0xDEAD is 57005, outside the scale, so a getter that reported OK without storing anything
    // could not pass for a real reading.
    static UINT MainVolume() {
        UINT volume = 0xDEAD;
        EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
        return volume;
    }
    static UINT AppVolume() {
        UINT volume = 0xDEAD;
        EXPECT_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
        return volume;
    }
};

// --- the scale --------------------------------------------------------------------------

// The volumes whose level lies a little below v/100, so that plain truncation of the
// session's level reads one less.
const UINT kReadBackOneLessBySession[] = {1,  2,  3,  4,  6,  8,  11, 12, 13, 16, 19, 21, 22, 24, 26, 29, 32,
                                          35, 38, 39, 41, 42, 44, 45, 47, 48, 51, 52, 53, 57, 58, 59, 63, 64,
                                          65, 69, 70, 71, 76, 77, 78, 82, 83, 84, 88, 89, 90, 94, 95, 96};

// The two readings differ on purpose. The main volume comes back exactly for every v, while the
// app volume comes back one lower wherever the float lies below v/100 far enough for truncation to
// show it: 29 is stored as 0.2899999917, times 100 is 28.99999917, which reads 28 for the app and
// 29 for main.
TEST_F(VolumeCommands, EveryVolumeGoesToTheNearestFloatAndComesBack) {
    Bind(SORBEL_APP_VOLUME_SEPARATE);
    // Written-out values pin the floats independently of the formula used for `expected` below, so
    // an error shared by the library and that formula would still be caught at these points.
    const struct {
        UINT volume;
        double level;
    } known[] = {
        {0, 0.0},
        {1, 0.009999999776482582},
        {29, 0.28999999165534973},
        {50, 0.5},
        {57, 0.5699999928474426},
        {58, 0.5799999833106995},
        {100, 1.0},
    };
    std::vector<UINT> readOneLess;
    for (UINT v = 0; v <= 100; ++v) {
        SCOPED_TRACE("volume " + std::to_string(v));
        // OnlyCallOf expects exactly one call, so the writes of the previous volume have to be
        // dropped first.
        sim::ClearJournal();
        ASSERT_EQ(SetMainVolume(v), SORBEL_RESULT_OK);
        ASSERT_EQ(SetAppVolume(v), SORBEL_RESULT_OK);
        // The division is done in double and narrowed once, which gives the float nearest to
        // v/100.
        const float expected = static_cast<float>(static_cast<double>(v) / 100.0);
        const sim::JournalEntry master = OnlyCallOf(Op::EndpointSetMasterLevel);
        const sim::JournalEntry session = OnlyCallOf(Op::SessionSetMasterVolume);
        // Both optionals are dereferenced just below, so a missing level must end the test here.
        ASSERT_TRUE(master.level && session.level);
        EXPECT_EQ(*master.level, expected);
        EXPECT_EQ(*session.level, expected);
        for (const auto& k : known) {
            if (k.volume == v) {
                // Widening a float to double is exact, so plain equality is right here and no
                // tolerance is needed.
                EXPECT_EQ(static_cast<double>(*master.level), k.level);
            }
        }

        EXPECT_EQ(MainVolume(), v);
        const UINT app = AppVolume();
        // At v = 0 the unsigned v - 1 wraps to 4294967295, so a reading of 0 falls to the else
        // branch and is compared with 0 as it should be.
        if (app == v - 1) {
            readOneLess.push_back(v);
        } else {
            EXPECT_EQ(app, v);
        }
    }
    // Comparing whole lists catches both directions: a volume that newly reads one less, and a
    // listed one that no longer does. The loop collects in ascending order, so the table must stay
    // sorted.
    EXPECT_EQ(readOneLess, std::vector<UINT>(std::begin(kReadBackOneLessBySession),
                                             std::end(kReadBackOneLessBySession)));
}

// The level times 100 is about 99.999994. Truncation makes that 99 for the app, while main, which
// reads to the nearest, gives 100.
TEST_F(VolumeCommands, LargestLevelBelowFullScaleReadsAs100MainAnd99App) {
    Bind(SORBEL_APP_VOLUME_SEPARATE);
    const float belowOne = std::nextafter(1.0f, 0.0f);
    ASSERT_EQ(static_cast<double>(belowOne), 0.9999999403953552);
    // No whole volume produces this level, since 99 gives about 0.99 and 100 gives exactly 1.0, so
    // it is set from outside the library.
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", belowOne), S_OK);
    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", belowOne), S_OK);
    EXPECT_EQ(MainVolume(), 100u);
    EXPECT_EQ(AppVolume(), 99u);
}

// Levels that no platform holds, and where the two readings part: truncation toward zero
// to 64 bits, of which the host receives the low 32.
TEST(VolumeConversion, LevelToVolumeTruncatesTowardZeroAndKeepsTheLow32Bits) {
    // The expected values fit main adding a half before truncating and the app truncating
    // directly. For -0.5 that is -49.5 cut to -49, against -50; their low 32 bits are 4294967247
    // and 4294967246. For 101 the float times 100 is just under 101, hence 101 and 100.
    const struct {
        float level;
        UINT main;
        UINT app;
    } cases[] = {
        {0.0f, 0, 0},
        {1.0f, 100, 100},
        {std::nextafter(1.0f, 0.0f), 100, 99},
        {sorbel::VolumeToLevel(101), 101, 100},
        {42949672.0f, 4294967200u, 4294967200u},
        {1e8f, 1410065408u, 1410065408u},  // 10^10 mod 2^32
        {-0.5f, 4294967247u, 4294967246u},  // -49 and -50
    };
    // The conversions are called directly, without a binding or the simulator, because these
    // levels could not be reached through the setters.
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        EXPECT_EQ(sorbel::MasterLevelToVolume(c.level), c.main);
        EXPECT_EQ(sorbel::SessionLevelToVolume(c.level), c.app);
    }
}

// --- what the platform is handed ---------------------------------------------------------

TEST_F(VolumeCommands, WritesHandTheValueOnUnchangedWithTheLibrarysContext) {
    Bind(SORBEL_APP_VOLUME_SEPARATE);
    // The rows run in order against one binding, and the read-back at the end depends on it: 29
    // must remain the last accepted main volume and 57 the last accepted app volume.
    const struct {
        const char* name;
        INT (*call)();
        Op op;
        // The exact value of the expected float, or empty for a mute row. 4294967295 / 100 is
        // 42949672.95, and floats of that size are 4 apart, so 42949672.0 is handed over.
        // Converting 16777217 to float before dividing would give 16777216 and end at 167772.15625
        // instead of 167772.171875.
        std::optional<double> level;
        std::optional<BOOL> flag;
        // What the simulated platform answers, kept apart from the library's own code: a volume
        // above 100 is still handed on, the platform refuses it with E_INVALIDARG, and the host
        // sees SORBEL_RESULT_FAILED.
        HRESULT platform;
        INT code;
    } cases[] = {
        {"SetMainVolume(0)", [] { return SetMainVolume(0); }, Op::EndpointSetMasterLevel, 0.0, {}, S_OK,
         SORBEL_RESULT_OK},
        {"SetMainVolume(100)", [] { return SetMainVolume(100); }, Op::EndpointSetMasterLevel, 1.0, {}, S_OK,
         SORBEL_RESULT_OK},
        {"SetMainVolume(29)", [] { return SetMainVolume(29); }, Op::EndpointSetMasterLevel, 0.28999999165534973, {},
         S_OK, SORBEL_RESULT_OK},
        {"SetMainVolume(101)", [] { return SetMainVolume(101); }, Op::EndpointSetMasterLevel, 1.0099999904632568,
         {}, E_INVALIDARG, SORBEL_RESULT_FAILED},
        {"SetMainVolume(4294967295)", [] { return SetMainVolume(4294967295u); }, Op::EndpointSetMasterLevel,
         42949672.0, {}, E_INVALIDARG, SORBEL_RESULT_FAILED},
        // Above 2^24 a volume has no exact float: it is divided in double precision first.
        {"SetMainVolume(16777217)", [] { return SetMainVolume(16777217u); }, Op::EndpointSetMasterLevel,
         167772.171875, {}, E_INVALIDARG, SORBEL_RESULT_FAILED},
        // Any non-zero BOOL is TRUE, and the platform is given TRUE.
        {"SetMainMute(2)", [] { return SetMainMute(2); }, Op::EndpointSetMute, {}, TRUE, S_OK, SORBEL_RESULT_OK},
        {"SetAppVolume(57)", [] { return SetAppVolume(57); }, Op::SessionSetMasterVolume, 0.5699999928474426, {},
         S_OK, SORBEL_RESULT_OK},
        {"SetAppVolume(101)", [] { return SetAppVolume(101); }, Op::SessionSetMasterVolume, 1.0099999904632568, {},
         E_INVALIDARG, SORBEL_RESULT_FAILED},
        {"SetAppVolume(4294967295)", [] { return SetAppVolume(4294967295u); }, Op::SessionSetMasterVolume,
         42949672.0, {}, E_INVALIDARG, SORBEL_RESULT_FAILED},
        {"SetAppMute(2)", [] { return SetAppMute(2); }, Op::SessionSetMute, {}, TRUE, S_OK, SORBEL_RESULT_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both levels are taken before the call, so a refused write can be shown to have changed
        // neither the endpoint nor the session.
        const float masterBefore = sim::MasterLevel("speakers");
        const float sessionBefore = sim::SessionLevel("speakers");
        sim::ClearJournal();
        EXPECT_EQ(c.call(), c.code);
        const sim::JournalEntry write = OnlyCallOf(c.op);
        if (c.level) {
            ASSERT_TRUE(write.level.has_value());
            EXPECT_EQ(static_cast<double>(*write.level), *c.level);
        }
        if (c.flag) {
            ASSERT_TRUE(write.flag.has_value());
            EXPECT_EQ(*write.flag, *c.flag);
        }
        // Checked for refused writes too, since the context is passed along whatever the platform
        // answers.
        EXPECT_EQ(GuidText(write.context), GuidText(kLibraryContext));
        EXPECT_EQ(write.result, c.platform);
        if (FAILED(c.platform)) {
            EXPECT_EQ(sim::MasterLevel("speakers"), masterBefore);
            EXPECT_EQ(sim::SessionLevel("speakers"), sessionBefore);
        }
    }
    // The refused levels changed nothing, and the binding is still in place.
    EXPECT_EQ(MainVolume(), 29u);
    // 57 was stored as 0.5699999928, which times 100 is 56.99999928 and is truncated to 56; the 29
    // above is rounded and comes back whole.
    EXPECT_EQ(AppVolume(), 56u);
}

// The platform answers S_FALSE for a mute that was already in place: a success like S_OK.
TEST_F(VolumeCommands, SettingTheMuteAlreadyInPlaceIsOk) {
    Bind(SORBEL_APP_VOLUME_SEPARATE);
    // Each step starts from the mute the previous one left, beginning unmuted after Bind.
    // Reordering them would change which calls meet S_FALSE.
    const struct {
        const char* name;
        INT (*call)();
        BOOL mutedAfter;
        HRESULT platform;
    } steps[] = {
        {"SetMainMute(FALSE) while unmuted", [] { return SetMainMute(FALSE); }, FALSE, S_FALSE},
        {"SetMainMute(TRUE)", [] { return SetMainMute(TRUE); }, TRUE, S_OK},
        {"SetMainMute(TRUE) again", [] { return SetMainMute(TRUE); }, TRUE, S_FALSE},
        {"SetMainMute(2) while muted", [] { return SetMainMute(2); }, TRUE, S_FALSE},
        {"SetMainMute(FALSE)", [] { return SetMainMute(FALSE); }, FALSE, S_OK},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        sim::ClearJournal();
        EXPECT_EQ(step.call(), SORBEL_RESULT_OK);
        // Looks at the platform's raw answer, to prove that the OK above really came from an
        // S_FALSE where one is expected.
        EXPECT_EQ(OnlyCallOf(Op::EndpointSetMute).result, step.platform);
        EXPECT_EQ(sim::MasterMute("speakers"), step.mutedAfter);
        BOOL mute = 0x5A;
        EXPECT_EQ(GetMainMute(&mute), SORBEL_RESULT_OK);
        EXPECT_EQ(mute, step.mutedAfter);
    }
}

// Any non-zero BOOL is TRUE (Delphi's True is -1): the platform is handed 1, and in linked
// mode the mute is copied between the endpoint and the session as for TRUE.
TEST_F(VolumeCommands, AnyNonZeroMuteIsTrueForThePlatform) {
    for (BOOL value : {static_cast<BOOL>(-1), static_cast<BOOL>(2)}) {
        SCOPED_TRACE("mute " + std::to_string(value));
        Bind(SORBEL_APP_VOLUME_LINKED);
        ASSERT_EQ(SetNotifyParam(Window(1), 0), SORBEL_RESULT_OK);  // the endpoint sink mirrors
        EXPECT_EQ(SetMainMute(value), SORBEL_RESULT_OK);
        // Comparing against an optional makes an entry without a flag fail as well, without
        // dereferencing it.
        EXPECT_EQ(OnlyCallOf(Op::EndpointSetMute).flag, std::optional<BOOL>(TRUE));
        // The copy to the other side is made in response to a notification, so the state can be
        // checked only after the notifications have been handled.
        sim::WaitForNotifications();
        EXPECT_EQ(sim::MasterMute("speakers"), TRUE);
        EXPECT_EQ(sim::SessionMute("speakers"), TRUE) << "copied onto the session";
        // A change made from outside the library tests the opposite direction. It also leaves both
        // sides unmuted for the separate-mode half that follows.
        ASSERT_EQ(sim::OtherSetSessionMute("speakers", FALSE), S_OK);
        sim::WaitForNotifications();
        EXPECT_EQ(sim::MasterMute("speakers"), FALSE) << "and the session's copied back";
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);

        Bind(SORBEL_APP_VOLUME_SEPARATE);
        EXPECT_EQ(SetAppMute(value), SORBEL_RESULT_OK);
        EXPECT_EQ(OnlyCallOf(Op::SessionSetMute).flag, std::optional<BOOL>(TRUE));
        BOOL mute = 0x5A;
        EXPECT_EQ(GetAppMute(&mute), SORBEL_RESULT_OK);
        EXPECT_EQ(mute, TRUE);
        // Drops the app mute's calls, so that the count for the endpoint starts afresh.
        sim::ClearJournal();
        EXPECT_EQ(SetMainMute(value), SORBEL_RESULT_OK);
        EXPECT_EQ(OnlyCallOf(Op::EndpointSetMute).flag, std::optional<BOOL>(TRUE));
        EXPECT_EQ(GetMainMute(&mute), SORBEL_RESULT_OK);
        EXPECT_EQ(mute, TRUE);
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        // In separate mode both mutes are still TRUE at this point. Without the reset the second
        // value would meet a mute already in place, and nothing would change for the linked half
        // to mirror.
        sim::OtherSetMasterMute("speakers", FALSE);
        sim::OtherSetSessionMute("speakers", FALSE);
        sim::WaitForNotifications();
    }
}

// --- refusals before any platform call -------------------------------------------------------

TEST_F(VolumeCommands, WithoutABindingEveryCommandIsNotReadyAndCallsNothing) {
    // Each state is entered from a fully uninitialised library, which the Uninitialize at the end
    // of the loop restores. `contextExists` separates a library that is merely unbound from one
    // that holds nothing.
    const struct {
        const char* name;
        void (*enter)();
        bool contextExists;
    } states[] = {
        {"before Initialize", [] {}, false},
        {"after Uninitialize",
         [] {
             // No Initialize comes first: InitializeEndPoint is expected to succeed without it,
             // and Uninitialize then has to release everything.
             ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, nullptr, 0), SORBEL_RESULT_OK);
             ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
         },
         false},
        {"initialised, nothing bound", [] { ASSERT_EQ(Initialize(), SORBEL_RESULT_OK); }, true},
        {"after UninitializeEndPoint",
         [] {
             // Dropping the endpoint alone keeps the library's context, hence one live allocation
             // is expected here and none after Uninitialize.
             ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, nullptr, 0), SORBEL_RESULT_OK);
             ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
         },
         true},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        state.enter();
        // Leftover work from entering the state must finish before the journal is cleared, or it
        // would be blamed on a command.
        sim::WaitForNotifications();
        for (const Command& command : kCommands) {
            SCOPED_TRACE(command.name);
            sim::ClearJournal();
            HostVariables host;
            EXPECT_EQ(command.call(host), SORBEL_RESULT_NOT_READY);
            EXPECT_TRUE(sim::Journal().empty()) << "the platform was called";
            EXPECT_EQ(host.volume, HostVariables{}.volume);
            EXPECT_EQ(host.mute, HostVariables{}.mute);
            // A refused command must not set up the library as a side effect: the count stays at 0
            // without a context and at 1 with one.
            EXPECT_EQ(sim::LiveAllocations(), state.contextExists ? 1u : 0u) << "the command created a context";
        }
        // This must return OK even in the first two states, where nothing is initialised any more.
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    }
}

TEST_F(VolumeCommands, NullOutPointersAreRefusedAfterTheReadinessTest) {
    const struct {
        const char* name;
        INT (*call)();
    } getters[] = {
        {"GetMainMute", [] { return GetMainMute(nullptr); }},
        {"GetMainVolume", [] { return GetMainVolume(nullptr); }},
        {"GetAppMute", [] { return GetAppMute(nullptr); }},
        {"GetAppVolume", [] { return GetAppVolume(nullptr); }},
    };
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    // Two reasons to refuse apply at once, no binding and a null pointer, and the missing binding
    // has to win.
    for (const auto& getter : getters) EXPECT_EQ(getter.call(), SORBEL_RESULT_NOT_READY) << getter.name;

    // With a binding in place the null pointer is the one reason left, so the same calls now give
    // BAD_ARGUMENT. Linked mode shows that the app getters are not refused for their mode.
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, nullptr, 0), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    sim::ClearJournal();
    for (const auto& getter : getters) {
        SCOPED_TRACE(getter.name);
        EXPECT_EQ(getter.call(), SORBEL_RESULT_BAD_ARGUMENT);
        EXPECT_TRUE(sim::Journal().empty()) << "the platform was called";
    }
}

TEST_F(VolumeCommands, LinkedModeRefusesTheAppSettersButAnswersTheAppGetters) {
    Bind(SORBEL_APP_VOLUME_LINKED);
    EXPECT_EQ(SetAppVolume(40), SORBEL_RESULT_APP_MODE_OFF);
    EXPECT_EQ(SetAppMute(TRUE), SORBEL_RESULT_APP_MODE_OFF);
    EXPECT_TRUE(sim::Journal().empty()) << "a refused setter called the platform";
    // The simulator's own state confirms what the empty journal says: 40 and TRUE reached nothing.
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
    EXPECT_EQ(sim::SessionMute("speakers"), FALSE);

    EXPECT_EQ(AppVolume(), 100u);
    BOOL mute = 0x5A;
    EXPECT_EQ(GetAppMute(&mute), SORBEL_RESULT_OK);
    EXPECT_EQ(mute, FALSE);
    // One platform read per getter proves that the values came from the session and not from a
    // copy kept by the library.
    EXPECT_EQ(CallsOf(Op::SessionGetMasterVolume).size(), 1u);
    EXPECT_EQ(CallsOf(Op::SessionGetMute).size(), 1u);
}

TEST_F(VolumeCommands, EveryModeButLinkedAdmitsTheAppSetters) {
    // 2 and -1 stand for values without a named mode; they have to behave like separate mode and
    // not be rejected.
    for (const INT mode : {SORBEL_APP_VOLUME_SEPARATE, 2, -1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Bind(mode);
        EXPECT_EQ(SetAppVolume(40), SORBEL_RESULT_OK);
        EXPECT_EQ(SetAppMute(TRUE), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        // 40 / 100 in double narrows to the same float as the literal 0.4f, so exact equality
        // holds.
        EXPECT_EQ(sim::SessionLevel("speakers"), 0.4f);
        EXPECT_EQ(sim::SessionMute("speakers"), TRUE);
        // No mode but linked touches the endpoint for the session.
        EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);
        EXPECT_EQ(sim::MasterMute("speakers"), FALSE);
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        // The session keeps its level and mute after the library lets go, so they are put back;
        // otherwise the next mode would pass on what this one wrote.
        ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 1.0f), S_OK);
        ASSERT_EQ(sim::OtherSetSessionMute("speakers", FALSE), S_OK);
    }
}

// --- failing platform calls ----------------------------------------------------------------

// The mute getters hand the host's variable to the platform, which writes nothing when the
// read fails: the host keeps what it had, as with the volume getters.
TEST_F(VolumeCommands, AFailingMuteReadLeavesTheHostsVariableAlone) {
    const struct {
        const char* name;
        INT (*call)(BOOL*);
        Op failing;
    } getters[] = {
        {"GetMainMute", [](BOOL* mute) { return GetMainMute(mute); }, Op::EndpointGetMute},
        {"GetAppMute", [](BOOL* mute) { return GetAppMute(mute); }, Op::SessionGetMute},
    };
    for (INT mode : {SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE}) {
        Bind(mode);
        for (const auto& getter : getters) {
            // Holding FALSE and TRUE as well as 0x5A exposes a getter that stores a fixed value,
            // or turns the old one into 0 or 1, when the read fails.
            for (const BOOL held : {FALSE, TRUE, 0x5A}) {
                SCOPED_TRACE(std::string(getter.name) + (mode == SORBEL_APP_VOLUME_LINKED ? ", linked" : ", separate") +
                             ", the host's variable holding " + std::to_string(held));
                sim::Fault fault;
                fault.op = getter.failing;
                sim::InjectFault(fault);
                BOOL mute = held;
                EXPECT_EQ(getter.call(&mute), SORBEL_RESULT_FAILED);
                EXPECT_EQ(mute, held);
                // The fault is lifted before the next getter and before Uninitialize, so that it
                // affects this one read alone.
                sim::ClearFaults();
            }
        }
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    }
}

TEST_F(VolumeCommands, FailingPlatformCallReturnsFailedAndKeepsTheBinding) {
    Bind(SORBEL_APP_VOLUME_SEPARATE);
    const struct {
        // The index must match the order of kCommands, and `failing` must be the platform call
        // that command makes.
        std::size_t command;  // into kCommands
        Op failing;
        bool readsVolume;     // the host's volume variable must keep its value
    } cases[] = {
        {0, Op::EndpointSetMute, false},
        {1, Op::EndpointGetMute, false},
        {2, Op::EndpointSetMasterLevel, false},
        {3, Op::EndpointGetMasterLevel, true},
        {4, Op::SessionSetMute, false},
        {5, Op::SessionGetMute, false},
        {6, Op::SessionSetMasterVolume, false},
        {7, Op::SessionGetMasterVolume, true},
    };
    for (const auto& c : cases) {
        const Command& command = kCommands[c.command];
        SCOPED_TRACE(command.name);
        sim::Fault fault;
        fault.op = c.failing;
        sim::InjectFault(fault);
        HostVariables host;
        EXPECT_EQ(command.call(host), SORBEL_RESULT_FAILED);
        // The fault has to go before the read-backs below, which use the same getters and would
        // otherwise fail in the rows for reading a level.
        sim::ClearFaults();
        if (c.readsVolume) {
            EXPECT_EQ(host.volume, HostVariables{}.volume);
        }
        // Nothing changed, nothing was retried, and the next command works.
        EXPECT_EQ(CallsOf(c.failing).size(), 1u);
        // The refused setters would have left 0.3 or a mute, so these four values prove that no
        // write took effect.
        EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);
        EXPECT_EQ(sim::MasterMute("speakers"), FALSE);
        EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
        EXPECT_EQ(sim::SessionMute("speakers"), FALSE);
        // 0.8f is slightly above 0.8, so rounding and truncation would both give 80.
        EXPECT_EQ(MainVolume(), 80u);
        EXPECT_EQ(AppVolume(), 100u);
        // The read-backs just made are themselves level reads. Left in the journal, MainVolume's
        // call would be counted against the GetMainVolume row that follows the SetMainVolume one.
        sim::ClearJournal();
    }
}

}  // namespace
}  // namespace sorbel_test
