// Failure injection: which call fails, with what, what it leaves behind, and what it does not
// touch.
#include <stdexcept>

#include "platform/platform.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

// Arms faults on simulated calls and checks which call fails, what it returns and what it leaves
// behind. SetUp opens one object of every kind while no fault is armed, and Probes() wraps each
// operation in a repeatable call on them. Most tests loop over that list: they arm a fault, make
// several calls, compare the results in order and clear the faults before the next probe. The
// remaining tests look at side effects such as values, references, registrations, strings and
// allocations. This code is the failure they usually inject, and it also stands in for a failure
// of calls that return no HRESULT.
constexpr HRESULT kInjected = static_cast<HRESULT>(0x8007001Fu);

// One call of an operation, and the object it delivered (if it delivers one).
struct Outcome {
    HRESULT result;
    // Held as IUnknown so that one Release call serves whichever interface was delivered; it stays
    // null for operations that deliver none.
    IUnknown* object = nullptr;
};

// A probe must be repeatable: it undoes what it did, or remembers in the fixture what is still to
// be undone. deliversObject selects the probes for the test of objects left by failing calls.
struct Probe {
    sim::Op op;
    bool deliversObject;
    std::function<Outcome()> call;
};

class FaultTest : public SimTest {
protected:
    // The objects depend on one another in this order: enumerator, collection, device, then
    // property store, volume and session manager, and from the manager the session control and
    // simple volume. The checks are fatal because each later call goes through a pointer obtained
    // earlier.
    void SetUp() override {
        SimTest::SetUp();
        enumerator_ = Enumerator();
        ASSERT_EQ(enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection_.Out()), S_OK);
        ASSERT_EQ(collection_->Item(0, device_.Out()), S_OK);
        ASSERT_EQ(device_->OpenPropertyStore(STGM_READ, store_.Out()), S_OK);
        ASSERT_EQ(device_->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume_.OutVoid()), S_OK);
        ASSERT_EQ(device_->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, manager_.OutVoid()), S_OK);
        ASSERT_EQ(manager_->GetAudioSessionControl(nullptr, 0, control_.Out()), S_OK);
        ASSERT_EQ(manager_->GetSimpleAudioVolume(nullptr, 0, simple_.Out()), S_OK);
    }
    void TearDown() override {
        // A flag still set means that the last unregistration probe failed and was not repeated,
        // so a sink or client would be destroyed while still registered.
        EXPECT_FALSE(endpointRegistered_ || sessionRegistered_ || clientRegistered_);
        // Members are destroyed only after TearDown, so the interfaces are let go by hand before
        // SimTest::TearDown runs.
        enumerator_.Reset();
        collection_.Reset();
        device_.Reset();
        store_.Reset();
        volume_.Reset();
        manager_.Reset();
        control_.Reset();
        simple_.Reset();
        SimTest::TearDown();
    }

    template <class T>
    static Outcome Delivered(HRESULT result, T* object) {
        // Relies on the implicit conversion from T* to IUnknown*, so T has to be a COM interface;
        // probes that receive a void* can't use it directly.
        return {result, object};
    }

    // One probe per operation that can be made to fail.
    std::vector<Probe> Probes() {
        // The lambdas keep no state of their own; what must last from call to call sits in the
        // fixture, so a new list carries on where an earlier one stopped.
        return {
            {sim::Op::CoCreateInstance, true,
             [] {
                 void* out = nullptr;
                 HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                               &out);
                 // The void* is cast to the very interface that was asked for and only then
                 // converted to IUnknown. Casting it to another type could give a wrong pointer.
                 return Outcome{hr, static_cast<IMMDeviceEnumerator*>(out)};
             }},
            {sim::Op::EnumAudioEndpoints, true,
             [this] {
                 IMMDeviceCollection* out = nullptr;
                 HRESULT hr = enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &out);
                 return Delivered(hr, out);
             }},
            {sim::Op::GetDefaultAudioEndpoint, true,
             [this] {
                 IMMDevice* out = nullptr;
                 HRESULT hr = enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &out);
                 return Delivered(hr, out);
             }},
            {sim::Op::CollectionGetCount, false,
             [this] {
                 UINT count = 0;
                 return Outcome{collection_->GetCount(&count)};
             }},
            {sim::Op::CollectionItem, true,
             [this] {
                 IMMDevice* out = nullptr;
                 // Takes the second item, so at least two active render endpoints must exist;
                 // SetUp holds the first.
                 HRESULT hr = collection_->Item(1, &out);
                 return Delivered(hr, out);
             }},
            {sim::Op::ActivateEndpointVolume, true,
             [this] {
                 void* out = nullptr;
                 HRESULT hr = device_->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, &out);
                 return Outcome{hr, static_cast<IAudioEndpointVolume*>(out)};
             }},
            {sim::Op::ActivateSessionManager, true,
             [this] {
                 void* out = nullptr;
                 HRESULT hr = device_->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, &out);
                 return Outcome{hr, static_cast<IAudioSessionManager*>(out)};
             }},
            {sim::Op::OpenPropertyStore, true,
             [this] {
                 IPropertyStore* out = nullptr;
                 HRESULT hr = device_->OpenPropertyStore(STGM_READ, &out);
                 return Delivered(hr, out);
             }},
            {sim::Op::GetValue, false,
             [this] {
                 PROPVARIANT v;
                 HRESULT hr = store_->GetValue(PKEY_Device_DeviceDesc, &v);
                 // Clearing is needed after success to free the string. After a failure that
                 // leaves nothing the value is VT_EMPTY, so it has nothing to free.
                 PropVariantClear(&v);
                 return Outcome{hr};
             }},
            {sim::Op::GetAudioSessionControl, true,
             [this] {
                 IAudioSessionControl* out = nullptr;
                 HRESULT hr = manager_->GetAudioSessionControl(nullptr, 0, &out);
                 return Delivered(hr, out);
             }},
            {sim::Op::GetSimpleAudioVolume, true,
             [this] {
                 ISimpleAudioVolume* out = nullptr;
                 HRESULT hr = manager_->GetSimpleAudioVolume(nullptr, 0, &out);
                 return Delivered(hr, out);
             }},
            {sim::Op::RegisterControlChangeNotify, false,
             [this] {
                 HRESULT hr = volume_->RegisterControlChangeNotify(&endpointSink_);
                 // Undone only after success, because a failed registration holds nothing. Each
                 // call thus starts unregistered and the sink's count stays level.
                 if (SUCCEEDED(hr)) volume_->UnregisterControlChangeNotify(&endpointSink_);
                 return Outcome{hr};
             }},
            // A failed unregistration stays registered; the next call tries again.
            {sim::Op::UnregisterControlChangeNotify, false,
             [this] {
                 // Registers only if the last call did not leave the sink registered. With a fault
                 // on the second of four calls: call 1 registers and unregisters, call 2 registers
                 // and fails to unregister, call 3 skips registering and unregisters what call 2
                 // left, call 4 starts afresh. Registering each time would leave one registration
                 // too many.
                 if (!endpointRegistered_) {
                     EXPECT_EQ(volume_->RegisterControlChangeNotify(&endpointSink_), S_OK);
                 }
                 HRESULT hr = volume_->UnregisterControlChangeNotify(&endpointSink_);
                 // Remembers a failure for the next call, and is what TearDown checks in the end.
                 endpointRegistered_ = FAILED(hr);
                 return Outcome{hr};
             }},
            {sim::Op::RegisterAudioSessionNotification, false,
             [this] {
                 HRESULT hr = control_->RegisterAudioSessionNotification(&sessionSink_);
                 // Same balance as for the endpoint sink: a successful registration doesn't
                 // outlast the probe.
                 if (SUCCEEDED(hr)) control_->UnregisterAudioSessionNotification(&sessionSink_);
                 return Outcome{hr};
             }},
            {sim::Op::UnregisterAudioSessionNotification, false,
             [this] {
                 // Follows the same scheme as the endpoint sink, with a flag of its own so that
                 // the two kinds of registration don't mix.
                 if (!sessionRegistered_) {
                     EXPECT_EQ(control_->RegisterAudioSessionNotification(&sessionSink_), S_OK);
                 }
                 HRESULT hr = control_->UnregisterAudioSessionNotification(&sessionSink_);
                 sessionRegistered_ = FAILED(hr);
                 return Outcome{hr};
             }},
            {sim::Op::EndpointSetMasterLevel, false,
             [this] { return Outcome{volume_->SetMasterVolumeLevelScalar(0.5f, nullptr)}; }},
            {sim::Op::EndpointGetMasterLevel, false,
             [this] {
                 float level;
                 // The level itself is not looked at, so only the result is passed on.
                 return Outcome{volume_->GetMasterVolumeLevelScalar(&level)};
             }},
            {sim::Op::EndpointSetMute, false, [this] { return Outcome{volume_->SetMute(TRUE, nullptr)}; }},
            {sim::Op::EndpointGetMute, false,
             [this] {
                 BOOL mute;
                 return Outcome{volume_->GetMute(&mute)};
             }},
            {sim::Op::SessionSetMasterVolume, false,
             [this] { return Outcome{simple_->SetMasterVolume(0.5f, nullptr)}; }},
            {sim::Op::SessionGetMasterVolume, false,
             [this] {
                 float level;
                 return Outcome{simple_->GetMasterVolume(&level)};
             }},
            {sim::Op::SessionSetMute, false, [this] { return Outcome{simple_->SetMute(TRUE, nullptr)}; }},
            {sim::Op::SessionGetMute, false,
             [this] {
                 BOOL mute;
                 return Outcome{simple_->GetMute(&mute)};
             }},
            {sim::Op::GetId, false,
             [this] {
                 LPWSTR id = nullptr;
                 HRESULT hr = device_->GetId(&id);
                 // Runs after a failure too: the id is null then, and CoTaskMemFree ignores null.
                 CoTaskMemFree(id);
                 return Outcome{hr};
             }},
            {sim::Op::GetState, false,
             [this] {
                 DWORD state = 0;
                 return Outcome{device_->GetState(&state)};
             }},
            {sim::Op::GetDevice, true,
             [this] {
                 IMMDevice* out = nullptr;
                 HRESULT hr = enumerator_->GetDevice(SORBEL_WIDE("headphones"), &out);
                 return Delivered(hr, out);
             }},
            {sim::Op::RegisterEndpointNotificationCallback, false,
             [this] {
                 HRESULT hr = enumerator_->RegisterEndpointNotificationCallback(&client_);
                 // Removed at once so that the client isn't registered twice when the probe is
                 // repeated.
                 if (SUCCEEDED(hr)) enumerator_->UnregisterEndpointNotificationCallback(&client_);
                 return Outcome{hr};
             }},
            {sim::Op::UnregisterEndpointNotificationCallback, false,
             [this] {
                 if (!clientRegistered_) {
                     EXPECT_EQ(enumerator_->RegisterEndpointNotificationCallback(&client_), S_OK);
                 }
                 HRESULT hr = enumerator_->UnregisterEndpointNotificationCallback(&client_);
                 // As with the sinks, a failed unregistration is carried over to the next call of
                 // this probe.
                 clientRegistered_ = FAILED(hr);
                 return Outcome{hr};
             }},
            {sim::Op::CoCreateGuid, false,
             [] {
                 GUID g;
                 return Outcome{CoCreateGuid(&g)};
             }},
            {sim::Op::Allocate, false,
             [] {
                 void* block = sorbel::platform::Allocate(16);
                 sorbel::platform::Free(block);
                 // An allocation has no HRESULT, so null is translated to kInjected. The
                 // comparison works only for tests that arm that very code, which is why the test
                 // with another code passes over such operations.
                 return Outcome{block != nullptr ? S_OK : kInjected};
             }},
            {sim::Op::PostMessage, false,
             [] { return Outcome{PostMessageW(nullptr, 977, 1, 2) ? S_OK : kInjected}; }},
        };
    }

    // Runs the probe `calls` times, releasing whatever it delivered; the results in order.
    static std::vector<HRESULT> Run(const Probe& probe, int calls) {
        std::vector<HRESULT> results;
        for (int i = 0; i < calls; ++i) {
            // The op counts once per probe call, which is what lets the tests read the index in
            // the results as the number of the call.
            Outcome o = probe.call();
            // A failure without leaveObject delivers nothing.
            if (FAILED(o.result)) {
                EXPECT_EQ(o.object, nullptr) << sim::OpName(probe.op);
            }
            // Released in each turn, so repeated calls don't pile up live objects; an object
            // delivered by a failing call is reported above and released all the same.
            if (o.object != nullptr) o.object->Release();
            // Any success becomes S_OK. SetMute(TRUE), for example, answers S_FALSE once the
            // endpoint is muted, and the expected lists would otherwise depend on earlier calls.
            // Tests that care about the exact success code call the probe directly.
            results.push_back(SUCCEEDED(o.result) ? S_OK : o.result);
        }
        return results;
    }

    Ref<IMMDeviceEnumerator> enumerator_;
    Ref<IMMDeviceCollection> collection_;
    Ref<IMMDevice> device_;
    Ref<IPropertyStore> store_;
    Ref<IAudioEndpointVolume> volume_;
    Ref<IAudioSessionManager> manager_;
    Ref<IAudioSessionControl> control_;
    Ref<ISimpleAudioVolume> simple_;
    // Sinks and the client live inside the fixture, so every registration of them must end before
    // the fixture is destroyed.
    EndpointSink endpointSink_;
    SessionSink sessionSink_;
    // True while the last unregistration probe failed and the sink is therefore still registered.
    // The two other flags mean the same for their object.
    bool endpointRegistered_ = false;
    bool sessionRegistered_ = false;
    CountingClient client_;
    bool clientRegistered_ = false;
};

TEST_F(FaultTest, TheNthCallFailsAndOnlyThatOne) {
    for (const Probe& probe : Probes()) {
        SCOPED_TRACE(sim::OpName(probe.op));
        ASSERT_EQ(Run(probe, 1), (std::vector<HRESULT>{S_OK}));  // calls before arming do not count
        // The count starts at the arming, so 2 means the second call from here: the expected
        // results are success, failure, success, success.
        sim::InjectFault({probe.op, kInjected, 2});
        EXPECT_EQ(Run(probe, 4), (std::vector<HRESULT>{S_OK, kInjected, S_OK, S_OK}));
        sim::ClearFaults();
    }
}

// The code of a device that went, answered by any one call that a test chooses.
TEST_F(FaultTest, AnyCallCanAnswerThatTheDeviceWent) {
    for (const Probe& probe : Probes()) {
        // Allocate and PostMessage report failure by null or FALSE and can't carry a chosen code,
        // so they have no place in this test.
        if (!sim::AnswersAnHresult(probe.op)) continue;
        SCOPED_TRACE(sim::OpName(probe.op));
        sim::InjectFault({probe.op, AUDCLNT_E_DEVICE_INVALIDATED, 1});
        // The second call shows that the fault was for one call only, and for the unregistration
        // probes it also removes what the failed first call left.
        EXPECT_EQ(Run(probe, 2), (std::vector<HRESULT>{AUDCLNT_E_DEVICE_INVALIDATED, S_OK}));
        sim::ClearFaults();
    }
}

TEST_F(FaultTest, EveryCallFromTheNthFails) {
    for (const Probe& probe : Probes()) {
        SCOPED_TRACE(sim::OpName(probe.op));
        sim::InjectFault({probe.op, kInjected, 3, /*every=*/true});
        // Armed from the third call, so two calls succeed and the other three fail. An
        // unregistration probe registers once in call 3 and keeps that registration through calls
        // 4 and 5.
        EXPECT_EQ(Run(probe, 5), (std::vector<HRESULT>{S_OK, S_OK, kInjected, kInjected, kInjected}));
        sim::ClearFaults();
        // Besides showing that ClearFaults ends the fault, this call removes the registration that
        // an unregistration probe still holds; without it the check in TearDown would fail.
        EXPECT_EQ(Run(probe, 1), (std::vector<HRESULT>{S_OK}));
    }
}

TEST_F(FaultTest, AFaultOnOneOperationLeavesTheOthersAlone) {
    // Stays armed through the whole loop, so any probe that used the op behind the scenes would
    // fail as well.
    sim::InjectFault({sim::Op::EndpointGetMute, kInjected, 1, true});
    for (const Probe& probe : Probes()) {
        if (probe.op == sim::Op::EndpointGetMute) continue;
        EXPECT_EQ(Run(probe, 1), (std::vector<HRESULT>{S_OK})) << sim::OpName(probe.op);
    }
}

TEST_F(FaultTest, AFailingCallCanLeaveALiveObjectBehind) {
    for (const Probe& probe : Probes()) {
        if (!probe.deliversObject) continue;
        SCOPED_TRACE(sim::OpName(probe.op));
        const std::size_t before = sim::LiveObjects();
        sim::InjectFault({probe.op, kInjected, 1, false, /*leaveObject=*/true});
        // Called directly and not through Run, which treats an object delivered with a failure as
        // an error.
        Outcome o = probe.call();
        EXPECT_EQ(o.result, kInjected);
        ASSERT_NE(o.object, nullptr);
        EXPECT_EQ(sim::LiveObjects(), before + 1);
        // The journal names the object the failing call created, and the same name is looked up
        // among the live ones; this ties the leftover to the call that made it.
        const sim::JournalEntry last = EntriesOf(probe.op).back();
        EXPECT_EQ(last.result, kInjected);
        EXPECT_NE(sim::DescribeLive().find(last.created), std::string::npos) << last.created;
        // A result of 0 shows that the caller held the only reference, so releasing it really ends
        // the object.
        EXPECT_EQ(o.object->Release(), 0u);
        EXPECT_EQ(sim::LiveObjects(), before);
        sim::ClearFaults();
    }
}

TEST_F(FaultTest, AFailingGetValueCanLeaveItsStringBehind) {
    const std::size_t before = sim::LivePropertyStrings();
    sim::InjectFault({sim::Op::GetValue, kInjected, 1, false, true});
    // Left uninitialised: GetValue sets vt even when it fails, as both halves of this test check.
    PROPVARIANT v;
    EXPECT_EQ(store_->GetValue(PKEY_DeviceInterface_FriendlyName, &v), kInjected);
    ASSERT_EQ(v.vt, VT_LPWSTR);
    EXPECT_EQ(std::u16string(v.pwszVal), u"Speakers");
    EXPECT_EQ(sim::LivePropertyStrings(), before + 1);
    EXPECT_EQ(PropVariantClear(&v), S_OK);
    EXPECT_EQ(sim::LivePropertyStrings(), before);

    sim::InjectFault({sim::Op::GetValue, kInjected, 1});
    EXPECT_EQ(store_->GetValue(PKEY_DeviceInterface_FriendlyName, &v), kInjected);
    // Without leaveObject the failing call sets VT_EMPTY. This overwrites the type from before, so
    // a caller may clear the value after any failure.
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(sim::LivePropertyStrings(), before);
}

TEST_F(FaultTest, AFailingWriteChangesAndNotifiesNothing) {
    ASSERT_EQ(volume_->RegisterControlChangeNotify(&endpointSink_), S_OK);
    ASSERT_EQ(control_->RegisterAudioSessionNotification(&sessionSink_), S_OK);
    for (sim::Op op : {sim::Op::EndpointSetMasterLevel, sim::Op::EndpointSetMute, sim::Op::SessionSetMasterVolume,
                       sim::Op::SessionSetMute})
        sim::InjectFault({op, kInjected, 1, true});
    EXPECT_EQ(volume_->SetMasterVolumeLevelScalar(0.1f, &kContextA), kInjected);
    EXPECT_EQ(volume_->SetMute(TRUE, nullptr), kInjected);
    EXPECT_EQ(simple_->SetMasterVolume(0.1f, nullptr), kInjected);
    EXPECT_EQ(simple_->SetMute(TRUE, nullptr), kInjected);
    // Waits before looking at the sinks, so that a notification sent by mistake would have arrived
    // and be seen.
    sim::WaitForNotifications();
    // The levels and mutes are those from before the writes, 0.8 and 1.0 with mute off, so none of
    // the four calls got as far as changing anything.
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);
    EXPECT_EQ(sim::MasterMute("speakers"), FALSE);
    EXPECT_EQ(sim::SessionLevel("speakers"), 1.0f);
    EXPECT_EQ(sim::SessionMute("speakers"), FALSE);
    EXPECT_TRUE(endpointSink_.Events().empty());
    EXPECT_TRUE(sessionSink_.Events().empty());

    // Another program is not subject to the library's faults, and uses up none of them.
    sim::ClearFaults();
    sim::InjectFault({sim::Op::EndpointSetMasterLevel, kInjected, 1});
    EXPECT_EQ(sim::OtherSetMasterLevel("speakers", 0.2f), S_OK);
    // The fault armed for the first call is still there after the other program's write, so this
    // call fails; the sink has heard 0.2 and not 0.3.
    EXPECT_EQ(volume_->SetMasterVolumeLevelScalar(0.3f, nullptr), kInjected);
    sim::WaitForNotifications();
    EXPECT_EQ(endpointSink_.Levels(), (std::vector<float>{0.2f}));
    // Registered directly and not through a probe, so the flags know nothing of it and the test
    // has to unregister both sinks itself.
    EXPECT_EQ(volume_->UnregisterControlChangeNotify(&endpointSink_), S_OK);
    EXPECT_EQ(control_->UnregisterAudioSessionNotification(&sessionSink_), S_OK);
}

TEST_F(FaultTest, FailingRegistrationsTakeAndReleaseNothing) {
    const std::size_t before = sim::LiveRegistrations();
    sim::InjectFault({sim::Op::RegisterControlChangeNotify, kInjected, 1});
    EXPECT_EQ(volume_->RegisterControlChangeNotify(&endpointSink_), kInjected);
    EXPECT_EQ(endpointSink_.Refs(), 1u);
    EXPECT_EQ(sim::LiveRegistrations(), before);

    ASSERT_EQ(volume_->RegisterControlChangeNotify(&endpointSink_), S_OK);
    // Taken before the injected failure, to tell it from a refusal by the platform, which would
    // raise this count.
    const std::size_t refused = sim::RefusedUnregistrations();
    sim::InjectFault({sim::Op::UnregisterControlChangeNotify, kInjected, 1});
    EXPECT_EQ(volume_->UnregisterControlChangeNotify(&endpointSink_), kInjected);
    EXPECT_EQ(sim::RefusedUnregistrations(), refused) << "an injected failure is the test's, not a refusal";
    // One reference is the sink's own and one the registration's; the failed call must not give
    // back the second, since the registration still stands.
    EXPECT_EQ(endpointSink_.Refs(), 2u);
    EXPECT_EQ(sim::LiveRegistrations(), before + 1);
    // Still registered: it still hears changes.
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.4f), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(endpointSink_.Levels(), (std::vector<float>{0.4f}));
    EXPECT_EQ(volume_->UnregisterControlChangeNotify(&endpointSink_), S_OK);
    EXPECT_EQ(endpointSink_.Refs(), 1u);
}

TEST_F(FaultTest, AFailingCoCreateGuidLeavesTheGuidAndTheArmedValueAlone) {
    sim::SetNextGuid(kContextB);
    sim::InjectFault({sim::Op::CoCreateGuid, kInjected, 1});
    GUID g = kContextA;
    EXPECT_EQ(CoCreateGuid(&g), kInjected);
    EXPECT_TRUE(SameGuid(g, kContextA));
    // The armed guid comes with this call, so the failed one before it did not use it up.
    EXPECT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_TRUE(SameGuid(g, kContextB));
}

TEST_F(FaultTest, AFailingAllocationReturnsNullAndCountsNothing) {
    const std::size_t before = sim::LiveAllocations();
    // Counts allocations from here, so the second one fails and those before and after it succeed.
    sim::InjectFault({sim::Op::Allocate, E_OUTOFMEMORY, 2});
    void* first = sorbel::platform::Allocate(32);
    void* second = sorbel::platform::Allocate(32);
    void* third = sorbel::platform::Allocate(0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // Two more than before: the first block and the one of size zero, which is a real block with
    // an address and has to be freed too. The failed one is not counted.
    EXPECT_EQ(sim::LiveAllocations(), before + 2);
    sorbel::platform::Free(second);  // null: nothing to do
    sorbel::platform::Free(first);
    sorbel::platform::Free(third);
    EXPECT_EQ(sim::LiveAllocations(), before);
}

TEST_F(FaultTest, AFailingPostIsNotDelivered) {
    sim::InjectFault({sim::Op::PostMessage, kInjected, 1});
    EXPECT_EQ(PostMessageW(nullptr, 977, 1, 2), FALSE);
    EXPECT_TRUE(sim::Posts().empty());
    // The failed post is journaled although it isn't among the posts delivered.
    EXPECT_EQ(EntriesOf(sim::Op::PostMessage).back().result, kInjected);
    EXPECT_EQ(PostMessageW(nullptr, 977, 3, 4), TRUE);
    ASSERT_EQ(sim::Posts().size(), 1u);
    // The value 3 belongs to the second post, so the single entry can't be the failed one, which
    // carried 1.
    EXPECT_EQ(sim::Posts()[0].wParam, 3u);
}

TEST_F(FaultTest, MeaninglessFaultsAreRefused) {
    // A fault needs a failing code: S_OK and S_FALSE both count as success. Calls are numbered
    // from 1, so a fault on call 0 is refused as well.
    EXPECT_THROW(sim::InjectFault({sim::Op::GetValue, S_OK, 1}), std::invalid_argument);
    EXPECT_THROW(sim::InjectFault({sim::Op::GetValue, S_FALSE, 1}), std::invalid_argument);
    EXPECT_THROW(sim::InjectFault({sim::Op::GetValue, E_FAIL, 0}), std::invalid_argument);
    for (sim::Op op : {sim::Op::Release, sim::Op::Notify, sim::Op::PropVariantClear, sim::Op::Free})
        EXPECT_THROW(sim::InjectFault({op, E_FAIL, 1}), std::invalid_argument) << sim::OpName(op);
}

// A success code: the armed call answers it in place of its own success, only that call,
// and a call that fails anyway still fails.
TEST_F(FaultTest, TheNthCallAnswersTheArmedSuccessCodeAndOnlyThatOne) {
    for (const Probe& probe : Probes()) {
        if (probe.op == sim::Op::Allocate || probe.op == sim::Op::PostMessage) continue;  // no HRESULT
        SCOPED_TRACE(sim::OpName(probe.op));
        std::vector<HRESULT> results;
        sim::InjectSuccessCode({probe.op, S_FALSE, 2});
        for (int i = 0; i < 3; ++i) {
            // Called directly because Run turns S_FALSE into S_OK and would hide what is tested
            // here.
            Outcome o = probe.call();
            if (o.object != nullptr) o.object->Release();
            results.push_back(o.result);
        }
        // SetMute(TRUE) answers S_FALSE of its own once the endpoint is muted already.
        const HRESULT third = probe.op == sim::Op::EndpointSetMute ? S_FALSE : S_OK;
        EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_FALSE, third}));
        sim::ClearFaults();
    }
}

TEST_F(FaultTest, ACallAnsweringASuccessCodeDoesAllItWouldDo) {
    ASSERT_EQ(volume_->RegisterControlChangeNotify(&endpointSink_), S_OK);
    for (sim::Op op : {sim::Op::EndpointSetMasterLevel, sim::Op::SessionSetMute, sim::Op::GetValue,
                       sim::Op::RegisterAudioSessionNotification, sim::Op::EndpointGetMasterLevel})
        sim::InjectSuccessCode({op, S_FALSE, 1, /*every=*/true});
    EXPECT_EQ(volume_->SetMasterVolumeLevelScalar(0.25f, &kContextA), S_FALSE);
    EXPECT_EQ(simple_->SetMute(TRUE, nullptr), S_FALSE);
    float level = 0.0f;
    EXPECT_EQ(volume_->GetMasterVolumeLevelScalar(&level), S_FALSE);
    EXPECT_EQ(level, 0.25f);
    PROPVARIANT v;
    EXPECT_EQ(store_->GetValue(PKEY_Device_DeviceDesc, &v), S_FALSE);
    ASSERT_EQ(v.vt, VT_LPWSTR);
    EXPECT_EQ(PropVariantClear(&v), S_OK);
    // Counted after the endpoint sink is registered, so the rise of one belongs to the session
    // sink: S_FALSE here still means registered.
    const std::size_t registrations = sim::LiveRegistrations();
    EXPECT_EQ(control_->RegisterAudioSessionNotification(&sessionSink_), S_FALSE);
    EXPECT_EQ(sim::LiveRegistrations(), registrations + 1);
    // The platform's refusals come first: a refused write fails whatever was armed.
    EXPECT_EQ(volume_->SetMasterVolumeLevelScalar(1.5f, nullptr), E_INVALIDARG);
    sim::WaitForNotifications();
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.25f);
    EXPECT_EQ(sim::SessionMute("speakers"), TRUE);
    // A single level was heard, 0.25; the refused write of 1.5 changed nothing and notified
    // nobody.
    EXPECT_EQ(endpointSink_.Levels(), (std::vector<float>{0.25f}));
    EXPECT_EQ(EntriesOf(sim::Op::EndpointSetMasterLevel).front().result, S_FALSE);
    EXPECT_EQ(volume_->UnregisterControlChangeNotify(&endpointSink_), S_OK);
    // A registration that answered S_FALSE is real and has to be undone like any other.
    EXPECT_EQ(control_->UnregisterAudioSessionNotification(&sessionSink_), S_OK);
}

TEST_F(FaultTest, MeaninglessSuccessCodesAreRefused) {
    EXPECT_THROW(sim::InjectSuccessCode({sim::Op::GetValue, E_FAIL, 1}), std::invalid_argument);
    EXPECT_THROW(sim::InjectSuccessCode({sim::Op::GetValue, S_FALSE, 0}), std::invalid_argument);
    // Allocate and PostMessage accept injected failures but no success codes, because they return
    // no HRESULT to put one in.
    for (sim::Op op : {sim::Op::Allocate, sim::Op::PostMessage, sim::Op::Release, sim::Op::Notify, sim::Op::Free})
        EXPECT_THROW(sim::InjectSuccessCode({op, S_FALSE, 1}), std::invalid_argument) << sim::OpName(op);
}

// Actions given for one call all run, once, in the order given, before the call; a later
// call of the op sets off nothing.
TEST_F(FaultTest, EveryActionDueAtACallRunsOnceInTheOrderGiven) {
    std::vector<int> ran;
    sim::AtCall(sim::Op::EndpointGetMute, 2, [&] { ran.push_back(1); });
    sim::AtCall(sim::Op::EndpointGetMute, 2, [&] { ran.push_back(2); });
    // Given last but due at call 1, so it runs first: the call number decides, and the order of
    // giving counts only among actions for the same call. The list grows from {0} to {0, 1, 2} and
    // stays so at the third call.
    sim::AtCall(sim::Op::EndpointGetMute, 1, [&] { ran.push_back(0); });
    BOOL mute = FALSE;
    ASSERT_EQ(volume_->GetMute(&mute), S_OK);
    EXPECT_EQ(ran, (std::vector<int>{0}));
    ASSERT_EQ(volume_->GetMute(&mute), S_OK);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(volume_->GetMute(&mute), S_OK);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace simtest
