// A host that calls Uninitialize and then unloads the library. Unregistering a sink does not
// promise that the platform is out of it: a delivery that had already taken the sink may
// call it afterwards, and may drop the last reference, which destroys the sink, later still.
// Once Uninitialize has returned, none of that may happen any more, or the platform would
// return into unmapped code.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/context.h"
#include "fixture.h"
#include "notify/app_notify.h"
#include "notify/com_sink.h"

namespace sorbel_test {
namespace {

sim::DeliveryMode HeldByDelivery(std::chrono::milliseconds beforeCall, std::chrono::milliseconds beforeRelease) {
    sim::DeliveryMode mode;
    mode.heldByDelivery = true;
    mode.beforeCall = beforeCall;
    mode.beforeRelease = beforeRelease;
    return mode;
}

void AwaitDeliveryHoldingASink() {
    while (sim::DeliveriesHoldingCallbacks() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// How the host lets go: straight away, or unbinding first and uninitialising later.
enum class Teardown { Uninitialize, UnbindThenUninitialize };

class Unloading : public SimulatedSystem, public ::testing::WithParamInterface<Teardown> {
protected:
    // Uninitialize as the host calls it before FreeLibrary.
    void Unload() {
        if (GetParam() == Teardown::UnbindThenUninitialize) {
            ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        }
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    }
};

INSTANTIATE_TEST_SUITE_P(Hosts, Unloading,
                         ::testing::Values(Teardown::Uninitialize, Teardown::UnbindThenUninitialize),
                         [](const ::testing::TestParamInfo<Teardown>& info) {
                             return info.param == Teardown::Uninitialize ? "Uninitialize" : "UnbindThenUninitialize";
                         });

TEST_P(Unloading, UninitializeReturnsOnlyOnceASlowDeliveryHasLetGoOfTheSink) {
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), 0x401), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    sim::ClearPosts();
    // The platform takes the endpoint sink for a delivery, calls it late and releases it
    // later still.
    sim::SetDeliveryMode(HeldByDelivery(std::chrono::milliseconds(150), std::chrono::milliseconds(150)));
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f), S_OK);
    AwaitDeliveryHoldingASink();

    Unload();
    const std::size_t journalAtReturn = sim::Journal().size();
    // Everything of both sinks is gone already: memory, own platform objects.
    EXPECT_EQ(sim::LiveAllocations(), 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
    EXPECT_FALSE(CallsOf(sim::Op::Sleep).empty()) << "Uninitialize waited";
    EXPECT_EQ(sim::Posts().size(), 1u) << "the late callback ran while Uninitialize waited";

    // Nothing reaches the library after Uninitialize has returned.
    sim::WaitForNotifications();
    EXPECT_EQ(sim::Journal().size(), journalAtReturn) << "the platform was back in the library after Uninitialize";
}

using UnloadingPlainly = SimulatedSystem;

TEST_F(UnloadingPlainly, WhenUnregisterLetsGoAtOnceUninitializeDoesNotWait) {
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, Window(1), 0x401), SORBEL_RESULT_OK);
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f), S_OK);
    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.6f), S_OK);
    sim::WaitForNotifications();
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_TRUE(CallsOf(sim::Op::Sleep).empty());
    ExpectNothingLeft();
    // Without a context there is nothing to wait for either.
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_TRUE(CallsOf(sim::Op::Sleep).empty());
}

TEST_F(UnloadingPlainly, TheWaitForASinkThatIsNeverLetGoIsBounded) {
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), 0x401), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    // The delivery keeps the sink far longer than Uninitialize may wait.
    const auto longest = std::chrono::milliseconds(sorbel::kSinkWaitSteps * sorbel::kSinkWaitStepMilliseconds);
    sim::SetDeliveryMode(HeldByDelivery(std::chrono::milliseconds(0), 3 * longest));
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f), S_OK);
    AwaitDeliveryHoldingASink();

    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(CallsOf(sim::Op::Sleep).size(), static_cast<std::size_t>(sorbel::kSinkWaitSteps));
    EXPECT_EQ(sim::LiveAllocations(), 1u) << "the sink the delivery still holds";
    // The late Release destroys it in the end; the next Uninitialize waits for nothing.
    sim::WaitForNotifications();
    EXPECT_EQ(sim::LiveAllocations(), 0u) << sim::DescribeLive();
    sim::ClearJournal();
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_TRUE(CallsOf(sim::Op::Sleep).empty());
}

TEST(SinksLeaving, ASinkWhoseUnregistrationFailsIsNotWaitedFor) {
    sim::Reset();
    const long before = sorbel::SinksLeaving();
    sorbel::CApplicationNotify* sink = sorbel::CreateObject<sorbel::CApplicationNotify>();
    ASSERT_NE(sink, nullptr);
    long during = -1;
    sorbel::CApplicationNotify::Unregister(sink, [&] {
        during = sorbel::SinksLeaving();
        return E_INVALIDARG;
    });
    EXPECT_EQ(during, before + 1) << "counted from before the platform call";
    EXPECT_EQ(sorbel::SinksLeaving(), before);
    sorbel::CApplicationNotify::DestroyUnregistered(sink);
    EXPECT_EQ(sorbel::SinksLeaving(), before);
    EXPECT_EQ(sim::LiveAllocations(), 0u);
}

TEST(SinksLeaving, ASinkCountsAsLeavingUntilItsMemoryIsBack) {
    sim::Reset();
    const long before = sorbel::SinksLeaving();
    sorbel::CApplicationNotify* sink = sorbel::CreateObject<sorbel::CApplicationNotify>();
    ASSERT_NE(sink, nullptr);
    sink->AddRef();  // the platform's registration
    sorbel::CApplicationNotify::Unregister(sink, [&] { return S_OK; });  // a platform that keeps it
    EXPECT_EQ(sorbel::SinksLeaving(), before + 1);
    EXPECT_EQ(sim::LiveAllocations(), 1u);
    EXPECT_EQ(sink->Release(), 0u);  // the late final Release
    EXPECT_EQ(sorbel::SinksLeaving(), before);
    EXPECT_EQ(sim::LiveAllocations(), 0u);
}

}  // namespace
}  // namespace sorbel_test
