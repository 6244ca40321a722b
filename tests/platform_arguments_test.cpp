// What the library hands the platform with the calls whose arguments choose what they
// deliver: the enumerator's class context, the data flow, state mask and role that pick the
// endpoints, the property store's access mode, and the session that the session objects
// belong to. A wrong one often works on a system with one kind of endpoint and one default,
// so each is read from the journal, for the library's calls and for the sinks' own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace sorbel_test {
namespace {

using sim::Op;

struct Expected {
    Op op;
    std::size_t minimumCalls;  // the context's and each sink's that the run below makes
    std::function<void(const sim::JournalEntry&)> check;
};

void ClassContextIsAll(const sim::JournalEntry& entry) { EXPECT_EQ(entry.classContext, CLSCTX_ALL); }

void TheDefaultSession(const sim::JournalEntry& entry) {
    EXPECT_FALSE(entry.session.has_value()) << "session " << GuidText(entry.session) << " instead of a null GUID";
    EXPECT_EQ(entry.streamFlags, 0u);
}

const Expected kExpected[] = {
    {Op::CoCreateInstance, 1, ClassContextIsAll},
    {Op::EnumAudioEndpoints, 1,
     [](const sim::JournalEntry& entry) {
         EXPECT_EQ(entry.dataFlow, eRender);
         EXPECT_EQ(entry.stateMask, DEVICE_STATE_ACTIVE);
     }},
    {Op::GetDefaultAudioEndpoint, 1,
     [](const sim::JournalEntry& entry) {
         EXPECT_EQ(entry.dataFlow, eRender);
         EXPECT_EQ(entry.role, eConsole);
     }},
    {Op::OpenPropertyStore, 3, [](const sim::JournalEntry& entry) { EXPECT_EQ(entry.storeAccess, STGM_READ); }},
    {Op::ActivateEndpointVolume, 2, ClassContextIsAll},
    {Op::ActivateSessionManager, 3, ClassContextIsAll},
    {Op::GetAudioSessionControl, 1, TheDefaultSession},
    {Op::GetSimpleAudioVolume, 3, TheDefaultSession},
};

using PlatformArguments = SimulatedSystem;

TEST_F(PlatformArguments, EveryCallAsksForActiveRenderEndpointsTheConsoleDefaultAndTheDefaultSession) {
    for (INT mode : {SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE}) {
        SCOPED_TRACE(mode == SORBEL_APP_VOLUME_LINKED ? "linked" : "separate");
        sim::ClearJournal();
        // Discovery and a binding, as a host makes them.
        ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
        ASSERT_EQ(GetCountEndpoint(), 2);
        WCHAR interfaceName[SORBEL_NAME_CHARS];
        WCHAR deviceDesc[SORBEL_NAME_CHARS];
        for (UINT index : {0u, 1u}) ASSERT_EQ(GetEndPointName(index, interfaceName, deviceDesc), SORBEL_RESULT_OK);
        ASSERT_EQ(GetDefaultEndpointIndex(), 0);
        ASSERT_EQ(InitializeEndPoint(0, mode, Window(1), 0), SORBEL_RESULT_OK);
        sim::WaitForNotifications();

        for (const Expected& expected : kExpected) {
            SCOPED_TRACE(sim::OpName(expected.op));
            const std::vector<sim::JournalEntry> calls = CallsOf(expected.op);
            EXPECT_GE(calls.size(), expected.minimumCalls);
            for (const sim::JournalEntry& call : calls) {
                SCOPED_TRACE("on " + call.object);
                expected.check(call);
            }
        }
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    }
}

// What the same run finds on a system where a wrong flow or role would pick another
// endpoint: the microphone is never listed, and the default is the console role's.
TEST_F(PlatformArguments, TheListAndTheDefaultAreThePlaybackEndpointsForTheConsoleRole) {
    const struct {
        const char* story;
        const char* consoleDefault;
        INT index;
    } cases[] = {
        {"speakers for the console, headphones for the other roles", "speakers", 0},
        {"headphones for every role", "headphones", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        sim::SetDefaultEndpoint(c.consoleDefault);
        ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
        EXPECT_EQ(GetCountEndpoint(), 2);
        EXPECT_EQ(GetDefaultEndpointIndex(), c.index);
        WCHAR interfaceName[SORBEL_NAME_CHARS];
        WCHAR deviceDesc[SORBEL_NAME_CHARS];
        ASSERT_EQ(GetEndPointName(1, interfaceName, deviceDesc), SORBEL_RESULT_OK);
        EXPECT_EQ(Text(interfaceName), u"Headphones") << "the microphone was listed";

        // The binding and both sinks reach the same endpoint at index 1.
        ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, Window(1), 0), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        sim::ClearJournal();
        ASSERT_EQ(SetMainVolume(0), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        EXPECT_EQ(sim::MasterLevel("headphones"), 0.0f);
        EXPECT_EQ(sim::SessionLevel("headphones"), 0.0f) << "the master sink mirrored onto another endpoint";
        EXPECT_EQ(sim::MasterLevel("microphone"), 0.6f);
        EXPECT_EQ(sim::SessionLevel("microphone"), 1.0f);
        for (const sim::JournalEntry& entry : sim::Journal()) {
            if (entry.op != Op::PostMessage) {
                EXPECT_EQ(entry.endpointId, "headphones") << sim::OpName(entry.op) << " on " << entry.object;
            }
        }
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    }
}

}  // namespace
}  // namespace sorbel_test
