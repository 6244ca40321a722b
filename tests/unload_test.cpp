// A host that calls Uninitialize and then unloads the library. Unregistering a sink does not
// promise that the platform is out of it: a delivery that had already taken the sink may
// call it afterwards, and may drop the last reference, which destroys the sink, later still.
// Once Uninitialize has returned, none of that may happen any more, or the platform would
// return into unmapped code.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "core/context.h"
#include "fixture.h"
#include "notify/app_notify.h"
#include "notify/com_sink.h"
#include "notify/master_notify.h"

namespace sorbel_test {
namespace {

using std::chrono::milliseconds;

sim::DeliveryMode HeldByDelivery(milliseconds beforeCall, milliseconds beforeRelease,
                                 milliseconds beforeObjectRelease = milliseconds(0)) {
    sim::DeliveryMode mode;
    mode.heldByDelivery = true;
    mode.beforeCall = beforeCall;
    mode.beforeRelease = beforeRelease;
    mode.beforeObjectRelease = beforeObjectRelease;
    return mode;
}

// Registrations of the endpoint-volume and session callbacks that take no reference on
// them, as Wine 8's stubs do.
sim::DeliveryMode Unreferenced() {
    sim::DeliveryMode mode;
    mode.sinksUnreferenced = true;
    return mode;
}

// Until `count` deliveries hold a callback; 20 s at most.
void AwaitDeliveriesHoldingCallbacks(std::size_t count = 1) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sim::DeliveriesHoldingCallbacks() < count && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_GE(sim::DeliveriesHoldingCallbacks(), count) << "no delivery took a callback within 20 s";
}

std::size_t Sleeps() { return CallsOf(sim::Op::Sleep).size(); }

const milliseconds kLongestWait(sorbel::kSinkWaitSteps * sorbel::kSinkWaitStepMilliseconds);

// The calls that unregister the sinks, and what the library still holds once they are
// gone: the context (one allocation) with its enumerator and collection, or nothing.
struct Teardown {
    const char* name;
    bool (*call)();
    bool contextStays;
};

const Teardown kTeardowns[] = {
    {"Uninitialize", [] { return Uninitialize() == SORBEL_RESULT_OK; }, false},
    {"UninitializeEndPoint", [] { return UninitializeEndPoint() == SORBEL_RESULT_OK; }, true},
    {"RefusedGetEndPointName", [] { return GetEndPointName(0, nullptr, nullptr) == SORBEL_RESULT_BAD_ARGUMENT; },
     true},
};

void PrintTo(const Teardown& teardown, std::ostream* os) { *os << teardown.name; }

// With the platform's release of the sink's own objects slow, or not; with registrations
// that take a reference on the sink, or (as Wine 8's) none.
class Unloading : public SimulatedSystem,
                  public ::testing::WithParamInterface<std::tuple<Teardown, bool, bool>> {};

INSTANTIATE_TEST_SUITE_P(Hosts, Unloading,
                         ::testing::Combine(::testing::ValuesIn(kTeardowns), ::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_SlowObjectRelease" : "") +
                                    (std::get<2>(info.param) ? "_UnreferencedRegistrations" : "");
                         });

// The call that unregisters the sinks returns only once both are destroyed, the objects
// they opened for themselves released; a host may unload the library after Uninitialize
// however it unbound first.
TEST_P(Unloading, TheCallThatUnregistersReturnsOnlyOnceASlowDeliveryHasLetGoOfTheSink) {
    const Teardown& teardown = std::get<0>(GetParam());
    const bool unreferenced = std::get<2>(GetParam());
    if (unreferenced) sim::SetDeliveryMode(Unreferenced());
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), 0x401), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    sim::ClearPosts();
    // The platform takes the endpoint sink for a delivery, calls it late and releases it
    // later still; the sink's own objects may go slowly after that.
    sim::DeliveryMode held =
        HeldByDelivery(milliseconds(150), milliseconds(150), milliseconds(std::get<1>(GetParam()) ? 40 : 0));
    held.sinksUnreferenced = unreferenced;
    sim::SetDeliveryMode(held);
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f), S_OK);
    AwaitDeliveriesHoldingCallbacks();

    ASSERT_TRUE(teardown.call());
    const std::size_t journalAtReturn = sim::Journal().size();
    // Everything of both sinks is gone already: memory, own platform objects.
    EXPECT_EQ(sim::LiveAllocations(), teardown.contextStays ? 1u : 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::LiveObjects(), teardown.contextStays ? 2u : 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::DeliveriesHoldingCallbacks(), 0u);
    EXPECT_GT(Sleeps(), 0u) << "the call waited";
    EXPECT_LT(Sleeps(), static_cast<std::size_t>(sorbel::kSinkWaitSteps)) << "the wait ended when the sinks had gone";
    EXPECT_EQ(sim::Posts().size(), 1u) << "the late callback ran while the call waited";

    // Nothing reaches the library after the call has returned.
    sim::WaitForNotifications();
    EXPECT_EQ(sim::Journal().size(), journalAtReturn) << "the platform was back in the library after the call";

    // Uninitialize after an unbinding has nothing left to wait for.
    sim::ClearJournal();
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(Sleeps(), 0u);
    ExpectNothingLeft();
}

using UnloadingPlainly = SimulatedSystem;

// The platform's thread destroys the endpoint sink after the library's Release let go of
// it and before the wait's first look: the count is down already, but that thread may still
// be returning out of the sink's Release. The wait takes its one step all the same.
TEST_F(UnloadingPlainly, ASinkDestroyedElsewhereJustBeforeTheWaitIsStillWaitedForOneStep) {
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), 0x401), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    sim::SetDeliveryMode(HeldByDelivery(milliseconds(0), milliseconds(30), milliseconds(10)));
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f), S_OK);
    AwaitDeliveriesHoldingCallbacks();
    // The endpoint sink is unregistered first; before the session sink is, the delivery
    // that holds the endpoint sink ends and destroys it on the notification thread.
    std::size_t heldAfter = 1;
    sim::AtCall(sim::Op::UnregisterAudioSessionNotification, 1, [&heldAfter] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sim::DeliveriesHoldingCallbacks() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(milliseconds(1));
        heldAfter = sim::DeliveriesHoldingCallbacks();
    });
    sim::ClearJournal();
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    EXPECT_EQ(heldAfter, 0u) << "the delivery let go within 20 s";
    EXPECT_EQ(sorbel::SinksLeaving(), 0);
    EXPECT_EQ(Sleeps(), 1u) << "one step for the thread that destroyed the sink";
    EXPECT_EQ(sim::LiveAllocations(), 1u) << sim::DescribeLive();
}

// A platform whose registrations take no reference on the sinks and so hold nothing once
// they are unregistered (Wine 8's Core Audio): every call that unregisters them returns
// without a wait, both sinks destroyed and the objects they opened for themselves released.
class UnreferencedRegistrations : public SimulatedSystem, public ::testing::WithParamInterface<Teardown> {};

INSTANTIATE_TEST_SUITE_P(Hosts, UnreferencedRegistrations, ::testing::ValuesIn(kTeardowns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(UnreferencedRegistrations, NoCallWaitsAndNoSinkIsLeft) {
    const Teardown& teardown = GetParam();
    for (INT mode : {SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE}) {
        SCOPED_TRACE(mode == SORBEL_APP_VOLUME_LINKED ? "linked" : "separate");
        sim::SetDeliveryMode(Unreferenced());
        ASSERT_EQ(InitializeEndPoint(0, mode, Window(1), 0x401), SORBEL_RESULT_OK);
        ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f), S_OK);
        ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.6f), S_OK);
        sim::WaitForNotifications();
        ASSERT_EQ(sim::LiveAllocations(), 3u) << "the context and both sinks, kept by the library alone";
        sim::ClearJournal();
        ASSERT_TRUE(teardown.call());
        EXPECT_EQ(Sleeps(), 0u) << "the call waited for sinks the platform did not hold";
        EXPECT_EQ(sim::LiveAllocations(), teardown.contextStays ? 1u : 0u) << sim::DescribeLive();
        EXPECT_EQ(sim::LiveObjects(), teardown.contextStays ? 2u : 0u) << sim::DescribeLive();
        EXPECT_EQ(sim::LiveRegistrations(), 0u) << sim::DescribeLive();
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ExpectNothingLeft();
    }
}

// A failed binding on such a platform leaves nothing either: both sinks were registered when
// the last step failed, and its undoing frees them without a wait.
TEST_F(UnloadingPlainly, AFailedBindingWhoseRegistrationsHeldNothingLeavesNoSink) {
    sim::SetDeliveryMode(Unreferenced());
    sim::Fault fault;
    fault.op = sim::Op::GetSimpleAudioVolume;  // the sinks' own and then the binding's
    fault.every = true;
    sim::InjectFault(fault);
    EXPECT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), 0x401), SORBEL_RESULT_FAILED);
    EXPECT_EQ(CallsOf(sim::Op::UnregisterAudioSessionNotification).size(), 1u);
    EXPECT_EQ(Sleeps(), 0u);
    EXPECT_EQ(sim::LiveAllocations(), 1u) << "the context alone: " << sim::DescribeLive();
    EXPECT_EQ(sim::LiveRegistrations(), 0u);
}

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

// A sink that the platform keeps past the bound is waited for once, by the call that
// unregistered it; no later call waits for it again, whether it has sinks of its own to
// wait for or none.
TEST_F(UnloadingPlainly, TheWaitForASinkThatIsNeverLetGoIsBoundedAndNotRepeated) {
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), 0x401), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    // The delivery keeps the sink far longer than the call may wait.
    sim::SetDeliveryMode(HeldByDelivery(milliseconds(0), 3 * kLongestWait));
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f), S_OK);
    AwaitDeliveriesHoldingCallbacks();

    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(Sleeps(), static_cast<std::size_t>(sorbel::kSinkWaitSteps));
    ASSERT_EQ(sim::LiveAllocations(), 1u) << "the sink the delivery still holds";
    sim::SetDeliveryMode(sim::DeliveryMode{});

    const struct {
        const char* name;
        bool (*call)();
    } later[] = {
        {"Uninitialize without a context", [] { return Uninitialize() == SORBEL_RESULT_OK; }},
        {"GetCountEndpoint whose Initialize fails",
         [] {
             sim::Fault fault;
             fault.op = sim::Op::CoCreateInstance;
             sim::InjectFault(fault);
             return GetCountEndpoint() == -1;
         }},
        {"a binding whose sinks go at once, undone by UninitializeEndPoint and Uninitialize",
         [] {
             return InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, Window(2), 0x402) == SORBEL_RESULT_OK &&
                    UninitializeEndPoint() == SORBEL_RESULT_OK && Uninitialize() == SORBEL_RESULT_OK;
         }},
    };
    for (const auto& call : later) {
        SCOPED_TRACE(call.name);
        sim::ClearJournal();
        EXPECT_TRUE(call.call());
        EXPECT_EQ(Sleeps(), 0u) << "a call waited for a sink it had not unregistered";
        EXPECT_EQ(sim::LiveAllocations(), 1u) << "the held sink is still there: " << sim::DescribeLive();
    }

    // The late Release destroys it in the end, and still nothing waits.
    sim::WaitForNotifications();
    EXPECT_EQ(sim::LiveAllocations(), 0u) << sim::DescribeLive();
    EXPECT_EQ(sorbel::SinksLeaving(), 0);
    sim::ClearJournal();
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(Sleeps(), 0u);
}

// A reference on a callback that the platform keeps, as a platform with a leak would.
IUnknown* KeepEndpointCallback() {
    for (const sim::RegistrationInfo& registration : sim::Registrations())
        if (registration.endpointCallback) {
            auto* callback = static_cast<IAudioEndpointVolumeCallback*>(const_cast<void*>(registration.callback));
            callback->AddRef();
            return callback;
        }
    return nullptr;
}

// With a sink given up on still alive, a later call whose own sinks are slow to go waits
// for those, and only as long as they take.
TEST_F(UnloadingPlainly, ALaterCallWaitsForItsOwnSinksOnlyWhileAnEarlierOneIsStillHeld) {
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), 0x401), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    IUnknown* kept = KeepEndpointCallback();
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    EXPECT_EQ(Sleeps(), static_cast<std::size_t>(sorbel::kSinkWaitSteps));
    EXPECT_EQ(sorbel::SinksLeaving(), 0) << "the sink that outlived the wait is no longer counted";

    // A second binding, whose endpoint sink a delivery holds a little while.
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, Window(2), 0x402), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    sim::SetDeliveryMode(HeldByDelivery(milliseconds(20), milliseconds(20)));
    ASSERT_EQ(sim::OtherSetMasterLevel("headphones", 0.3f), S_OK);
    AwaitDeliveriesHoldingCallbacks();
    sim::ClearJournal();
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_GT(Sleeps(), 0u) << "Uninitialize waited for the sinks it unregistered";
    EXPECT_LT(Sleeps(), static_cast<std::size_t>(sorbel::kSinkWaitSteps)) << "and not for the kept one";
    EXPECT_EQ(sim::DeliveriesHoldingCallbacks(), 0u);
    EXPECT_EQ(sim::LiveAllocations(), 1u) << "only the kept sink: " << sim::DescribeLive();

    // The kept sink goes at last, on its own thread's terms; it leaves the count alone.
    EXPECT_EQ(kept->Release(), 0u);
    EXPECT_EQ(sorbel::SinksLeaving(), 0);
    sim::ClearJournal();
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(Sleeps(), 0u);
}

// A sink whose unregistration fails is still registered: it keeps the library's reference,
// for the platform that may still call it, and is not waited for.
TEST(SinksLeaving, ASinkWhoseUnregistrationFailsIsKeptAndNotWaitedFor) {
    sim::Reset();
    const long before = sorbel::SinksLeaving();
    sorbel::CApplicationNotify* sink = sorbel::CApplicationNotify::Create();
    ASSERT_NE(sink, nullptr);
    long during = -1;
    EXPECT_FALSE(sorbel::CApplicationNotify::Unregister(sink, [&] {
        during = sorbel::SinksLeaving();
        return E_INVALIDARG;
    }));
    EXPECT_EQ(during, before + 1) << "counted from before the platform call";
    EXPECT_EQ(sorbel::SinksLeaving(), before);
    EXPECT_EQ(sim::LiveAllocations(), 1u) << "the library's reference keeps it";
    EXPECT_EQ(sink->Release(), 0u) << "the library's reference was its only one";
    EXPECT_EQ(sorbel::SinksLeaving(), before);
    EXPECT_EQ(sim::LiveAllocations(), 0u);
}

// A registration that died with the audio service will never call its sink again: the
// library lets go of it. Any other refusal leaves it registered, with the library's
// reference, for the platform that may still call it.
TEST(SinksLeaving, OnlyAnUnregistrationThatSaysTheServerWentReleasesTheSink) {
    const struct {
        const char* name;
        HRESULT answer;
        bool released;
    } answers[] = {
        {"disconnected", RPC_E_DISCONNECTED, true},
        {"server unavailable", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), true},
        {"object not connected", CO_E_OBJNOTCONNECTED, true},
        {"service not running", AUDCLNT_E_SERVICE_NOT_RUNNING, true},
        {"E_INVALIDARG", E_INVALIDARG, false},
        {"E_FAIL", E_FAIL, false},
        {"device invalidated", AUDCLNT_E_DEVICE_INVALIDATED, false},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        sim::Reset();
        const long before = sorbel::SinksLeaving();
        sorbel::CMasterNotify* sink = sorbel::CMasterNotify::Create();
        ASSERT_NE(sink, nullptr);
        EXPECT_EQ(sorbel::CMasterNotify::Unregister(sink, [&] { return answer.answer; }), answer.released);
        EXPECT_EQ(sim::LiveAllocations(), answer.released ? 0u : 1u);
        EXPECT_EQ(sorbel::SinksLeaving(), before);
        if (!answer.released) EXPECT_EQ(sink->Release(), 0u);
    }
}

// A sink that was never registered goes with the library's reference.
TEST(SinksLeaving, ASinkNeverRegisteredGoesWithTheLibrarysReference) {
    sim::Reset();
    const long before = sorbel::SinksLeaving();
    sorbel::CMasterNotify* sink = sorbel::CMasterNotify::Create();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sim::LiveAllocations(), 1u);
    sorbel::CMasterNotify::ReleaseUnregistered(sink);
    EXPECT_EQ(sim::LiveAllocations(), 0u);
    EXPECT_EQ(sorbel::SinksLeaving(), before);
}

// Where the platform holds nothing once unregistered (Wine 8's registrations keep nothing),
// the unregistration itself destroys the sink: nothing is left to wait for.
TEST(SinksLeaving, ASinkThePlatformHoldsNothingOfGoesInItsUnregistration) {
    sim::Reset();
    const long before = sorbel::SinksLeaving();
    sorbel::CApplicationNotify* sink = sorbel::CApplicationNotify::Create();
    ASSERT_NE(sink, nullptr);
    std::size_t aliveDuring = 0;
    EXPECT_TRUE(sorbel::CApplicationNotify::Unregister(sink, [&] {
        aliveDuring = sim::LiveAllocations();
        return S_OK;
    }));
    EXPECT_EQ(aliveDuring, 1u) << "the library's reference outlives the platform call";
    EXPECT_EQ(sim::LiveAllocations(), 0u) << "destroyed by the unregistration";
    EXPECT_EQ(sorbel::SinksLeaving(), before);
}

TEST(SinksLeaving, ASinkCountsAsLeavingUntilItsMemoryIsBack) {
    sim::Reset();
    const long before = sorbel::SinksLeaving();
    sorbel::CApplicationNotify* sink = sorbel::CApplicationNotify::Create();
    ASSERT_NE(sink, nullptr);
    sink->AddRef();  // the platform's registration
    // A platform that keeps its reference past the unregistration.
    EXPECT_TRUE(sorbel::CApplicationNotify::Unregister(sink, [&] { return S_OK; }));
    EXPECT_EQ(sorbel::SinksLeaving(), before + 1);
    EXPECT_EQ(sim::LiveAllocations(), 1u);
    EXPECT_EQ(sink->Release(), 0u);  // the late final Release
    EXPECT_EQ(sorbel::SinksLeaving(), before);
    EXPECT_EQ(sim::LiveAllocations(), 0u);
}

}  // namespace
}  // namespace sorbel_test
