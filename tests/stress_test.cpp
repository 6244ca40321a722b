// Everything at once, for a bounded number of rounds: other programs changing both endpoints
// and their sessions from several threads, the platform's notification thread calling the
// sinks, and the host binding, unbinding and rebinding in both modes while it rewrites every
// setting. Run under ThreadSanitizer this is the library's race check; in every build the
// end must be consistent: every result the one its export gives in that state, every write
// and message of a sink made from settings the host really wrote, the last settings in
// force, and nothing left after Uninitialize.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "notify/com_sink.h"
#include "notify/event_context.h"
#include "sink_test_support.h"

namespace sorbel_test {
namespace {

using sorbel::GUID_VolumeSync;

constexpr int kHostRounds = 600;
constexpr int kWriters = 3;
// Other programs change things for as long as the host runs, up to this many changes each.
constexpr int kMaxChangesPerWriter = 200000;
constexpr int kTargets = 5;

// An event context whose four words all hold `word`; a mixture of two shows.
GUID Uniform(std::uint32_t word) {
    GUID guid;
    const std::uint32_t words[4] = {word, word, word, word};
    std::memcpy(&guid, words, sizeof guid);
    return guid;
}

bool IsUniform(const GUID& guid) {
    std::uint32_t words[4];
    std::memcpy(words, &guid, sizeof words);
    return words[0] == words[1] && words[1] == words[2] && words[2] == words[3];
}

// The host's contexts hold words 1 to 2 * kHostRounds + 1; the other programs' words from
// 0xE0000000 up.
bool IsHostContext(const GUID& guid) {
    std::uint32_t word;
    std::memcpy(&word, &guid, sizeof word);
    return IsUniform(guid) && word >= 1 && word <= 2 * kHostRounds + 1;
}

HWND MasterWindow(int i) { return Window(0x100 + i); }
UINT MasterMessage(int i) { return 0x400u + i; }
HWND AppWindow(int i) { return Window(0x200 + i); }
UINT AppMessage(int i) { return 0x600u + i; }

bool IsWrittenPair(const sim::Post& post) {
    // The session sink posts with whatever its target holds, the reset target included.
    if (post.window == nullptr && post.message == SORBEL_DEFAULT_NOTIFY_MESSAGE) return true;
    for (int i = 0; i < kTargets; ++i) {
        if (post.window == MasterWindow(i) && post.message == MasterMessage(i)) return true;
        if (post.window == AppWindow(i) && post.message == AppMessage(i)) return true;
    }
    return false;
}

// What the host found that an export should not have answered, in order.
class Findings {
public:
    void Expect(bool holds, const std::string& what) {
        if (holds) return;
        std::lock_guard<std::mutex> lock(mu_);
        if (list_.size() < 20) list_.push_back(what);
    }
    std::vector<std::string> List() {
        std::lock_guard<std::mutex> lock(mu_);
        return list_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> list_;
};

// Another program: changes on both endpoints and both sessions, with every kind of context.
void OtherProgram(int writer, const std::atomic<bool>& hostDone) {
    const GUID own = Uniform(0xE0000000u + static_cast<std::uint32_t>(writer));
    const GUID* contexts[] = {nullptr, &kOther, &GUID_NULL, &own, &GUID_VolumeSync};
    const char* endpoints[] = {"speakers", "headphones"};
    std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(writer + 1);
    for (int i = 0; i < kMaxChangesPerWriter && !hostDone.load(std::memory_order_relaxed); ++i) {
        state = state * 1664525u + 1013904223u;
        const char* id = endpoints[(state >> 8) & 1];
        const GUID* context = contexts[(state >> 12) % 5];
        const float level = static_cast<float>((state >> 16) % 101) / 100.0f;
        const BOOL mute = (state >> 24) & 1;
        switch ((state >> 28) % 4) {
            case 0: sim::OtherSetMasterLevel(id, level, context); break;
            case 1: sim::OtherSetMasterMute(id, mute, context); break;
            case 2: sim::OtherSetSessionLevel(id, level, context); break;
            default: sim::OtherSetSessionMute(id, mute, context); break;
        }
        if (i % 16 == 0) std::this_thread::yield();
    }
}

// One round of the host: bind (endpoint and mode by round), rewrite every setting, change
// the volumes, and let go in one of three ways.
void HostRound(int round, Findings& findings) {
    const UINT index = static_cast<UINT>(round % 2);
    const INT mode = (round / 2) % 2 == 0 ? SORBEL_APP_VOLUME_LINKED : SORBEL_APP_VOLUME_SEPARATE;
    const bool separate = mode == SORBEL_APP_VOLUME_SEPARATE;
    const int t = round % kTargets;
    const std::string where = "round " + std::to_string(round) + ": ";

    sim::SetNextGuid(Uniform(static_cast<std::uint32_t>(2 * round + 1)));
    const INT bound = InitializeEndPoint(index, mode, MasterWindow(t), MasterMessage(t));
    findings.Expect(bound == SORBEL_RESULT_OK, where + "InitializeEndPoint " + std::to_string(bound));
    findings.Expect(sim::LiveRegistrations() == 2, where + "bound without both sinks registered");
    findings.Expect(InitializeEndPoint(index, mode, nullptr, 0) == SORBEL_RESULT_ALREADY, where + "second bind");

    const int u = (round + 1) % kTargets;
    findings.Expect(SetNotifyParam(MasterWindow(u), MasterMessage(u)) == SORBEL_RESULT_OK, where + "SetNotifyParam");
    findings.Expect(ResetNotifyParam() == SORBEL_RESULT_OK, where + "ResetNotifyParam");
    findings.Expect(SetNotifyParam(MasterWindow(t), MasterMessage(t)) == SORBEL_RESULT_OK, where + "SetNotifyParam");
    const INT appResult = separate ? SORBEL_RESULT_OK : SORBEL_RESULT_APP_MODE_OFF;
    findings.Expect(SetNotifyParamForApp(AppWindow(u), AppMessage(u)) == appResult, where + "SetNotifyParamForApp");
    findings.Expect(ResetNotifyParamForApp() == appResult, where + "ResetNotifyParamForApp");
    findings.Expect(SetNotifyParamForApp(AppWindow(t), AppMessage(t)) == appResult, where + "SetNotifyParamForApp");
    findings.Expect(SetNotifyGUID(Uniform(static_cast<std::uint32_t>(2 * round + 2))) == SORBEL_RESULT_OK,
                    where + "SetNotifyGUID");

    findings.Expect(SetMainVolume(static_cast<UINT>(round % 101)) == SORBEL_RESULT_OK, where + "SetMainVolume");
    findings.Expect(SetMainMute(round % 3 == 0) == SORBEL_RESULT_OK, where + "SetMainMute");
    findings.Expect(SetAppVolume(static_cast<UINT>((round * 7) % 101)) == appResult, where + "SetAppVolume");
    findings.Expect(SetAppMute(round % 5 == 0) == appResult, where + "SetAppMute");
    UINT volume = 0;
    BOOL mute = FALSE;
    findings.Expect(GetMainVolume(&volume) == SORBEL_RESULT_OK && volume <= 100, where + "GetMainVolume");
    findings.Expect(GetMainMute(&mute) == SORBEL_RESULT_OK, where + "GetMainMute");
    findings.Expect(GetAppVolume(&volume) == SORBEL_RESULT_OK && volume <= 100, where + "GetAppVolume");
    findings.Expect(GetAppMute(&mute) == SORBEL_RESULT_OK, where + "GetAppMute");

    switch (round % 3) {
        case 0:
            findings.Expect(UninitializeEndPoint() == SORBEL_RESULT_OK, where + "UninitializeEndPoint");
            break;
        case 1:
            findings.Expect(Uninitialize() == SORBEL_RESULT_OK, where + "Uninitialize");
            break;
        default:
            // The other mode reaches the live sinks before the binding goes.
            findings.Expect(InitializeEndPoint(index, separate ? SORBEL_APP_VOLUME_LINKED : SORBEL_APP_VOLUME_SEPARATE,
                                               nullptr, 0) == SORBEL_RESULT_ALREADY,
                            where + "mode change while bound");
            findings.Expect(UninitializeEndPoint() == SORBEL_RESULT_OK, where + "UninitializeEndPoint");
            break;
    }
    findings.Expect(sim::LiveRegistrations() == 0, where + "unbound with a sink still registered");
    findings.Expect(GetMainVolume(&volume) == SORBEL_RESULT_NOT_READY, where + "GetMainVolume while unbound");
}

enum class Delivery { Ordinary, HeldByDelivery };

const char* DeliveryName(Delivery delivery) {
    return delivery == Delivery::Ordinary ? "Ordinary" : "HeldByDelivery";
}

// Test names and failures show a delivery by its name, not as a byte dump.
void PrintTo(Delivery delivery, std::ostream* out) { *out << DeliveryName(delivery); }

class Stress : public SimulatedSystem, public ::testing::WithParamInterface<Delivery> {};

INSTANTIATE_TEST_SUITE_P(Deliveries, Stress, ::testing::Values(Delivery::Ordinary, Delivery::HeldByDelivery),
                         [](const ::testing::TestParamInfo<Delivery>& info) {
                             return std::string(DeliveryName(info.param));
                         });

TEST_P(Stress, HostOtherProgramsAndTheNotificationThreadTogether) {
    if (GetParam() == Delivery::HeldByDelivery) {
        // Sinks then die on the notification thread, after Unregister has returned.
        sim::DeliveryMode mode;
        mode.heldByDelivery = true;
        sim::SetDeliveryMode(mode);
    }
    Findings findings;
    std::atomic<bool> go{false};
    std::atomic<bool> hostDone{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&go, &hostDone, w] {
            while (!go.load()) std::this_thread::yield();
            OtherProgram(w, hostDone);
        });
    }
    std::thread host([&] {
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < kHostRounds; ++round) HostRound(round, findings);
        hostDone.store(true);
    });
    go.store(true);
    host.join();
    for (std::thread& writer : writers) writer.join();
    sim::WaitForNotifications();
    EXPECT_EQ(findings.List(), std::vector<std::string>{});

    // Every write the sinks made carried a context that was written whole: their own sync
    // mark or one of the host's. Every message went to a target the host set, pair whole.
    int sinkWrites = 0;
    for (const sim::JournalEntry& entry : sim::Journal()) {
        const bool write = entry.op == sim::Op::EndpointSetMasterLevel || entry.op == sim::Op::EndpointSetMute ||
                           entry.op == sim::Op::SessionSetMasterVolume || entry.op == sim::Op::SessionSetMute;
        if (!write || entry.thread != sim::NotificationThread()) continue;
        ++sinkWrites;
        ASSERT_TRUE(entry.context.has_value()) << sim::OpName(entry.op);
        EXPECT_TRUE(*entry.context == GUID_VolumeSync || IsHostContext(*entry.context))
            << sim::OpName(entry.op) << " with " << GuidText(entry.context);
    }
    EXPECT_GT(sinkWrites, 0) << "the sinks folded and mirrored during the run";
    EXPECT_FALSE(sim::Posts().empty());
    for (const sim::Post& post : sim::Posts()) {
        EXPECT_TRUE(IsWrittenPair(post)) << "window " << post.window << ", message " << post.message;
        EXPECT_EQ(post.wParam, 0u);
        EXPECT_EQ(post.lParam, 0);
    }

    // The last settings are in force: bind once more, set a target and a context, and one
    // mixer change is folded with exactly those.
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, MasterWindow(1), MasterMessage(1)), SORBEL_RESULT_OK);
    // The binding's own session write must be heard before the context changes, or it
    // would come back looking like another program's.
    sim::WaitForNotifications();
    ASSERT_EQ(SetNotifyParam(MasterWindow(3), MasterMessage(3)), SORBEL_RESULT_OK);
    const GUID last = Uniform(2 * kHostRounds + 1);
    ASSERT_EQ(SetNotifyGUID(last), SORBEL_RESULT_OK);
    ASSERT_EQ(SetMainVolume(80), SORBEL_RESULT_OK);
    ASSERT_EQ(SetMainMute(FALSE), SORBEL_RESULT_OK);
    // The session as the sinks' own mirroring would leave it (marked so, and left alone).
    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 1.0f, &GUID_VolumeSync), S_OK);
    ASSERT_EQ(sim::OtherSetSessionMute("speakers", FALSE, &GUID_VolumeSync), S_OK);
    sim::WaitForNotifications();
    sim::ClearJournal();
    sim::ClearPosts();
    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.5f, &kOther), S_OK);
    sim::WaitForNotifications();
    EXPECT_FLOAT_EQ(sim::MasterLevel("speakers"), 0.4f);
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
    for (const sim::JournalEntry& entry : sim::Journal()) {
        if (entry.op == sim::Op::EndpointSetMasterLevel || entry.op == sim::Op::SessionSetMasterVolume) {
            ASSERT_TRUE(entry.context.has_value());
            EXPECT_TRUE(*entry.context == last) << GuidText(entry.context);
        }
    }
    EXPECT_EQ(PostsSeen(), (std::vector<Posted>{{MasterWindow(3), MasterMessage(3), 0, 0}}));
    UINT volume = 0;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
    EXPECT_EQ(volume, 40u);

    // TearDown: Uninitialize leaves nothing; no sink is still on its way out.
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(sorbel::SinksLeaving(), 0);
}

}  // namespace
}  // namespace sorbel_test
