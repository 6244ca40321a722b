// Host stories on a platform that calls the callbacks synchronously, on the thread that made
// the change and before the write returns. The sinks' own writes then come back into the
// sinks inside their callbacks (the session sink's fold writes the session, which calls the
// session sink again), so a sink that held anything across a platform call would deadlock
// here. Each story runs on a thread of its own; one that does not finish in time fails the
// run instead of hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "fixture.h"
#include "sink_test_support.h"

namespace sorbel_test {
namespace {

constexpr auto kStoryTimeLimit = std::chrono::seconds(20);

// Runs `story` on a host thread. A story that is stuck cannot be unwound: the process ends
// with a failure instead.
void RunAsHost(const char* name, const std::function<void()>& story) {
    std::packaged_task<void()> task(story);
    std::future<void> done = task.get_future();
    std::thread host(std::move(task));
    if (done.wait_for(kStoryTimeLimit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: \"%s\" did not finish within %lld s: a callback waits for something that "
                             "a synchronous delivery cannot give it\n",
                     name, static_cast<long long>(kStoryTimeLimit.count()));
        std::fflush(stderr);
        std::abort();
    }
    host.join();
    done.get();
}

class SynchronousDelivery : public SimulatedSystem {
protected:
    void SetUp() override {
        SimulatedSystem::SetUp();
        sim::DeliveryMode mode;
        mode.synchronous = true;
        sim::SetDeliveryMode(mode);
    }
};

TEST_F(SynchronousDelivery, AMixerChangeIsFoldedInsideTheOtherProgramsWrite) {
    RunAsHost("fold", [] {
        sim::SetNextGuid(kOwn);
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), 0x401), SORBEL_RESULT_OK);
        sim::ClearJournal();
        sim::ClearPosts();

        ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.5f, &kOther), S_OK);
        // All of it happened before the mixer's write returned, on this thread.
        EXPECT_FLOAT_EQ(sim::MasterLevel("speakers"), 0.4f);
        EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
        EXPECT_EQ(PlatformWrites(), (std::vector<Write>{{sim::Op::EndpointSetMasterLevel, 0.4f, "own"},
                                                        {sim::Op::SessionSetMasterVolume, 1.0f, "own"}}));
        EXPECT_EQ(PostsSeen(), (std::vector<Posted>{{Window(1), 0x401u, 0, 0}}));
        for (const sim::JournalEntry& entry : sim::Journal()) EXPECT_EQ(entry.thread, std::this_thread::get_id());
    });
}

TEST_F(SynchronousDelivery, TheHostsOwnChangesReachTheSinksBeforeTheExportReturns) {
    RunAsHost("host changes", [] {
        sim::SetNextGuid(kOwn);
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), 0x401), SORBEL_RESULT_OK);
        sim::ClearPosts();
        ASSERT_EQ(SetMainVolume(30), SORBEL_RESULT_OK);
        EXPECT_EQ(PostsSeen(), (std::vector<Posted>{{Window(1), 0x401u, 0, 0}}));
        ASSERT_EQ(SetMainMute(TRUE), SORBEL_RESULT_OK);
        EXPECT_EQ(sim::SessionMute("speakers"), TRUE) << "mirrored inside SetMainMute";
        EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);

        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, Window(1), 0x401), SORBEL_RESULT_OK);
        ASSERT_EQ(SetNotifyParamForApp(Window(2), 0x402), SORBEL_RESULT_OK);
        sim::ClearPosts();
        ASSERT_EQ(SetAppVolume(40), SORBEL_RESULT_OK);
        EXPECT_EQ(PostsSeen(), (std::vector<Posted>{{Window(2), 0x402u, 0, 0}}));
        EXPECT_FLOAT_EQ(sim::SessionLevel("speakers"), 0.4f);
    });
}

TEST_F(SynchronousDelivery, EndpointChangesAreMirroredOntoTheSessionInsideTheWrite) {
    RunAsHost("mirror", [] {
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), 0x401), SORBEL_RESULT_OK);
        ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.0f, &kOther), S_OK);
        EXPECT_EQ(sim::SessionLevel("speakers"), 0.0f);
        ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.6f, &kOther), S_OK);
        EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
        ASSERT_EQ(sim::OtherSetMasterMute("speakers", TRUE, &kOther), S_OK);
        EXPECT_EQ(sim::SessionMute("speakers"), TRUE);
        // And a session mute from the mixer goes onto the endpoint.
        ASSERT_EQ(sim::OtherSetSessionMute("speakers", FALSE, &kOther), S_OK);
        EXPECT_EQ(sim::MasterMute("speakers"), FALSE);
        EXPECT_FLOAT_EQ(sim::MasterLevel("speakers"), 0.6f);
    });
}

}  // namespace
}  // namespace sorbel_test
