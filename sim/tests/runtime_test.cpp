// The runtime services besides Core Audio: wsprintfW, lstrcmpW, CoCreateGuid, PostMessageW
// and the library's allocation point.
#include <algorithm>
#include <cstring>
#include <set>

#include "platform/platform.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

// --- wsprintfW -----------------------------------------------------------------------------

struct FormatCase {
    // Streamed into the failure messages, so a failing row can be told from the others.
    const char* name;
    // Takes the output buffer, so that a row can pass its own number and types of variadic
    // arguments while the loop treats all rows alike. It returns what wsprintfW returned.
    std::function<int(WCHAR*)> format;
    std::u16string expected;
};

TEST(WsprintfW, FormatsAsWindowsDoesForSixteenBitStrings) {
    const WCHAR* speakers = u"Speakers";
    // Held in a typed variable because a bare nullptr passed through variadic arguments would
    // arrive as a void pointer.
    const WCHAR* noText = nullptr;
    const FormatCase cases[] = {
        {"plain text", [](WCHAR* b) { return wsprintfW(b, u"Speakers"); }, u"Speakers"},
        {"empty", [](WCHAR* b) { return wsprintfW(b, u""); }, u""},
        {"%s", [&](WCHAR* b) { return wsprintfW(b, u"[%s]", speakers); }, u"[Speakers]"},
        {"two %s", [&](WCHAR* b) { return wsprintfW(b, u"%s - %s", speakers, u"USB"); }, u"Speakers - USB"},
        {"%.Ns shorter", [&](WCHAR* b) { return wsprintfW(b, u"%.3s", speakers); }, u"Spe"},
        {"%.Ns longer", [&](WCHAR* b) { return wsprintfW(b, u"%.20s|", speakers); }, u"Speakers|"},
        {"%.0s", [&](WCHAR* b) { return wsprintfW(b, u"<%.0s>", speakers); }, u"<>"},
        {"%%", [](WCHAR* b) { return wsprintfW(b, u"100%% %%s"); }, u"100% %s"},
        {"null %s", [&](WCHAR* b) { return wsprintfW(b, u"%s", noText); }, u"(null)"},
        {"width", [](WCHAR* b) { return wsprintfW(b, u"%5s|%-5s|", u"ab", u"cd"); }, u"   ab|cd   |"},
        {"non-BMP text", [](WCHAR* b) { return wsprintfW(b, u"%s", u"\U0001F50A\u00E9"); }, u"\U0001F50A\u00E9"},
        {"%hs narrow", [](WCHAR* b) { return wsprintfW(b, u"%hs", "narrow"); }, u"narrow"},
        {"%S narrow", [](WCHAR* b) { return wsprintfW(b, u"%S", "narrow"); }, u"narrow"},
        {"%ls wide", [](WCHAR* b) { return wsprintfW(b, u"%ls", u"wide"); }, u"wide"},
        {"%d", [](WCHAR* b) { return wsprintfW(b, u"%d %i", -42, 7); }, u"-42 7"},
        {"%u", [](WCHAR* b) { return wsprintfW(b, u"%u", 4294967295u); }, u"4294967295"},
        {"%x %X", [](WCHAR* b) { return wsprintfW(b, u"%x %X %#x", 255u, 255u, 16u); }, u"ff FF 0x10"},
        {"zero padding", [](WCHAR* b) { return wsprintfW(b, u"%04d %08X", 7, 0xBEEFu); }, u"0007 0000BEEF"},
        {"%c", [](WCHAR* b) { return wsprintfW(b, u"%c%c", u'O', u'K'); }, u"OK"},
        {"unknown type", [](WCHAR* b) { return wsprintfW(b, u"%q"); }, u"q"},
    };
    // A row passes when the text, the returned count and the unit behind the terminator are all
    // right.
    for (const FormatCase& c : cases) {
        // The longest expected text, "Speakers - USB", has 14 characters, so its terminator is at
        // index 14 and the guard unit at 15, well inside 64. A longer row must still leave room
        // for both.
        WCHAR buffer[64];
        // Refilled for each row, so that a unit the call didn't touch still reads as '#'.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        const int written = c.format(buffer);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.name;
        // The count leaves out the terminator and is in 16-bit units: the non-BMP row expects 3, a
        // surrogate pair plus one more unit.
        EXPECT_EQ(written, static_cast<int>(c.expected.size())) << c.name;
        // The terminator belongs at index size(), so size() + 1 is the first unit that must be
        // untouched. For an empty result that is buffer[1].
        EXPECT_EQ(buffer[c.expected.size() + 1], u'#') << c.name << ": wrote past the terminator";
    }
}

TEST(WsprintfW, PrecisionBoundsHowFarTheArgumentIsRead) {
    // Not terminated: reading past the third character would leave the array.
    const WCHAR unterminated[3] = {u'a', u'b', u'c'};
    WCHAR buffer[8];
    // Three characters from the array plus the literal "!" make 4, which also shows that
    // formatting goes on after the cut.
    EXPECT_EQ(wsprintfW(buffer, u"%.3s!", unterminated), 4);
    EXPECT_EQ(std::u16string(buffer), u"abc!");
}

TEST(WsprintfW, WritesAtMost1024CharactersIncludingTheTerminator) {
    const std::u16string longText(3000, u'x');
    // Larger than the 1024-unit limit, so that an overrun would land in memory the test owns and
    // show up as a changed '#'.
    std::vector<WCHAR> buffer(1100, u'#');
    // 1023 characters and the terminator make 1024 units: the last 'x' is at 1022, the zero at
    // 1023, and 1024 keeps its filler.
    EXPECT_EQ(wsprintfW(buffer.data(), u"%s", longText.c_str()), 1023);
    EXPECT_EQ(buffer[1022], u'x');
    EXPECT_EQ(buffer[1023], 0);
    EXPECT_EQ(buffer[1024], u'#');

    // The limit holds for literal text and padding too.
    std::fill(buffer.begin(), buffer.end(), u'#');
    // "ab" leaves room for 1021 units, and the field starts with 1999 spaces, so the output ends
    // inside the padding and the 'c' is never reached. The refill before this call wipes the zero
    // the first call left at 1023, which would otherwise satisfy the next check by itself.
    EXPECT_EQ(wsprintfW(buffer.data(), u"ab%2000s", u"c"), 1023);
    EXPECT_EQ(buffer[1023], 0);
    EXPECT_EQ(buffer[1024], u'#');

    // Exactly 1023 fits whole.
    const std::u16string fits(1023, u'y');
    // The boundary from the other side: with its terminator this text takes exactly 1024 units, so
    // nothing may be cut.
    EXPECT_EQ(wsprintfW(buffer.data(), u"%s", fits.c_str()), 1023);
    EXPECT_EQ(std::u16string(buffer.data()), fits);
}

// --- lstrcmpW ------------------------------------------------------------------------------

TEST(LstrcmpW, ComparesCodeUnitByCodeUnit) {
    struct {
        const WCHAR* a;
        const WCHAR* b;
        // Only the direction is expected, not a particular magnitude.
        int sign;
    } const cases[] = {
        {u"Speakers", u"Speakers", 0},
        {u"", u"", 0},
        {u"Speaker", u"Speakers", -1},
        {u"Speakers", u"Speaker", 1},
        {u"a", u"B", 1},                   // no case folding, no locale order
        {u"B", u"a", -1},
        {u"\u00E9", u"f", 1},              // U+00E9 above ASCII
        {u"\U0001F50A", u"\uFFFF", -1},    // a surrogate is below U+FFFF
        {u"abc", u"abd", -1},
        {nullptr, nullptr, 0},
        {nullptr, u"", -1},
        {u"", nullptr, 1},
    };
    for (const auto& c : cases) {
        const int r = lstrcmpW(c.a, c.b);
        // Reduces a result of any size to -1, 0 or 1: for 5 it is 1 - 0 = 1, for -3 it is 0 - 1 =
        // -1.
        const int sign = (r > 0) - (r < 0);
        // Printable accepts the null rows, which streaming the raw pointers as text would not.
        EXPECT_EQ(sign, c.sign) << Printable(c.a) << " vs " << Printable(c.b);
    }
}

// --- CoCreateGuid --------------------------------------------------------------------------

TEST_F(SimTest, CoCreateGuidMakesRandomVersion4Guids) {
    // Holds the text form because GUID has no ordering of its own. Duplicates collapse in the set,
    // so a size of 64 proves that no two were alike.
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g{};
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        // The version is in the top four bits of Data3: 0x4222 >> 12 gives 4.
        EXPECT_EQ(g.Data3 >> 12, 4) << Text(g);
        // The variant is in the top two bits of this byte and must be binary 10: 0x83 & 0xC0 gives
        // 0x80.
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80) << Text(g);
        seen.insert(Text(g));
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST_F(SimTest, AnArmedGuidIsHandedOutOnceAndJournaled) {
    sim::SetNextGuid(kContextA);
    sim::SetNextGuid(kContextB);  // the latest arming wins
    GUID first{}, second{};
    ASSERT_EQ(CoCreateGuid(&first), S_OK);
    ASSERT_EQ(CoCreateGuid(&second), S_OK);
    EXPECT_TRUE(SameGuid(first, kContextB));
    // The first call used up the arming, so the second must get a different value.
    EXPECT_FALSE(Equal(second, kContextB));
    const std::vector<sim::JournalEntry> made = EntriesOf(sim::Op::CoCreateGuid);
    ASSERT_EQ(made.size(), 2u);
    // The journal keeps the GUID that was handed out, for the armed call and the generated one
    // alike.
    EXPECT_TRUE(SameGuid(*made[0].context, kContextB));
    EXPECT_TRUE(SameGuid(*made[1].context, second));
}

// --- PostMessageW --------------------------------------------------------------------------

TEST_F(SimTest, PostsAreRecordedInOrderWithEverythingPosted) {
    // An invented handle value. The test only compares it, so no real window is needed.
    HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
    EXPECT_EQ(PostMessageW(window, 977, 50, 0), TRUE);
    // A null window, a WPARAM with all bits set and a negative LPARAM would show a parameter that
    // was narrowed or lost its sign on the way.
    EXPECT_EQ(PostMessageW(nullptr, 0x8001, ~WPARAM{0}, -1), TRUE);
    const std::vector<sim::Post> posts = sim::Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].window, window);
    EXPECT_EQ(posts[0].message, 977u);
    EXPECT_EQ(posts[0].wParam, 50u);
    EXPECT_EQ(posts[0].lParam, 0);
    EXPECT_EQ(posts[1].window, nullptr);
    EXPECT_EQ(posts[1].message, 0x8001u);
    EXPECT_EQ(posts[1].wParam, ~WPARAM{0});
    EXPECT_EQ(posts[1].lParam, -1);
    const std::vector<sim::JournalEntry> journaled = EntriesOf(sim::Op::PostMessage);
    ASSERT_EQ(journaled.size(), 2u);
    // The journal holds the same posts in the same order, so entry 1 is the second post.
    EXPECT_EQ(journaled[1].post->message, 0x8001u);
    sim::ClearPosts();
    EXPECT_TRUE(sim::Posts().empty());
}

TEST_F(SimTest, PostsFromManyThreadsAreAllRecordedInEachThreadsOrder) {
    constexpr int kThreads = 8;
    constexpr int kPosts = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // wParam carries the thread's number and lParam its running count, so the check below
            // can rebuild each thread's order from the posts alone.
            for (int i = 0; i < kPosts; ++i) PostMessageW(nullptr, 977, static_cast<WPARAM>(t), i);
        });
    // The posts may be read only after every thread has finished, or the total could fall short of
    // 8 * 200 = 1600.
    for (std::thread& t : threads) t.join();
    const std::vector<sim::Post> posts = sim::Posts();
    ASSERT_EQ(posts.size(), static_cast<std::size_t>(kThreads * kPosts));
    std::vector<LPARAM> next(kThreads, 0);
    // next[t] is the lParam due from thread t. Threads may interleave freely: (0,0), (3,0), (0,1)
    // passes, while (0,1) before (0,0) fails.
    for (const sim::Post& p : posts) EXPECT_EQ(p.lParam, next[p.wParam]++);
}

// --- the allocation point ------------------------------------------------------------------

TEST_F(SimTest, AllocationsAreCountedUntilFreedAndBadFreesAreRefused) {
    // Later counts are compared with this one, so blocks that were already alive don't disturb the
    // test.
    const std::size_t before = sim::LiveAllocations();
    void* a = sorbel::platform::Allocate(24);
    void* b = sorbel::platform::Allocate(1000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Writing the full requested sizes shows that the blocks are usable to their last byte and
    // don't overlap the bookkeeping.
    std::memset(a, 0xAB, 24);
    std::memset(b, 0xCD, 1000);
    EXPECT_EQ(sim::LiveAllocations(), before + 2);
    // 1024 is the sum of the two blocks, 24 + 1000.
    EXPECT_NE(sim::DescribeLive().find("1024 bytes"), std::string::npos) << sim::DescribeLive();
    sorbel::platform::Free(a);
    EXPECT_EQ(sim::LiveAllocations(), before + 1);
    sorbel::platform::Free(a);  // twice: refused, not a heap corruption
    // back() is the latest Free entry, so the refused call has to be journaled too, with its
    // error. The count below must not drop a second time.
    EXPECT_EQ(EntriesOf(sim::Op::Free).back().result, E_INVALIDARG);
    EXPECT_EQ(sim::LiveAllocations(), before + 1);
    sorbel::platform::Free(b);
    EXPECT_EQ(sim::LiveAllocations(), before);
    const std::vector<sim::JournalEntry> allocations = EntriesOf(sim::Op::Allocate);
    ASSERT_EQ(allocations.size(), 2u);
    // Both blocks are freed by now, so the pointers serve only as addresses to compare.
    EXPECT_EQ(allocations[0].block, a);
    EXPECT_EQ(allocations[1].block, b);
}

}  // namespace
}  // namespace simtest
