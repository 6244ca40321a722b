// The host's thread keeps replacing the sinks' settings while the platform's notification
// thread keeps calling them. A callback must only ever act on values that were written
// whole: what reaches the platform (the contexts of the sinks' writes, the window and
// message of every post) has to be one of the values the host wrote, never a mixture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "fixture.h"
#include "notify/event_context.h"

namespace sorbel_test {
namespace {

using sorbel::GUID_VolumeSync;

// An event context whose four 32-bit words all hold `word`: a read torn between two of
// these shows words that differ.
GUID Uniform(std::uint32_t word) {
    GUID guid;
    guid.Data1 = word;
    // On a little-endian machine Data2 and Data3 together form the second word, low half first:
    // 0x1A2B3C4D is stored as 0x3C4D, then 0x1A2B.
    guid.Data2 = static_cast<std::uint16_t>(word);
    guid.Data3 = static_cast<std::uint16_t>(word >> 16);
    // The index wraps at 4, so the eight bytes hold the word twice, lowest byte first: 4D 3C 2B
    // 1A, then again.
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(word >> (8 * (i % 4)));
    return guid;
}

bool IsUniform(const GUID& guid) {
    std::uint32_t words[4];
    static_assert(sizeof words == sizeof guid);
    std::memcpy(words, &guid, sizeof words);
    return words[0] == words[1] && words[1] == words[2] && words[2] == words[3];
}

// No byte occurs twice in this table, so a mixture of two contexts equals none of them. The host
// thread indexes it with a target number, so it needs at least kTargets entries.
constexpr std::uint32_t kContextWords[] = {0x1A2B3C4D, 0x5E6F7A8B, 0x9CADBECF, 0xD1E2F3A4};
constexpr int kTargets = 4;

bool IsKnownContext(const GUID& guid) {
    for (std::uint32_t word : kContextWords)
        if (guid == Uniform(word)) return true;
    return false;
}

struct Target {
    HWND window;
    UINT message;
};
// Window and message share one index, which is what exposes a mixed pair: window 0x101 with
// message 0x402 matches no target. The application's ranges are disjoint from these, so a post
// also shows which setting it came from.
Target MasterTarget(int i) { return {Window(0x100 + i), 0x400u + i}; }
Target AppTarget(int i) { return {Window(0x200 + i), 0x600u + i}; }

bool IsPair(const sim::Post& post, Target (*target)(int)) {
    for (int i = 0; i < kTargets; ++i)
        if (post.window == target(i).window && post.message == target(i).message) return true;
    return false;
}

const GUID kOther = {0x07E1AB0C, 0x2A2B, 0x4C2D, {0x8E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35}};

// Changes by another program; bounded so that the whole test takes a second or two, also
// under ThreadSanitizer.
constexpr int kChanges = 400;
constexpr long kMaxSettingRounds = 1000000;

// SimulatedSystem is already a test fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SinkSettingsUnderLoadTest : public SimulatedSystem, public ::testing::WithParamInterface<INT> {};

TEST_P(SinkSettingsUnderLoadTest, CallbacksActOnlyOnSettingsWrittenWhole) {
    const INT mode = GetParam();
    // The generated context is one of the known words too, so a sink write made before the host's
    // first SetNotifyGUID still passes the checks below.
    sim::SetNextGuid(Uniform(kContextWords[0]));
    ASSERT_EQ(InitializeEndPoint(0, mode, MasterTarget(0).window, MasterTarget(0).message), SORBEL_RESULT_OK);
    // Linked mode refuses an application target. In separate mode one must be set before the
    // changes start, or early session posts would carry the default window and message, which
    // match no pair.
    if (mode != SORBEL_APP_VOLUME_LINKED) {
        ASSERT_EQ(SetNotifyParamForApp(AppTarget(0).window, AppTarget(0).message), SORBEL_RESULT_OK);
    }
    sim::WaitForNotifications();
    sim::ClearJournal();
    sim::ClearPosts();

    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    // Not atomic: the host thread alone touches it until join(), and the test reads it only
    // afterwards.
    long rounds = 0;
    // Until join() below, nothing may leave the test early: a failed ASSERT there would destroy a
    // joinable thread and terminate the program.
    std::thread host([&] {
        started.store(true);
        for (; rounds < kMaxSettingRounds && !stop.load(); ++rounds) {
            const int i = static_cast<int>(rounds % kTargets);
            SetNotifyGUID(Uniform(kContextWords[i]));
            SetNotifyParam(MasterTarget(i).window, MasterTarget(i).message);
            if (mode != SORBEL_APP_VOLUME_LINKED) SetNotifyParamForApp(AppTarget(i).window, AppTarget(i).message);
        }
    });
    while (!started.load()) std::this_thread::yield();

    const float masterLevels[] = {0.8f, 0.0f, 0.6f, 0.3f};
    const float sessionLevels[] = {0.5f, 0.25f, 1.0f, 0.0f};
    for (int i = 0; i < kChanges; ++i) {
        // Every third change carries no context, the others a foreign one. For example, i = 7 uses
        // kOther and sets the master level to masterLevels[1], 0.0.
        const GUID* context = i % 3 == 0 ? nullptr : &kOther;
        switch (i % 5) {
            case 0:
            case 2: sim::OtherSetMasterLevel("speakers", masterLevels[(i / 5) % 4], context); break;
            case 1:
            case 3: sim::OtherSetSessionLevel("speakers", sessionLevels[(i / 5) % 4], context); break;
            default: sim::OtherSetSessionMute("speakers", (i / 5) % 2, context); break;
        }
        if (i % 20 == 19) sim::WaitForNotifications();  // let the sinks catch up now and then
    }
    // The queue is drained before the stop flag is set, so the last callbacks still compete with
    // the host's writes.
    sim::WaitForNotifications();
    stop.store(true);
    host.join();
    sim::WaitForNotifications();

    EXPECT_GT(rounds, 0);
    int sinkEndpointWrites = 0;
    for (const sim::JournalEntry& entry : sim::Journal()) {
        const bool endpointWrite = entry.op == sim::Op::EndpointSetMasterLevel || entry.op == sim::Op::EndpointSetMute;
        const bool sessionWrite = entry.op == sim::Op::SessionSetMasterVolume || entry.op == sim::Op::SessionSetMute;
        if (!endpointWrite && !sessionWrite) continue;
        SCOPED_TRACE(sim::OpName(entry.op));
        EXPECT_EQ(entry.thread, sim::NotificationThread()) << "only the sinks write during the run";
        // Must be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(entry.context.has_value()) << "every write carries a context";
        const GUID& context = *entry.context;
        if (endpointWrite) ++sinkEndpointWrites;
        // Only session writes are excused; an endpoint write with this context still goes through
        // the checks below.
        if (sessionWrite && context == GUID_VolumeSync) continue;  // the endpoint sink's mirroring
        EXPECT_TRUE(IsUniform(context)) << "a context read half-written";
        EXPECT_TRUE(IsKnownContext(context)) << "a context the host never wrote";
    }
    if (mode == SORBEL_APP_VOLUME_LINKED) {
        EXPECT_GT(sinkEndpointWrites, 0) << "the mixer's changes were folded";
    }

    const std::vector<sim::Post> posts = sim::Posts();
    EXPECT_FALSE(posts.empty());
    bool appPosted = false;
    for (const sim::Post& post : posts) {
        const bool master = IsPair(post, MasterTarget);
        // In linked mode a post to an application target counts as a failure, because that target
        // was never set.
        const bool app = mode != SORBEL_APP_VOLUME_LINKED && IsPair(post, AppTarget);
        appPosted = appPosted || app;
        EXPECT_TRUE(master || app) << "window " << post.window << " with message " << post.message;
        EXPECT_EQ(post.wParam, 0u);
        EXPECT_EQ(post.lParam, 0);
    }
    if (mode != SORBEL_APP_VOLUME_LINKED) {
        EXPECT_TRUE(appPosted);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SinkSettingsUnderLoadTest,
                         ::testing::Values(SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE),
                         [](const ::testing::TestParamInfo<INT>& info) {
                             // The names must be unique within the suite, so a third mode needs
                             // its own branch here.
                             return info.param == SORBEL_APP_VOLUME_LINKED ? "Linked" : "Separate";
                         });

}  // namespace
}  // namespace sorbel_test
