// Endpoint discovery as a host uses it before binding: how many endpoints there are, the
// two names of each, and which of them is the default, together with what each failure
// answers and leaves behind.
#include <algorithm>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace sorbel_test {
namespace {

// Runs the library's counting, naming and default-lookup calls against a simulated audio system
// and checks the answer, the caller's buffers and the objects still held. A test describes its
// endpoints through sim, may bind one or inject a fault, makes the call, and then reads the
// live-object counts and the journal of platform calls. Order matters: endpoints are set up before
// the library takes its collection, faults are injected after the setup calls, and the journal is
// cleared before calls are counted. After many failures the call is made again, to show whether
// the collection was kept or had to be built anew.
constexpr WCHAR kSentinel = 0xBEEF;

// A host's name buffer of SORBEL_NAME_CHARS, with a guard area behind it; every unit
// starts as a sentinel, so that what the library wrote, and where, can be seen.
struct NameBuffer {
    // Up to 64 units written too far still land inside the array, where GuardIntact sees them,
    // instead of damaging whatever lies behind it.
    static constexpr std::size_t kGuard = 64;
    WCHAR chars[SORBEL_NAME_CHARS + kGuard];

    NameBuffer() { std::fill(std::begin(chars), std::end(chars), kSentinel); }
    WCHAR* data() { return chars; }
    // The text up to its NUL; empty when no NUL was written inside the buffer.
    std::u16string Text() const {
        // The search stops at SORBEL_NAME_CHARS, so a NUL that was written into the guard area
        // does not count as an end of the text.
        for (std::size_t i = 0; i < SORBEL_NAME_CHARS; ++i)
            if (chars[i] == 0) return std::u16string(chars, i);
        // A marker and not an empty string, so that a missing NUL cannot pass for a correctly
        // returned empty name.
        return u"<no NUL within the buffer>";
    }
    // Stricter than comparing with an empty name: even a single NUL written to the first unit
    // makes this false. The guard area is included.
    bool Untouched() const {
        return std::all_of(std::begin(chars), std::end(chars), [](WCHAR c) { return c == kSentinel; });
    }
    // For calls that succeed, where the front of the buffer is meant to change and the units
    // behind it are not.
    bool GuardIntact() const {
        return std::all_of(chars + SORBEL_NAME_CHARS, std::end(chars), [](WCHAR c) { return c == kSentinel; });
    }
};

// nth counts from 1, and leaveObject makes the failing call hand out its object or string all the
// same. FaultAt(sim::Op::GetValue, 2, true), for example, fails the second property read and
// leaves a string that the library still has to free.
sim::Fault FaultAt(sim::Op op, int nth = 1, bool leaveObject = false) {
    sim::Fault fault;
    fault.op = op;
    fault.nth = nth;
    fault.leaveObject = leaveObject;
    return fault;
}

// A name that shows where it was cut: the units run through the alphabet.
std::u16string LongName(std::size_t length, char16_t first) {
    std::u16string name;
    // LongName(3, u'A') is "ABC" and the 27th unit is A again. With 511 units the last one is at
    // index 510, and 510 % 26 = 16 gives Q, so a name cut one unit early would end in P and be
    // noticed.
    for (std::size_t i = 0; i < length; ++i) name += static_cast<char16_t>(first + i % 26);
    return name;
}

// What the context holds after a failure: the enumerator and the collection, or nothing.
void ExpectHeld(std::size_t objects) {
    // Lets pending notifications finish first, so that the counts below are taken at rest.
    sim::WaitForNotifications();
    EXPECT_EQ(sim::LiveObjects(), objects) << sim::DescribeLive();
    EXPECT_EQ(sim::LivePropertyStrings(), 0u) << sim::DescribeLive();
    // Makes the helper fit for an unbound library alone: a binding holds two registrations, as
    // ExpectBound checks.
    EXPECT_EQ(sim::LiveRegistrations(), 0u) << sim::DescribeLive();
}

// Binds endpoint 0. The wait comes before the clearing, so that late notification work cannot add
// entries to the fresh journal. The clearing also removes the unregister calls of an earlier
// binding, which ExpectBound would otherwise take for a loss of this one. A failing ASSERT_EQ
// leaves just this helper, not the test that called it.
void Bind(INT mode) {
    ASSERT_EQ(InitializeEndPoint(0, mode, Window(1), SORBEL_DEFAULT_NOTIFY_MESSAGE), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    sim::ClearJournal();
}

// Reading the volume shows that the library still answers as bound. Two live registrations alone
// would not rule out that the binding was taken down and made again; the absence of unregister
// calls since Bind does.
void ExpectBound() {
    UINT volume = 0;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
    EXPECT_EQ(sim::LiveRegistrations(), 2u);
    EXPECT_TRUE(CallsOf(sim::Op::UnregisterControlChangeNotify).empty());
}

// The volume call serves as a probe: it answers SORBEL_RESULT_NOT_READY once no endpoint is bound.
// Waiting first keeps a notification still under way from blurring the registration count.
void ExpectUnbound() {
    sim::WaitForNotifications();
    UINT volume = 0;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(sim::LiveRegistrations(), 0u) << sim::DescribeLive();
}

using Discovery = SimulatedSystem;

// --- counting ---------------------------------------------------------------------------

TEST_F(Discovery, CountsTheActiveEndpointsOfTheCollectionInHand) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(GetCountEndpoint(), 2) << "the disabled line out is not listed";

    // The collection is the one taken at Initialize: a new endpoint is not there yet.
    sim::AddEndpoint(Endpoint("hdmi", u"HDMI Output", u"NVIDIA High Definition Audio"));
    EXPECT_EQ(GetCountEndpoint(), 2);
    NameBuffer interfaceName, deviceDesc;
    // Index 2 would be the new endpoint, but the index is checked against the collection in hand,
    // which has 0 and 1.
    EXPECT_EQ(GetEndPointName(2, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_BAD_ARGUMENT);

    // Once the collection has been dropped, the next one lists it.
    sim::InjectFault(FaultAt(sim::Op::CollectionGetCount));
    // The failed count answers -1 and drops the collection. The fault is used up by then, so the
    // next count takes a new collection and finds three endpoints.
    EXPECT_EQ(GetCountEndpoint(), -1);
    EXPECT_EQ(GetCountEndpoint(), 3);
    EXPECT_EQ(GetEndPointName(2, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_OK);
    EXPECT_EQ(interfaceName.Text(), u"HDMI Output");
    EXPECT_EQ(deviceDesc.Text(), u"NVIDIA High Definition Audio");
}

TEST_F(Discovery, WithNoActiveEndpointThereIsNothingToNameAndTheDefaultIsZero) {
    // Both are switched off before Initialize, because the collection taken there decides what is
    // listed.
    sim::SetActive("speakers", false);
    sim::SetActive("headphones", false);
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);

    EXPECT_EQ(GetCountEndpoint(), 0);
    // This 0 names no endpoint, as the refused index 0 below shows. A host has to look at the
    // count to tell it from a default at index 0.
    EXPECT_EQ(GetDefaultEndpointIndex(), 0);
    EXPECT_TRUE(CallsOf(sim::Op::GetDefaultAudioEndpoint).empty()) << "nothing to find, nothing to ask";
    NameBuffer interfaceName, deviceDesc;
    EXPECT_EQ(GetEndPointName(0, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_BAD_ARGUMENT);
    EXPECT_TRUE(interfaceName.Untouched());
    EXPECT_TRUE(deviceDesc.Untouched());
    // The refused index costs nothing here: enumerator and collection are both still held.
    ExpectHeld(2);
}

// --- names ------------------------------------------------------------------------------

TEST_F(Discovery, NamesEveryEndpointInCollectionOrderAndKeepsNothingOpen) {
    // Clears away the fixture's own endpoints, so that a position in the vector is also the index
    // in the collection.
    sim::Reset();
    const std::vector<sim::EndpointConfig> system = {
        Endpoint("speakers", u"Speakers", u"Realtek High Definition Audio"),
        Endpoint("headset", u"Kopfh\u00f6rer S\u00fcd", u"USB-Audioger\u00e4t"),
        Endpoint("emoji", u"Lautsprecher \U0001F50A", u"Bluetooth \U0001F3A7 Audio"),
        Endpoint("cjk", u"\u626c\u58f0\u5668", u"\u9ad8\u6e05\u6670\u5ea6\u97f3\u9891"),
    };
    for (const sim::EndpointConfig& endpoint : system) sim::AddEndpoint(endpoint);
    sim::SetDefaultEndpoint("speakers");
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(GetCountEndpoint(), static_cast<INT>(system.size()));

    for (UINT index = 0; index < system.size(); ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        NameBuffer interfaceName, deviceDesc;
        // Cleared in each round, so that the two PropVariantClear calls expected below belong to
        // this one naming call.
        sim::ClearJournal();
        EXPECT_EQ(GetEndPointName(index, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_OK);
        EXPECT_EQ(interfaceName.Text(), system[index].interfaceName);
        EXPECT_EQ(deviceDesc.Text(), system[index].deviceDesc);
        // Device, store and both strings are gone again before the call returns.
        ExpectHeld(2);
        // One clear for each of the two properties read.
        EXPECT_EQ(CallsOf(sim::Op::PropVariantClear).size(), 2u);
    }
}

TEST_F(Discovery, ANameIsCutTo511UnitsAndNothingIsWrittenPastTheBuffer) {
    // 511 units fill the buffer exactly together with the NUL, 512 are one too many, and 2000
    // reach beyond the guard area as well.
    for (std::size_t length : {std::size_t{511}, std::size_t{512}, std::size_t{2000}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        sim::Reset();
        sim::AddEndpoint(Endpoint("long", LongName(length, u'A'), LongName(length, u'a')));
        sim::SetDefaultEndpoint("long");

        NameBuffer interfaceName, deviceDesc;
        // Nothing was initialized in this round: the naming call obtains the enumerator and the
        // collection by itself.
        EXPECT_EQ(GetEndPointName(0, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_OK);
        // One unit is kept for the NUL, so lengths 511, 512 and 2000 all give 511.
        const std::size_t kept = std::min<std::size_t>(length, SORBEL_NAME_CHARS - 1);
        EXPECT_EQ(interfaceName.Text(), LongName(kept, u'A'));
        EXPECT_EQ(deviceDesc.Text(), LongName(kept, u'a'));
        EXPECT_TRUE(interfaceName.GuardIntact());
        EXPECT_TRUE(deviceDesc.GuardIntact());
        // The cut names are what the default is matched on as well.
        EXPECT_EQ(GetDefaultEndpointIndex(), 0);

        // Ends the round without objects of the old system in the library's hands, so that the
        // next one lists its own endpoint.
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ExpectNothingLeft();
    }
}

// Names cut at the buffer keep whole characters: a surrogate pair that does not fit goes
// as a whole, one that fits stays whole.
struct CutName {
    const char* name;
    std::u16string stored;
    // At most 511 units, and the same as stored when nothing had to be cut.
    std::u16string returned;
};

// GoogleTest finds this through the type's namespace and prints the case name in its messages;
// without it the struct would show up as raw bytes.
void PrintTo(const CutName& c, std::ostream* os) { *os << c.name; }

// The two signs share their first unit, D83D, and differ in the second alone. A name cut between
// the halves could therefore not tell them apart.
const std::u16string kSpeakerSign = u"\U0001F50A";  // D83D DD0A
const std::u16string kBellSign = u"\U0001F514";     // D83D DD14

// The cut falls after 511 units. 510 A's and a pair make 512, so the cut would keep a lone D83D,
// and the name goes back to 510. 509 A's and a pair make 511 and stay whole, with or without more
// text behind. A lone D83D as unit 511 goes when BBB follows, since the name is then cut, but
// stays when it is the last unit of the stored name.
const CutName kCutNames[] = {
    {"PairCutInHalfGoesWhole", std::u16string(510, u'A') + kSpeakerSign, std::u16string(510, u'A')},
    {"PairCutInHalfWithMoreBehindGoesWhole", std::u16string(510, u'A') + kSpeakerSign + u"BBB",
     std::u16string(510, u'A')},
    {"PairThatFitsExactlyStays", std::u16string(509, u'A') + kSpeakerSign, std::u16string(509, u'A') + kSpeakerSign},
    {"PairEndingAtTheCutStays", std::u16string(509, u'A') + kSpeakerSign + u"BBB",
     std::u16string(509, u'A') + kSpeakerSign},
    {"LoneHighSurrogateAtTheCutGoes", std::u16string(510, u'A') + u"\xD83D" + u"BBB", std::u16string(510, u'A')},
    {"UncutNameEndingInAHighSurrogateIsLeftAsItIs", std::u16string(510, u'A') + u"\xD83D",
     std::u16string(510, u'A') + u"\xD83D"},
    {"PairsAllTheWay", [] {
         std::u16string text;
         // 300 pairs are 600 units, well over the limit.
         for (int i = 0; i < 300; ++i) text += kSpeakerSign;
         return text;
     }(),
     [] {
         std::u16string text;
         // 255 pairs are 510 units; unit 511 would be the first half of the 256th pair, so it is
         // given up.
         for (int i = 0; i < 255; ++i) text += kSpeakerSign;
         return text;
     }()},
};

class CutNames : public SimulatedSystem, public ::testing::WithParamInterface<CutName> {};

TEST_P(CutNames, EndInWholeCharacters) {
    sim::Reset();
    // The same text serves as both names, so that the cut is checked for the interface name and
    // the description alike.
    sim::AddEndpoint(Endpoint("long", GetParam().stored, GetParam().stored));
    sim::SetDefaultEndpoint("long");

    NameBuffer interfaceName, deviceDesc;
    EXPECT_EQ(GetEndPointName(0, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_OK);
    EXPECT_EQ(interfaceName.Text(), GetParam().returned);
    EXPECT_EQ(deviceDesc.Text(), GetParam().returned);
    EXPECT_TRUE(interfaceName.GuardIntact());
    EXPECT_TRUE(deviceDesc.GuardIntact());
    EXPECT_EQ(GetDefaultEndpointIndex(), 0);
}

// The case name becomes part of the test's name, so it has to be unique in its table and made of
// letters, digits or underscores, without spaces.
INSTANTIATE_TEST_SUITE_P(GetEndPointName, CutNames, ::testing::ValuesIn(kCutNames),
                         [](const auto& info) { return std::string(info.param.name); });

// A host that reuses its buffers: after a 511-unit name that ends in the first half of a
// pair (kept, since nothing was cut), a shorter name is read into the same buffers. Its
// NUL ends what the library writes, the units behind it stay the host's, and the text is
// not read past its NUL (the simulator's strings are followed by filler in their block,
// poisoned under AddressSanitizer, so a read beyond the NUL is seen either way).
TEST_F(Discovery, AShorterNameReadIntoReusedBuffersEndsAtItsNul) {
    // 511 units, the last one at index 510, so it fits with its NUL at index 511.
    const std::u16string highSurrogateLast = std::u16string(510, u'A') + u"\xD83D";
    // The lengths are chosen around the old D83D at index 510. A 509-unit name puts its NUL at
    // 509, right in front of it, and a 510-unit name puts the NUL on top of it. In the first case
    // a library that looked at unit 510 without regard to the new length would take the leftover
    // half for part of the name.
    const struct {
        const char* name;
        std::u16string text;
        sim::PropertyForm form;
    } cases[] = {
        {"three units", u"Spk", sim::PropertyForm::String},
        {"509 units", LongName(509, u'a'), sim::PropertyForm::String},
        {"510 units", LongName(510, u'a'), sim::PropertyForm::String},
        {"no string", u"", sim::PropertyForm::Absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        sim::AddEndpoint(Endpoint("long", highSurrogateLast, highSurrogateLast));
        sim::EndpointConfig shorter = Endpoint("short", c.text, c.text);
        shorter.interfaceNameForm = shorter.deviceDescForm = c.form;
        sim::AddEndpoint(shorter);

        NameBuffer interfaceName, deviceDesc;
        ASSERT_EQ(GetEndPointName(0, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_OK);
        ASSERT_EQ(interfaceName.Text(), highSurrogateLast);
        ASSERT_EQ(deviceDesc.Text(), highSurrogateLast);
        // Starts from what the long name left and changes just the new text and its NUL. For "Spk"
        // these are indexes 0 to 3; the A's behind, the D83D, the old NUL and the guard stay as
        // they were. Both buffers hold the same units at this point, so one expectation serves for
        // both.
        NameBuffer expected = interfaceName;
        std::copy(c.text.begin(), c.text.end(), expected.chars);
        expected.chars[c.text.size()] = 0;

        EXPECT_EQ(GetEndPointName(1, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_OK);
        EXPECT_EQ(interfaceName.Text(), c.text);
        // Compares whole arrays, guard included, since Text() would stop at the new NUL and miss a
        // later write.
        EXPECT_TRUE(std::equal(std::begin(interfaceName.chars), std::end(interfaceName.chars), expected.chars))
            << "a unit behind the NUL was written";
        EXPECT_TRUE(std::equal(std::begin(deviceDesc.chars), std::end(deviceDesc.chars), expected.chars))
            << "a unit behind the NUL was written";

        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ExpectNothingLeft();
    }
}

TEST_F(Discovery, TheDefaultIsMatchedOnNamesCutToWholeCharacters) {
    // A speaker and a bell, the default, whose names end in their signs after `fill` A's.
    const auto speakerAndBell = [](std::size_t fill) {
        sim::Reset();
        const std::u16string speaker = std::u16string(fill, u'A') + kSpeakerSign;
        const std::u16string bell = std::u16string(fill, u'A') + kBellSign;
        sim::AddEndpoint(Endpoint("speaker", speaker, speaker));
        sim::AddEndpoint(Endpoint("bell", bell, bell));
        sim::SetDefaultEndpoint("bell");
    };

    // Both names differ only in the character that the cut drops.
    speakerAndBell(510);
    // Both names become 510 A's. The bell at index 1 is the default, but the speaker at index 0
    // now carries the same names and is met first.
    EXPECT_EQ(GetDefaultEndpointIndex(), 0);
    // Needed between the two systems, so that the next lookup takes a new collection and not the
    // one listing the old endpoints.
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);

    // Kept whole, the characters tell the two apart.
    speakerAndBell(509);
    // 509 A's and a pair are 511 units, so nothing is cut, and DD0A against DD14 in the last unit
    // decides for index 1.
    EXPECT_EQ(GetDefaultEndpointIndex(), 1);
}

TEST_F(Discovery, APropertyThatIsNoStringGivesTheEmptyName) {
    // Each case spoils one property and leaves the other a string, so that a wrong answer points
    // to the property it came from.
    const struct {
        const char* name;
        sim::PropertyForm interfaceNameForm;
        sim::PropertyForm deviceDescForm;
    } cases[] = {
        {"interface name absent", sim::PropertyForm::Absent, sim::PropertyForm::String},
        {"interface name a number", sim::PropertyForm::NonString, sim::PropertyForm::String},
        {"interface name a null string", sim::PropertyForm::NullString, sim::PropertyForm::String},
        {"description absent", sim::PropertyForm::String, sim::PropertyForm::Absent},
        {"description a number", sim::PropertyForm::String, sim::PropertyForm::NonString},
        {"description a null string", sim::PropertyForm::String, sim::PropertyForm::NullString},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        sim::EndpointConfig endpoint = Endpoint("odd", u"Odd Speakers", u"Odd Driver");
        endpoint.interfaceNameForm = c.interfaceNameForm;
        endpoint.deviceDescForm = c.deviceDescForm;
        sim::AddEndpoint(endpoint);

        NameBuffer interfaceName, deviceDesc;
        EXPECT_EQ(GetEndPointName(0, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_OK);
        // A property that is no string blanks its own name alone: the other one is still read in
        // full and the call answers SORBEL_RESULT_OK.
        const bool interfaceIsString = c.interfaceNameForm == sim::PropertyForm::String;
        const bool descIsString = c.deviceDescForm == sim::PropertyForm::String;
        EXPECT_EQ(interfaceName.Text(), interfaceIsString ? u"Odd Speakers" : u"");
        EXPECT_EQ(deviceDesc.Text(), descIsString ? u"Odd Driver" : u"");
        ExpectHeld(2);

        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ExpectNothingLeft();
    }
}

// --- bad arguments: refused, and whatever was bound is let go ---------------------------

struct BadArgument {
    const char* name;
    UINT index;
    bool interfaceNameNull;
    bool deviceDescNull;
};

void PrintTo(const BadArgument& c, std::ostream* os) { *os << c.name; }

// The fixture lists two endpoints, so 2 is the first index past the end. 0xFFFFFFFF is what a host
// passes when it hands on the -1 of GetDefaultEndpointIndex as a UINT. The null cases use the
// valid index 0, so that the refusal can come from the pointer alone.
const BadArgument kBadArguments[] = {
    {"NullInterfaceName", 0, true, false},
    {"NullDeviceDesc", 0, false, true},
    {"BothNull", 0, true, true},
    {"IndexEqualToCount", 2, false, false},
    {"IndexMinusOne", 0xFFFFFFFFu, false, false},
};

// Each parameter is a pair of bad argument and volume mode; five arguments and two modes make ten
// tests.
class BadArguments : public SimulatedSystem,
                     public ::testing::WithParamInterface<std::tuple<BadArgument, INT>> {};

TEST_P(BadArguments, AreRefusedWithoutAWriteAndUndoTheBinding) {
    const BadArgument& bad = std::get<0>(GetParam());
    Bind(std::get<1>(GetParam()));

    // Both buffers exist even when null is passed for one of them, so that the other can be
    // checked for stray writes.
    NameBuffer interfaceName, deviceDesc;
    EXPECT_EQ(GetEndPointName(bad.index, bad.interfaceNameNull ? nullptr : interfaceName.data(),
                              bad.deviceDescNull ? nullptr : deviceDesc.data()),
              SORBEL_RESULT_BAD_ARGUMENT);
    EXPECT_TRUE(interfaceName.Untouched());
    EXPECT_TRUE(deviceDesc.Untouched());
    // The index is refused on the count, before the platform is asked for an item.
    EXPECT_TRUE(CallsOf(sim::Op::CollectionItem).empty());
    if (bad.interfaceNameNull || bad.deviceDescNull) {
        EXPECT_TRUE(CallsOf(sim::Op::CollectionGetCount).empty()) << "a null buffer needs no platform call";
    }
    ExpectUnbound();
    // Letting go of the binding does not extend to discovery: enumerator and collection stay.
    ExpectHeld(2);

    // Discovery goes on with the same collection.
    sim::ClearJournal();
    EXPECT_EQ(GetEndPointName(1, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_OK);
    EXPECT_EQ(interfaceName.Text(), u"Headphones");
    EXPECT_TRUE(CallsOf(sim::Op::CoCreateInstance).empty());
}

INSTANTIATE_TEST_SUITE_P(GetEndPointName, BadArguments,
                         ::testing::Combine(::testing::ValuesIn(kBadArguments),
                                            ::testing::Values(SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE)),
                         [](const auto& info) {
                             // The mode has to be in the name, as in NullDeviceDesc_Linked, or the
                             // two modes would give the same test name twice.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == SORBEL_APP_VOLUME_LINKED ? "_Linked" : "_Separate");
                         });

TEST_F(Discovery, NamingAnEndpointWhileBoundKeepsTheBinding) {
    Bind(SORBEL_APP_VOLUME_SEPARATE);
    // First an endpoint other than the bound one, then the bound endpoint itself.
    for (UINT index : {1u, 0u}) {
        SCOPED_TRACE("index " + std::to_string(index));
        NameBuffer interfaceName, deviceDesc;
        EXPECT_EQ(GetEndPointName(index, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_OK);
        EXPECT_EQ(interfaceName.Text(), index == 0 ? u"Speakers" : u"Headphones");
        ExpectBound();
    }
    // The volume still reaches the speakers, which Bind chose as endpoint 0: 25 percent is a level
    // of 0.25.
    EXPECT_EQ(SetMainVolume(25), SORBEL_RESULT_OK);
    EXPECT_FLOAT_EQ(sim::MasterLevel("speakers"), 0.25f);
}

// --- a platform call failing while the names are read ------------------------------------

struct NameFault {
    const char* name;
    sim::Fault fault;
    INT result;
    bool interfaceNameRead;   // the interface name had been read when the call failed
    // Decides two expectations: whether nothing or two objects are held after the failure, and
    // whether the next call has to create the enumerator again.
    bool collectionDropped;
};

void PrintTo(const NameFault& c, std::ostream* os) { *os << c.name; }

// The rows follow the order of the platform calls: count, item, property store, interface name,
// description. A failed count drops the collection, while a failure on a single endpoint keeps it.
// The first GetValue reads the interface name and the second the description, so a failure of the
// second comes when the first buffer is already filled.
const NameFault kNameFaults[] = {
    {"CountFails", FaultAt(sim::Op::CollectionGetCount), SORBEL_RESULT_ENUM_FAILED, false, true},
    {"ItemFails", FaultAt(sim::Op::CollectionItem), SORBEL_RESULT_NO_DEVICE, false, false},
    {"ItemFailsLeavingADevice", FaultAt(sim::Op::CollectionItem, 1, true), SORBEL_RESULT_NO_DEVICE, false, false},
    {"StoreFails", FaultAt(sim::Op::OpenPropertyStore), SORBEL_RESULT_FAILED, false, false},
    {"StoreFailsLeavingAStore", FaultAt(sim::Op::OpenPropertyStore, 1, true), SORBEL_RESULT_FAILED, false, false},
    {"InterfaceNameFails", FaultAt(sim::Op::GetValue, 1), SORBEL_RESULT_FAILED, false, false},
    {"InterfaceNameFailsLeavingAString", FaultAt(sim::Op::GetValue, 1, true), SORBEL_RESULT_FAILED, false, false},
    {"DescriptionFails", FaultAt(sim::Op::GetValue, 2), SORBEL_RESULT_FAILED, true, false},
    {"DescriptionFailsLeavingAString", FaultAt(sim::Op::GetValue, 2, true), SORBEL_RESULT_FAILED, true, false},
};

class NameReadFails : public SimulatedSystem, public ::testing::WithParamInterface<NameFault> {};

TEST_P(NameReadFails, AnswersItsCodeReleasesWhatWasOpenedAndUndoesTheBinding) {
    Bind(SORBEL_APP_VOLUME_LINKED);
    // Injected after Bind, so that the naming call meets the fault and not the binding.
    sim::InjectFault(GetParam().fault);

    NameBuffer interfaceName, deviceDesc;
    EXPECT_EQ(GetEndPointName(1, interfaceName.data(), deviceDesc.data()), GetParam().result);
    // A failed call is not all or nothing: when the description fails, the host's first buffer
    // already holds "Headphones".
    if (GetParam().interfaceNameRead) {
        EXPECT_EQ(interfaceName.Text(), u"Headphones");
    } else {
        EXPECT_TRUE(interfaceName.Untouched());
    }
    EXPECT_TRUE(deviceDesc.Untouched());
    ExpectUnbound();
    ExpectHeld(GetParam().collectionDropped ? 0 : 2);

    sim::ClearJournal();
    EXPECT_EQ(GetEndPointName(1, interfaceName.data(), deviceDesc.data()), SORBEL_RESULT_OK);
    EXPECT_EQ(deviceDesc.Text(), u"USB Audio Device");
    // The fault is used up, so this call succeeds. One CoCreateInstance means that the enumerator
    // was built again, none that the held one was used.
    EXPECT_EQ(CallsOf(sim::Op::CoCreateInstance).size(), GetParam().collectionDropped ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(GetEndPointName, NameReadFails, ::testing::ValuesIn(kNameFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the default endpoint ----------------------------------------------------------------

struct DefaultSystem {
    const char* name;
    std::vector<sim::EndpointConfig> endpoints;
    // Null stands for a system without a default endpoint.
    const char* defaultId;
    INT index;
};

void PrintTo(const DefaultSystem& c, std::ostream* os) { *os << c.name; }

// Takes the endpoint by value, so a temporary from Endpoint() can be passed straight in and comes
// back changed.
sim::EndpointConfig Inactive(sim::EndpointConfig endpoint) {
    endpoint.active = false;
    return endpoint;
}

// 517 and 518 units that agree in the first 511, so that after the cut they are the same name.
// Both have to stand above kDefaultSystems, which copies them: objects like these are initialized
// from top to bottom within a source file.
const std::u16string kLongA = LongName(511, u'A') + u"-first";
const std::u16string kLongB = LongName(511, u'A') + u"-second";

// The index counts active endpoints, and the first one whose two names both match exactly, case
// included, is the answer. With HDMI at 0 and twin Speakers at 1 and 2, the default is the second
// twin, yet the result is 1. A disabled twin in front takes no index, so HDMI is 0 and the active
// Speakers are 1.
const DefaultSystem kDefaultSystems[] = {
    {"DefaultFirst",
     {Endpoint("a", u"Speakers", u"Realtek"), Endpoint("b", u"Headphones", u"USB"), Endpoint("c", u"HDMI", u"NVIDIA")},
     "a", 0},
    {"DefaultMiddle",
     {Endpoint("a", u"Speakers", u"Realtek"), Endpoint("b", u"Headphones", u"USB"), Endpoint("c", u"HDMI", u"NVIDIA")},
     "b", 1},
    {"DefaultLast",
     {Endpoint("a", u"Speakers", u"Realtek"), Endpoint("b", u"Headphones", u"USB"), Endpoint("c", u"HDMI", u"NVIDIA")},
     "c", 2},
    {"TwinsSecondIsDefault",
     {Endpoint("x", u"HDMI", u"NVIDIA"), Endpoint("a", u"Speakers", u"Realtek"), Endpoint("b", u"Speakers", u"Realtek")},
     "b", 1},
    {"SameInterfaceNameOtherDescription",
     {Endpoint("a", u"Speakers", u"Realtek"), Endpoint("b", u"Speakers", u"USB")}, "b", 1},
    {"DescriptionDiffersInCaseOnly",
     {Endpoint("a", u"Speakers", u"realtek audio"), Endpoint("b", u"Speakers", u"Realtek Audio")}, "b", 1},
    {"InterfaceNameDiffersInCaseOnly",
     {Endpoint("a", u"SPEAKERS", u"Realtek"), Endpoint("b", u"Speakers", u"Realtek")}, "b", 1},
    {"DisabledTwinIsNotCounted",
     {Inactive(Endpoint("old", u"Speakers", u"Realtek")), Endpoint("x", u"HDMI", u"NVIDIA"),
      Endpoint("a", u"Speakers", u"Realtek")},
     "a", 1},
    {"NonAsciiNames",
     {Endpoint("a", u"Lautsprecher", u"Realtek"), Endpoint("b", u"Kopfh\u00f6rer S\u00fcd", u"USB \U0001F3A7")}, "b",
     1},
    {"LongNameMatchesItself", {Endpoint("a", u"Speakers", u"Realtek"), Endpoint("b", kLongA, kLongA)}, "b", 1},
    {"LongNamesMatchOnTheirFirst511Units", {Endpoint("a", kLongA, kLongA), Endpoint("b", kLongB, kLongB)}, "b", 0},
    {"NoActiveEndpoint", {Inactive(Endpoint("a", u"Speakers", u"Realtek"))}, "a", 0},
    {"DefaultIsDisabled", {Endpoint("a", u"Speakers", u"Realtek"), Inactive(Endpoint("b", u"HDMI", u"NVIDIA"))}, "b",
     -1},
    {"NoDefault", {Endpoint("a", u"Speakers", u"Realtek")}, nullptr, -1},
};

class DefaultEndpoint : public SimulatedSystem, public ::testing::WithParamInterface<DefaultSystem> {};

TEST_P(DefaultEndpoint, IsTheFirstIndexCarryingBothOfItsNames) {
    sim::Reset();
    for (const sim::EndpointConfig& endpoint : GetParam().endpoints) sim::AddEndpoint(endpoint);
    if (GetParam().defaultId != nullptr) sim::SetDefaultEndpoint(GetParam().defaultId);

    EXPECT_EQ(GetDefaultEndpointIndex(), GetParam().index);
    // Found or not, nothing opened for the search stays open; a default that cannot be
    // obtained takes the collection with it.
    ExpectHeld(GetParam().index == -1 ? 0 : 2);
    // The same answer a second time, from the collection that was kept or, after a -1, from one
    // taken anew.
    EXPECT_EQ(GetDefaultEndpointIndex(), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Systems, DefaultEndpoint, ::testing::ValuesIn(kDefaultSystems),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Discovery, WithoutADefaultTheCollectionIsDroppedAndTheNextCallBuildsItAgain) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    // Removed after Initialize, so there is a collection in hand for the failing lookup to drop.
    sim::ClearDefaultEndpoint();
    EXPECT_EQ(GetDefaultEndpointIndex(), -1);
    ExpectHeld(0);

    sim::SetDefaultEndpoint("headphones");
    sim::ClearJournal();
    EXPECT_EQ(GetDefaultEndpointIndex(), 1);
    // One new enumerator and one new collection: the lookup rebuilt both, and rebuilt them once.
    EXPECT_EQ(CallsOf(sim::Op::CoCreateInstance).size(), 1u);
    EXPECT_EQ(CallsOf(sim::Op::EnumAudioEndpoints).size(), 1u);
}

TEST_F(Discovery, ADefaultThatCameAfterTheCollectionMatchesNothing) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    sim::AddEndpoint(Endpoint("hdmi", u"HDMI Output", u"NVIDIA High Definition Audio"));
    sim::SetDefaultEndpoint("hdmi");

    // The default is asked for at the time of the call, while the candidates come from the older
    // collection. The -1 looks the same as after a platform failure; the difference lies in what
    // is still held.
    EXPECT_EQ(GetDefaultEndpointIndex(), -1);
    // Not a failure of the platform: the collection stays, and the host can still name
    // what it lists.
    ExpectHeld(2);
    EXPECT_EQ(GetCountEndpoint(), 2);
}

struct DefaultFault {
    const char* name;
    sim::Fault fault;
    // True for a failed count and for a default whose device or property store cannot be had. A
    // failed property read, or a candidate whose device or store fails, leaves the collection in
    // place.
    bool collectionDropped;
};

void PrintTo(const DefaultFault& c, std::ostream* os) { *os << c.name; }

// With the headphones default, the search reads the default's names (GetValue 1 and 2),
// then the speakers' (3 and 4) and the headphones' (5 and 6); the collection is counted
// once before and once per candidate.
const DefaultFault kDefaultFaults[] = {
    {"CountFails", FaultAt(sim::Op::CollectionGetCount), true},
    {"DefaultCannotBeObtained", FaultAt(sim::Op::GetDefaultAudioEndpoint), true},
    {"DefaultFailsLeavingADevice", FaultAt(sim::Op::GetDefaultAudioEndpoint, 1, true), true},
    {"DefaultStoreFails", FaultAt(sim::Op::OpenPropertyStore), true},
    {"DefaultStoreFailsLeavingAStore", FaultAt(sim::Op::OpenPropertyStore, 1, true), true},
    {"DefaultInterfaceNameFails", FaultAt(sim::Op::GetValue, 1), false},
    {"DefaultDescriptionFails", FaultAt(sim::Op::GetValue, 2), false},
    {"DefaultDescriptionFailsLeavingAString", FaultAt(sim::Op::GetValue, 2, true), false},
    {"CandidateRecountFails", FaultAt(sim::Op::CollectionGetCount, 2), true},
    {"CandidateCannotBeObtained", FaultAt(sim::Op::CollectionItem), false},
    {"CandidateStoreFails", FaultAt(sim::Op::OpenPropertyStore, 2), false},
    {"CandidateInterfaceNameFails", FaultAt(sim::Op::GetValue, 3), false},
    {"LaterCandidateDescriptionFails", FaultAt(sim::Op::GetValue, 6, true), false},
};

class DefaultSearchFails : public SimulatedSystem, public ::testing::WithParamInterface<DefaultFault> {};

TEST_P(DefaultSearchFails, AnswersMinusOneAndLeavesOnlyWhatTheNextCallCanUse) {
    // With the default at index 1 the search has to pass the speakers first, which gives the call
    // numbers used in the table.
    sim::SetDefaultEndpoint("headphones");
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    sim::InjectFault(GetParam().fault);

    EXPECT_EQ(GetDefaultEndpointIndex(), -1);
    ExpectHeld(GetParam().collectionDropped ? 0 : 2);

    sim::ClearJournal();
    EXPECT_EQ(GetDefaultEndpointIndex(), 1);
    EXPECT_EQ(CallsOf(sim::Op::CoCreateInstance).size(), GetParam().collectionDropped ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(GetDefaultEndpointIndex, DefaultSearchFails, ::testing::ValuesIn(kDefaultFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike a failed GetEndPointName, which lets the binding go, a failed count or default lookup
// answers -1 and leaves it in place.
TEST_F(Discovery, CountAndDefaultFailingLeaveTheBindingAlone) {
    const struct {
        const char* name;
        std::function<INT()> call;
        sim::Fault fault;
    } cases[] = {
        {"count fails", [] { return GetCountEndpoint(); }, FaultAt(sim::Op::CollectionGetCount)},
        {"default cannot be obtained", [] { return GetDefaultEndpointIndex(); },
         FaultAt(sim::Op::GetDefaultAudioEndpoint)},
        {"default's names fail", [] { return GetDefaultEndpointIndex(); }, FaultAt(sim::Op::GetValue, 2)},
        {"candidate fails", [] { return GetDefaultEndpointIndex(); }, FaultAt(sim::Op::CollectionItem)},
    };
    for (INT mode : {SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE}) {
        Bind(mode);
        // The four failures run one after another on the same binding, so it also has to outlast
        // the dropping and rebuilding of the collection in between.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode == SORBEL_APP_VOLUME_LINKED ? ", linked" : ", separate"));
            sim::InjectFault(c.fault);
            EXPECT_EQ(c.call(), -1);
            ExpectBound();
        }
        // A bound volume call after the failures shows that the binding still works and is not
        // merely registered.
        EXPECT_EQ(SetMainVolume(40), SORBEL_RESULT_OK);
        EXPECT_FLOAT_EQ(sim::MasterLevel("speakers"), 0.40f);
        // Each mode ends unbound, so that the next Bind makes a binding of its own.
        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }
}

}  // namespace
}  // namespace sorbel_test
