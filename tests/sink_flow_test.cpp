// The two sinks as the platform holds them: their reference counts and lifetime, the
// platform objects each one opens for itself, and whole changes travelling through the
// simulator's notification thread from "another program" to the sinks and back, with the
// levels, messages and notifications that the host and the platform end up with.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/com_ref.h"
#include "fixture.h"
#include "sink_test_support.h"
#include "notify/app_notify.h"
#include "notify/event_context.h"
#include "notify/master_notify.h"

namespace sorbel_test {
namespace {

using sorbel::CApplicationNotify;
using sorbel::CMasterNotify;
using sorbel::GUID_VolumeSync;

// The two windows have different handles, so a post that reaches the wrong sink's window shows up
// as a mismatch in the compared posts.
const HWND kMasterWindow = Window(0x7001);
const HWND kAppWindow = Window(0x7002);
constexpr UINT kAppMessage = 0x500;

// Searching backwards from position 0 can match only at index 0, so the rest of the text is never
// scanned. An empty prefix matches everything.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The setters for level and mute, on the endpoint and on the session. SinkFlowTest uses this to
// pick the journal entries whose thread and context it checks, so a new setter has to be added
// here to be covered.
bool IsWrite(sim::Op op) {
    return op == sim::Op::EndpointSetMasterLevel || op == sim::Op::EndpointSetMute ||
           op == sim::Op::SessionSetMasterVolume || op == sim::Op::SessionSetMute;
}

// --- reference counting and lifetime, the same for both sinks ---------------------------

// The test's own way to the speakers' endpoint volume and host session, to register sinks
// on, as the binder does.
struct PlatformPath {
    // The pointers start null, so that the destructor finds null and not garbage for steps that
    // Open never reached.
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDeviceCollection* collection = nullptr;
    IMMDevice* device = nullptr;
    IAudioEndpointVolume* endpointVolume = nullptr;
    IAudioSessionManager* sessionManager = nullptr;
    IAudioSessionControl* sessionControl = nullptr;

    // Each step needs the pointer that the one before it delivered, so the chain stops at the
    // first failure and returns false. What was opened up to then stays in the members for the
    // destructor. Call it once per object: a second call would overwrite pointers that are still
    // held. The index counts active render endpoints only, and 0 is the one the simulator calls
    // "speakers".
    bool Open(UINT index) {
        return SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                          reinterpret_cast<void**>(&enumerator))) &&
               SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection)) &&
               SUCCEEDED(collection->Item(index, &device)) &&
               SUCCEEDED(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                          reinterpret_cast<void**>(&endpointVolume))) &&
               SUCCEEDED(device->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr,
                                          reinterpret_cast<void**>(&sessionManager))) &&
               SUCCEEDED(sessionManager->GetAudioSessionControl(nullptr, 0, &sessionControl));
    }
    // Releases in the reverse of the order in which Open acquired them, so each object goes before
    // the one it was obtained from.
    ~PlatformPath() {
        sorbel::ReleaseAndClear(sessionControl);
        sorbel::ReleaseAndClear(sessionManager);
        sorbel::ReleaseAndClear(endpointVolume);
        sorbel::ReleaseAndClear(device);
        sorbel::ReleaseAndClear(collection);
        sorbel::ReleaseAndClear(enumerator);
    }
};
// One for each pointer in PlatformPath. The registration test expects exactly this many live
// objects once the sink is gone, so it has to change together with the members.
constexpr std::size_t kPathObjects = 6;

// What the typed tests need to know about the endpoint volume's sink. AppSink offers the same
// names for the session's sink, so one test body runs against both, and a member added to one is
// needed in the other as soon as a test uses it.
struct MasterSink {
    using Sink = CMasterNotify;
    using Interface = IAudioEndpointVolumeCallback;
    static const IID& OwnInterface() { return IID_IAudioEndpointVolumeCallback; }
    // The interface that the other sink implements; this one has to refuse it.
    static const IID& TwinInterface() { return IID_IAudioSessionEvents; }
    // What OpenEndpointObjects asks the platform for, in order; what it releases is the
    // reverse.
    static std::vector<sim::Op> OpenSteps() { return {sim::Op::ActivateSessionManager, sim::Op::GetSimpleAudioVolume}; }
    // The device comes last and has no counterpart in OpenSteps, because the sink takes a
    // reference to the caller's device and does not ask the platform for one. That is why the
    // tests count OpenSteps().size() + 1 live objects.
    static std::vector<std::string> ReleaseOrder() { return {"ISimpleAudioVolume", "IAudioSessionManager", "IMMDevice"}; }
    // Settings under which every change it hears gives the host a message.
    static void Report(Sink& sink) {
        sink.Settings().SetAppVolumeMode(SORBEL_APP_VOLUME_SEPARATE);
        sink.Settings().SetNotifyTarget(kMasterWindow, 0);
    }
    static HRESULT Register(PlatformPath& path, Sink* sink) { return path.endpointVolume->RegisterControlChangeNotify(sink); }
    static HRESULT Unregister(PlatformPath& path, Sink* sink) {
        return path.endpointVolume->UnregisterControlChangeNotify(sink);
    }
    // The assertion sits in a helper, so a failure leaves only this function and the calling test
    // goes on.
    static void ChangeHeard() { ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f, &kOther), S_OK); }
    // The level differs from the one in ChangeHeard, so the second call is a real change and
    // silence afterwards cannot be put down to an unchanged value.
    static void ChangeHeardAgain() { ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.6f, &kOther), S_OK); }
};

struct AppSink {
    using Sink = CApplicationNotify;
    using Interface = IAudioSessionEvents;
    static const IID& OwnInterface() { return IID_IAudioSessionEvents; }
    static const IID& TwinInterface() { return IID_IAudioEndpointVolumeCallback; }
    // One step more than the master sink: this sink also needs the endpoint volume, because in
    // linked mode it folds a session change into the endpoint's level.
    static std::vector<sim::Op> OpenSteps() {
        return {sim::Op::ActivateEndpointVolume, sim::Op::ActivateSessionManager, sim::Op::GetSimpleAudioVolume};
    }
    static std::vector<std::string> ReleaseOrder() {
        return {"ISimpleAudioVolume", "IAudioSessionManager", "IAudioEndpointVolume", "IMMDevice"};
    }
    // In separate mode a session change is posted to the application's window. In linked mode the
    // same change would be folded into the endpoint, and the message would go to the master window
    // instead.
    static void Report(Sink& sink) {
        sink.Settings().SetAppVolumeMode(SORBEL_APP_VOLUME_SEPARATE);
        sink.Settings().SetNotifyTarget(kAppWindow, kAppMessage);
    }
    static HRESULT Register(PlatformPath& path, Sink* sink) {
        return path.sessionControl->RegisterAudioSessionNotification(sink);
    }
    static HRESULT Unregister(PlatformPath& path, Sink* sink) {
        return path.sessionControl->UnregisterAudioSessionNotification(sink);
    }
    static void ChangeHeard() { ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.3f, &kOther), S_OK); }
    static void ChangeHeardAgain() { ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.6f, &kOther), S_OK); }
};

// Fixture for the tests that run once per sink. Its members are reached through this-> in the
// tests, since the base class depends on the type parameter.
template <class Traits>
class SinkLifetimeTest : public SimulatedSystem {
protected:
    using Sink = typename Traits::Sink;

    // The count as the next AddRef reports it, less that AddRef; the sink must be held.
    static ULONG CountOf(Sink* sink) {
        // AddRef returns the count including the new reference, so a sink held once reports 2 and
        // this yields 1. On a sink with no references the Release below would be the last one and
        // would destroy it.
        const ULONG count = sink->AddRef() - 1;
        sink->Release();
        return count;
    }

    // The calls that delivered an object, in order. Entries that created nothing, such as a
    // Release, are left out, so the result can be compared whole with OpenSteps.
    static std::vector<sim::Op> ObjectsHandedOut() {
        std::vector<sim::Op> steps;
        for (const sim::JournalEntry& entry : sim::Journal())
            if (!entry.created.empty()) steps.push_back(entry.op);
        return steps;
    }
};

using BothSinks = ::testing::Types<MasterSink, AppSink>;
// GoogleTest calls GetName for each type in the list, so the tests are named after the sink class
// and not after a position in the list.
class SinkNames {
public:
    template <class T>
    static std::string GetName(int) {
        // Whatever is not MasterSink gets the second name, so a third traits type would need a
        // branch of its own.
        return std::is_same_v<T, MasterSink> ? "CMasterNotify" : "CApplicationNotify";
    }
};
TYPED_TEST_SUITE(SinkLifetimeTest, BothSinks, SinkNames);

TYPED_TEST(SinkLifetimeTest, CountsReferencesFromZeroAndGoesOnTheLastRelease) {
    // A new sink has no references yet: the first AddRef below returns 1, not 2. The creator
    // therefore has to take a reference, or hand the sink to something that does, before any
    // Release.
    auto* sink = sorbel::CreateObject<typename TypeParam::Sink>();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sim::LiveAllocations(), 1u);

    EXPECT_EQ(sink->AddRef(), 1u);
    EXPECT_EQ(sink->AddRef(), 2u);
    EXPECT_EQ(sink->Release(), 1u);
    EXPECT_EQ(sim::LiveAllocations(), 1u) << "a Release that leaves a reference keeps the sink";
    // From here on the pointer is dangling; only the allocation count may be looked at.
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(sim::LiveAllocations(), 0u);
}

TYPED_TEST(SinkLifetimeTest, AnswersForIUnknownAndItsOwnInterfaceOnly) {
    auto* sink = sorbel::CreateObject<typename TypeParam::Sink>();
    ASSERT_NE(sink, nullptr);
    sink->AddRef();
    // The expected answer is the pointer after conversion to the interface, as QueryInterface has
    // to return it. COM also requires the same IUnknown pointer each time, which is why IUnknown
    // is asked for both before and after the sink's own interface.
    void* const self = static_cast<typename TypeParam::Interface*>(sink);

    // Starts at 1 for the AddRef above. The three successful queries each add a reference, which
    // takes it to 4, and the loop further down gives them back.
    ULONG count = 1;
    for (const IID* iid : {&IID_IUnknown, &TypeParam::OwnInterface(), &IID_IUnknown}) {
        void* out = nullptr;
        EXPECT_EQ(sink->QueryInterface(*iid, &out), S_OK);
        EXPECT_EQ(out, self);
        EXPECT_EQ(this->CountOf(sink), ++count);
    }
    // The other sink's interface, two platform interfaces that the sink merely uses, and the null
    // IID. A refusal must not leave a reference behind, so the count stays at 4.
    for (const IID* iid : {&TypeParam::TwinInterface(), &IID_IAudioEndpointVolume, &IID_IMMDevice, &GUID_NULL}) {
        // The out pointer starts non-null, so finding null afterwards shows that the failing call
        // cleared it.
        int placeholder = 0;
        void* out = &placeholder;
        EXPECT_EQ(sink->QueryInterface(*iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(this->CountOf(sink), count);
    }
    // With nowhere to put the result the call must fail before it counts a reference, which the
    // next line checks.
    EXPECT_EQ(sink->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(this->CountOf(sink), count);

    while (count > 1) EXPECT_EQ(sink->Release(), --count);
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(sim::LiveAllocations(), 0u);
}

TYPED_TEST(SinkLifetimeTest, OpensItsOwnObjectsFromTheBoundDeviceAndReleasesThemInReverseWhenItGoes) {
    auto* sink = sorbel::CreateObject<typename TypeParam::Sink>();
    ASSERT_NE(sink, nullptr);
    sink->AddRef();
    // The second endpoint, not the default, so a sink that opened the default or the first
    // endpoint by itself would show up under another endpoint id.
    IMMDevice* device = DeviceAt(1);  // the headphones, as a binding holds them
    ASSERT_NE(device, nullptr);
    // Clears what DeviceAt did to find the device, so the journal holds the sink's own calls only.
    sim::ClearJournal();

    ASSERT_TRUE(sink->OpenEndpointObjects(device));
    EXPECT_EQ(this->ObjectsHandedOut(), TypeParam::OpenSteps());
    // The sink's objects and the device, which it holds a reference of its own to.
    EXPECT_EQ(sim::LiveObjects(), TypeParam::OpenSteps().size() + 1) << sim::DescribeLive();
    for (const sim::JournalEntry& entry : sim::Journal())
        EXPECT_EQ(entry.endpointId, "headphones") << sim::OpName(entry.op);
    EXPECT_EQ(CallsOf(sim::Op::CoCreateInstance).size(), 0u) << "the sink needs no enumerator of its own";
    // Gives up the test's reference. The number of live objects must not fall: 3 for the master
    // sink and 4 for the application sink, the device included.
    device->Release();
    EXPECT_EQ(sim::LiveObjects(), TypeParam::OpenSteps().size() + 1) << "the sink's reference keeps the device";

    sim::ClearJournal();
    EXPECT_EQ(sink->Release(), 0u);

    std::vector<std::string> released;
    for (const sim::JournalEntry& entry : sim::Journal()) {
        if (entry.op != sim::Op::Release) continue;
        // Zero means that the sink was the last holder of each object. A missing count reads as 99
        // and fails the check instead of passing unnoticed.
        EXPECT_EQ(entry.references.value_or(99), 0u) << entry.object;
        // Keeps the interface name in front of the '#', so the comparison does not depend on which
        // instance it was.
        released.push_back(entry.object.substr(0, entry.object.find('#')));
    }
    EXPECT_EQ(released, TypeParam::ReleaseOrder());
    const std::vector<sim::JournalEntry> journal = sim::Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().op, sim::Op::Free) << "the sink's memory goes after its references";
    EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::LiveAllocations(), 0u);
}

TYPED_TEST(SinkLifetimeTest, FailingToOpenLeavesNothingOpenAndCanBeRetried) {
    struct Case {
        // The platform call that is made to fail; empty when the only thing wrong is the null
        // device.
        std::optional<sim::Op> failing;
        // Makes the failing call deliver an object all the same, which the sink has to release
        // although the call reported an error.
        bool leaveObject;
        bool device;
    };
    std::vector<Case> cases;
    // Each step fails once without and once with a leftover object. With the null device added
    // below, that is 2 x 2 + 1 = 5 cases for the master sink and 3 x 2 + 1 = 7 for the application
    // sink.
    for (sim::Op step : TypeParam::OpenSteps())
        for (bool leaveObject : {false, true}) cases.push_back({step, leaveObject, true});
    cases.push_back({std::nullopt, false, false});  // no device to open from

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.failing ? sim::OpName(*c.failing) : "no fault")
                                        << (c.leaveObject ? ", leaving an object" : "")
                                        << (c.device ? "" : ", no device"));
        auto* sink = sorbel::CreateObject<typename TypeParam::Sink>();
        ASSERT_NE(sink, nullptr);
        sink->AddRef();
        IMMDevice* device = DeviceAt(0);
        ASSERT_NE(device, nullptr);
        sim::ClearJournal();
        if (c.failing) sim::InjectFault({*c.failing, E_FAIL, 1, false, c.leaveObject});

        // Whatever was opened before the failing step has to be released again before this
        // returns, along with any object the failing call left. The live count below would
        // otherwise be above 1.
        EXPECT_FALSE(sink->OpenEndpointObjects(c.device ? device : nullptr));

        // Only the caller's own reference to the device is left.
        EXPECT_EQ(sim::LiveObjects(), 1u) << sim::DescribeLive();
        // Checks the fault itself: if the simulator had left no object, the case would pass
        // without testing anything.
        if (c.leaveObject) {
            const std::vector<sim::JournalEntry> failed = CallsOf(*c.failing);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_FALSE(failed[0].created.empty()) << "the failing call should have left an object";
        }
        sim::ClearFaults();
        // Opening is refused while a sink is open, as the next test shows, so success here also
        // means that the failed attempt left no half-open state.
        EXPECT_TRUE(sink->OpenEndpointObjects(device)) << "after a failure nothing is held any more";
        device->Release();
        EXPECT_EQ(sim::LiveObjects(), TypeParam::OpenSteps().size() + 1) << sim::DescribeLive();
        EXPECT_EQ(sink->Release(), 0u);
        EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
    }
}

TYPED_TEST(SinkLifetimeTest, OpeningAgainWhileOpenChangesNothing) {
    auto* sink = sorbel::CreateObject<typename TypeParam::Sink>();
    ASSERT_NE(sink, nullptr);
    sink->AddRef();
    ASSERT_TRUE(OpenSinkOn(*sink, 0));
    // Fetched before the journal is cleared, so that finding it does not count among the calls
    // examined below.
    IMMDevice* other = DeviceAt(1);
    ASSERT_NE(other, nullptr);
    sim::ClearJournal();

    // A second opening is refused for the same endpoint and for a different one. The sink keeps
    // what it opened first and does not switch over.
    EXPECT_FALSE(OpenSinkOn(*sink, 0));
    EXPECT_FALSE(sink->OpenEndpointObjects(other));
    other->Release();

    // On the speakers, only fetching the device and releasing it are allowed, since the second
    // OpenSinkOn has to get a device to offer. Other endpoints pass this loop, and the check on
    // ActivateSessionManager after it covers them too.
    for (const sim::JournalEntry& entry : sim::Journal())
        EXPECT_TRUE(entry.endpointId != "speakers" || entry.op == sim::Op::CollectionItem ||
                    entry.op == sim::Op::Release)
            << "the sink called " << sim::OpName(entry.op);
    EXPECT_EQ(CallsOf(sim::Op::ActivateSessionManager).size(), 0u) << "the sink opened something again";
    EXPECT_EQ(sim::LiveObjects(), TypeParam::OpenSteps().size() + 1) << sim::DescribeLive();
    sim::ClearJournal();
    EXPECT_EQ(sink->Release(), 0u);
    // The releases match the first opening exactly: one for each opened object and one for the
    // device.
    EXPECT_EQ(CallsOf(sim::Op::Release).size(), TypeParam::OpenSteps().size() + 1);
}

TYPED_TEST(SinkLifetimeTest, TheRegistrationKeepsItAliveAndUnregisteringDestroysIt) {
    PlatformPath path;
    ASSERT_TRUE(path.Open(0));
    auto* sink = sorbel::CreateObject<typename TypeParam::Sink>();
    ASSERT_NE(sink, nullptr);
    OpenSinkOn(*sink, 0);
    TypeParam::Report(*sink);

    // The test takes no reference of its own, so the registration's is the first and the only one,
    // and unregistering is what ends the sink's life.
    ASSERT_EQ(TypeParam::Register(path, sink), S_OK);
    EXPECT_EQ(this->CountOf(sink), 1u) << "the registration's reference is the only one";
    EXPECT_EQ(sim::LiveRegistrations(), 1u);
    TypeParam::ChangeHeard();
    // The platform delivers on a thread of its own, so posts can be counted only after the queue
    // has drained.
    sim::WaitForNotifications();
    EXPECT_EQ(sim::Posts().size(), 1u) << "the registered sink hears the change";

    // The sink may be gone once this has run, so the pointer is not used again.
    EXPECT_EQ(TypeParam::Unregister(path, sink), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(sim::LiveRegistrations(), 0u);
    EXPECT_EQ(sim::LiveAllocations(), 0u) << "the last Release destroyed the sink";
    EXPECT_EQ(sim::LiveObjects(), kPathObjects) << "only the test's own objects are left: " << sim::DescribeLive();

    sim::ClearJournal();
    TypeParam::ChangeHeardAgain();
    sim::WaitForNotifications();
    EXPECT_TRUE(CallsOf(sim::Op::Notify).empty());
    EXPECT_EQ(sim::Posts().size(), 1u);
}

// --- whole changes through the notification thread -------------------------------------

// One host story: a binding, one act by another program or the host, and what everybody
// sees once the platform has delivered everything that followed from it.
struct Flow {
    // Also the last part of the GoogleTest name, so it has to be unique in the table and consist
    // of letters and digits only.
    const char* name;
    // 0 is linked and 1 is separate; 2 stands for any value that is neither.
    INT mode;
    HWND masterWindow;
    bool appTarget;            // the host gives SetNotifyParamForApp(kAppWindow, kAppMessage)
    // May be empty. It runs while no sink is registered, so what it changes is a starting state
    // that no sink reacts to.
    std::function<void()> before;  // the system before the binding
    std::function<void()> act;
    // Allows level and mute writes on the test's own thread, provided they carry the binding's
    // context.
    bool hostActs;             // the act calls the library itself
    // Every notification delivered, in order: "<endpoint|session> <level>[ muted] <context>".
    std::vector<std::string> notifications;
    std::vector<Posted> posts;
    // The levels are compared exactly. That works because the folds in the table only halve: 0.8f
    // times 0.5f is exactly 0.4f, and half of that is exactly 0.2f.
    float master;
    BOOL masterMuted;
    float session;
    BOOL sessionMuted;
};

// Test names and failures show a story by its name, not as a byte dump.
void PrintTo(const Flow& flow, std::ostream* out) { *out << flow.name; }

// Waits until the change and the sinks' answers to it have been delivered. Without it a second act
// could overtake the answers to the first, and the journal would be read half-filled.
void Settle() { sim::WaitForNotifications(); }

// Turns the journal's Notify entries into the short lines that the table uses, in order of
// delivery, so that an extra or missing notification shows up as well as a wrong one.
std::vector<std::string> NotificationsSeen() {
    std::vector<std::string> seen;
    for (const sim::JournalEntry& entry : sim::Journal()) {
        if (entry.op != sim::Op::Notify) continue;
        char level[32];
        // Six significant digits hide the float's tail, so 0.4f prints as "0.4". An entry without
        // a level prints "-1", which no story expects.
        std::snprintf(level, sizeof level, "%g", static_cast<double>(entry.level.value_or(-1.0f)));
        std::string line = StartsWith(entry.object, "IAudioEndpointVolume") ? "endpoint " : "session ";
        line += level;
        if (entry.flag.value_or(FALSE)) line += " muted";
        line += " " + ContextName(entry.context);
        seen.push_back(line);
    }
    return seen;
}

// The bindings here pass 0 as the message, and the default message is what arrives.
const Posted kMasterMessage{kMasterWindow, SORBEL_DEFAULT_NOTIFY_MESSAGE, 0, 0};
const Posted kAppMessagePosted{kAppWindow, kAppMessage, 0, 0};

// The endpoint starts at 0.8 and the session at 1. In linked mode a session change by another
// program is multiplied into the endpoint and the session goes back to full scale: 0.5 gives 0.8 x
// 0.5 = 0.4, then 1. Both writes carry the binding's own context, which keeps the session sink
// from folding its own restore again. Mirroring from the endpoint to the session carries the sync
// context for the same reason. Only the endpoint's change posts in this mode, so one fold gives
// one message.
const Flow kFlows[] = {
    // Linked mode with a master window: the host presents one volume.
    {"MixerMovesTheHostSliderToHalf", 0, kMasterWindow, false, nullptr,
     [] { sim::OtherSetSessionLevel("speakers", 0.5f, &kOther); }, false,
     {"session 0.5 other", "endpoint 0.4 own", "session 1 own"}, {kMasterMessage}, 0.4f, FALSE, 1.0f, FALSE},
    {"MixerWithoutAContext", 0, kMasterWindow, false, nullptr,
     [] { sim::OtherSetSessionLevel("speakers", 0.5f, nullptr); }, false,
     {"session 0.5 none", "endpoint 0.4 own", "session 1 own"}, {kMasterMessage}, 0.4f, FALSE, 1.0f, FALSE},
    {"MixerWithGuidNull", 0, kMasterWindow, false, nullptr,
     [] { sim::OtherSetSessionLevel("speakers", 0.5f, &GUID_NULL); }, false,
     {"session 0.5 GUID_NULL", "endpoint 0.4 own", "session 1 own"}, {kMasterMessage}, 0.4f, FALSE, 1.0f, FALSE},
    {"MixerAtHalfTwiceFoldsTwice", 0, kMasterWindow, false, nullptr,
     [] {
         sim::OtherSetSessionLevel("speakers", 0.5f, &kOther);
         // The first fold has to put the session back to 1 before the second 0.5 arrives. The
         // second then folds from 0.4 to 0.2.
         Settle();
         sim::OtherSetSessionLevel("speakers", 0.5f, &kOther);
     },
     false,
     {"session 0.5 other", "endpoint 0.4 own", "session 1 own", "session 0.5 other", "endpoint 0.2 own",
      "session 1 own"},
     {kMasterMessage, kMasterMessage}, 0.2f, FALSE, 1.0f, FALSE},
    // The fold silences the endpoint; the endpoint sink then silences the session.
    {"MixerSilencesTheHost", 0, kMasterWindow, false, nullptr,
     [] { sim::OtherSetSessionLevel("speakers", 0.0f, &kOther); }, false,
     {"session 0 other", "endpoint 0 own", "session 1 own", "session 0 sync"}, {kMasterMessage}, 0.0f, FALSE, 0.0f,
     FALSE},
    {"MixerMutesTheHost", 0, kMasterWindow, false, nullptr,
     [] { sim::OtherSetSessionMute("speakers", TRUE, &kOther); }, false,
     {"session 1 muted other", "endpoint 0.8 muted own"}, {kMasterMessage}, 0.8f, TRUE, 1.0f, TRUE},
    {"AnotherProgramLowersTheEndpoint", 0, kMasterWindow, false, nullptr,
     [] { sim::OtherSetMasterLevel("speakers", 0.3f, &kOther); }, false, {"endpoint 0.3 other"}, {kMasterMessage},
     0.3f, FALSE, 1.0f, FALSE},
    {"AnotherProgramMovesTheEndpointWhileTheSessionIsOffFullScale", 0, kMasterWindow, false,
     [] { sim::OtherSetSessionLevel("speakers", 0.5f); },
     [] { sim::OtherSetMasterLevel("speakers", 0.3f, &kOther); }, false, {"endpoint 0.3 other", "session 1 sync"},
     {kMasterMessage}, 0.3f, FALSE, 1.0f, FALSE},
    {"AnotherProgramSilencesTheEndpointAndRaisesItAgain", 0, kMasterWindow, false, nullptr,
     [] {
         sim::OtherSetMasterLevel("speakers", 0.0f, &kOther);
         // Lets the silence reach the session first, so that raising the endpoint finds the
         // session at 0 and has to bring it back to 1.
         Settle();
         sim::OtherSetMasterLevel("speakers", 0.6f, &kOther);
     },
     false, {"endpoint 0 other", "session 0 sync", "endpoint 0.6 other", "session 1 sync"},
     {kMasterMessage, kMasterMessage}, 0.6f, FALSE, 1.0f, FALSE},
    {"AnotherProgramMutesTheEndpoint", 0, kMasterWindow, false, nullptr,
     [] { sim::OtherSetMasterMute("speakers", TRUE, &kOther); }, false,
     {"endpoint 0.8 muted other", "session 1 muted sync"}, {kMasterMessage}, 0.8f, TRUE, 1.0f, TRUE},
    {"HostSetsTheMasterToZeroAndBackToHalf", 0, kMasterWindow, false, nullptr,
     [] {
         // The host's own write is reported to its window too, and zero is mirrored onto the
         // session just as if another program had set it.
         SetMainVolume(0);
         Settle();
         SetMainVolume(50);
     },
     true, {"endpoint 0 own", "session 0 sync", "endpoint 0.5 own", "session 1 sync"},
     {kMasterMessage, kMasterMessage}, 0.5f, FALSE, 1.0f, FALSE},
    // Linked mode without a master window: no messages and no mirroring, but the mixer is
    // still folded.
    {"NoWindowEndpointChangesAreNotMirrored", 0, nullptr, false, nullptr,
     [] { sim::OtherSetMasterLevel("speakers", 0.0f, &kOther); }, false, {"endpoint 0 other"}, {}, 0.0f, FALSE,
     1.0f, FALSE},
    {"NoWindowTheMixerIsStillFolded", 0, nullptr, false, nullptr,
     [] { sim::OtherSetSessionLevel("speakers", 0.5f, &kOther); }, false,
     {"session 0.5 other", "endpoint 0.4 own", "session 1 own"}, {}, 0.4f, FALSE, 1.0f, FALSE},
    // Separate mode: two volumes, each reported to its own window.
    {"SeparateMixerChangeIsReported", 1, kMasterWindow, true, nullptr,
     [] { sim::OtherSetSessionLevel("speakers", 0.5f, &kOther); }, false, {"session 0.5 other"},
     {kAppMessagePosted}, 0.8f, FALSE, 0.5f, FALSE},
    {"SeparateEndpointChangeIsReported", 1, kMasterWindow, true, nullptr,
     [] { sim::OtherSetMasterLevel("speakers", 0.0f, &kOther); }, false, {"endpoint 0 other"}, {kMasterMessage},
     0.0f, FALSE, 1.0f, FALSE},
    {"SeparateHostsOwnSessionChangeIsReported", 1, kMasterWindow, true, nullptr, [] { SetAppVolume(30); }, true,
     {"session 0.3 own"}, {kAppMessagePosted}, 0.8f, FALSE, 0.3f, FALSE},
    {"SeparateWithoutAnAppWindowPostsToNone", 1, kMasterWindow, false, nullptr,
     [] { sim::OtherSetSessionMute("speakers", TRUE, &kOther); }, false, {"session 1 muted other"},
     {Posted{nullptr, SORBEL_DEFAULT_NOTIFY_MESSAGE, 0, 0}}, 0.8f, FALSE, 1.0f, TRUE},
    // Any other mode: master messages only.
    {"OtherModeEndpointChangeIsOnlyReported", 2, kMasterWindow, true, nullptr,
     [] { sim::OtherSetMasterLevel("speakers", 0.0f, &kOther); }, false, {"endpoint 0 other"}, {kMasterMessage},
     0.0f, FALSE, 1.0f, FALSE},
    {"OtherModeSessionChangeIsLeftAlone", 2, kMasterWindow, true, nullptr,
     [] { sim::OtherSetSessionLevel("speakers", 0.5f, &kOther); }, false, {"session 0.5 other"}, {}, 0.8f, FALSE,
     0.5f, FALSE},
};

class SinkFlowTest : public SimulatedSystem, public ::testing::WithParamInterface<Flow> {};

TEST_P(SinkFlowTest, EndsWithTheRightLevelsAndNoMoreNotificationsThanTheChangeNeeds) {
    const Flow& flow = GetParam();
    // Has to come before the binding, or the sinks would hear the preparation and answer it.
    if (flow.before) flow.before();
    // The binding takes its event context from the next GUID generated, so this has to be set
    // first for the sinks' writes to read as "own".
    sim::SetNextGuid(kOwn);
    ASSERT_EQ(InitializeEndPoint(0, flow.mode, flow.masterWindow, 0), SORBEL_RESULT_OK);
    if (flow.appTarget) {
        ASSERT_EQ(SetNotifyParamForApp(kAppWindow, kAppMessage), SORBEL_RESULT_OK);
    }
    // Lets anything the binding set off arrive, then drops it, so only the act and its
    // consequences are compared.
    Settle();
    sim::ClearJournal();
    sim::ClearPosts();

    flow.act();
    Settle();

    EXPECT_EQ(NotificationsSeen(), flow.notifications);
    EXPECT_EQ(PostsSeen(), flow.posts);
    EXPECT_EQ(sim::MasterLevel("speakers"), flow.master);
    EXPECT_EQ(sim::MasterMute("speakers"), flow.masterMuted);
    EXPECT_EQ(sim::SessionLevel("speakers"), flow.session);
    EXPECT_EQ(sim::SessionMute("speakers"), flow.sessionMuted);
    // The sinks answered on the platform's thread; only the host's own calls ran on its own.
    for (const sim::JournalEntry& entry : sim::Journal()) {
        // Looks at writes and posts only. The acts of "another program" leave no write entries
        // here, although they are called on this thread.
        if (!IsWrite(entry.op) && entry.op != sim::Op::PostMessage) continue;
        if (entry.thread == std::this_thread::get_id()) {
            // On the test's thread only a write by the host itself is accepted, and it must carry
            // the own context. A post from this thread fails in each story, since messages have to
            // come from the sinks.
            EXPECT_TRUE(flow.hostActs && entry.op != sim::Op::PostMessage && ContextName(entry.context) == "own")
                << sim::OpName(entry.op) << " on the host's thread";
        } else {
            EXPECT_EQ(entry.thread, sim::NotificationThread()) << sim::OpName(entry.op);
        }
    }
    // What the host reads on receiving its message.
    UINT volume = 0;
    ASSERT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
    // The library reports the endpoint as a rounded percentage, in each mode: 0.3 gives 30.5
    // before the cut, hence 30. The session's level plays no part, so a separate session at 0.3
    // still reads 80.
    EXPECT_EQ(volume, static_cast<UINT>(flow.master * 100.0f + 0.5f));
}

INSTANTIATE_TEST_SUITE_P(HostStories, SinkFlowTest, ::testing::ValuesIn(kFlows),
                         [](const ::testing::TestParamInfo<Flow>& info) { return std::string(info.param.name); });

// The road of one change, counted write by write: the two sinks answer each other once.
class RoadOfOneChangeTest : public SimulatedSystem {};

TEST_F(RoadOfOneChangeTest, OneMixerChangeMakesOneFoldAndNothingMore) {
    sim::SetNextGuid(kOwn);
    ASSERT_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, kMasterWindow, 0), SORBEL_RESULT_OK);
    Settle();
    sim::ClearJournal();
    sim::ClearPosts();

    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.5f, &kOther), S_OK);
    Settle();

    const std::vector<sim::JournalEntry> masterWrites = CallsOf(sim::Op::EndpointSetMasterLevel);
    // Stops the test if the count is wrong, before the entry is indexed.
    ASSERT_EQ(masterWrites.size(), 1u);
    EXPECT_EQ(masterWrites[0].level.value_or(-1.0f), 0.4f);
    EXPECT_EQ(ContextName(masterWrites[0].context), "own");
    const std::vector<sim::JournalEntry> sessionWrites = CallsOf(sim::Op::SessionSetMasterVolume);
    // The single write is the sink's restore to full scale. The other program's 0.5 is not among
    // these entries.
    ASSERT_EQ(sessionWrites.size(), 1u);
    EXPECT_EQ(sessionWrites[0].level.value_or(-1.0f), 1.0f);
    EXPECT_EQ(ContextName(sessionWrites[0].context), "own");
    // The fold touches levels only, as the mute state did not change.
    EXPECT_TRUE(CallsOf(sim::Op::EndpointSetMute).empty());
    EXPECT_TRUE(CallsOf(sim::Op::SessionSetMute).empty());
    // The mixer's change, the endpoint at 0.4 and the session back at 1. A fourth would mean that
    // a sink had answered one of the binding's own writes.
    EXPECT_EQ(CallsOf(sim::Op::Notify).size(), 3u);
    EXPECT_EQ(PostsSeen(), std::vector<Posted>{kMasterMessage});
    UINT volume = 0;
    ASSERT_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
    EXPECT_EQ(volume, 40u);
}

}  // namespace
}  // namespace sorbel_test
