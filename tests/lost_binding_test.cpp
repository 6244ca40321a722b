// A host whose binding is lost, told as the guide tells it: on SORBEL_BOUND_ENDPOINT_LOST
// or a failed call it lists the endpoints afresh, asks for the bound index, and on -1
// unbinds and binds the endpoint it finds again by its id. Whatever the platform said (a
// replug, a disconnected session, a call refused for good, the audio service stopping and
// starting again), the host must end on a working binding whose sinks fold again, and
// Uninitialize must leave nothing in the simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "notify/app_notify.h"
#include "notify/binding_loss.h"

namespace sorbel_test {
namespace {

using sim::Op;

const HWND kWatchWindow = Window(0x900);
constexpr UINT kWatchMessage = 0x8400;
const HWND kMasterWindow = Window(0x100);
constexpr UINT kMasterMessage = 0x8100;

// The LOST messages the watch's window received since the last call.
int LostMessages() {
    sim::WaitForNotifications();
    int lost = 0;
    for (const sim::Post& post : sim::Posts()) {
        if (post.window != kWatchWindow) continue;
        EXPECT_EQ(post.message, kWatchMessage);
        if (post.wParam == SORBEL_BOUND_ENDPOINT_LOST) {
            EXPECT_EQ(post.lParam, 0);
            ++lost;
        }
    }
    sim::ClearPosts();
    return lost;
}

int WatchMessages() {
    sim::WaitForNotifications();
    int count = 0;
    for (const sim::Post& post : sim::Posts()) count += post.window == kWatchWindow ? 1 : 0;
    sim::ClearPosts();
    return count;
}

// The index of the endpoint with this id in the library's listing, or -1.
INT IndexOf(const std::u16string& id) {
    const INT count = GetCountEndpoint();
    for (INT index = 0; index < count; ++index) {
        WCHAR text[SORBEL_NAME_CHARS];
        if (GetEndPointId(static_cast<UINT>(index), text) == SORBEL_RESULT_OK && Text(text) == id) return index;
    }
    return -1;
}

class LostBinding : public SimulatedSystem {
protected:
    // Bound to the headphones (index 1) in linked mode, with the watch running.
    void BindAndWatch(bool watch = true) {
        ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, kMasterMessage), SORBEL_RESULT_OK);
        if (watch) {
            ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
        }
        sim::WaitForNotifications();
        sim::ClearPosts();
    }

    // What the guide tells the host to do once it learns of a loss.
    static void RebindAsTheGuideSays() {
        ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
        ASSERT_EQ(GetBoundEndpointIndex(), -1) << "the binding is lost";
        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        const INT index = IndexOf(u"headphones");
        ASSERT_EQ(index, 1);
        ASSERT_EQ(InitializeEndPoint(static_cast<UINT>(index), SORBEL_APP_VOLUME_LINKED, kMasterWindow, kMasterMessage),
                  SORBEL_RESULT_OK);
    }

    // The binding works: the host's writes reach the headphones and another program's
    // change of the host's session is folded into the master volume.
    static void ExpectWorkingBinding() {
        EXPECT_EQ(GetBoundEndpointIndex(), 1);
        ASSERT_EQ(SetMainVolume(40), SORBEL_RESULT_OK);
        EXPECT_FLOAT_EQ(sim::MasterLevel("headphones"), 0.4f);
        ASSERT_EQ(sim::OtherSetSessionLevel("headphones", 0.5f), S_OK);
        sim::WaitForNotifications();
        EXPECT_FLOAT_EQ(sim::MasterLevel("headphones"), 0.2f) << "the session sink folds again";
        EXPECT_FLOAT_EQ(sim::SessionLevel("headphones"), 1.0f);
        UINT volume = 0;
        EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
        EXPECT_EQ(volume, 20u);
    }
};

void Replug() {
    sim::RemoveEndpoint("headphones");
    sim::AddEndpoint(Endpoint("headphones", u"Headphones", u"USB Audio Device", 0.5f));
}

void DisableAndEnable() {
    sim::SetActive("headphones", false);
    sim::SetActive("headphones", true);
}

// The endpoint went and is back by the time the host looks, its old objects answering
// reads or refusing everything.
TEST_F(LostBinding, AnEndpointThatWentAndCameBackLeavesALostBindingThatTheHostReplaces) {
    const struct {
        const char* name;
        sim::StaleObjects stale;
        void (*goAndComeBack)();
    } cases[] = {
        {"a replug, the old objects answering reads", sim::StaleObjects::AnswerReads, Replug},
        {"a replug, the old objects refusing everything", sim::StaleObjects::RefuseAll, Replug},
        {"disabled and enabled, the old objects answering reads", sim::StaleObjects::AnswerReads, DisableAndEnable},
        {"disabled and enabled, the old objects working again", sim::StaleObjects::RefuseAll, DisableAndEnable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DeliveryMode mode;
        mode.staleObjects = c.stale;
        sim::SetDeliveryMode(mode);
        BindAndWatch();
        c.goAndComeBack();
        EXPECT_EQ(LostMessages(), 1);
        ASSERT_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
        EXPECT_EQ(GetBoundEndpointIndex(), -1) << "lost, whatever the old objects now answer";
        BOOL mute = FALSE;
        if (c.stale == sim::StaleObjects::AnswerReads) EXPECT_EQ(GetMainMute(&mute), SORBEL_RESULT_OK);
        EXPECT_EQ(GetBoundEndpointIndex(), -1) << "a read that works finds it lost still";
        RebindAsTheGuideSays();
        ExpectWorkingBinding();
        EXPECT_EQ(LostMessages(), 0);
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ExpectNothingLeft();
    }
}

// Without a watch the host learns of it from a write that fails.
TEST_F(LostBinding, WithoutAWatchAFailedWriteTellsTheHostAndTheBindingStaysLost) {
    sim::DeliveryMode mode;
    mode.staleObjects = sim::StaleObjects::AnswerReads;
    sim::SetDeliveryMode(mode);
    BindAndWatch(false);
    Replug();
    EXPECT_EQ(SetMainVolume(30), SORBEL_RESULT_FAILED);
    EXPECT_TRUE(sim::Posts().empty()) << "no watch, no post";
    RebindAsTheGuideSays();
    ExpectWorkingBinding();
}

TEST_F(LostBinding, ADisconnectedSessionLosesTheBindingForEveryReason) {
    const AudioSessionDisconnectReason reasons[] = {
        DisconnectReasonDeviceRemoval,       DisconnectReasonServerShutdown,     DisconnectReasonFormatChanged,
        DisconnectReasonSessionLogoff,       DisconnectReasonSessionDisconnected, DisconnectReasonExclusiveModeOverride,
    };
    for (AudioSessionDisconnectReason reason : reasons) {
        for (bool watch : {true, false}) {
            SCOPED_TRACE(std::to_string(reason) + (watch ? " watched" : " unwatched"));
            BindAndWatch(watch);
            sim::DisconnectSession("headphones", reason);
            EXPECT_EQ(LostMessages(), watch ? 1 : 0);
            EXPECT_EQ(GetBoundEndpointIndex(), -1);
            RebindAsTheGuideSays();
            ExpectWorkingBinding();
            sim::DisconnectSession("speakers", reason);  // not the bound endpoint's session
            EXPECT_EQ(LostMessages(), 0);
            EXPECT_EQ(GetBoundEndpointIndex(), 1);
            ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
            ExpectNothingLeft();
        }
    }
}

// The host hears of one loss once, whoever reports it first.
TEST_F(LostBinding, ALossReportedByTheSessionAndTheWatchIsToldOnce) {
    for (bool sessionFirst : {true, false}) {
        SCOPED_TRACE(sessionFirst ? "the session first" : "the watch first");
        BindAndWatch();
        if (sessionFirst) sim::DisconnectSession("headphones", DisconnectReasonDeviceRemoval);
        sim::RemoveEndpoint("headphones");
        if (!sessionFirst) sim::DisconnectSession("speakers", DisconnectReasonDeviceRemoval);
        sim::AddEndpoint(Endpoint("headphones", u"Headphones", u"USB Audio Device", 0.5f));
        EXPECT_EQ(LostMessages(), 1);
        RebindAsTheGuideSays();
        ExpectWorkingBinding();
        // The new binding's loss is told again.
        sim::DisconnectSession("headphones", DisconnectReasonFormatChanged);
        EXPECT_EQ(LostMessages(), 1);
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ExpectNothingLeft();
    }
}

// A call on the binding that answers that its objects are gone loses it; the server's end
// is also told, since no device event will announce it. Any other refusal is passing.
TEST_F(LostBinding, ACallAnsweringThatTheBindingWentLosesItAndOtherRefusalsDoNot) {
    const struct {
        const char* name;
        HRESULT answer;
        bool lost;
        bool told;
    } answers[] = {
        {"device invalidated", AUDCLNT_E_DEVICE_INVALIDATED, true, false},
        {"service not running", AUDCLNT_E_SERVICE_NOT_RUNNING, true, true},
        {"disconnected", RPC_E_DISCONNECTED, true, true},
        {"server unavailable", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), true, true},
        {"object not connected", CO_E_OBJNOTCONNECTED, true, true},
        {"E_FAIL", E_FAIL, false, false},
        {"E_INVALIDARG", E_INVALIDARG, false, false},
        {"E_OUTOFMEMORY", E_OUTOFMEMORY, false, false},
    };
    const struct {
        const char* name;
        Op op;
        INT mode;
        std::function<INT()> call;
    } calls[] = {
        {"SetMainVolume", Op::EndpointSetMasterLevel, SORBEL_APP_VOLUME_LINKED, [] { return SetMainVolume(30); }},
        {"GetMainVolume", Op::EndpointGetMasterLevel, SORBEL_APP_VOLUME_LINKED,
         [] {
             UINT volume = 0;
             return GetMainVolume(&volume);
         }},
        {"SetMainMute", Op::EndpointSetMute, SORBEL_APP_VOLUME_LINKED, [] { return SetMainMute(TRUE); }},
        {"GetMainMute", Op::EndpointGetMute, SORBEL_APP_VOLUME_LINKED,
         [] {
             BOOL mute = FALSE;
             return GetMainMute(&mute);
         }},
        {"SetAppVolume", Op::SessionSetMasterVolume, SORBEL_APP_VOLUME_SEPARATE, [] { return SetAppVolume(30); }},
        {"GetAppVolume", Op::SessionGetMasterVolume, SORBEL_APP_VOLUME_SEPARATE,
         [] {
             UINT volume = 0;
             return GetAppVolume(&volume);
         }},
        {"SetAppMute", Op::SessionSetMute, SORBEL_APP_VOLUME_SEPARATE, [] { return SetAppMute(TRUE); }},
        {"GetAppMute", Op::SessionGetMute, SORBEL_APP_VOLUME_SEPARATE,
         [] {
             BOOL mute = FALSE;
             return GetAppMute(&mute);
         }},
        {"GetBoundEndpointIndex", Op::EndpointGetMute, SORBEL_APP_VOLUME_LINKED,
         [] { return GetBoundEndpointIndex() == -1 ? SORBEL_RESULT_FAILED : SORBEL_RESULT_OK; }},
    };
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    for (const auto& answer : answers) {
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(call.name) + " answering " + answer.name);
            ASSERT_EQ(InitializeEndPoint(1, call.mode, kMasterWindow, kMasterMessage), SORBEL_RESULT_OK);
            sim::WaitForNotifications();
            sim::ClearPosts();
            sim::InjectFault({call.op, answer.answer, 1});
            const bool refusedIndex = call.op == Op::EndpointGetMute && std::string(call.name) == "GetBoundEndpointIndex";
            EXPECT_EQ(call.call(), refusedIndex && !answer.lost ? SORBEL_RESULT_OK : SORBEL_RESULT_FAILED);
            sim::ClearFaults();
            EXPECT_EQ(LostMessages(), answer.told ? 1 : 0);
            EXPECT_EQ(GetBoundEndpointIndex(), answer.lost ? -1 : 1);
            EXPECT_EQ(GetBoundEndpointIndex(), answer.lost ? -1 : 1) << "and so it stays";
            if (answer.lost) {
                ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
                ASSERT_EQ(InitializeEndPoint(1, call.mode, kMasterWindow, kMasterMessage), SORBEL_RESULT_OK);
            }
            EXPECT_EQ(SetMainVolume(60), SORBEL_RESULT_OK);
            EXPECT_EQ(GetBoundEndpointIndex(), 1);
            // The watch still runs, registered again where the server was said to be gone.
            sim::SetActive("line-out", true);
            sim::SetActive("line-out", false);
            EXPECT_EQ(WatchMessages(), 2);
            ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        }
    }
}

// A late callback of an older binding (its session disconnected after the host had bound
// again) neither marks the new binding lost nor tells the host of anything.
TEST_F(LostBinding, AStaleCallbackOfAnOlderBindingNeverMarksANewerOneLost) {
    BindAndWatch();
    IAudioSessionEvents* old = nullptr;
    for (const sim::RegistrationInfo& r : sim::Registrations())
        if (!r.endpointCallback && !r.notificationClient) old = static_cast<IAudioSessionEvents*>(const_cast<void*>(r.callback));
    ASSERT_NE(old, nullptr);
    old->AddRef();  // as a platform that is still inside it would
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMasterWindow, kMasterMessage), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    sim::ClearPosts();

    EXPECT_EQ(old->OnSessionDisconnected(DisconnectReasonFormatChanged), S_OK);
    EXPECT_EQ(LostMessages(), 0);
    ExpectWorkingBinding();
    EXPECT_EQ(old->Release(), 0u);
    // The new binding's own session is another matter.
    sim::DisconnectSession("headphones", DisconnectReasonFormatChanged);
    EXPECT_EQ(LostMessages(), 1);
    EXPECT_EQ(GetBoundEndpointIndex(), -1);
}

// The audio service stops and starts again: a host that follows the guide ends on a
// working binding and a working watch, without unloading, and nothing of the old binding
// stays behind.
TEST_F(LostBinding, AHostThatFollowsTheGuideOutlivesARestartOfTheAudioService) {
    for (bool announced : {true, false}) {
        for (bool enumeratorsSurvive : {false, true}) {
            SCOPED_TRACE(std::string(announced ? "announced" : "crashed") +
                         (enumeratorsSurvive ? ", old enumerators surviving" : ""));
            BindAndWatch();
            sim::StopAudioService(announced);
            if (announced) {
                EXPECT_EQ(LostMessages(), 1) << "the session told of the server's shutdown";
            } else {
                EXPECT_EQ(LostMessages(), 0) << "nothing tells of a crash";
                EXPECT_EQ(SetMainVolume(30), SORBEL_RESULT_FAILED);
                EXPECT_EQ(LostMessages(), 1) << "the call that found the service gone did";
            }
            // While the service is away the listing fails, and the watch cannot be registered.
            EXPECT_EQ(RefreshEndpoints(), SORBEL_RESULT_ENUM_FAILED);
            EXPECT_EQ(GetBoundEndpointIndex(), -1);
            sim::StartAudioService(enumeratorsSurvive);

            RebindAsTheGuideSays();
            ExpectWorkingBinding();
            EXPECT_EQ(LostMessages(), 0);
            sim::SetActive("line-out", true);
            EXPECT_EQ(WatchMessages(), 1) << "the watch is registered again";
            ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
            ExpectNothingLeft();
            // And the library starts again as at first.
            ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
            EXPECT_EQ(GetCountEndpoint(), 3);
            ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
            sim::SetActive("line-out", false);
        }
    }
}

// A host that called nothing while the service was away finds the listing and the watch
// made afresh by its first discovery call after the restart.
TEST_F(LostBinding, TheFirstDiscoveryCallAfterARestartRenewsTheEnumeratorOnce) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(SetNotifyParamForEndpoints(kWatchWindow, kWatchMessage), SORBEL_RESULT_OK);
    sim::StopAudioService(false);
    sim::StartAudioService();
    sim::ClearJournal();
    EXPECT_EQ(GetCountEndpoint(), 2);
    EXPECT_EQ(CallsOf(Op::CoCreateInstance).size(), 3u)
        << "one enumerator for the listing, two for the watch (its registration and its lookups)";
    EXPECT_EQ(CallsOf(Op::RegisterEndpointNotificationCallback).size(), 1u);
    sim::SetActive("line-out", true);
    EXPECT_EQ(WatchMessages(), 1);
    sim::ClearJournal();
    EXPECT_EQ(GetDefaultEndpointIndex(), 0);
    EXPECT_TRUE(CallsOf(Op::CoCreateInstance).empty()) << "renewed once, not at every call";
}

// The record itself, raced: of many threads that report one binding's loss at once, one
// tells the host; reports of older bindings, whenever they come, change nothing for a newer.
TEST(BindingLossRecord, OneOfManyRacingReportsTellsAndNoOlderOneMarksANewerBinding) {
    sim::Reset();
    sorbel::BindingLossRecord record{0, {0}, {0}};
    const std::uint32_t older = sorbel::NextBindingSerial(record);
    const std::uint32_t newer = sorbel::NextBindingSerial(record);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            const std::uint32_t serial = t % 2 == 0 ? newer : older;
            sorbel::MarkBindingLost(record, serial);
            sorbel::TellBindingLost(record, serial, kWatchWindow, kWatchMessage);
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(sorbel::IsBindingLost(record, newer));
    EXPECT_FALSE(sorbel::IsBindingLost(record, older)) << "only the newest loss is the record's";
    const int told = LostMessages();
    EXPECT_GE(told, 1) << "the newer binding is told";
    EXPECT_LE(told, 2) << "at most once for each binding";
    // Late reports of the older binding tell nothing and leave the newer lost.
    sorbel::MarkBindingLost(record, older);
    sorbel::TellBindingLost(record, older, kWatchWindow, kWatchMessage);
    EXPECT_EQ(LostMessages(), 0);
    EXPECT_TRUE(sorbel::IsBindingLost(record, newer));
    // A binding after them is not lost until told so, and is told once.
    const std::uint32_t next = sorbel::NextBindingSerial(record);
    EXPECT_FALSE(sorbel::IsBindingLost(record, next));
    sorbel::TellBindingLost(record, next, nullptr, kWatchMessage);  // no watch: nobody told
    sorbel::TellBindingLost(record, next, kWatchWindow, kWatchMessage);
    sorbel::TellBindingLost(record, next, kWatchWindow, kWatchMessage);
    EXPECT_EQ(LostMessages(), 1);
    EXPECT_FALSE(sorbel::IsBindingLost(record, 0)) << "serial 0 is no binding";
}

}  // namespace
}  // namespace sorbel_test
