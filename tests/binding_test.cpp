// Binding an endpoint through InitializeEndPoint and undoing it through UninitializeEndPoint:
// what a host sees of each outcome, what the platform sees of each attempt, and that a
// failed attempt leaves nothing behind at any step.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "posts.h"

namespace sorbel_test {
namespace {

using sim::Op;

const GUID kLibraryContext = {0x5EB0B1D0, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
const GUID kOtherProgram = {0x0DD0DD00, 0x7777, 0x4888, {0x99, 0x99, 0xAA, 0xAA, 0xBB, 0xBB, 0xCC, 0xCC}};

const HWND kMainWindow = Window(0x100);
constexpr UINT kMainMessage = 0x8001;

// Journal position of the first entry of `op` on `object`; -1 when there is none.
int IndexOn(const std::vector<sim::JournalEntry>& journal, Op op, const std::string& object) {
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (journal[i].op == op && journal[i].object == object) return static_cast<int>(i);
    return -1;
}

// Every sink registered in `journal` was unregistered from the object it was registered
// with, and before any reference on that object was released.
void ExpectUnregisteredBeforeRelease(const std::vector<sim::JournalEntry>& journal) {
    for (const sim::JournalEntry& entry : journal) {
        Op unregister;
        if (entry.op == Op::RegisterControlChangeNotify)
            unregister = Op::UnregisterControlChangeNotify;
        else if (entry.op == Op::RegisterAudioSessionNotification)
            unregister = Op::UnregisterAudioSessionNotification;
        else
            continue;
        if (FAILED(entry.result)) continue;
        SCOPED_TRACE(std::string(sim::OpName(entry.op)) + " on " + entry.object);
        const int unregistered = IndexOn(journal, unregister, entry.object);
        const int released = IndexOn(journal, Op::Release, entry.object);
        ASSERT_NE(unregistered, -1) << "the sink was never unregistered";
        ASSERT_NE(released, -1) << "the object the sink was registered with was never released";
        EXPECT_LT(unregistered, released);
    }
}

// Whether `entry` is a call that a sink makes while it opens its own objects: the sinks
// activate theirs from the binding's device right after the sink's allocation, and the
// first other call ends the opening.
class SinkOpenings {
public:
    bool Covers(const sim::JournalEntry& entry) {
        const bool opens = entry.op == Op::ActivateEndpointVolume || entry.op == Op::ActivateSessionManager ||
                           entry.op == Op::GetSimpleAudioVolume;
        if (entry.op == Op::Allocate) opening_ = SUCCEEDED(entry.result);
        else if (!opens && entry.op != Op::Release) opening_ = false;
        return opening_ && opens;
    }

private:
    bool opening_ = false;
};

// The objects the library context acquired in `journal`: its enumerator, and everything
// obtained from it through calls on objects the context holds, apart from what the sinks
// open for themselves from the context's device.
std::set<std::string> ContextObjects(const std::vector<sim::JournalEntry>& journal) {
    std::set<std::string> held;
    SinkOpenings sinks;
    for (const sim::JournalEntry& entry : journal) {
        const bool bySink = sinks.Covers(entry);
        if (entry.created.empty() || FAILED(entry.result) || bySink) continue;
        // The first enumerator created is the context's.
        if (entry.op == Op::CoCreateInstance && held.empty()) held.insert(entry.created);
        else if (held.count(entry.object) != 0) held.insert(entry.created);
    }
    return held;
}

class Binding : public SimulatedSystem {
protected:
    UINT MainVolume() {
        UINT volume = 0xDEAD;
        EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
        return volume;
    }
};

// --- a failure at each step ------------------------------------------------------------

struct BindingStep {
    const char* name;
    std::optional<Op> failing;  // none: the index itself is refused
    int nth;                    // which call of `failing`, counted from the InitializeEndPoint
    bool deliversObject;        // the failing call can leave an object behind
    INT code;
};

// The sinks open their own objects from the binding's device while the binding runs, with
// calls of the same operations: the master sink (Allocate 1, ActivateSessionManager 1,
// GetSimpleAudioVolume 1) before the master registration, the session sink (Allocate 2,
// ActivateEndpointVolume 2, ActivateSessionManager 3, GetSimpleAudioVolume 2) before the
// session registration. The `nth` of each row names the binder's own call.
const BindingStep kBindingSteps[] = {
    {"CountFails", Op::CollectionGetCount, 1, false, SORBEL_RESULT_ENUM_FAILED},
    {"IndexEqualsCount", std::nullopt, 0, false, SORBEL_RESULT_BAD_ARGUMENT},
    {"DeviceFails", Op::CollectionItem, 1, true, SORBEL_RESULT_NO_DEVICE},
    {"EndpointVolumeFails", Op::ActivateEndpointVolume, 1, true, SORBEL_RESULT_NO_ENDPOINT_VOLUME},
    {"MasterSinkMemoryFails", Op::Allocate, 1, false, SORBEL_RESULT_NO_MEMORY},
    {"MasterRegistrationFails", Op::RegisterControlChangeNotify, 1, false, SORBEL_RESULT_REGISTER_FAILED},
    {"SessionManagerFails", Op::ActivateSessionManager, 2, true, SORBEL_RESULT_FAILED},
    {"SessionControlFails", Op::GetAudioSessionControl, 1, true, SORBEL_RESULT_FAILED},
    {"SessionSinkMemoryFails", Op::Allocate, 2, false, SORBEL_RESULT_NO_MEMORY},
    {"SessionRegistrationFails", Op::RegisterAudioSessionNotification, 1, false, SORBEL_RESULT_FAILED},
    {"SessionVolumeFails", Op::GetSimpleAudioVolume, 3, true, SORBEL_RESULT_FAILED},
    {"EndpointMuteReadFails", Op::EndpointGetMute, 1, false, SORBEL_RESULT_FAILED},
    {"SessionMuteCopyFails", Op::SessionSetMute, 1, false, SORBEL_RESULT_FAILED},
};

struct FailureCase {
    BindingStep step;
    bool leaveObject;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.step.name << (failure.leaveObject ? ", the failing call leaving an object" : "");
}

std::vector<FailureCase> FailureCases() {
    std::vector<FailureCase> cases;
    for (const BindingStep& step : kBindingSteps) {
        cases.push_back({step, false});
        if (step.deliversObject) cases.push_back({step, true});
    }
    return cases;
}

// Sets the step's failure up and gives the index to bind: the step's fault armed, or, for
// the step that fails on no call, the index one past the last endpoint.
UINT ArmFailure(const FailureCase& failure) {
    if (!failure.step.failing) return static_cast<UINT>(GetCountEndpoint());
    sim::Fault fault;
    fault.op = *failure.step.failing;
    fault.nth = failure.step.nth;
    fault.leaveObject = failure.leaveObject;
    sim::InjectFault(fault);
    return 0;
}

class BindingFailure : public Binding, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BindingFailure, ReturnsTheStepsCodeAndLeavesNothingBehind) {
    const FailureCase& failure = GetParam();
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    sim::ClearJournal();

    const UINT index = ArmFailure(failure);
    if (!failure.step.failing) sim::ClearJournal();  // the count is not the binding's

    // Linked mode, so that the mute copy at the end of the binding is made too.
    EXPECT_EQ(InitializeEndPoint(index, SORBEL_APP_VOLUME_LINKED, kMainWindow, kMainMessage), failure.step.code);
    sim::WaitForNotifications();

    // Nothing of the binding is held: the commands and the settings find no endpoint.
    UINT volume = 4242;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(volume, 4242u);
    EXPECT_EQ(GetAppVolume(&volume), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(SetNotifyParam(kMainWindow, kMainMessage), SORBEL_RESULT_NOT_READY);

    // No sink is alive or registered, and every reference the attempt took is back,
    // the enumerator's and the collection's included: only the context remains.
    EXPECT_EQ(sim::LiveRegistrations(), 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::LiveAllocations(), 1u) << sim::DescribeLive();
    EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
    const std::vector<sim::JournalEntry> journal = sim::Journal();
    ExpectUnregisteredBeforeRelease(journal);
    EXPECT_TRUE(Posted().empty());

    // The next attempt acquires everything afresh and binds.
    sim::ClearFaults();
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, kMainMessage), SORBEL_RESULT_OK);
    EXPECT_EQ(MainVolume(), 80u);
    ASSERT_EQ(SetMainVolume(30), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(Posted(), std::vector<std::string>{Message(kMainWindow, kMainMessage)});
}

INSTANTIATE_TEST_SUITE_P(EachStep, BindingFailure, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.step.name) + (info.param.leaveObject ? "LeavingObject" : "");
                         });

// --- the order in which a binding is undone -----------------------------------------------

// What becomes of the library context's objects in `journal`, in order: each sink's
// unregistration, named with the object it is made on, and each release that destroys one
// of them, named with the object released. The context's objects are its enumerator (the
// first one created) and everything obtained through calls on them, a failing call's
// leftover included, apart from the sinks' own; a sink's release of its own reference to the
// device leaves the device alive and is not the context's.
std::vector<std::string> ContextUndoSteps(const std::vector<sim::JournalEntry>& journal) {
    std::set<std::string> held;
    std::vector<std::string> steps;
    SinkOpenings sinks;
    for (const sim::JournalEntry& entry : journal) {
        const bool bySink = sinks.Covers(entry);
        if (!entry.created.empty() && !bySink &&
            ((entry.op == Op::CoCreateInstance && held.empty()) || held.count(entry.object) != 0))
            held.insert(entry.created);
        const bool undoes = (entry.op == Op::Release && entry.references == 0u) ||
                            entry.op == Op::UnregisterControlChangeNotify ||
                            entry.op == Op::UnregisterAudioSessionNotification;
        if (undoes && held.count(entry.object) != 0)
            steps.push_back(std::string(sim::OpName(entry.op)) + " " + entry.object.substr(0, entry.object.find('#')));
    }
    return steps;
}

const std::string kUnregisterMaster = "UnregisterControlChangeNotify IAudioEndpointVolume";
const std::string kUnregisterSession = "UnregisterAudioSessionNotification IAudioSessionControl";
const std::string kSessionControl = "Release IAudioSessionControl";
const std::string kSessionManager = "Release IAudioSessionManager";
const std::string kSimpleVolume = "Release ISimpleAudioVolume";
const std::string kEndpointVolume = "Release IAudioEndpointVolume";
const std::string kDevice = "Release IMMDevice";
const std::string kCollection = "Release IMMDeviceCollection";
const std::string kEnumerator = "Release IMMDeviceEnumerator";

// Both sinks come off first, the master sink before the session sink; then the binding's
// objects go, the session's before the endpoint's; after a failure the collection and the
// enumerator last.
struct UndoOrder {
    const char* step;  // a row of kBindingSteps
    std::vector<std::string> steps;
    std::vector<std::string> stepsLeavingObject;  // when the failing call left an object
};

const UndoOrder kUndoOrders[] = {
    {"CountFails", {kCollection, kEnumerator}, {}},
    {"IndexEqualsCount", {kCollection, kEnumerator}, {}},
    {"DeviceFails", {kCollection, kEnumerator}, {kDevice, kCollection, kEnumerator}},
    {"EndpointVolumeFails",
     {kDevice, kCollection, kEnumerator},
     {kEndpointVolume, kDevice, kCollection, kEnumerator}},
    {"MasterSinkMemoryFails", {kEndpointVolume, kDevice, kCollection, kEnumerator}, {}},
    {"MasterRegistrationFails", {kEndpointVolume, kDevice, kCollection, kEnumerator}, {}},
    {"SessionManagerFails",
     {kUnregisterMaster, kEndpointVolume, kDevice, kCollection, kEnumerator},
     {kUnregisterMaster, kSessionManager, kEndpointVolume, kDevice, kCollection, kEnumerator}},
    {"SessionControlFails",
     {kUnregisterMaster, kSessionManager, kEndpointVolume, kDevice, kCollection, kEnumerator},
     {kUnregisterMaster, kSessionControl, kSessionManager, kEndpointVolume, kDevice, kCollection, kEnumerator}},
    {"SessionSinkMemoryFails",
     {kUnregisterMaster, kSessionControl, kSessionManager, kEndpointVolume, kDevice, kCollection, kEnumerator},
     {}},
    {"SessionRegistrationFails",
     {kUnregisterMaster, kSessionControl, kSessionManager, kEndpointVolume, kDevice, kCollection, kEnumerator},
     {}},
    {"SessionVolumeFails",
     {kUnregisterMaster, kUnregisterSession, kSessionControl, kSessionManager, kEndpointVolume, kDevice, kCollection,
      kEnumerator},
     {kUnregisterMaster, kUnregisterSession, kSessionControl, kSessionManager, kSimpleVolume, kEndpointVolume, kDevice,
      kCollection, kEnumerator}},
    {"EndpointMuteReadFails",
     {kUnregisterMaster, kUnregisterSession, kSessionControl, kSessionManager, kSimpleVolume, kEndpointVolume, kDevice,
      kCollection, kEnumerator},
     {}},
    {"SessionMuteCopyFails",
     {kUnregisterMaster, kUnregisterSession, kSessionControl, kSessionManager, kSimpleVolume, kEndpointVolume, kDevice,
      kCollection, kEnumerator},
     {}},
};

class BindingFailureUndo : public Binding, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BindingFailureUndo, UnregistersTheSinksThenReleasesInTheOrderOfTheUnbinding) {
    const FailureCase& failure = GetParam();
    const UndoOrder* order = nullptr;
    for (const UndoOrder& candidate : kUndoOrders)
        if (std::string(candidate.step) == failure.step.name) order = &candidate;
    ASSERT_NE(order, nullptr) << "no undo order for " << failure.step.name;

    sim::ClearJournal();
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    const UINT index = ArmFailure(failure);

    ASSERT_EQ(InitializeEndPoint(index, SORBEL_APP_VOLUME_LINKED, kMainWindow, kMainMessage), failure.step.code);
    sim::WaitForNotifications();
    EXPECT_EQ(ContextUndoSteps(sim::Journal()), failure.leaveObject ? order->stepsLeavingObject : order->steps);
}

INSTANTIATE_TEST_SUITE_P(EachStep, BindingFailureUndo, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.step.name) + (info.param.leaveObject ? "LeavingObject" : "");
                         });

TEST_F(Binding, UnbindingUnregistersMasterThenSessionSinkThenReleasesSessionBeforeEndpoint) {
    WCHAR interfaceName[SORBEL_NAME_CHARS];
    WCHAR deviceDesc[SORBEL_NAME_CHARS];
    const std::vector<std::string> unbinding = {kUnregisterMaster, kUnregisterSession, kSessionControl,
                                                kSessionManager,   kSimpleVolume,      kEndpointVolume,
                                                kDevice};
    std::vector<std::string> whole = unbinding;
    whole.push_back(kCollection);
    whole.push_back(kEnumerator);
    const struct {
        const char* name;
        std::function<INT()> undo;
        INT result;
        std::vector<std::string> steps;
    } cases[] = {
        {"UninitializeEndPoint", [] { return UninitializeEndPoint(); }, SORBEL_RESULT_OK, unbinding},
        {"Uninitialize", [] { return Uninitialize(); }, SORBEL_RESULT_OK, whole},
        {"GetEndPointName with an index past the end",
         [&] { return GetEndPointName(2, interfaceName, deviceDesc); }, SORBEL_RESULT_BAD_ARGUMENT, unbinding},
    };
    for (const auto& c : cases) {
        for (INT mode : {SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE}) {
            SCOPED_TRACE(std::string(c.name) + (mode == SORBEL_APP_VOLUME_LINKED ? ", linked" : ", separate"));
            sim::ClearJournal();
            ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
            ASSERT_EQ(InitializeEndPoint(1, mode, kMainWindow, kMainMessage), SORBEL_RESULT_OK);
            sim::WaitForNotifications();
            ASSERT_TRUE(ContextUndoSteps(sim::Journal()).empty());

            EXPECT_EQ(c.undo(), c.result);
            sim::WaitForNotifications();
            EXPECT_EQ(ContextUndoSteps(sim::Journal()), c.steps);
            ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        }
    }
}

// --- creating the context on demand -----------------------------------------------------

TEST_F(Binding, FailedOnDemandCreationReturnsItsCodeAndLeavesNoContext) {
    const struct {
        Op failing;
        INT code;
    } cases[] = {
        {Op::Allocate, SORBEL_RESULT_NO_MEMORY},
        {Op::CoCreateInstance, SORBEL_RESULT_NO_ENUMERATOR},
        {Op::EnumAudioEndpoints, SORBEL_RESULT_ENUM_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::OpName(c.failing));
        sim::Fault fault;
        fault.op = c.failing;
        sim::InjectFault(fault);
        EXPECT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, 0), c.code);
        sim::ClearFaults();
        EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_NOT_READY) << "a context was left";
        EXPECT_EQ(sim::LiveAllocations(), 0u) << sim::DescribeLive();
        EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
    }
    // With the platform well again, the same call creates the context and binds.
    EXPECT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, 0), SORBEL_RESULT_OK);
    EXPECT_EQ(MainVolume(), 80u);
}

TEST_F(Binding, ReacquiresTheCollectionDroppedByAFailedBinding) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    ASSERT_EQ(InitializeEndPoint(2, SORBEL_APP_VOLUME_LINKED, nullptr, 0), SORBEL_RESULT_BAD_ARGUMENT);
    ASSERT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();

    const struct {
        Op failing;
        INT code;
    } cases[] = {
        {Op::CoCreateInstance, SORBEL_RESULT_NO_ENUMERATOR},
        {Op::EnumAudioEndpoints, SORBEL_RESULT_ENUM_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::OpName(c.failing));
        sim::Fault fault;
        fault.op = c.failing;
        sim::InjectFault(fault);
        EXPECT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, nullptr, 0), c.code);
        sim::ClearFaults();
        // The context survives, holding nothing.
        EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        EXPECT_EQ(sim::LiveAllocations(), 1u) << sim::DescribeLive();
        EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
    }
    sim::ClearJournal();
    EXPECT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, nullptr, 0), SORBEL_RESULT_OK);
    // The context's own enumerator and collection; the sinks need none of their own.
    EXPECT_EQ(CallsOf(Op::CoCreateInstance).size(), 1u);
    EXPECT_EQ(CallsOf(Op::EnumAudioEndpoints).size(), 1u);
}

// --- the index --------------------------------------------------------------------------

TEST_F(Binding, IndexIsTestedUnsignedAgainstTheCount) {
    const struct {
        UINT index;
        INT code;
        UINT mainVolume;  // of the endpoint bound; 0 when none is
    } cases[] = {
        {0, SORBEL_RESULT_OK, 80},                      // speakers
        {1, SORBEL_RESULT_OK, 50},                      // the last: headphones
        {2, SORBEL_RESULT_BAD_ARGUMENT, 0},             // the count
        {static_cast<UINT>(-1), SORBEL_RESULT_BAD_ARGUMENT, 0},
    };
    ASSERT_EQ(GetCountEndpoint(), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        EXPECT_EQ(InitializeEndPoint(c.index, SORBEL_APP_VOLUME_LINKED, nullptr, 0), c.code);
        if (c.code == SORBEL_RESULT_OK) {
            EXPECT_EQ(MainVolume(), c.mainVolume);
        } else {
            UINT volume = 0;
            EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_NOT_READY);
            // The refused index dropped the enumerator and the collection as well.
            EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
        }
        EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }
}

// --- the master message target given to the binding ---------------------------------------

TEST_F(Binding, MasterTargetHoldsOnlyWhatTheBindingWasGiven) {
    const HWND later = Window(0x200);
    const struct {
        HWND window;
        UINT message;
        std::vector<std::string> atBinding;  // what SetMainVolume posts right after the binding
        UINT messageAfterWindowGiven;        // once SetNotifyParam gives `later` and no message
    } cases[] = {
        {nullptr, 0, {}, SORBEL_DEFAULT_NOTIFY_MESSAGE},
        {kMainWindow, 0, {Message(kMainWindow, SORBEL_DEFAULT_NOTIFY_MESSAGE)}, SORBEL_DEFAULT_NOTIFY_MESSAGE},
        {kMainWindow, kMainMessage, {Message(kMainWindow, kMainMessage)}, kMainMessage},
        {nullptr, kMainMessage, {}, kMainMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("window " + std::to_string(reinterpret_cast<std::uintptr_t>(c.window)) + " message " +
                     std::to_string(c.message));
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, c.window, c.message), SORBEL_RESULT_OK);
        sim::ClearPosts();
        ASSERT_EQ(SetMainVolume(31), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        EXPECT_EQ(Posted(), c.atBinding);

        sim::ClearPosts();
        ASSERT_EQ(SetNotifyParam(later, 0), SORBEL_RESULT_OK);
        ASSERT_EQ(SetMainVolume(32), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        EXPECT_EQ(Posted(), std::vector<std::string>{Message(later, c.messageAfterWindowGiven)});
        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }
}

TEST_F(Binding, EveryBindingStartsTheApplicationTargetAtNoWindowAnd977) {
    const HWND appWindow = Window(0x300);
    for (int binding = 0; binding < 2; ++binding) {
        SCOPED_TRACE("binding " + std::to_string(binding + 1));
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, kMainWindow, kMainMessage), SORBEL_RESULT_OK);
        sim::ClearPosts();
        ASSERT_EQ(SetAppVolume(40 + binding), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        EXPECT_EQ(Posted(), std::vector<std::string>{Message(nullptr, SORBEL_DEFAULT_NOTIFY_MESSAGE)});

        // Whatever the host sets now is gone with this binding.
        ASSERT_EQ(SetNotifyParamForApp(appWindow, 0x8100), SORBEL_RESULT_OK);
        ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }
}

// --- the session mute at binding ----------------------------------------------------------

TEST_F(Binding, LinkedModeStartsTheSessionMuteAtTheEndpointsAsTheLibrarysOwnWrite) {
    const struct {
        INT mode;
        BOOL endpointMuted;
        BOOL sessionMutedBefore;
        BOOL sessionMutedAfter;
        bool copied;
    } cases[] = {
        {SORBEL_APP_VOLUME_LINKED, TRUE, FALSE, TRUE, true},
        {SORBEL_APP_VOLUME_LINKED, FALSE, TRUE, FALSE, true},
        {SORBEL_APP_VOLUME_SEPARATE, TRUE, FALSE, FALSE, false},
        {SORBEL_APP_VOLUME_SEPARATE, FALSE, TRUE, TRUE, false},
        {2, TRUE, FALSE, FALSE, false},
        {5, FALSE, TRUE, TRUE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", endpoint muted " + std::to_string(c.endpointMuted));
        ASSERT_EQ(sim::OtherSetMasterMute("speakers", c.endpointMuted), S_OK);
        ASSERT_EQ(sim::OtherSetSessionMute("speakers", c.sessionMutedBefore), S_OK);
        sim::SetNextGuid(kLibraryContext);
        ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
        sim::ClearJournal();

        ASSERT_EQ(InitializeEndPoint(0, c.mode, kMainWindow, 0), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        EXPECT_EQ(sim::SessionMute("speakers"), c.sessionMutedAfter);
        const std::vector<sim::JournalEntry> writes = CallsOf(Op::SessionSetMute);
        if (c.copied) {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].flag, c.endpointMuted);
            EXPECT_EQ(GuidText(writes[0].context), GuidText(kLibraryContext));
        } else {
            EXPECT_TRUE(writes.empty());
        }
        // The copy is the library's own change: the session sink does not fold it into
        // the endpoint, and the endpoint keeps its mute.
        EXPECT_EQ(sim::MasterMute("speakers"), c.endpointMuted);
        EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);
    }
}

// --- undoing the binding ------------------------------------------------------------------

TEST_F(Binding, UninitializeEndPointIsNotReadyWithoutContextAndHarmlessTwice) {
    EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_NOT_READY);
    EXPECT_EQ(sim::LiveAllocations(), 0u) << "UninitializeEndPoint created the context";

    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, 0), SORBEL_RESULT_OK);
    EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    EXPECT_EQ(sim::LiveRegistrations(), 0u);
    sim::ClearJournal();
    EXPECT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    EXPECT_TRUE(sim::Journal().empty()) << "the second call released something";
    UINT volume = 0;
    EXPECT_EQ(GetMainVolume(&volume), SORBEL_RESULT_NOT_READY);
}

TEST_F(Binding, UndoingABindingUnregistersBothSinksBeforeAnyOfItsObjectsIsReleased) {
    const struct {
        const char* name;
        INT (*undo)();
        std::size_t objectsLeft;  // the enumerator and the collection stay with the context
    } cases[] = {
        {"UninitializeEndPoint", UninitializeEndPoint, 2},
        {"Uninitialize", Uninitialize, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ClearJournal();
        ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, 0), SORBEL_RESULT_OK);
        const std::set<std::string> held = ContextObjects(sim::Journal());
        ASSERT_EQ(held.size(), 7u);  // enumerator, collection and the binding's five

        sim::ClearJournal();
        EXPECT_EQ(c.undo(), SORBEL_RESULT_OK);
        // Each sink releases its own objects, its reference to the device among them, as it
        // goes with its registration; the context's objects go only once both sinks are
        // unregistered (the first release that destroys one of them).
        const std::vector<sim::JournalEntry> journal = sim::Journal();
        int lastUnregister = -1, firstRelease = -1, unregisters = 0;
        for (std::size_t i = 0; i < journal.size(); ++i) {
            if (journal[i].op == Op::UnregisterControlChangeNotify ||
                journal[i].op == Op::UnregisterAudioSessionNotification) {
                ++unregisters;
                lastUnregister = static_cast<int>(i);
            }
            if (journal[i].op == Op::Release && journal[i].references == 0u && held.count(journal[i].object) != 0 &&
                firstRelease == -1)
                firstRelease = static_cast<int>(i);
        }
        EXPECT_EQ(unregisters, 2);
        EXPECT_NE(firstRelease, -1);
        EXPECT_LT(lastUnregister, firstRelease);
        EXPECT_EQ(sim::LiveRegistrations(), 0u);
        EXPECT_EQ(sim::LiveObjects(), c.objectsLeft) << sim::DescribeLive();
        ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);  // the next case starts without a context
    }
}

TEST_F(Binding, RebindingAfterUninitializeEndPointReusesTheContextsCollection) {
    sim::ClearJournal();
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    const std::vector<sim::JournalEntry> created = CallsOf(Op::EnumAudioEndpoints);
    ASSERT_EQ(created.size(), 1u);
    const std::string enumerator = CallsOf(Op::CoCreateInstance).at(0).created;
    const std::string collection = created[0].created;

    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, 0), SORBEL_RESULT_OK);
    ASSERT_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    sim::ClearJournal();
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMainWindow, 0), SORBEL_RESULT_OK);

    // The binder counts and picks from the collection it kept, and the sinks open theirs
    // from the device it picked: no new enumerator or collection at all.
    const std::vector<sim::JournalEntry> counts = CallsOf(Op::CollectionGetCount);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].object, collection);
    const std::vector<sim::JournalEntry> items = CallsOf(Op::CollectionItem);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].object, collection);
    EXPECT_TRUE(CallsOf(Op::CoCreateInstance).empty());
    EXPECT_TRUE(CallsOf(Op::EnumAudioEndpoints).empty());
    for (const sim::JournalEntry& entry : CallsOf(Op::ActivateSessionManager)) EXPECT_EQ(entry.object, items[0].created);
    EXPECT_EQ(MainVolume(), 50u);
}

// --- the sinks' own objects -----------------------------------------------------------------

TEST_F(Binding, MasterSinkWithoutItsObjectsStillPostsAndMirrorsNothing) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    sim::Fault fault;
    fault.op = Op::ActivateSessionManager;  // the master sink's own session manager
    sim::InjectFault(fault);
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, kMainMessage), SORBEL_RESULT_OK);

    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.0f, &kOtherProgram), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(Posted(), std::vector<std::string>{Message(kMainWindow, kMainMessage)});
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
}

TEST_F(Binding, SessionSinkWithoutItsObjectsStillPostsAndFoldsNothing) {
    ASSERT_EQ(Initialize(), SORBEL_RESULT_OK);
    sim::Fault fault;
    fault.op = Op::ActivateEndpointVolume;
    fault.nth = 2;  // the session sink's own endpoint volume
    sim::InjectFault(fault);
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, nullptr, 0), SORBEL_RESULT_OK);
    ASSERT_EQ(SetAppVolume(40), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(Posted(), std::vector<std::string>{Message(nullptr, SORBEL_DEFAULT_NOTIFY_MESSAGE)});
    ASSERT_EQ(Uninitialize(), SORBEL_RESULT_OK);

    // In linked mode the same sink has nothing to fold with.
    fault.nth = 2;
    sim::InjectFault(fault);
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, 0), SORBEL_RESULT_OK);
    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.5f, &kOtherProgram), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);
    EXPECT_EQ(sim::SessionLevel("speakers"), 0.5f);
}

// --- binding while bound ------------------------------------------------------------------

TEST_F(Binding, InitializeEndPointWhileBoundKeepsTheBindingAndTakesOnlyTheMode) {
    const HWND otherWindow = Window(0x400);
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMainWindow, kMainMessage), SORBEL_RESULT_OK);
    EXPECT_EQ(SetAppVolume(60), SORBEL_RESULT_APP_MODE_OFF);
    sim::ClearJournal();

    // Another index, another mode, another target.
    EXPECT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, otherWindow, 0x8200), SORBEL_RESULT_ALREADY);
    EXPECT_TRUE(CallsOf(Op::CollectionItem).empty()) << "a new binding was made";
    EXPECT_TRUE(CallsOf(Op::Release).empty()) << "the binding in place was undone";

    // The session sink is in separate mode now: the host's own session write posts an
    // application message, and another program's session change is not folded.
    ASSERT_EQ(SetAppVolume(60), SORBEL_RESULT_OK);
    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.5f, &kOtherProgram), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(Posted(), std::vector<std::string>(2, Message(nullptr, SORBEL_DEFAULT_NOTIFY_MESSAGE)));
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);

    // The master sink too: another program's endpoint change leaves the session alone,
    // and the message goes where the first binding said, on the endpoint still bound.
    sim::ClearPosts();
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f, &kOtherProgram), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(Posted(), std::vector<std::string>{Message(kMainWindow, kMainMessage)});
    EXPECT_EQ(sim::SessionLevel("speakers"), 0.5f);
    EXPECT_EQ(MainVolume(), 30u);
    EXPECT_EQ(sim::MasterLevel("headphones"), 0.5f);
}

TEST_F(Binding, InitializeEndPointWhileBoundSwitchesBothSinksFromSeparateToLinked) {
    const HWND otherWindow = Window(0x400);
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, kMainWindow, kMainMessage), SORBEL_RESULT_OK);
    // The host's own session, unlike the endpoint (0.8, not muted).
    ASSERT_EQ(SetAppVolume(60), SORBEL_RESULT_OK);
    ASSERT_EQ(SetAppMute(TRUE), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    sim::ClearJournal();
    sim::ClearPosts();

    // Another index, the linked mode, another target: only the mode is taken, and without a
    // single platform call (the session mute is not copied as a new linked binding would).
    EXPECT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, otherWindow, 0x8200), SORBEL_RESULT_ALREADY);
    EXPECT_TRUE(sim::Journal().empty()) << "the call reached the platform";
    EXPECT_EQ(sim::SessionMute("speakers"), TRUE);
    EXPECT_EQ(SetAppVolume(40), SORBEL_RESULT_APP_MODE_OFF);
    EXPECT_EQ(SetAppMute(FALSE), SORBEL_RESULT_APP_MODE_OFF);

    // The master sink is linked now: another program's endpoint change puts the session back
    // to full scale and copies the endpoint's mute onto it, and the message goes to the
    // window the binding was made with.
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f, &kOtherProgram), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
    EXPECT_EQ(sim::SessionMute("speakers"), FALSE);
    EXPECT_EQ(Posted(), std::vector<std::string>{Message(kMainWindow, kMainMessage)});

    // The session sink is linked too: a mixer change to the session is folded into the
    // endpoint, and no application message is posted for it.
    sim::ClearPosts();
    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.5f, &kOtherProgram), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.15f);
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
    EXPECT_EQ(Posted(), std::vector<std::string>{Message(kMainWindow, kMainMessage)});
    EXPECT_EQ(MainVolume(), 15u);
    EXPECT_EQ(sim::MasterLevel("headphones"), 0.5f);
    EXPECT_EQ(sim::SessionLevel("headphones"), 1.0f);
}

// --- endpoints that came or went between the host's listing and its binding ----------------

// A headset plugged in ahead of the endpoint the host chose, after the host listed the
// endpoints and before it binds: the binding takes the host's index in the collection it
// listed, and both sinks act on that same endpoint, not on whatever a fresh listing puts at
// the index.
TEST_F(Binding, EndpointPluggedInAheadOfTheChosenOneLeavesEveryWriteOnTheBoundEndpoint) {
    sim::Reset();
    sim::EndpointConfig headset = Endpoint("headset", u"Headset", u"Bluetooth Hands-Free", 0.7f);
    headset.active = false;  // not plugged in yet
    sim::AddEndpoint(headset);
    sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"Realtek High Definition Audio", 0.8f));
    sim::AddEndpoint(Endpoint("headphones", u"Headphones", u"USB Audio Device", 0.5f));
    sim::SetDefaultEndpoint("speakers");

    WCHAR interfaceName[SORBEL_NAME_CHARS];
    WCHAR deviceDesc[SORBEL_NAME_CHARS];
    ASSERT_EQ(GetCountEndpoint(), 2);
    ASSERT_EQ(GetEndPointName(1, interfaceName, deviceDesc), SORBEL_RESULT_OK);
    ASSERT_EQ(Text(interfaceName), u"Headphones");
    sim::SetActive("headset", true);  // plugged in: a fresh listing has it first
    ASSERT_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_LINKED, kMainWindow, kMainMessage), SORBEL_RESULT_OK);
    sim::WaitForNotifications();
    sim::ClearJournal();

    // The user moves the host's session in the mixer (folded into the master volume), then
    // mutes the endpoint (mirrored onto the session).
    ASSERT_EQ(sim::OtherSetSessionLevel("headphones", 0.5f, &kOtherProgram), S_OK);
    sim::WaitForNotifications();
    ASSERT_EQ(sim::OtherSetMasterMute("headphones", TRUE, &kOtherProgram), S_OK);
    sim::WaitForNotifications();

    std::vector<std::string> writes;
    for (const sim::JournalEntry& entry : sim::Journal()) {
        const bool isWrite = entry.op == Op::EndpointSetMasterLevel || entry.op == Op::EndpointSetMute ||
                             entry.op == Op::SessionSetMasterVolume || entry.op == Op::SessionSetMute;
        if (isWrite) writes.push_back(std::string(sim::OpName(entry.op)) + " on " + entry.endpointId);
    }
    // The fold (master, then the session back to full scale), then the mirroring of another
    // program's mute (the session to full scale, then its mute).
    EXPECT_EQ(writes, (std::vector<std::string>{"EndpointSetMasterLevel on headphones",
                                                "SessionSetMasterVolume on headphones",
                                                "SessionSetMasterVolume on headphones",
                                                "SessionSetMute on headphones"}));
    EXPECT_EQ(sim::MasterLevel("headphones"), 0.25f);
    EXPECT_EQ(sim::SessionLevel("headphones"), 1.0f);
    EXPECT_EQ(sim::SessionMute("headphones"), TRUE);
    EXPECT_EQ(MainVolume(), 25u);
    for (const char* stranger : {"headset", "speakers"}) {
        SCOPED_TRACE(stranger);
        EXPECT_EQ(sim::MasterLevel(stranger), stranger == std::string("headset") ? 0.7f : 0.8f);
        EXPECT_EQ(sim::MasterMute(stranger), FALSE);
        EXPECT_EQ(sim::SessionLevel(stranger), 1.0f);
        EXPECT_EQ(sim::SessionMute(stranger), FALSE);
    }
}

}  // namespace
}  // namespace sorbel_test
