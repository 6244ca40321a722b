// Endpoints that come and go: the watch (SetNotifyParamForEndpoints) and the messages it
// posts for each change, its start, retargeting, stop and teardown, a fresh listing
// (RefreshEndpoints), the bound endpoint's index by its id (GetBoundEndpointIndex) and the
// ids a host remembers endpoints by (GetEndPointId), with a single fault at every platform
// call they make.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "fixture.h"
#include "notify/com_sink.h"
#include "notify/endpoint_notify.h"
#include "posts.h"

namespace sorbel_test {
namespace {

using sim::Op;

// Exercises the library's endpoint watch and its index and id exports against a simulated
// platform, where endpoints can be added, removed, disabled or renamed on request. The simulation
// records posted messages, keeps a journal of platform calls and counts what is still alive, and
// the tests judge the library by those three records. A typical test binds or initializes, starts
// the watch, changes an endpoint and compares the text that EndpointMessages makes of the posts.
// The records accumulate, so a test clears the journal or the posts just before the step it wants
// to judge. Later tests inject one failing platform call at a time and compare the live counts
// with a baseline or with zero.
const HWND kWatchWindow = Window(0x900);
// A second target, so that a message sent to the old window after a retargeting can be told from
// one sent to the new window.
const HWND kOtherWindow = Window(0x901);
// Differs from 977, the number used when the host passes 0, so a message posted under the default
// number shows up as a mismatch.
constexpr UINT kWatchMessage = 0x8400;
// Given to InitializeEndPoint for the binding's own notifications. EndpointMessages passes over
// this window, so volume traffic does not mix with the watch's messages.
const HWND kMasterWindow = Window(0x100);

using Lines = std::vector<std::string>;

// The messages that reached the watch's windows since the last call, by what they tell; a
// message to another number or with an lParam says so.
Lines EndpointMessages() {
    // Notifications are delivered asynchronously. Without this wait the posts could be read before
    // the last change had been told, and the late message would turn up in the next call's result.
    sim::WaitForNotifications();
    Lines lines;
    for (const sim::Post& post : sim::Posts()) {
        if (post.window != kWatchWindow && post.window != kOtherWindow) continue;
        std::string line = WhatHappened(post.wParam);
        // Only departures from the usual target add text, so ordinary expectations stay short. An
        // added endpoint told to kOtherWindow under the default number reads "endpoints changed to
        // the other window as message 977".
        if (post.window == kOtherWindow) line += " to the other window";
        if (post.message != kWatchMessage) line += " as message " + std::to_string(post.message);
        if (post.lParam != 0) line += " with lParam " + std::to_string(post.lParam);
        lines.push_back(line);
    }
    // Clearing here makes each call cover only what came after the previous one. Posts to other
    // windows are dropped as well.
    sim::ClearPosts();
    return lines;
}

// The index refers to the list the library holds, which may be older than the platform's present
// state until RefreshEndpoints is called. The check is an EXPECT because gtest's ASSERT macros
// compile only in functions that return void.
std::u16string IdAt(UINT index) {
    WCHAR id[SORBEL_NAME_CHARS];
    EXPECT_EQ(GetEndPointId(index, id), SORBEL_RESULT_OK);
    return Text(id);
}

// The tests rely on the starting system: the speakers at index 0 as console default, the
// headphones at index 1 with a master level of 50, and an inactive line out that is not listed.
// Changing that setup shifts the indexes and messages expected throughout.
class EndpointWatch : public SimulatedSystem {
protected:
    // Bound to the headphones (index 1) in linked mode and watching.
    void BindAndWatch() {
        // Binding comes first because it also creates the context, and SetNotifyParamForEndpoints
        // returns SORBEL_RESULT_NOT_READY without one.
        ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
        ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
        // Waiting before clearing matters: a notification still under way would otherwise post
        // after the clear and be counted as the first change's message. The journal is kept, so a
        // test can still find the registration in it.
        sim::WaitForNotifications();
        sim::ClearPosts();
    }
};

// --- the messages -----------------------------------------------------------------------------

TEST_F(EndpointWatch, EveryChangeThatMattersBringsItsMessage) {
    BindAndWatch();
    struct Case {
        const char* change;
        std::function<void()> make;
        Lines messages;
    };
    const Case cases[] = {
        // The host lists the endpoints again, as told.
        {"a headset plugged in",
         [] {
             sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
             sim::WaitForNotifications();
             ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
         },
         {"endpoints changed"}},
        {"the line out enabled", [] { sim::SetActive("line-out", true); }, {"endpoints changed"}},
        {"the line out disabled", [] { sim::SetActive("line-out", false); }, {"endpoints changed"}},
        {"the microphone disabled: a capture endpoint, told as one, its default with it",
         [] { sim::SetActive("microphone", false); }, {"capture endpoints changed", "capture default changed"}},
        {"the speakers renamed, both names",
         [] { sim::RenameEndpoint("speakers", u"Lautsprecher", u"Realtek HD"); }, {"names changed", "names changed"}},
        {"the bound headphones' description", [] { sim::RenameEndpoint("headphones", u"Headphones", u"USB DAC"); },
         {"names changed"}},
        {"the console default moved to the headset", [] { sim::SetDefaultEndpoint("headset"); },
         {"default changed"}},
        {"another role's default: not the console's",
         [] { sim::SetDefaultEndpointForRole("speakers", eMultimedia); }, {}},
        {"the headset unplugged, the default with it", [] { sim::RemoveEndpoint("headset"); },
         {"endpoints changed", "default changed"}},
        {"another program's volume change is no endpoint change",
         [] { sim::OtherSetMasterLevel("headphones", 0.3f); }, {}},
        {"the bound headphones disabled, the communications default with them",
         [] { sim::SetActive("headphones", false); },
         {"endpoints changed", "bound endpoint lost", "communications default changed"}},
        {"enabled again", [] { sim::SetActive("headphones", true); },
         {"endpoints changed", "communications default changed"}},
        // The host was told of this binding's loss already: once per binding.
        {"the bound headphones unplugged", [] { sim::RemoveEndpoint("headphones"); },
         {"endpoints changed", "communications default changed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        c.make();
        EXPECT_EQ(EndpointMessages(), c.messages);
    }
    // The binding stays until the host undoes it; its commands fail as the platform decides.
    UINT volume = 1234;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_FAILED);
    EXPECT_EQ(volume, 1234u);
    EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
}

TEST_F(EndpointWatch, WithNothingBoundNoEndpointIsLost) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    sim::SetActive("speakers", false);
    EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "default changed"}));
    sim::RemoveEndpoint("headphones");
    EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "communications default changed"}));

    // A binding made after the watch began counts, and so does its undoing.
    sim::SetActive("speakers", true);
    EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "default changed"}));
    ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, kMasterWindow, 0), SORBEL_RESULT_OK);
    sim::SetActive("speakers", false);
    EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "bound endpoint lost", "default changed"}));
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    sim::SetActive("speakers", true);
    sim::SetActive("speakers", false);
    EXPECT_EQ(EndpointMessages(),
              (Lines{"endpoints changed", "default changed", "endpoints changed", "default changed"}));
}

// --- start, retarget, stop --------------------------------------------------------------------

TEST_F(EndpointWatch, NeedsAContextAndCreatesNone) {
    // Starting, stopping and refreshing are all refused without a context, unlike GetEndPointId,
    // which creates one on demand. The bound index has no error code of its own and answers -1.
    EXPECT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(SetNotifyParamForEndpoints(nullptr, 0), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(RefreshEndpoints(), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(GetBoundEndpointIndex(), -1);
    // The empty journal shows that the refusal comes before any platform call, so a host that
    // calls too early does not leave a half-made context.
    EXPECT_TRUE(sim::Journal().empty()) << "a call reached the platform";
    EXPECT_EQ(sim::LiveAllocations(), 0u);
}

TEST_F(EndpointWatch, OneRegistrationOfItsOwnRetargetedAndStopped) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    // The journal gives each created object a name. This one has to be taken before ClearJournal,
    // because the comparison below needs to tell the context's enumerator from the watch's.
    const std::string contextEnumerator = CallsOf(Op::CoCreateInstance).at(0).created;
    sim::ClearJournal();
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    const std::vector<sim::JournalEntry> registered = CallsOf(Op::RegisterEndpointNotificationCallback);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_NE(registered[0].object, contextEnumerator) << "the watch needs an enumerator of its own";
    // The journal was cleared after Initialize, so the first creation in it now is the enumerator
    // made for the watch, and the registration must have been made on that same object.
    EXPECT_EQ(registered[0].object, CallsOf(Op::CoCreateInstance).at(0).created);
    EXPECT_EQ(sim::LiveRegistrations(), 1u);

    // Retargeted: no new registration; message 0 is 977.
    sim::ClearJournal();
    ASSERT_EQ(SetNotifyParamForEndpoints(kOtherWindow, 0), SORBEL_RESULT_OK);
    // Retargeting only changes the stored window and message. An empty journal rules out an
    // unregister and register pair, during which a change could go untold.
    EXPECT_TRUE(sim::Journal().empty());
    sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
    EXPECT_EQ(EndpointMessages(), Lines{"endpoints changed to the other window as message 977"});
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);

    // Stopped: unregistered from its enumerator, which goes too; nothing more is told.
    sim::ClearJournal();
    // A null window is what stops the watch. The message number does not matter then: a real
    // number is passed here and 0 in the second stop below.
    ASSERT_EQ(SetNotifyParamForEndpoints(nullptr, kWatchMessage), SORBEL_RESULT_OK);
    const std::vector<sim::JournalEntry> unregistered = CallsOf(Op::UnregisterEndpointNotificationCallback);
    ASSERT_EQ(unregistered.size(), 1u);
    // The callback must be taken off the same enumerator it was registered on; another enumerator
    // would not know the registration.
    EXPECT_EQ(unregistered[0].object, registered[0].object);
    EXPECT_EQ(unregistered[0].result, S_OK);
    EXPECT_EQ(sim::LiveRegistrations(), 0u);
    EXPECT_EQ(sim::LiveObjects(), 2u) << "the context's enumerator and collection only: " << sim::DescribeLive();
    // The one allocation left is the context. A count of 2 would mean that a reference to the
    // watch was still held after the stop.
    EXPECT_EQ(sim::LiveAllocations(), 1u) << "the watch is destroyed";
    sim::RemoveEndpoint("headset");
    EXPECT_EQ(EndpointMessages(), Lines{});
    sim::ClearJournal();
    EXPECT_EQ(SetNotifyParamForEndpoints(nullptr, 0), SORBEL_RESULT_OK) << "stopping twice is harmless";
    EXPECT_TRUE(sim::Journal().empty());

    // And started again.
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    // A removal that brings messages again shows that the restart made a fresh registration and
    // did not merely store a target.
    sim::RemoveEndpoint("speakers");
    EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "default changed"}));
}

TEST_F(EndpointWatch, SurvivesARebindingAndFollowsTheEndpointBound) {
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, kMasterWindow, 0), SORBEL_RESULT_OK);
    EXPECT_EQ(sim::LiveRegistrations(), 3u) << "the two sinks and the watch";
    sim::RemoveEndpoint("speakers");
    EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "default changed"}));
    sim::RemoveEndpoint("headphones");
    EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "bound endpoint lost", "communications default changed"}));
}

TEST_F(EndpointWatch, UninitializeStopsItBeforeAnythingElseAndLeavesNothing) {
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
    sim::ClearJournal();
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    // The one it is registered with, and the one its lookups use.
    std::set<std::string> watchEnumerators;
    for (const sim::JournalEntry& entry : CallsOf(Op::CoCreateInstance)) watchEnumerators.insert(entry.created);
    ASSERT_EQ(watchEnumerators.size(), 2u);
    EXPECT_EQ(watchEnumerators.count(CallsOf(Op::RegisterEndpointNotificationCallback).at(0).object), 1u);
    sim::WaitForNotifications();
    sim::ClearPosts();
    sim::ClearJournal();
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    const std::vector<sim::JournalEntry> journal = sim::Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal[0].op, Op::UnregisterEndpointNotificationCallback) << sim::OpName(journal[0].op);
    // Its enumerators are the first things released (the watch's own memory may go before).
    const auto firstRelease = std::find_if(journal.begin(), journal.end(),
                                           [](const sim::JournalEntry& entry) { return entry.op == Op::Release; });
    ASSERT_NE(firstRelease, journal.end());
    EXPECT_EQ(watchEnumerators.count(firstRelease->object), 1u) << firstRelease->object;
    const auto secondRelease = std::find_if(firstRelease + 1, journal.end(),
                                            [](const sim::JournalEntry& entry) { return entry.op == Op::Release; });
    ASSERT_NE(secondRelease, journal.end());
    EXPECT_EQ(watchEnumerators.count(secondRelease->object), 1u) << secondRelease->object;
    for (auto entry = journal.begin(); entry != firstRelease; ++entry)
        EXPECT_TRUE(entry->op == Op::UnregisterEndpointNotificationCallback || entry->op == Op::Free)
            << sim::OpName(entry->op) << " before the watch's enumerator was released";
    ExpectNothingLeft();
    sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
    EXPECT_EQ(EndpointMessages(), Lines{});
}

TEST_F(EndpointWatch, AFailedStartLeavesNothingBehind) {
    struct Case {
        Op failing;
        bool leaveObject;
        INT result;
    };
    const Case cases[] = {
        {Op::Allocate, false, SORBEL_RESULT_REGISTER_FAILED},
        {Op::CoCreateInstance, false, SORBEL_RESULT_REGISTER_FAILED},
        {Op::CoCreateInstance, true, SORBEL_RESULT_REGISTER_FAILED},
        {Op::RegisterEndpointNotificationCallback, false, SORBEL_RESULT_REGISTER_FAILED},
    };
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
    const std::size_t objects = sim::LiveObjects();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sim::OpName(c.failing)) + (c.leaveObject ? ", leaving an object" : ""));
        sim::InjectFault({c.failing, E_FAIL, 1, false, c.leaveObject});
        EXPECT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), c.result);
        sim::ClearFaults();
        EXPECT_EQ(sim::LiveObjects(), objects) << sim::DescribeLive();
        EXPECT_EQ(sim::LivePropertyStrings(), 0u) << sim::DescribeLive();
        EXPECT_EQ(sim::LiveRegistrations(), 2u) << "the sinks only";
        EXPECT_EQ(sim::LiveAllocations(), 3u) << "the context and the two sinks";
        sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
        EXPECT_EQ(EndpointMessages(), Lines{});
        sim::RemoveEndpoint("headset");
        EXPECT_EQ(EndpointMessages(), Lines{});
    }
    // The binding was never touched, and the watch starts cleanly afterwards.
    UINT volume = 0;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
    EXPECT_EQ(volume, 50u);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    sim::RemoveEndpoint("headphones");
    EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "bound endpoint lost", "communications default changed"}));
}

// A platform that takes no reference for the registration (Wine's Core Audio does not):
// the library's own reference keeps the watch while it is registered, and the watch goes
// when it is stopped, so that Uninitialize has nothing to wait for.
TEST_F(EndpointWatch, AWatchThePlatformHoldsNoReferenceOnGoesWhenStopped) {
    sim::DeliveryMode mode;
    // In this mode registering does not add a reference to the callback object, so the library's
    // own reference alone must keep the watch alive between registration and stop.
    mode.clientsUnreferenced = true;
    sim::SetDeliveryMode(mode);
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    EXPECT_EQ(sim::LiveAllocations(), 2u) << "the context and the watch";
    sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
    EXPECT_EQ(EndpointMessages(), Lines{"endpoints changed"}) << "the watch is alive while registered";
    ASSERT_EQ(SetNotifyParamForEndpoints(nullptr, 0), SORBEL_RESULT_OK);
    EXPECT_EQ(sim::LiveAllocations(), 1u) << "the watch outlived its registration: " << sim::DescribeLive();
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    sim::ClearJournal();
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    // A Sleep in the journal would mean that Uninitialize was waiting for outside references to
    // the watch to go. None exist in this mode, so there must be no wait.
    EXPECT_TRUE(CallsOf(Op::Sleep).empty()) << "Uninitialize waited for a watch that never goes";
    EXPECT_EQ(sim::LiveAllocations(), 0u) << sim::DescribeLive();
}

// --- stopping the watch while the platform still holds it --------------------------------------

using std::chrono::milliseconds;

const milliseconds kLongestWait(sorbel::kSinkWaitSteps * sorbel::kSinkWaitStepMilliseconds);

// Each delivery takes the watch, calls it late and releases it later still, past its
// unregistration.
sim::DeliveryMode HeldByDelivery(milliseconds beforeCall, milliseconds beforeRelease) {
    sim::DeliveryMode mode;
    mode.heldByDelivery = true;
    mode.beforeCall = beforeCall;
    mode.beforeRelease = beforeRelease;
    return mode;
}

// Until a delivery holds the watch; 20 s at most.
void AwaitDeliveryHoldingTheWatch() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sim::DeliveriesHoldingCallbacks() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_GT(sim::DeliveriesHoldingCallbacks(), 0u) << "no delivery took the watch within 20 s";
}

std::size_t Sleeps() { return CallsOf(Op::Sleep).size(); }

// Posts to the watch's window that the journal shows after the watch's unregistration.
std::size_t WatchPostsAfterUnregistration() {
    const std::vector<sim::JournalEntry> journal = sim::Journal();
    std::size_t posts = 0;
    bool unregistered = false;
    for (const sim::JournalEntry& entry : journal) {
        if (entry.op == Op::UnregisterEndpointNotificationCallback) unregistered = true;
        if (unregistered && entry.op == Op::PostMessage && entry.post && entry.post->window == kWatchWindow) ++posts;
    }
    return posts;
}

// Stopping the watch waits for it, as every call that unregisters a callback does: it
// returns with the watch destroyed, and the delivery that had taken the watch, calling it
// while the stop waited, told the host nothing. A later call has nothing of it to wait for.
TEST_F(EndpointWatch, StoppingWaitsForTheWatchAndALateDeliveryTellsNothing) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    sim::SetDeliveryMode(HeldByDelivery(milliseconds(200), milliseconds(200)));
    sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
    AwaitDeliveryHoldingTheWatch();
    sim::ClearJournal();

    ASSERT_EQ(SetNotifyParamForEndpoints(nullptr, 0), SORBEL_RESULT_OK);
    EXPECT_GT(Sleeps(), 0u) << "the stop waited for the watch it unregistered";
    EXPECT_LT(Sleeps(), static_cast<std::size_t>(sorbel::kSinkWaitSteps)) << "and only until it had gone";
    EXPECT_EQ(sim::DeliveriesHoldingCallbacks(), 0u);
    EXPECT_EQ(sim::LiveAllocations(), 1u) << "the context alone: " << sim::DescribeLive();
    sim::WaitForNotifications();
    EXPECT_EQ(WatchPostsAfterUnregistration(), 0u) << "the late delivery told the host after the stop";

    sim::ClearJournal();
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    EXPECT_EQ(Sleeps(), 0u) << "a later call waited for the watch";
}

// A watch that the platform keeps longer than the stop may wait: the stop's wait is the one
// bounded wait for it, and no later call waits in its place.
TEST_F(EndpointWatch, AWatchHeldPastTheBoundIsWaitedForByTheStopAlone) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    sim::SetDeliveryMode(HeldByDelivery(milliseconds(0), 3 * kLongestWait));
    sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
    AwaitDeliveryHoldingTheWatch();
    sim::ClearJournal();

    ASSERT_EQ(SetNotifyParamForEndpoints(nullptr, 0), SORBEL_RESULT_OK);
    EXPECT_EQ(Sleeps(), static_cast<std::size_t>(sorbel::kSinkWaitSteps));
    sim::ClearJournal();
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    EXPECT_EQ(Sleeps(), 0u) << "a later call waited for the watch it had not unregistered";
    EXPECT_EQ(sim::LiveAllocations(), 2u) << "the context and the held watch: " << sim::DescribeLive();

    sim::WaitForNotifications();  // the late Release
    EXPECT_EQ(sim::LiveAllocations(), 1u) << sim::DescribeLive();
    EXPECT_EQ(sorbel::SinksLeaving(), 0);
}

// A watch whose unregistration fails stays registered, and the platform goes on calling it
// (its registrations outlive the enumerator, as Wine's do): it tells the host nothing more,
// a delivery under way included, and a watch started again is the one the host hears, once
// for each change.
TEST_F(EndpointWatch, AWatchWhoseUnregistrationFailedTellsNothingAndARestartedOneTellsOnce) {
    sim::DeliveryMode outliving;
    outliving.clientsOutliveEnumerator = true;
    sim::SetDeliveryMode(outliving);
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    sim::DeliveryMode held = HeldByDelivery(milliseconds(200), milliseconds(0));
    held.clientsOutliveEnumerator = true;
    sim::SetDeliveryMode(held);
    sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
    AwaitDeliveryHoldingTheWatch();
    sim::ClearJournal();
    sim::Fault fault;
    fault.op = Op::UnregisterEndpointNotificationCallback;
    sim::InjectFault(fault);

    ASSERT_EQ(SetNotifyParamForEndpoints(nullptr, 0), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(WatchPostsAfterUnregistration(), 0u) << "the delivery under way told the host after the stop";
    sim::SetDeliveryMode(outliving);
    sim::ClearPosts();
    sim::AddEndpoint(Endpoint("dock", u"Dock", u"USB Audio Device"));
    EXPECT_EQ(EndpointMessages(), Lines{}) << "the watch still registered went on telling";

    ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);  // the host lists the dock
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    sim::RemoveEndpoint("dock");
    EXPECT_EQ(EndpointMessages(), Lines{"endpoints changed"});
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);

    // The failed one is left, registered and kept by the library's reference, as the
    // platform may still call it; the test ends it to see that nothing else is left.
    const std::vector<sim::RegistrationInfo> left = sim::Registrations();
    ASSERT_EQ(left.size(), 1u) << sim::DescribeLive();
    EXPECT_TRUE(left[0].notificationClient);
    EXPECT_EQ(sim::LiveAllocations(), 1u) << sim::DescribeLive();
    // It keeps the enumerator of its lookups, which goes with it, and no other.
    auto* kept = static_cast<IMMNotificationClient*>(const_cast<void*>(left[0].callback));
    EXPECT_EQ(sim::LiveObjects(), 1u) << "its lookups' enumerator: " << sim::DescribeLive();
    EXPECT_EQ(sim::ForgetOrphanedRegistrations(), 1u);
    EXPECT_EQ(kept->Release(), 0u) << "the library's reference was the last";
}

// When the bound endpoint's id cannot be read, the watch cannot tell it from the others:
// every endpoint that goes may be the bound one, so none goes without the message.
TEST_F(EndpointWatch, ABoundIdThatCannotBeReadMakesEveryLossTheBoundOnes) {
    // A failing GetId may also leave a string behind. Both variants must give the same messages,
    // and the string must be freed although its content is not used.
    for (bool leaveObject : {false, true}) {
        SCOPED_TRACE(leaveObject ? "the failing GetId left a string" : "the failing GetId left nothing");
        ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
        // Armed between binding and watching, so the GetId that fails is the one with which the
        // starting watch reads the bound endpoint's id.
        sim::InjectFault({Op::GetId, E_FAIL, 1, false, leaveObject});
        ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
        EXPECT_EQ(sim::LivePropertyStrings(), 0u) << sim::DescribeLive();
        sim::SetActive("line-out", true);
        sim::SetActive("line-out", false);
        // The line out is not the bound endpoint, yet disabling it tells of a loss because the ids
        // cannot be compared. Enabling it brings only the change, since nothing went away.
        EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "endpoints changed", "bound endpoint lost"}));
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    }
}

// --- a fresh listing, the bound index and the ids ---------------------------------------------

TEST_F(EndpointWatch, RefreshListsTheEndpointsActiveNowAndLeavesTheBindingAlone) {
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
    // The level 0.7 differs from the headphones' 0.5, so the volume of 50 read after the refresh
    // can only come from the endpoint bound before it.
    sim::EndpointConfig headset = Endpoint("headset", u"Headset", u"Bluetooth", 0.7f);
    sim::AddEndpoint(headset);
    sim::SetDefaultEndpoint("headset");
    EXPECT_EQ(GetCountEndpoint(), 2) << "the held collection is a snapshot";
    EXPECT_EQ(GetBoundEndpointIndex(), 1);

    sim::ClearJournal();
    ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    EXPECT_EQ(CallsOf(Op::EnumAudioEndpoints).size(), 1u);
    EXPECT_TRUE(CallsOf(Op::CoCreateInstance).empty()) << "the context's enumerator is kept";
    EXPECT_EQ(GetCountEndpoint(), 3);
    // The new default is found at index 2 only because the refresh put the headset in the list.
    // The held list before it had indexes 0 and 1.
    EXPECT_EQ(GetDefaultEndpointIndex(), 2);
    WCHAR name[SORBEL_NAME_CHARS], description[SORBEL_NAME_CHARS];
    ASSERT_EQ(GetEndPointName(2, name, description), SORBEL_RESULT_OK);
    EXPECT_EQ(Text(name), u"Headset");
    EXPECT_EQ(GetBoundEndpointIndex(), 1);
    UINT volume = 0;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
    EXPECT_EQ(volume, 50u) << "still the headphones";

    // The speakers go: after the refresh the headphones come first.
    sim::RemoveEndpoint("speakers");
    EXPECT_EQ(GetBoundEndpointIndex(), 1) << "before the refresh the old list holds";
    ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    EXPECT_EQ(GetCountEndpoint(), 2);
    // The binding did not move; its place in the list did. The index is found by the bound
    // endpoint's id, so a host has to ask for it again after each refresh.
    EXPECT_EQ(GetBoundEndpointIndex(), 0);
    EXPECT_EQ(IdAt(0), u"headphones");
    EXPECT_EQ(IdAt(1), u"headset");

    // The headphones go: not in the list any more, still bound.
    sim::RemoveEndpoint("headphones");
    ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    EXPECT_EQ(GetCountEndpoint(), 1);
    // Here -1 means that the bound endpoint is not listed, while after UninitializeEndPoint below
    // it means that nothing is bound. The value alone does not tell the two apart.
    EXPECT_EQ(GetBoundEndpointIndex(), -1);
    EXPECT_EQ(SetMainVolume(20), SORBEL_RESULT_FAILED) << "the platform refuses the endpoint that went";
    EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    EXPECT_EQ(GetBoundEndpointIndex(), -1) << "nothing bound";
}

// A USB headset unplugged and plugged in again comes back under the same id, as another
// endpoint: the binding still holds the objects of the one that went. A host that follows
// the guide learns from GetBoundEndpointIndex that its binding is lost and binds again.
TEST_F(EndpointWatch, AReplugWithTheSameIdLeavesTheBindingLostUntilTheHostBindsAgain) {
    BindAndWatch();
    sim::RemoveEndpoint("headphones");
    sim::AddEndpoint(Endpoint("headphones", u"Headphones", u"USB Audio Device", 0.5f));
    EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "bound endpoint lost", "communications default changed",
                                         "endpoints changed", "communications default changed"}));

    ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    ASSERT_EQ(GetCountEndpoint(), 2);
    EXPECT_EQ(IdAt(1), u"headphones") << "the endpoint is back";
    EXPECT_EQ(GetBoundEndpointIndex(), -1) << "but the binding is on the one that went";
    UINT volume = 0;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_FAILED);
    EXPECT_EQ(GetBoundEndpointIndex(), -1) << "and stays lost";

    // The host binds again, finding its endpoint by the id: a working binding.
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
    EXPECT_EQ(GetBoundEndpointIndex(), 1);
    ASSERT_EQ(SetMainVolume(30), SORBEL_RESULT_OK);
    EXPECT_EQ(sim::MasterLevel("headphones"), 0.3f);
    // The watch knows the new binding.
    sim::SetActive("headphones", false);
    EXPECT_EQ(EndpointMessages(), (Lines{"endpoints changed", "bound endpoint lost", "communications default changed"}));
    EXPECT_EQ(GetBoundEndpointIndex(), -1) << "a disabled endpoint refuses its binding";
}

// An endpoint that goes while InitializeEndPoint runs, at any of its platform calls: the
// binding fails, or the watch tells the host that the bound endpoint was lost, and the
// binding then reports itself lost. (Separate mode: no callback makes a platform call.)
TEST_F(EndpointWatch, AnEndpointThatGoesWhileItIsBeingBoundIsNeverLostUntold) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    sim::ClearJournal();
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, kMasterWindow, 0), SORBEL_RESULT_OK);
    std::vector<Op> calls;
    for (const sim::JournalEntry& entry : sim::Journal())
        if (entry.thread == std::this_thread::get_id() && entry.op != Op::Release && sim::AnswersAnHresult(entry.op))
            calls.push_back(entry.op);
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    ASSERT_FALSE(calls.empty());

    std::map<Op, int> seen;
    for (Op op : calls) {
        const int nth = ++seen[op];
        SCOPED_TRACE(testing::Message() << "unplugged at call " << nth << " of " << sim::OpName(op));
        ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
        EndpointMessages();
        sim::AtCall(op, nth, [] {
            sim::RemoveEndpoint("headphones");
            sim::WaitForNotifications();  // told before the call goes on
        });
        const INT result = InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, kMasterWindow, 0);
        sim::ClearFaults();
        const Lines messages = EndpointMessages();
        const bool told = std::count(messages.begin(), messages.end(), "bound endpoint lost") != 0;
        EXPECT_TRUE(result != SORBEL_RESULT_OK || told) << "bound, and the loss untold";
        if (result == SORBEL_RESULT_OK) {
            EXPECT_EQ(GetBoundEndpointIndex(), -1);
        }
        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        sim::AddEndpoint(Endpoint("headphones", u"Headphones", u"USB Audio Device", 0.5f));
    }
}

// A failed count drops the held list (and the enumerator): the bound index reads it again
// as the other discovery calls do, and a refresh that cannot even obtain an enumerator
// says that the listing failed.
TEST_F(EndpointWatch, AfterAFailedCountTheBoundIndexAndARefreshObtainTheListAgain) {
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
    const std::size_t objects = sim::LiveObjects();
    auto dropTheList = [&] {
        sim::InjectFault({Op::CollectionGetCount});
        ASSERT_EQ(GetCountEndpoint(), -1);
        sim::ClearFaults();
        ASSERT_EQ(sim::LiveObjects(), objects - 2) << "the collection and the enumerator went";
    };

    dropTheList();
    EXPECT_EQ(GetBoundEndpointIndex(), 1) << "the bound endpoint is active";
    EXPECT_EQ(sim::LiveObjects(), objects) << sim::DescribeLive();

    dropTheList();
    sim::InjectFault({Op::CoCreateInstance});
    EXPECT_EQ(GetBoundEndpointIndex(), -1) << "no list could be had";
    sim::ClearFaults();
    EXPECT_EQ(sim::LiveObjects(), objects - 2) << sim::DescribeLive();

    for (bool leaveObject : {false, true}) {
        SCOPED_TRACE(leaveObject ? "the failing CoCreateInstance left an object" : "it left nothing");
        sim::InjectFault({Op::CoCreateInstance, E_FAIL, 1, false, leaveObject});
        EXPECT_EQ(RefreshEndpoints(), SORBEL_RESULT_ENUM_FAILED);
        sim::ClearFaults();
        EXPECT_EQ(sim::LiveObjects(), objects - 2) << sim::DescribeLive();
    }
    ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    EXPECT_EQ(GetBoundEndpointIndex(), 1);
    EXPECT_EQ(sim::LiveObjects(), objects) << sim::DescribeLive();
}

// Ids that only their end tells apart: one a prefix of another, and ids longer than the
// watch keeps of the bound one (kWatchIdUnits, 128 units). The watch names the bound
// endpoint's loss for its own id alone; for a longer bound id, also for a stranger that
// begins with all the watch keeps of it.
TEST_F(EndpointWatch, IdsThatOnlyTheirEndTellsApartAreToldApart) {
    const std::string kept(128, 'k');
    const std::string shorter = kept.substr(0, 127), longer = kept + "2", far = kept + std::string(300, 'f');
    struct Case {
        std::string bound;
        std::string gone;
        bool lost;
    };
    const Case cases[] = {
        {"usb", "usb2", false},
        {"usb2", "usb", false},
        {"usb", "usb", true},
        {"usb2", "usb2", true},
        {kept, kept, true},
        {kept, longer, false},
        {kept, shorter, false},
        {shorter, kept, false},
        {longer, longer, true},
        {far, far, true},
        // Strangers that share all the watch keeps of a longer bound id: a message too many.
        {longer, kept, true},
        {longer, far, true},
        {far, longer, true},
    };
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE("bound " + std::to_string(c.bound.size()) + " units \"" + c.bound.substr(0, 8) + "\", gone " +
                     std::to_string(c.gone.size()) + " units \"" + c.gone.substr(0, 8) + "\"");
        // The two endpoints come first, the bound one at index 0.
        sim::RemoveEndpoint("speakers");
        sim::RemoveEndpoint("headphones");
        sim::AddEndpoint(Endpoint(c.bound, u"Bound", u"USB"));
        if (c.gone != c.bound) sim::AddEndpoint(Endpoint(c.gone, u"Other", u"USB"));
        ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
        EndpointMessages();

        sim::SetActive(c.gone, false);
        Lines expected = {"endpoints changed"};
        if (c.lost) expected.push_back("bound endpoint lost");
        EXPECT_EQ(EndpointMessages(), expected) << "disabled";
        sim::SetActive(c.gone, true);
        // A loss is told once per binding: the unplugging is watched on a binding anew.
        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
        EndpointMessages();
        sim::RemoveEndpoint(c.gone);
        EXPECT_EQ(EndpointMessages(), expected) << "unplugged";

        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        if (c.gone != c.bound) sim::RemoveEndpoint(c.bound);
        sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"Realtek High Definition Audio", 0.8f));
        sim::AddEndpoint(Endpoint("headphones", u"Headphones", u"USB Audio Device", 0.5f));
        EndpointMessages();
    }
}

TEST_F(EndpointWatch, AHostThatKeptAnIdFindsItsEndpointAgainAfterAReordering) {
    const std::u16string remembered = IdAt(1);
    EXPECT_EQ(remembered, u"headphones");
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);

    // The next run: the speakers were unplugged and plugged in again, so they come last.
    sim::RemoveEndpoint("speakers");
    // Plugged in again, the speakers join the end of the list, which becomes headphones 0,
    // speakers 1. The remembered index 1 would now bind the wrong endpoint, while the remembered
    // id still finds the headphones.
    sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"Realtek High Definition Audio", 0.8f));
    const INT count = GetCountEndpoint();
    ASSERT_EQ(count, 2);
    INT found = -1;
    for (INT index = 0; index < count; ++index)
        if (IdAt(static_cast<UINT>(index)) == remembered) found = index;
    ASSERT_EQ(found, 0);
    ASSERT_EQ(InitializeEndPoint(static_cast<UINT>(found), SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0),
              SORBEL_RESULT_OK);
    EXPECT_EQ(GetBoundEndpointIndex(), found);
    // 30 of 100 must arrive as 0.3 at the headphones, and the speakers must keep the 0.8 they were
    // added with. Together they show that the id led to the right endpoint.
    ASSERT_EQ(SetMainVolume(30), SORBEL_RESULT_OK);
    EXPECT_EQ(sim::MasterLevel("headphones"), 0.3f);
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);
}

TEST_F(EndpointWatch, GetEndPointIdCreatesTheContextAndRefusesWhatItCannotServe) {
    // Eight units more than the library may fill, so that a write past the end lands in memory the
    // test owns and can inspect.
    WCHAR id[SORBEL_NAME_CHARS + 8];
    ASSERT_EQ(GetEndPointId(0, id), SORBEL_RESULT_OK) << "the context is created on demand";
    EXPECT_EQ(Text(id), u"speakers");
    EXPECT_EQ(sim::LivePropertyStrings(), 0u) << "the id read is freed";
    EXPECT_EQ(GetEndPointId(0, nullptr), SORBEL_RESULT_BAD_ARGUMENT);
    // With two endpoints listed, 2 is the first index past the end, and -1 as an unsigned number
    // is the largest one, which a signed comparison would let through.
    for (UINT index : {2u, static_cast<UINT>(-1)}) EXPECT_EQ(GetEndPointId(index, id), SORBEL_RESULT_BAD_ARGUMENT);

    // A long id is cut like a name, and nothing is written past the buffer.
    sim::AddEndpoint(Endpoint(std::string(600, 'x'), u"Long", u"Long"));
    // The long endpoint gets index 2 only in a new listing; without the refresh that index would
    // be refused as out of range.
    ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    // The filling makes untouched units recognisable. The 600 characters must come back as 511
    // with a terminator after them, and the eight units past the documented size must still hold
    // the pattern.
    for (WCHAR& unit : id) unit = 0x5A5A;
    ASSERT_EQ(GetEndPointId(2, id), SORBEL_RESULT_OK);
    EXPECT_EQ(Text(id), std::u16string(511, u'x'));
    for (UINT i = SORBEL_NAME_CHARS; i < SORBEL_NAME_CHARS + 8; ++i) EXPECT_EQ(id[i], 0x5A5A) << "unit " << i;
}

TEST_F(EndpointWatch, FailuresOfTheIdExportsAreReportedAndLeaveTheBindingAlone) {
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
    const std::size_t objects = sim::LiveObjects();
    struct Case {
        const char* call;
        Op failing;
        bool leaveObject;
        std::function<INT()> run;
        INT result;
        std::size_t objectsGone;  // a failing count drops the collection and the enumerator
    };
    WCHAR id[SORBEL_NAME_CHARS];
    auto readId = [&] { return GetEndPointId(1, id); };
    auto boundIndex = [] { return GetBoundEndpointIndex(); };
    const Case cases[] = {
        {"GetEndPointId", Op::CollectionGetCount, false, readId, SORBEL_RESULT_ENUM_FAILED, 2},
        {"GetEndPointId", Op::CollectionItem, false, readId, SORBEL_RESULT_NO_DEVICE, 0},
        {"GetEndPointId", Op::CollectionItem, true, readId, SORBEL_RESULT_NO_DEVICE, 0},
        {"GetEndPointId", Op::GetId, false, readId, SORBEL_RESULT_FAILED, 0},
        {"GetEndPointId", Op::GetId, true, readId, SORBEL_RESULT_FAILED, 0},
        {"GetBoundEndpointIndex", Op::GetId, false, boundIndex, -1, 0},
        {"GetBoundEndpointIndex", Op::GetId, true, boundIndex, -1, 0},
        {"GetBoundEndpointIndex", Op::CollectionGetCount, false, boundIndex, -1, 2},
        {"GetBoundEndpointIndex", Op::CollectionItem, true, boundIndex, -1, 0},
        // A refused read that does not say the endpoint went leaves the binding found.
        {"GetBoundEndpointIndex", Op::EndpointGetMute, false, boundIndex, 1, 0},
        {"RefreshEndpoints", Op::EnumAudioEndpoints, false, [] { return RefreshEndpoints(); },
         SORBEL_RESULT_ENUM_FAILED, 2},
        {"RefreshEndpoints", Op::EnumAudioEndpoints, true, [] { return RefreshEndpoints(); },
         SORBEL_RESULT_ENUM_FAILED, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + ", " + sim::OpName(c.failing) + (c.leaveObject ? ", leaving an object" : ""));
        sim::InjectFault({c.failing, E_FAIL, 1, false, c.leaveObject});
        EXPECT_EQ(c.run(), c.result);
        sim::ClearFaults();
        EXPECT_EQ(sim::LiveObjects(), objects - c.objectsGone) << sim::DescribeLive();
        EXPECT_EQ(sim::LivePropertyStrings(), 0u) << sim::DescribeLive();
        // The binding is the same, and the next call that needs a collection obtains one.
        UINT volume = 0;
        EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
        EXPECT_EQ(volume, 50u);
        EXPECT_EQ(GetCountEndpoint(), 2);
        EXPECT_EQ(GetBoundEndpointIndex(), 1);
        EXPECT_EQ(sim::LiveObjects(), objects) << sim::DescribeLive();
    }
}

// Every platform call of the four exports and of a binding under a watch, failed once (and
// once more leaving an object where the call hands one out), found in the journal of a clean
// run: each run ends with nothing left after Uninitialize and the library answering again.
TEST_F(EndpointWatch, ASingleFaultAnywhereInTheNewCallsIsUndone) {
    struct Scenario {
        const char* name;
        std::function<void()> prepare;
        std::function<INT()> run;
    };
    WCHAR id[SORBEL_NAME_CHARS];
    const Scenario scenarios[] = {
        {"starting the watch while bound",
         [] { InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0); },
         [] { return SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage); }},
        {"binding under a watch",
         [] {
             Initialize();
             SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage);
         },
         [] { return InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0); }},
        {"stopping the watch",
         [] {
             InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0);
             SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage);
         },
         [] { return SetNotifyParamForEndpoints(nullptr, 0); }},
        {"refreshing", [] { InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0); },
         [] { return RefreshEndpoints(); }},
        {"the bound index", [] { InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0); },
         [] { return GetBoundEndpointIndex(); }},
        {"an id creating the context", [] {}, [&] { return GetEndPointId(1, id); }},
    };
    const std::set<Op> journalOnly = {Op::PropVariantClear, Op::PostMessage, Op::Release, Op::Notify,
                                      Op::ActivateOther,    Op::Free,        Op::Sleep,   Op::CoTaskMemFree,
                                      Op::NotifyClient};
    // A fault on an unregistration leaves a callback registered by the platform's decision.
    const std::set<Op> notFailed = {Op::UnregisterEndpointNotificationCallback, Op::UnregisterControlChangeNotify,
                                    Op::UnregisterAudioSessionNotification};
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        scenario.prepare();
        sim::WaitForNotifications();
        sim::ClearJournal();
        scenario.run();
        std::vector<Op> calls;
        for (const sim::JournalEntry& entry : sim::Journal())
            if (journalOnly.count(entry.op) == 0) calls.push_back(entry.op);
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ASSERT_FALSE(calls.empty());

        std::map<Op, int> seen;
        for (Op op : calls) {
            const int nth = ++seen[op];
            if (notFailed.count(op) != 0) continue;
            for (bool leaveObject : {false, true}) {
                SCOPED_TRACE(testing::Message() << "call " << nth << " of " << sim::OpName(op)
                                                << (leaveObject ? ", leaving an object" : ""));
                scenario.prepare();
                sim::WaitForNotifications();
                sim::InjectFault({op, E_FAIL, nth, false, leaveObject});
                scenario.run();
                sim::ClearFaults();
                ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
                sim::WaitForNotifications();
                EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
                EXPECT_EQ(sim::LivePropertyStrings(), 0u) << sim::DescribeLive();
                EXPECT_EQ(sim::LiveRegistrations(), 0u) << sim::DescribeLive();
                EXPECT_EQ(sim::LiveAllocations(), 0u) << sim::DescribeLive();
            }
        }
        // Afterwards the whole story works.
        scenario.prepare();
        Initialize();
        EXPECT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        sim::ClearPosts();
        sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
        EXPECT_EQ(EndpointMessages(), Lines{"endpoints changed"});
        ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);  // as the host does when told
        sim::RemoveEndpoint("headset");
        EXPECT_EQ(EndpointMessages(), Lines{"endpoints changed"});
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    }
}

// The host retargets the watch and binds and unbinds while the notification thread tells of
// endpoints coming and going: every message carries a target the host gave, with a wParam
// of the four and lParam 0 (and under the thread sanitizer, no race on the watch's settings).
TEST_F(EndpointWatch, MessagesCarryTheTargetsTheHostGaveWhileItKeepsChangingThem) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    std::atomic<bool> stop{false};
    // Plays the other programs: it keeps changing an endpoint's state, a name and the default, so
    // notifications of several kinds arrive while the main thread alters the watch's settings.
    std::thread otherPrograms([&] {
        for (int round = 0; !stop.load(); ++round) {
            sim::SetActive("line-out", round % 2 == 0);
            sim::RenameEndpoint("speakers", round % 2 == 0 ? u"Speakers" : u"Lautsprecher", u"Realtek");
            sim::SetDefaultEndpoint(round % 2 == 0 ? "headphones" : "speakers");
        }
    });
    for (int round = 0; round < 300; ++round) {
        // Every third round aims at the other window with message 0, which stands for the default
        // number. The rounds in between use the watch window with its own number, so the pair
        // changes again and again.
        const bool other = round % 3 == 0;
        EXPECT_EQ(SetNotifyParamForEndpoints(other ? kOtherWindow : kWatchWindow, other ? 0 : kWatchMessage),
                  SORBEL_RESULT_OK);
        // Even rounds bind and odd rounds unbind: round 0 binds index 0, round 1 unbinds, round 2
        // binds index 1, round 3 unbinds. Round 299 is odd, so the loop ends with nothing bound.
        if (round % 2 == 0) {
            EXPECT_EQ(InitializeEndPoint(round % 4 == 0 ? 0 : 1, SORBEL_APP_VOLUME_SEPARATE, kMasterWindow, 0),
                      SORBEL_RESULT_OK);
        } else {
            EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        }
    }
    stop = true;
    // The thread is joined before the wait, so no further change can start a notification after
    // the wait has returned and the posts can be read as a finished list.
    otherPrograms.join();
    sim::WaitForNotifications();
    std::size_t told = 0;
    for (const sim::Post& post : sim::Posts()) {
        if (post.window == kMasterWindow || post.window == nullptr) continue;
        ++told;
        // Window and message are checked as a pair. kOtherWindow with kWatchMessage would mean
        // that a notification read one setting from before a retargeting and the other from after
        // it.
        const bool known = (post.window == kWatchWindow && post.message == kWatchMessage) ||
                           (post.window == kOtherWindow && post.message == SORBEL_DEFAULT_NOTIFY_MESSAGE);
        EXPECT_TRUE(known) << "window " << post.window << " message " << post.message;
        EXPECT_GE(post.wParam, static_cast<WPARAM>(SORBEL_ENDPOINTS_CHANGED));
        EXPECT_LE(post.wParam, static_cast<WPARAM>(SORBEL_NAMES_CHANGED));
        EXPECT_EQ(post.lParam, 0);
    }
    // Without at least one message the loop above would have checked nothing and the test would
    // pass empty.
    EXPECT_GT(told, 0u);
}

}  // namespace
}  // namespace sorbel_test
