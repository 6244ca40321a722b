// The library context as a host meets it: created by Initialize or on demand, answered
// for by every export while it is absent, torn down by Uninitialize, and left behind by
// nothing when its creation fails part way.
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/com_ref.h"
#include "core/context.h"
#include "core/result.h"
#include "fixture.h"
#include "notify/event_context.h"

namespace sorbel_test {
namespace {

// The three contexts differ in every field and in every byte of Data4, so a comparison that mixes
// up even one part of two of them fails, and the text Show prints tells at once which one turned
// up.
constexpr GUID kFirstContext = {0x1A2B3C4D, 0x0001, 0x4111, {0x81, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
constexpr GUID kSecondContext = {0x5E6F7A8B, 0x0002, 0x4222, {0x82, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87}};
constexpr GUID kHostContext = {0x0BADF00D, 0x0003, 0x4333, {0x83, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86, 0x97}};
// ContextOfNextWrite falls back to this when it finds no context to return. It has recorded a
// failure by then, so the fallback cannot turn a missing write into a pass.
constexpr GUID kAllZero = {};

std::string Show(const GUID& g) {
    // The text takes 38 characters: 32 hex digits, four hyphens and two braces. With the
    // terminating null that makes 39, so 40 is enough; a longer format needs a larger buffer.
    char text[40];
    // Data1 is cast because its type need not be unsigned int, which %X expects. The shorter
    // fields are promoted to int when they are passed and need no cast.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Describes a fault without arming it; the caller hands it to sim::InjectFault, and the nth call
// is counted from there. The tests rely on that: they inject a fault after Initialize has already
// made the same call once and still expect the next call to fail. With leaveObject the failing
// call also hands out an object, which the library then has to release.
sim::Fault FaultAt(sim::Op op, int nth = 1, bool leaveObject = false) {
    sim::Fault fault;
    fault.op = op;
    fault.nth = nth;
    fault.leaveObject = leaveObject;
    return fault;
}

// The journal as a list of call names; a release also names the kind of object it was
// made on ("Release IMMDeviceEnumerator"), which is what the order of a clean-up is about.
std::vector<std::string> JournalSteps() {
    std::vector<std::string> steps;
    for (const sim::JournalEntry& entry : sim::Journal()) {
        std::string step = sim::OpName(entry.op);
        // Object names have the form kind#suffix, and cutting at the '#' makes the step
        // independent of which instance was released. A name without '#' is kept whole, since find
        // then gives npos.
        if (entry.op == sim::Op::Release) step += " " + entry.object.substr(0, entry.object.find('#'));
        steps.push_back(step);
    }
    return steps;
}

// After a failure that keeps the context: no platform object, string or registration is
// held any more, only the context's own memory.
void ExpectOnlyTheContextLeft() {
    EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::LivePropertyStrings(), 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::LiveRegistrations(), 0u) << sim::DescribeLive();
    // The sinks count as allocations too, so a sink that survived the failure would push this
    // above one.
    EXPECT_EQ(sim::LiveAllocations(), 1u) << sim::DescribeLive();
}

// Binds the speakers in linked mode, as a host does after discovery.
void BindSpeakers() {
    // A failing ASSERT leaves only this helper, not the test that called it; the test goes on
    // unbound and its later checks fail as well. Index 0 is the speakers.
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(1), SORBEL_DEFAULT_NOTIFY_MESSAGE),
              SORBEL_RESULT_OK);
    // Notifications arrive on their own time. Waiting here keeps those caused by the binding out
    // of whatever the test clears, counts or reads next.
    sim::WaitForNotifications();
}

// The event context that the library hands the platform with its own write: what every
// sink of every program sees as the mark of this library's changes.
GUID ContextOfNextWrite() {
    // Volume 37 is written as level 0.37, and the search below uses that number to recognise the
    // write. Changing one means changing the other. The comparison is exact, so the level has to
    // come out as the same float as the literal.
    EXPECT_EQ(SetMainVolume(37), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    const std::vector<sim::JournalEntry> writes = CallsOf(sim::Op::EndpointSetMasterLevel);
    // The search runs from the newest entry back because a test may call this several times
    // without clearing the journal. SecondInitialize... does so after SetNotifyGUID: an older 0.37
    // write with the previous context is still in the journal, and searching forwards would return
    // that one.
    for (auto entry = writes.rbegin(); entry != writes.rend(); ++entry) {
        // The sinks write too; the host's write is the one at 0.37.
        if (entry->level && *entry->level == 0.37f) {
            if (!entry->context) ADD_FAILURE() << "the library's write carried no event context";
            return entry->context.value_or(kAllZero);
        }
    }
    ADD_FAILURE() << "SetMainVolume made no write";
    return kAllZero;
}

using Lifecycle = SimulatedSystem;

TEST_F(Lifecycle, SecondInitializeKeepsTheContextItsEventContextAndTheBinding) {
    // The value has to be queued before Initialize, because the context asks for its GUID while it
    // is being created.
    sim::SetNextGuid(kFirstContext);
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    BindSpeakers();
    const GUID created = ContextOfNextWrite();
    EXPECT_TRUE(created == kFirstContext) << Show(created);

    // This is bait: if the second Initialize built a new context or renewed its GUID, the next
    // write would carry kSecondContext instead of kFirstContext.
    sim::SetNextGuid(kSecondContext);
    sim::ClearJournal();
    EXPECT_EQ(Initialize(), SORBEL_RESULT_ALREADY);
    EXPECT_TRUE(sim::Journal().empty()) << "a second Initialize made platform calls";

    UINT volume = 0;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
    EXPECT_EQ(volume, 37u);
    // One registration is the endpoint's change callback, the other the session's events. Any
    // other number means that the second Initialize dropped or repeated a binding.
    EXPECT_EQ(sim::LiveRegistrations(), 2u);
    const GUID after = ContextOfNextWrite();
    EXPECT_TRUE(after == kFirstContext) << Show(after);

    // A context the host chose survives a further Initialize just as well.
    ASSERT_EQ(SetNotifyGUID(kHostContext), SORBEL_RESULT_OK);
    EXPECT_EQ(Initialize(), SORBEL_RESULT_ALREADY);
    const GUID chosen = ContextOfNextWrite();
    EXPECT_TRUE(chosen == kHostContext) << Show(chosen);
}

TEST_F(Lifecycle, UninitializeWithoutContextAnswersOkAndTouchesNothing) {
    // Asked twice, so that the first answer is also shown not to have created something for the
    // second to tear down.
    EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_TRUE(sim::Journal().empty());

    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    ExpectNothingLeft();
    // Creating and tearing down the context filled the journal. It is emptied so that the check
    // below sees the calls of the repeated Uninitialize alone.
    sim::ClearJournal();
    EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    EXPECT_TRUE(sim::Journal().empty()) << "a second Uninitialize made platform calls";
}

TEST_F(Lifecycle, ANewContextGetsANewEventContext) {
    sim::SetNextGuid(kFirstContext);
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    BindSpeakers();
    // A context set by the host must not outlive Uninitialize either.
    ASSERT_EQ(SetNotifyGUID(kHostContext), SORBEL_RESULT_OK);
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    ExpectNothingLeft();

    // With a different value queued, the last check can tell three outcomes apart: the renewed
    // context, the GUID of the first one, and the GUID the host had set on it.
    sim::SetNextGuid(kSecondContext);
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    BindSpeakers();
    const GUID renewed = ContextOfNextWrite();
    EXPECT_TRUE(renewed == kSecondContext) << Show(renewed);
}

TEST_F(Lifecycle, UninitializeWhileBoundUnregistersBothSinksBeforeReleasingWhatTheyHangOn) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    BindSpeakers();
    // From here the journal holds the teardown alone, so the positions looked up below can be
    // compared with each other.
    sim::ClearJournal();

    EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    ExpectNothingLeft();

    const std::vector<sim::JournalEntry> journal = sim::Journal();
    // JournalIndex gives a position in the same journal that was copied above, and a negative
    // number when there is no such call. Both positions are asserted first, because they are used
    // as subscripts below.
    const int endpointUnregistered = JournalIndex(sim::Op::UnregisterControlChangeNotify);
    const int sessionUnregistered = JournalIndex(sim::Op::UnregisterAudioSessionNotification);
    ASSERT_GE(endpointUnregistered, 0);
    ASSERT_GE(sessionUnregistered, 0);
    // The object a sink is registered with may only go once the sink is off it.
    for (int unregistered : {endpointUnregistered, sessionUnregistered}) {
        // The owner is the exact object the sink was unregistered from, instance included.
        // Releases of other objects of the same kind before that point are therefore allowed.
        const std::string& owner = journal[unregistered].object;
        for (int i = 0; i < unregistered; ++i)
            EXPECT_FALSE(journal[i].op == sim::Op::Release && journal[i].object == owner)
                << owner << " released before its sink was unregistered";
    }
    // The context's own references go only after both sinks are off.
    const int firstContextRelease = JournalIndex(sim::Op::Release, "IAudioSessionControl");
    ASSERT_GE(firstContextRelease, 0);
    EXPECT_LT(endpointUnregistered, firstContextRelease);
    EXPECT_LT(sessionUnregistered, firstContextRelease);

    UINT volume = 0;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_NOT_READY);
    // OK and ALREADY are what separates a fresh context from a surviving one. Several tests end
    // with this call to prove that no context was left.
    EXPECT_EQ(Initialize(), SORBEL_RESULT_OK) << "the library was not left uninitialised";
}

TEST_F(Lifecycle, FailingGuidCreationStillGivesAContextOfTheLibrarysOwn) {
    sim::Fault fault = FaultAt(sim::Op::CoCreateGuid);
    // Without this flag only the first attempt would fail, and the second run would get a GUID
    // from the platform after all.
    fault.every = true;
    sim::InjectFault(fault);

    // Two runs are needed because a fallback that is a fixed constant would pass each check inside
    // the loop. Comparing the contexts of both runs shows that the fallback differs from one
    // context to the next.
    std::vector<GUID> contexts;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
        BindSpeakers();
        const GUID context = ContextOfNextWrite();
        EXPECT_FALSE(context == kAllZero) << "other programs' writes often carry GUID_NULL";
        EXPECT_FALSE(context == sorbel::GUID_VolumeSync) << "the session sink would take it for the endpoint sink's";
        contexts.push_back(context);
        // The context has to go before the next run, or Initialize would answer ALREADY and the
        // second GUID would be the first one again.
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ExpectNothingLeft();
    }
    EXPECT_FALSE(contexts[0] == contexts[1]) << "two contexts share " << Show(contexts[0]);
    // Two calls for two contexts: a failed creation is not retried.
    EXPECT_EQ(CallsOf(sim::Op::CoCreateGuid).size(), 2u);
}

// --- the four exports that create the context on demand ----------------------------

struct OnDemandExport {
    const char* name;
    std::function<INT()> call;
    INT answer;       // with the standard system
    // Differs from the first answer for InitializeEndPoint alone, which finds the endpoint already
    // bound the second time.
    INT answerAgain;  // called a second time
    bool answersCount;  // -1 when the context cannot be created, not Initialize's code
};

// GoogleTest finds this overload through the argument's type and prints the case name in its
// messages; otherwise it would dump the bytes of the struct.
void PrintTo(const OnDemandExport& c, std::ostream* os) { *os << c.name; }

// The lambdas in the tables can use these buffers without capturing them because they have static
// storage. The tests check the result codes and do not look at the text written here.
WCHAR g_interfaceName[SORBEL_NAME_CHARS];
WCHAR g_deviceDesc[SORBEL_NAME_CHARS];

// The standard system has two endpoints, with the default one at index 0. GetEndPointName and
// InitializeEndPoint use index 1, the last valid one, so the context made on demand must already
// hold the full collection when they reach it.
const OnDemandExport kOnDemandExports[] = {
    {"GetCountEndpoint", [] { return GetCountEndpoint(); }, 2, 2, true},
    {"GetDefaultEndpointIndex", [] { return GetDefaultEndpointIndex(); }, 0, 0, true},
    {"GetEndPointName", [] { return GetEndPointName(1, g_interfaceName, g_deviceDesc); }, SORBEL_RESULT_OK,
     SORBEL_RESULT_OK, false},
    {"InitializeEndPoint",
     [] { return InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, Window(7), SORBEL_DEFAULT_NOTIFY_MESSAGE); },
     SORBEL_RESULT_OK, SORBEL_RESULT_ALREADY, false},
};

class OnDemandCreation : public SimulatedSystem, public ::testing::WithParamInterface<OnDemandExport> {};

TEST_P(OnDemandCreation, CalledFirstCreatesTheContextThatInitializeThenFinds) {
    sim::SetNextGuid(kFirstContext);
    EXPECT_EQ(GetParam().call(), GetParam().answer);
    sim::WaitForNotifications();
    // Each context asks for one GUID when it is created, so the number of CoCreateGuid calls
    // stands for the number of contexts made. The same count after the second call below shows
    // that the context was reused.
    EXPECT_EQ(CallsOf(sim::Op::CoCreateGuid).size(), 1u);

    EXPECT_EQ(Initialize(), SORBEL_RESULT_ALREADY);
    // Called again it works on the same context.
    EXPECT_EQ(GetParam().call(), GetParam().answerAgain);
    EXPECT_EQ(CallsOf(sim::Op::CoCreateGuid).size(), 1u);

    // The context made on demand is a whole one, event context included.
    if (std::string(GetParam().name) != "InitializeEndPoint") BindSpeakers();
    // InitializeEndPoint has bound endpoint 1 itself, so BindSpeakers is skipped for it. The
    // lookup works for either binding, as it searches by level and not by endpoint.
    const GUID context = ContextOfNextWrite();
    EXPECT_TRUE(context == kFirstContext) << Show(context);
}

struct CreationFault {
    const char* name;
    sim::Fault fault;
    INT code;  // what Initialize answers
};

void PrintTo(const CreationFault& c, std::ostream* os) { *os << c.name; }

// kInitializeFaults refers to these rows by position, 0 to 4, so inserting or reordering rows here
// would pair faults with the wrong journals there. The table must also stay above that one,
// because objects of one source file are initialised in the order of their definition and the rows
// are copied. The rows that leave an object check that the library releases what a failing call
// handed out.
const CreationFault kCreationFaults[] = {
    {"AllocationFails", FaultAt(sim::Op::Allocate), SORBEL_RESULT_NO_MEMORY},
    {"EnumeratorCannotBeCreated", FaultAt(sim::Op::CoCreateInstance), SORBEL_RESULT_NO_ENUMERATOR},
    {"EnumeratorFailsLeavingOne", FaultAt(sim::Op::CoCreateInstance, 1, true), SORBEL_RESULT_NO_ENUMERATOR},
    {"EnumerationFails", FaultAt(sim::Op::EnumAudioEndpoints), SORBEL_RESULT_ENUM_FAILED},
    {"EnumerationFailsLeavingACollection", FaultAt(sim::Op::EnumAudioEndpoints, 1, true),
     SORBEL_RESULT_ENUM_FAILED},
};

// Runs every export against every fault: four exports and five faults give 20 cases.
class OnDemandCreationFails
    : public SimulatedSystem,
      public ::testing::WithParamInterface<std::tuple<OnDemandExport, CreationFault>> {};

TEST_P(OnDemandCreationFails, AnswersTheFailureAndLeavesTheLibraryUninitialised) {
    const OnDemandExport& call = std::get<0>(GetParam());
    const CreationFault& failure = std::get<1>(GetParam());
    sim::InjectFault(failure.fault);

    // GetCountEndpoint and GetDefaultEndpointIndex return a number, so they have no room for a
    // code. When the allocation fails they answer -1, while GetEndPointName answers
    // SORBEL_RESULT_NO_MEMORY.
    EXPECT_EQ(call.call(), call.answersCount ? -1 : failure.code);
    ExpectNothingLeft();
    // SetMainVolume does not create a context on demand, which makes it a probe that leaves the
    // state as it found it.
    EXPECT_EQ(SetMainVolume(10), SORBEL_RESULT_NOT_READY);
    // This also depends on the fault being spent: it hit the export's own attempt, so the creation
    // here runs undisturbed.
    EXPECT_EQ(Initialize(), SORBEL_RESULT_OK) << "a context was left behind";
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique
// within a suite, which holds for the names in the tables.
std::string ExportName(const ::testing::TestParamInfo<OnDemandExport>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Exports, OnDemandCreation, ::testing::ValuesIn(kOnDemandExports), ExportName);
INSTANTIATE_TEST_SUITE_P(Exports, OnDemandCreationFails,
                         ::testing::Combine(::testing::ValuesIn(kOnDemandExports),
                                            ::testing::ValuesIn(kCreationFaults)),
                         [](const auto& info) {
                             // Gives names such as GetCountEndpoint_AllocationFails. Both halves
                             // are needed, since each export and each fault occurs in several
                             // cases.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// --- Initialize failing part way --------------------------------------------------------

struct InitializeFault {
    CreationFault failure;
    std::vector<std::string> steps;  // the whole journal of the failed Initialize
};

void PrintTo(const InitializeFault& c, std::ostream* os) { *os << c.failure.name; }

// Each list is the calls up to and including the one that fails, followed by the undoing in
// reverse order: collection, enumerator, then the memory that held them. A failing call is
// journaled as well, so a failed allocation shows as Allocate with no Free after it. An object is
// released only in the rows where one exists, which is why the two CoCreateInstance rows differ by
// a single step.
const InitializeFault kInitializeFaults[] = {
    {kCreationFaults[0], {"Allocate"}},
    {kCreationFaults[1], {"Allocate", "CoCreateGuid", "CoCreateInstance", "Free"}},
    {kCreationFaults[2], {"Allocate", "CoCreateGuid", "CoCreateInstance", "Release IMMDeviceEnumerator", "Free"}},
    {kCreationFaults[3],
     {"Allocate", "CoCreateGuid", "CoCreateInstance", "EnumAudioEndpoints", "Release IMMDeviceEnumerator", "Free"}},
    {kCreationFaults[4],
     {"Allocate", "CoCreateGuid", "CoCreateInstance", "EnumAudioEndpoints", "Release IMMDeviceCollection",
      "Release IMMDeviceEnumerator", "Free"}},
};

class InitializeFails : public SimulatedSystem, public ::testing::WithParamInterface<InitializeFault> {};

TEST_P(InitializeFails, UndoesEveryStepAndTheNextCallStartsFromScratch) {
    sim::InjectFault(GetParam().failure.fault);

    EXPECT_EQ(Initialize(), GetParam().failure.code);
    ExpectNothingLeft();
    // Compared before any further export is called, as the list must match the whole journal
    // exactly, extra calls included.
    EXPECT_EQ(JournalSteps(), GetParam().steps);

    // Uninitialised again: the next export answers as if Initialize had never been called.
    EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(SetNotifyGUID(kHostContext), SORBEL_RESULT_NOT_READY);
    // The failed attempt may have logged a CoCreateGuid and a CoCreateInstance of its own.
    // Clearing them makes the counts below belong to the second attempt, which has to repeat every
    // step.
    sim::ClearJournal();
    EXPECT_EQ(Initialize(), SORBEL_RESULT_OK);
    EXPECT_EQ(CallsOf(sim::Op::CoCreateGuid).size(), 1u);
    EXPECT_EQ(CallsOf(sim::Op::CoCreateInstance).size(), 1u);
    EXPECT_EQ(GetCountEndpoint(), 2);
}

INSTANTIATE_TEST_SUITE_P(Steps, InitializeFails, ::testing::ValuesIn(kInitializeFaults),
                         [](const auto& info) { return std::string(info.param.failure.name); });

// --- the exports that never create the context ----------------------------------------

TEST_F(Lifecycle, WithoutContextTheOtherExportsAnswerNotReadyAndCreateNothing) {
    // Both variables start with values that the getters must leave alone when they answer
    // NOT_READY; they are checked after the loop. The main and the application getters share them,
    // so a write by any of the four shows up.
    BOOL mute = TRUE;
    UINT volume = 55;
    // Uninitialize is the exception in the table: without a context it has nothing to do and
    // answers OK, while the others need one and refuse.
    const struct {
        const char* name;
        std::function<INT()> call;
        INT answer;
    } exports[] = {
        {"Uninitialize", [] { return Uninitialize(); }, SORBEL_RESULT_OK},
        {"UninitializeEndPoint", [] { return UninitializeEndPoint(); }, SORBEL_RESULT_NOT_READY},
        {"SetNotifyParam", [] { return SetNotifyParam(Window(3), 0x8001); }, SORBEL_RESULT_NOT_READY},
        {"ResetNotifyParam", [] { return ResetNotifyParam(); }, SORBEL_RESULT_NOT_READY},
        {"SetMainMute", [] { return SetMainMute(TRUE); }, SORBEL_RESULT_NOT_READY},
        {"GetMainMute", [&] { return GetMainMute(&mute); }, SORBEL_RESULT_NOT_READY},
        {"SetMainVolume", [] { return SetMainVolume(20); }, SORBEL_RESULT_NOT_READY},
        {"GetMainVolume", [&] { return GetMainVolume(&volume); }, SORBEL_RESULT_NOT_READY},
        {"SetNotifyGUID", [] { return SetNotifyGUID(kHostContext); }, SORBEL_RESULT_NOT_READY},
        {"SetAppMute", [] { return SetAppMute(TRUE); }, SORBEL_RESULT_NOT_READY},
        {"GetAppMute", [&] { return GetAppMute(&mute); }, SORBEL_RESULT_NOT_READY},
        {"SetAppVolume", [] { return SetAppVolume(20); }, SORBEL_RESULT_NOT_READY},
        {"GetAppVolume", [&] { return GetAppVolume(&volume); }, SORBEL_RESULT_NOT_READY},
        {"SetNotifyParamForApp", [] { return SetNotifyParamForApp(Window(3), 0x8002); }, SORBEL_RESULT_NOT_READY},
        {"ResetNotifyParamForApp", [] { return ResetNotifyParamForApp(); }, SORBEL_RESULT_NOT_READY},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.call(), e.answer);
        // The journal is not cleared between rows, so once a call has been made the rows after it
        // fail too. The first trace reported names the culprit.
        EXPECT_TRUE(sim::Journal().empty()) << "made a platform call";
        ExpectNothingLeft();
    }
    EXPECT_EQ(mute, TRUE);
    EXPECT_EQ(volume, 55u);
    EXPECT_EQ(Initialize(), SORBEL_RESULT_OK) << "one of them created a context";
}

// --- the collection, dropped and acquired again ---------------------------------------

struct DiscoveryCall {
    const char* name;
    std::function<INT()> call;
    INT answer;   // with the standard system
    INT failure;  // when the collection cannot be counted
};

void PrintTo(const DiscoveryCall& c, std::ostream* os) { *os << c.name; }

// Serves twice: each row is the call that meets the failure, and the whole table is then run as
// the calls that follow it.
const DiscoveryCall kDiscoveryCalls[] = {
    {"GetCountEndpoint", [] { return GetCountEndpoint(); }, 2, -1},
    {"GetDefaultEndpointIndex", [] { return GetDefaultEndpointIndex(); }, 0, -1},
    {"GetEndPointName", [] { return GetEndPointName(0, g_interfaceName, g_deviceDesc); }, SORBEL_RESULT_OK,
     SORBEL_RESULT_ENUM_FAILED},
};

class CountingFails : public SimulatedSystem, public ::testing::WithParamInterface<DiscoveryCall> {};

TEST_P(CountingFails, DropsTheCollectionAndTheNextCallAcquiresBothAnew) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    sim::ClearJournal();
    // Armed after Initialize, so that the context is complete and the failure hits the export's
    // own count of the collection.
    sim::InjectFault(FaultAt(sim::Op::CollectionGetCount));

    EXPECT_EQ(GetParam().call(), GetParam().failure);
    // Dropped at once, not at Uninitialize: the collection first, then its enumerator.
    ExpectOnlyTheContextLeft();
    // The order is the reverse of creation, as the collection was obtained from the enumerator.
    const int collectionReleased = JournalIndex(sim::Op::Release, "IMMDeviceCollection");
    const int enumeratorReleased = JournalIndex(sim::Op::Release, "IMMDeviceEnumerator");
    ASSERT_GE(collectionReleased, 0);
    ASSERT_GE(enumeratorReleased, 0);
    EXPECT_LT(collectionReleased, enumeratorReleased);

    // The context lives on; the next call that needs the collection builds it again.
    sim::ClearJournal();
    EXPECT_EQ(Initialize(), SORBEL_RESULT_ALREADY);
    // All three calls run in a row, yet the counts below allow one creation of each object: the
    // collection is rebuilt once and the other calls share it.
    for (const DiscoveryCall& next : kDiscoveryCalls) {
        SCOPED_TRACE(next.name);
        EXPECT_EQ(next.call(), next.answer);
    }
    EXPECT_EQ(CallsOf(sim::Op::CoCreateInstance).size(), 1u);
    EXPECT_EQ(CallsOf(sim::Op::EnumAudioEndpoints).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Calls, CountingFails, ::testing::ValuesIn(kDiscoveryCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, ReacquisitionThatFailsKeepsTheContextAndIsTriedAgain) {
    const struct {
        const char* name;
        sim::Fault fault;
        INT code;
    } cases[] = {
        {"enumerator", FaultAt(sim::Op::CoCreateInstance, 1, true), SORBEL_RESULT_NO_ENUMERATOR},
        {"collection", FaultAt(sim::Op::EnumAudioEndpoints, 1, true), SORBEL_RESULT_ENUM_FAILED},
    };
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts with both objects held. A failed count makes the library drop them, so
        // the call after it has to acquire them again and runs into the fault of this case.
        sim::InjectFault(FaultAt(sim::Op::CollectionGetCount));
        ASSERT_EQ(GetCountEndpoint(), -1);

        sim::InjectFault(c.fault);
        EXPECT_EQ(GetEndPointName(0, g_interfaceName, g_deviceDesc), c.code);
        ExpectOnlyTheContextLeft();
        // The fault is used up by GetEndPointName above and must be armed again. The pair shows
        // that both kinds of answer, the code and the plain -1, come from a renewed attempt.
        sim::InjectFault(c.fault);
        EXPECT_EQ(GetCountEndpoint(), -1);
        ExpectOnlyTheContextLeft();

        EXPECT_EQ(Initialize(), SORBEL_RESULT_ALREADY);
        // Besides proving recovery, this acquires both objects again, which the next case takes as
        // its starting point.
        EXPECT_EQ(GetCountEndpoint(), 2);
    }
}

// Only the two fields' states matter here, and no export leaves one without the other,
// so the context is prepared by hand.
TEST_F(Lifecycle, AcquireDeviceCollectionCreatesOnlyWhatIsMissing) {
    const struct {
        const char* name;
        bool dropEnumerator;
        bool dropCollection;
        INT result;
        std::vector<std::string> steps;
    } cases[] = {
        {"both held", false, false, sorbel::RESULT_ALREADY, {}},
        {"enumerator missing", true, false, sorbel::RESULT_OK, {"CoCreateInstance"}},
        {"collection missing", false, true, sorbel::RESULT_OK, {"EnumAudioEndpoints"}},
        {"both missing", true, true, sorbel::RESULT_OK, {"CoCreateInstance", "EnumAudioEndpoints"}},
    };
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    // The reference stays good for the whole loop because nothing in it calls Uninitialize.
    sorbel::CVolumeControl& context = *sorbel::g_volumeControl;
    // Kept as a copy of the name, since the journal it comes from is cleared in each round.
    std::string enumerator = CallsOf(sim::Op::CoCreateInstance).back().created;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dropEnumerator) sorbel::ReleaseAndClear(context.deviceEnumerator);
        if (c.dropCollection) sorbel::ReleaseAndClear(context.deviceCollection);
        // Dropping an object above may journal its release. Clearing here leaves just the calls of
        // AcquireDeviceCollection to compare with the expected steps.
        sim::ClearJournal();

        EXPECT_EQ(sorbel::AcquireDeviceCollection(context), c.result);
        EXPECT_EQ(JournalSteps(), c.steps);
        // One enumerator and one collection, whichever of them had to be made anew. A third object
        // would mean that one was created over a reference still held.
        EXPECT_EQ(sim::LiveObjects(), 2u) << sim::DescribeLive();
        // A collection comes from the enumerator in hand, not from a new one.
        if (c.dropCollection && !c.dropEnumerator) {
            ASSERT_EQ(CallsOf(sim::Op::EnumAudioEndpoints).size(), 1u);
            EXPECT_EQ(CallsOf(sim::Op::EnumAudioEndpoints)[0].object, enumerator);
        }
        // The second case replaces the enumerator, and the third expects the collection to come
        // from that replacement and not from the one Initialize made. The name is therefore
        // carried forward, with the emptiness check guarding back().
        if (c.dropEnumerator && !CallsOf(sim::Op::CoCreateInstance).empty())
            enumerator = CallsOf(sim::Op::CoCreateInstance).back().created;
        EXPECT_EQ(GetCountEndpoint(), 2);
    }
}

TEST_F(Lifecycle, AcquireDeviceCollectionThatCannotEnumerateDropsTheEnumeratorItFound) {
    for (bool leaveObject : {false, true}) {
        SCOPED_TRACE(leaveObject ? "failing call leaves a collection" : "failing call leaves nothing");
        ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
        sorbel::CVolumeControl& context = *sorbel::g_volumeControl;
        // Just the collection goes, so the call below finds an enumerator that it did not create
        // itself. It must give that one up as well when enumerating fails.
        sorbel::ReleaseAndClear(context.deviceCollection);
        sim::ClearJournal();
        sim::InjectFault(FaultAt(sim::Op::EnumAudioEndpoints, 1, leaveObject));

        EXPECT_EQ(sorbel::AcquireDeviceCollection(context), sorbel::RESULT_ENUM_FAILED);
        EXPECT_TRUE(CallsOf(sim::Op::CoCreateInstance).empty());
        EXPECT_EQ(context.deviceEnumerator, nullptr);
        EXPECT_EQ(context.deviceCollection, nullptr);
        ExpectOnlyTheContextLeft();

        EXPECT_EQ(GetCountEndpoint(), 2);
        // Each pass needs its own context; without this the ASSERT on Initialize would see ALREADY
        // in the second pass.
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        ExpectNothingLeft();
    }
}

TEST_F(Lifecycle, AcquireDeviceCollectionWhoseEnumeratorFailsKeepsTheCollectionItFound) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    sorbel::CVolumeControl& context = *sorbel::g_volumeControl;
    sorbel::ReleaseAndClear(context.deviceEnumerator);
    // The failing creation also leaves an enumerator behind. The count of one live object below
    // thus covers two things: that stray was released, and the collection already held was not.
    sim::InjectFault(FaultAt(sim::Op::CoCreateInstance, 1, true));

    EXPECT_EQ(sorbel::AcquireDeviceCollection(context), sorbel::RESULT_NO_ENUMERATOR);
    EXPECT_EQ(context.deviceEnumerator, nullptr);
    EXPECT_EQ(sim::LiveObjects(), 1u) << sim::DescribeLive();  // the collection only
    EXPECT_EQ(GetCountEndpoint(), 2);
}

// --- undoing a binding, and releasing the whole context --------------------------------

TEST_F(Lifecycle, ReleasingTheBindingKeepsTheCollectionAndRunsOnlyOnce) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    // Remembered by name to show at the end that the same collection is counted, not an equal one
    // acquired again.
    const std::string collection = CallsOf(sim::Op::EnumAudioEndpoints).back().created;
    BindSpeakers();

    sorbel::ReleaseEndpointBinding(*sorbel::g_volumeControl);
    sim::WaitForNotifications();
    EXPECT_EQ(sim::LiveRegistrations(), 0u);
    EXPECT_EQ(sim::LiveAllocations(), 1u) << "the sinks were not destroyed";
    // The two objects are the enumerator and the collection, which belong to the context and not
    // to the binding.
    EXPECT_EQ(sim::LiveObjects(), 2u) << sim::DescribeLive();
    UINT volume = 0;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_NOT_READY);

    // The second release must find every binding field already cleared. A pointer left in place
    // would show up here as another release or unregistration.
    sim::ClearJournal();
    sorbel::ReleaseEndpointBinding(*sorbel::g_volumeControl);
    EXPECT_TRUE(sim::Journal().empty()) << "nothing bound, yet it made platform calls";
    EXPECT_EQ(GetCountEndpoint(), 2);
    ASSERT_EQ(CallsOf(sim::Op::CollectionGetCount).size(), 1u);
    EXPECT_EQ(CallsOf(sim::Op::CollectionGetCount)[0].object, collection);
}

TEST_F(Lifecycle, ReleasingTheContextObjectsLetsGoOfEverythingABindingHeld) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    BindSpeakers();

    sorbel::ReleaseContextObjects(*sorbel::g_volumeControl);
    sim::WaitForNotifications();
    EXPECT_EQ(sim::LiveRegistrations(), 0u);
    EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::LivePropertyStrings(), 0u);
    EXPECT_EQ(sim::LiveAllocations(), 1u) << "only the context itself stays until Uninitialize";
    // The context outlives this call, so its sink pointers have to be null and not refer to sinks
    // that are already destroyed.
    EXPECT_EQ(sorbel::g_volumeControl->masterNotify, nullptr);
    EXPECT_EQ(sorbel::g_volumeControl->appNotify, nullptr);
}

}  // namespace
}  // namespace sorbel_test
