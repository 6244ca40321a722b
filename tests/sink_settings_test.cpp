// The settings that a sink shares between the host's thread and the platform's: one
// writer replacing them as fast as it can, several readers taking snapshots as fast as
// they can. Every snapshot must be a set of settings that the writer really left after one
// of its writes: each value whole, window and message as set together, and never older
// than a snapshot that the same reader took before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "notify/sink_settings.h"

namespace sorbel_test {
namespace {

using sorbel::SharedSinkSettings;
using sorbel::SinkSettings;

// Write n sets the target to (window n, message n + kMessageOffset), then the mode to n,
// then the event context to a GUID whose four words all hold n. After any of these, the
// settings are: target n, mode n or n - 1, context n or n - 1 (the context last).
constexpr std::uint32_t kMessageOffset = 0x10000;

GUID Uniform(std::uint32_t word) {
    GUID guid;
    std::uint32_t words[4] = {word, word, word, word};
    std::memcpy(&guid, words, sizeof guid);
    return guid;
}

// The word of a context whose four words agree; false for a mixture.
bool UniformWord(const GUID& guid, std::uint32_t& word) {
    std::uint32_t words[4];
    std::memcpy(words, &guid, sizeof words);
    word = words[0];
    return words[0] == words[1] && words[1] == words[2] && words[2] == words[3];
}

void WriteRound(SharedSinkSettings& settings, std::uint32_t n) {
    settings.SetNotifyTarget(Window(n), n + kMessageOffset);
    settings.SetAppVolumeMode(static_cast<INT>(n));
    settings.SetEventContext(Uniform(n));
}

// What one reader saw that the writer never left; empty when every snapshot was sound.
std::string CheckSnapshot(const SinkSettings& s, std::uint32_t& last) {
    const auto n = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(s.notifyWindow));
    std::uint32_t context = 0;
    if (s.notifyMessage != n + kMessageOffset) return "window and message from different writes";
    if (!UniformWord(s.eventContext, context)) return "an event context read half-written";
    const auto mode = static_cast<std::uint32_t>(s.appVolumeMode);
    if (mode != n && mode + 1 != n) return "a mode that does not belong with the target";
    if (context != n && context + 1 != n) return "an event context that does not belong with the target";
    if (n < last) return "a snapshot older than one taken before";
    last = n;
    return {};
}

// Where the sequence starts: at 0, as in the library, and just below 2^32, so that a
// sequence kept in 32 bits anywhere (a narrowed type, a mask of 32 bits) goes wrong within
// the first writes.
using Sequence = SharedSinkSettings::Sequence;
const Sequence kStarts[] = {0, (Sequence{1} << 32) - 64};

// Runs `body` on a thread of its own and waits for it, 60 s at most. A reader that
// misjudges the sequence may copy again for ever; that ends the program with a failure
// instead of hanging it.
template <class Body>
void RunBounded(const char* what, Body body) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread thread([&] {
        body();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
        std::fprintf(stderr, "%s did not finish within 60 s: a snapshot copies again for ever\n", what);
        std::_Exit(1);
    }
    lock.unlock();
    thread.join();
}

TEST(SharedSinkSettings, TheSequenceHasSixtyFourBitsSoThatItCannotWrap) {
    // Two steps per write: 32 bits wrapped after 2^31 writes (some seconds of a busy host),
    // and a reader stalled across them took a slot rewritten under it for a sound one.
    EXPECT_GE(std::numeric_limits<Sequence>::digits, 64);
    EXPECT_FALSE(std::numeric_limits<Sequence>::is_signed);
}

TEST(SharedSinkSettings, EveryWriteAcrossTwoToTheThirtySecondIsSeenWhole) {
    for (Sequence start : kStarts) {
        SCOPED_TRACE("sequence from " + std::to_string(start));
        SharedSinkSettings settings(start);
        RunBounded("a snapshot", [&] {
            EXPECT_EQ(settings.Snapshot().notifyMessage, static_cast<UINT>(SORBEL_DEFAULT_NOTIFY_MESSAGE));
            // 3 writes a round, 2 steps a write: 20 rounds cross 2^32 from the second start.
            for (std::uint32_t n = 1; n <= 20; ++n) {
                WriteRound(settings, n);
                std::uint32_t last = 0;
                EXPECT_EQ(CheckSnapshot(settings.Snapshot(), last), "") << "after round " << n;
                EXPECT_EQ(last, n);
                EXPECT_TRUE(settings.Snapshot().eventContext == Uniform(n)) << "after round " << n;
            }
        });
    }
}

TEST(SharedSinkSettings, StartWithNoWindowTheDefaultMessageLinkedModeAndAZeroContext) {
    SharedSinkSettings settings;
    const SinkSettings s = settings.Snapshot();
    EXPECT_EQ(s.notifyWindow, nullptr);
    EXPECT_EQ(s.notifyMessage, static_cast<UINT>(SORBEL_DEFAULT_NOTIFY_MESSAGE));
    EXPECT_EQ(s.appVolumeMode, SORBEL_APP_VOLUME_LINKED);
    EXPECT_TRUE(s.eventContext == GUID_NULL);
}

TEST(SharedSinkSettings, EveryWriteIsSeenWholeByTheNextSnapshot) {
    SharedSinkSettings settings;
    const GUID context = {0x01234567, 0x89AB, 0xCDEF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    settings.SetNotifyTarget(Window(7), 0x401);
    settings.SetAppVolumeMode(SORBEL_APP_VOLUME_SEPARATE);
    settings.SetEventContext(context);
    SinkSettings s = settings.Snapshot();
    EXPECT_EQ(s.notifyWindow, Window(7));
    EXPECT_EQ(s.notifyMessage, 0x401u);
    EXPECT_EQ(s.appVolumeMode, SORBEL_APP_VOLUME_SEPARATE);
    EXPECT_TRUE(s.eventContext == context);

    // A zero window or message keeps the value in place; a reset clears both.
    settings.SetNotifyTarget(nullptr, 0x402);
    EXPECT_EQ(settings.Snapshot().notifyWindow, Window(7));
    EXPECT_EQ(settings.Snapshot().notifyMessage, 0x402u);
    settings.SetNotifyTarget(Window(8), 0);
    EXPECT_EQ(settings.Snapshot().notifyWindow, Window(8));
    EXPECT_EQ(settings.Snapshot().notifyMessage, 0x402u);
    settings.ResetNotifyTarget();
    s = settings.Snapshot();
    EXPECT_EQ(s.notifyWindow, nullptr);
    EXPECT_EQ(s.notifyMessage, static_cast<UINT>(SORBEL_DEFAULT_NOTIFY_MESSAGE));
    EXPECT_TRUE(s.eventContext == context) << "a reset of the target leaves the context alone";

    // Many writes in a row: the slots take turns, and the last write is what is read.
    for (std::uint32_t n = 1; n <= 9; ++n) {
        WriteRound(settings, n);
        std::uint32_t last = 0;
        EXPECT_EQ(CheckSnapshot(settings.Snapshot(), last), "");
        EXPECT_EQ(last, n);
        EXPECT_TRUE(settings.Snapshot().eventContext == Uniform(n));
    }
}

class SharedSinkSettingsFrom : public ::testing::TestWithParam<Sequence> {};

TEST_P(SharedSinkSettingsFrom, SnapshotsTakenWhileTheWriterRunsAreWritesLeftWhole) {
    constexpr int kReaders = 3;
    constexpr long kSnapshotsPerReader = 400000;
    SharedSinkSettings settings(GetParam());
    WriteRound(settings, 1);

    std::atomic<int> readersDone{0};
    std::atomic<std::uint32_t> written{1};
    std::thread writer([&] {
        for (std::uint32_t n = 2; readersDone.load(std::memory_order_relaxed) < kReaders; ++n) {
            WriteRound(settings, n);
            written.store(n, std::memory_order_relaxed);
        }
    });

    std::vector<std::string> faults(kReaders);
    std::vector<std::uint32_t> lastSeen(kReaders, 0);
    RunBounded("the readers", [&] {
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&, r] {
                std::uint32_t last = 0;
                for (long i = 0; i < kSnapshotsPerReader && faults[r].empty(); ++i)
                    faults[r] = CheckSnapshot(settings.Snapshot(), last);
                lastSeen[r] = last;
                readersDone.fetch_add(1);
            });
        }
        for (std::thread& reader : readers) reader.join();
    });
    writer.join();

    for (int r = 0; r < kReaders; ++r) {
        SCOPED_TRACE("reader " + std::to_string(r));
        EXPECT_EQ(faults[r], "");
        EXPECT_GE(lastSeen[r], 1u);
    }
    EXPECT_GT(written.load(), 2u) << "the writer ran while the readers did";
}

INSTANTIATE_TEST_SUITE_P(SharedSinkSettings, SharedSinkSettingsFrom, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return info.param == 0 ? "SequenceFromZero" : "SequenceBelow2To32"; });

}  // namespace
}  // namespace sorbel_test
