// Endpoint notification clients: registration counted and undone like the sinks', the
// methods called on the notification thread for each configuration change, the endpoint's
// id and GetDevice by it, and faults on every new call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim_test_support.h"

namespace simtest {
namespace {

// Drives IMMNotificationClient callbacks through configuration changes and compares what a client
// hears with the expected text. RecordingClient turns each callback into one line and remembers
// its thread; the fixture registers one such client, and Heard waits for pending deliveries before
// it takes the lines and empties the client. Other tests register further clients on further
// enumerators to check who is told, who holds references and what a released enumerator leaves
// behind. The last tests cover device ids and states, whose strings the caller must free with
// CoTaskMemFree.
std::string Narrow(LPCWSTR text) {
    // A change that leaves no default passes a null id, which the expected lines spell "(null)".
    if (text == nullptr) return "(null)";
    std::string out;
    // Each UTF-16 unit is cut down to one char, which keeps ASCII ids such as "headset" intact; an
    // id with other characters would not survive it.
    for (; *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}

// Compares both halves of the key, because a pid has a meaning only within its fmtid. A key that
// matches neither constant becomes "another key" and so fails a comparison instead of passing for
// a known one.
std::string KeyText(const PROPERTYKEY& key) {
    if (key.pid == PKEY_Device_DeviceDesc.pid && Equal(key.fmtid, PKEY_Device_DeviceDesc.fmtid))
        return "PKEY_Device_DeviceDesc";
    if (key.pid == PKEY_DeviceInterface_FriendlyName.pid && Equal(key.fmtid, PKEY_DeviceInterface_FriendlyName.fmtid))
        return "PKEY_DeviceInterface_FriendlyName";
    return "another key";
}

// Records every call as a line, "added headset", "default render/console speakers", with the
// thread it came on.
class RecordingClient final : public IMMNotificationClient, public Counted {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (Equal(riid, IID_IUnknown) || Equal(riid, IID_IMMNotificationClient)) {
            // The reference is taken before the pointer is handed out, as COM requires; the
            // refusing branch nulls the pointer and leaves the count alone.
            Up();
            *ppv = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Counting is left to Counted. A client that no registration holds reads 1 from Refs(), and
    // each registration adds one, which is what the tests compare against.
    ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
    ULONG STDMETHODCALLTYPE Release() override { return Down(); }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        // The state is written as a decimal number: DEVICE_STATE_ACTIVE gives "1" and
        // DEVICE_STATE_DISABLED gives "2", hence "state headset 2" after a disable.
        return Record("state " + Narrow(id) + " " + std::to_string(state));
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override { return Record("added " + Narrow(id)); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override { return Record("removed " + Narrow(id)); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
        // Both tables are indexed by the enum values, so their order must follow EDataFlow and
        // ERole: eRender is 0 and eCommunications is 2, which gives "default
        // render/communications". The arguments must lie between 0 and 2.
        static const char* const flows[] = {"render", "capture", "all"};
        static const char* const roles[] = {"console", "multimedia", "communications"};
        return Record(std::string("default ") + flows[flow] + "/" + roles[role] + " " + Narrow(id));
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        return Record("property " + Narrow(id) + " " + KeyText(key));
    }

    std::vector<std::string> Calls() const {
        // A copy is returned under the lock, since the notification thread may append while the
        // test thread reads.
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(mu_);
        return threads_;
    }
    // Both lists are emptied under one lock, so entry i of the threads keeps belonging to entry i
    // of the calls.
    void Clear() {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.clear();
        threads_.clear();
    }

private:
    // Every callback ends here. It appends the text and the thread under one lock and answers
    // S_OK, which is the result the journal test expects for a delivery.
    HRESULT Record(std::string call) {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(std::move(call));
        // Reads the id of the thread running the callback, so Record has to be called directly
        // from the callback and not handed to another thread.
        threads_.push_back(std::this_thread::get_id());
        return S_OK;
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mu_;
    std::vector<std::string> calls_;
    std::vector<std::thread::id> threads_;
};

using Lines = std::vector<std::string>;

class EndpointNotificationTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        enumerator_ = Enumerator();
        // From here on the registration holds a reference to client_, so its count is 2 until
        // TearDown or the test itself unregisters it.
        ASSERT_EQ(enumerator_->RegisterEndpointNotificationCallback(&client_), S_OK);
    }
    void TearDown() override {
        // A test that has unregistered the client itself resets enumerator_, and the
        // unregistration is then skipped here; a second one would be refused.
        if (enumerator_) {
            EXPECT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&client_), S_OK);
        }
        // Released by hand because members are destroyed only after TearDown, and the enumerator
        // would otherwise still be alive during SimTest::TearDown.
        enumerator_.Reset();
        EXPECT_EQ(client_.Refs(), 1u) << "the registration's reference was not given back";
        SimTest::TearDown();
    }

    // The wait comes first, or deliveries still under way would be missing from the result and
    // turn up in the next one. Emptying the client lets each call answer only for the changes made
    // since the last one, provided no change is made while it runs.
    Lines Heard() {
        sim::WaitForNotifications();
        Lines calls = client_.Calls();
        client_.Clear();
        return calls;
    }

    Ref<IMMDeviceEnumerator> enumerator_;
    RecordingClient client_;
};

// The cases are one continuous story: each starts from the state the one before it left, so they
// can't be reordered or dropped singly. "Disabled again" is silent only because the headset was
// disabled just before.
TEST_F(EndpointNotificationTest, EachChangeOfTheSystemCallsItsMethodOnTheNotificationThread) {
    // Kept outside the table and captured by reference, so that the later case can add the same
    // endpoint again under the same id.
    sim::EndpointConfig headset = Endpoint("headset", u"Headset", u"Bluetooth");
    struct Case {
        const char* change;
        std::function<void()> make;
        Lines heard;
    };
    // The defaults show how state carries over. The headset first takes all three roles, then
    // communications moves to the speakers. Disabling the headset therefore clears two roles,
    // console and multimedia, and enabling it brings back those two. Removing it and adding it
    // again does the same, so the choice of default outlasts the endpoint and is found again by
    // id.
    const Case cases[] = {
        {"an endpoint added", [&] { sim::AddEndpoint(headset); }, {"added headset"}},
        {"disabled", [] { sim::SetActive("headset", false); }, {"state headset 2"}},
        {"disabled again: no change", [] { sim::SetActive("headset", false); }, {}},
        {"enabled", [] { sim::SetActive("headset", true); }, {"state headset 1"}},
        {"both names", [] { sim::RenameEndpoint("headset", u"Kopfh\u00f6rer", u"BT"); },
         {"property headset PKEY_DeviceInterface_FriendlyName", "property headset PKEY_Device_DeviceDesc"}},
        {"one name", [] { sim::RenameEndpoint("headset", u"Kopfh\u00f6rer", u"BT 2"); },
         {"property headset PKEY_Device_DeviceDesc"}},
        {"the same names", [] { sim::RenameEndpoint("headset", u"Kopfh\u00f6rer", u"BT 2"); }, {}},
        {"the default moved", [] { sim::SetDefaultEndpoint("headset"); },
         {"default render/console headset", "default render/multimedia headset",
          "default render/communications headset"}},
        {"one role of its own", [] { sim::SetDefaultEndpointForRole("speakers", eCommunications); },
         {"default render/communications speakers"}},
        {"the default disabled: none", [] { sim::SetActive("headset", false); },
         {"state headset 2", "default render/console (null)", "default render/multimedia (null)"}},
        {"back", [] { sim::SetActive("headset", true); },
         {"state headset 1", "default render/console headset", "default render/multimedia headset"}},
        {"the default removed", [] { sim::RemoveEndpoint("headset"); },
         {"removed headset", "default render/console (null)", "default render/multimedia (null)"}},
        {"added again under the same id", [&] { sim::AddEndpoint(headset); },
         {"added headset", "default render/console headset", "default render/multimedia headset"}},
        {"every default cleared", [] { sim::ClearDefaultEndpoint(); },
         {"default render/console (null)", "default render/multimedia (null)", "default render/communications (null)"}},
        {"a level change is not an endpoint change", [] { sim::OtherSetMasterLevel("speakers", 0.3f); }, {}},
    };
    const std::thread::id notificationThread = sim::NotificationThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        c.make();
        EXPECT_EQ(Heard(), c.heard);
    }
    // Heard has emptied the thread list along with the lines, so one more change is made to have a
    // thread to compare, and it is awaited without Heard so that the list stays.
    sim::AddEndpoint(Endpoint("usb", u"USB", u"USB"));
    sim::WaitForNotifications();
    for (std::thread::id thread : client_.Threads()) EXPECT_EQ(thread, notificationThread);
    client_.Clear();
}

TEST_F(EndpointNotificationTest, DeliveriesAreJournaledWithTheirArguments) {
    // Drops the entries made by SetUp, so that the indexes below start at the first change made
    // here.
    sim::ClearJournal();
    sim::SetActive("line-out", true);
    sim::SetDefaultEndpoint("headphones");
    sim::RenameEndpoint("speakers", u"Speakers", u"Lautsprecher");
    // Called for its wait; the lines it returns are not needed, since the journal is what is
    // checked.
    Heard();
    const std::vector<sim::JournalEntry> delivered = EntriesOf(sim::Op::NotifyClient);
    // Five deliveries: one state change, three default changes (one for each role) and one
    // property change, because the friendly name stays "Speakers" and only the description
    // differs. That puts the property change at index 4.
    ASSERT_EQ(delivered.size(), 5u);
    EXPECT_EQ(delivered[0].event, "OnDeviceStateChanged");
    EXPECT_EQ(delivered[0].endpointId, "line-out");
    EXPECT_EQ(delivered[0].stateMask, DEVICE_STATE_ACTIVE);
    EXPECT_EQ(delivered[1].event, "OnDefaultDeviceChanged");
    EXPECT_EQ(delivered[1].endpointId, "headphones");
    EXPECT_EQ(delivered[1].dataFlow, eRender);
    EXPECT_EQ(delivered[1].role, eConsole);
    EXPECT_EQ(delivered[4].event, "OnPropertyValueChanged PKEY_Device_DeviceDesc");
    for (const sim::JournalEntry& entry : delivered) {
        EXPECT_EQ(entry.callback, static_cast<const void*>(&client_));
        EXPECT_EQ(entry.thread, sim::NotificationThread());
        EXPECT_EQ(entry.result, S_OK);
    }
}

TEST_F(EndpointNotificationTest, InSynchronousModeTheChangeIsDeliveredBeforeItReturns) {
    sim::DeliveryMode mode;
    mode.synchronous = true;
    sim::SetDeliveryMode(mode);
    sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
    // Read without waiting: in this mode the callback has run by the time AddEndpoint returns, and
    // on the calling thread, as the next check shows.
    EXPECT_EQ(client_.Calls(), Lines{"added headset"});
    EXPECT_EQ(client_.Threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
    client_.Clear();
}

TEST_F(EndpointNotificationTest, UnregisteredClientsAndThoseOfOtherEnumeratorsAreToldApart) {
    RecordingClient second;
    Ref<IMMDeviceEnumerator> other = Enumerator();
    const std::size_t before = sim::LiveRegistrations();
    ASSERT_EQ(other->RegisterEndpointNotificationCallback(&second), S_OK);
    EXPECT_EQ(sim::LiveRegistrations(), before + 1);
    int clients = 0;
    for (const sim::RegistrationInfo& r : sim::Registrations()) {
        // Skips registrations that are not this test's, such as a leak an earlier test left, so
        // the count of two holds whatever ran before.
        if (r.callback != &client_ && r.callback != &second) continue;
        ++clients;
        EXPECT_TRUE(r.notificationClient);
        EXPECT_FALSE(r.endpointCallback);
        // A notification client is registered for the whole system and not for one endpoint, so
        // there is no id to report.
        EXPECT_TRUE(r.endpointId.empty());
        EXPECT_TRUE(r.objectAlive);
    }
    EXPECT_EQ(clients, 2);
    EXPECT_EQ(second.Refs(), 2u) << "the registration holds one reference";

    sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
    EXPECT_EQ(Heard(), Lines{"added headset"});
    // Heard empties client_ alone, so the second client keeps its line; the same single line
    // expected further down proves that it heard nothing after it was unregistered.
    EXPECT_EQ(second.Calls(), Lines{"added headset"});

    const std::size_t refused = sim::RefusedUnregistrations();
    EXPECT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&second), E_INVALIDARG)
        << "unregistered on another enumerator than its own";
    EXPECT_EQ(enumerator_->UnregisterEndpointNotificationCallback(nullptr), E_POINTER);
    // Two refusals are counted, the one on the wrong enumerator and the null one. The repeated
    // unregistration below comes after this check and is not part of the sum.
    EXPECT_EQ(sim::RefusedUnregistrations(), refused + 2);
    EXPECT_EQ(other->UnregisterEndpointNotificationCallback(&second), S_OK);
    EXPECT_EQ(second.Refs(), 1u);
    EXPECT_EQ(other->UnregisterEndpointNotificationCallback(&second), E_INVALIDARG) << "a second time";

    sim::RemoveEndpoint("headset");
    EXPECT_EQ(Heard(), Lines{"removed headset"});
    EXPECT_EQ(second.Calls(), Lines{"added headset"}) << "an unregistered client heard more";
    EXPECT_EQ(enumerator_->RegisterEndpointNotificationCallback(nullptr), E_POINTER);
}

TEST_F(EndpointNotificationTest, AnEnumeratorReleasedWithAClientStillRegisteredLeavesItAsALeak) {
    static RecordingClient leaked;  // the leaked registration keeps pointing at it
    const std::size_t before = sim::LiveRegistrations();
    {
        // The inner scope releases the enumerator while its registration still stands, which makes
        // the leak.
        Ref<IMMDeviceEnumerator> other = Enumerator();
        ASSERT_EQ(other->RegisterEndpointNotificationCallback(&leaked), S_OK);
    }
    const std::vector<sim::RegistrationInfo> registrations = sim::Registrations();
    // A fatal check, because back() on an empty list is undefined; the newest registration is the
    // last in the list.
    ASSERT_EQ(registrations.size(), before + 1);
    EXPECT_EQ(registrations.back().callback, static_cast<const void*>(&leaked));
    EXPECT_FALSE(registrations.back().objectAlive);
    EXPECT_EQ(leaked.Refs(), 2u) << "the leak keeps its reference";
    sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
    EXPECT_EQ(Heard(), Lines{"added headset"});
    EXPECT_TRUE(leaked.Calls().empty()) << "an orphaned client heard a change";

    // What the test leaves on purpose is the leak alone.
    EXPECT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&client_), S_OK);
    // With enumerator_ empty, TearDown won't unregister client_ a second time. The count is back
    // at `before` because the fixture's registration went and the leaked one took its place.
    enumerator_.Reset();
    EXPECT_EQ(sim::LiveRegistrations(), before);
    Rebaseline();
}

// Where the platform's registrations of clients are the process's (Wine's one enumerator
// keeps them), a client registered on an enumerator that goes is still told of changes; a
// test that has seen such a leak ends it with ForgetOrphanedRegistrations.
TEST_F(SimTest, ClientsOutlivingTheirEnumeratorAreStillToldUntilForgotten) {
    // Leaks that earlier tests in this process left on purpose go first, so that only this
    // test's is forgotten below.
    sim::ForgetOrphanedRegistrations();
    Rebaseline();
    sim::DeliveryMode mode;
    mode.clientsOutliveEnumerator = true;
    sim::SetDeliveryMode(mode);
    // A local object, so the registration that points at it has to be forgotten before the test
    // ends; the static client of the test above has no such limit.
    RecordingClient kept;
    const std::size_t before = sim::LiveRegistrations();
    {
        Ref<IMMDeviceEnumerator> other = Enumerator();
        ASSERT_EQ(other->RegisterEndpointNotificationCallback(&kept), S_OK);
    }
    ASSERT_EQ(sim::Registrations().size(), before + 1);
    EXPECT_FALSE(sim::Registrations().back().objectAlive);
    sim::AddEndpoint(Endpoint("headset", u"Headset", u"Bluetooth"));
    sim::WaitForNotifications();
    EXPECT_EQ(kept.Calls(), Lines{"added headset"}) << "the client was not told once its enumerator had gone";

    // The return value is the number of registrations forgotten: one here, because older leaks
    // were dropped at the start, and none when it is called again at the end.
    EXPECT_EQ(sim::ForgetOrphanedRegistrations(), 1u);
    EXPECT_EQ(sim::LiveRegistrations(), before);
    EXPECT_EQ(kept.Refs(), 1u) << "the registration's reference was released";
    sim::RemoveEndpoint("headset");
    sim::WaitForNotifications();
    EXPECT_EQ(kept.Calls(), Lines{"added headset"}) << "a forgotten client heard more";
    EXPECT_EQ(sim::ForgetOrphanedRegistrations(), 0u);
}

TEST_F(EndpointNotificationTest, EveryNewCallCanBeMadeToFail) {
    for (sim::Op op : {sim::Op::RegisterEndpointNotificationCallback, sim::Op::UnregisterEndpointNotificationCallback}) {
        SCOPED_TRACE(sim::OpName(op));
        RecordingClient client;
        const std::size_t before = sim::LiveRegistrations();
        // Declared after client, so it is destroyed first and the client is still there while the
        // enumerator goes.
        Ref<IMMDeviceEnumerator> other = Enumerator();
        if (op == sim::Op::UnregisterEndpointNotificationCallback) {
            ASSERT_EQ(other->RegisterEndpointNotificationCallback(&client), S_OK);
        }
        // Only the op and the result are given; the defaults make the next call fail, and just
        // that one.
        sim::InjectFault({op, E_OUTOFMEMORY});
        const HRESULT failed = op == sim::Op::RegisterEndpointNotificationCallback
                                   ? other->RegisterEndpointNotificationCallback(&client)
                                   : other->UnregisterEndpointNotificationCallback(&client);
        EXPECT_EQ(failed, E_OUTOFMEMORY);
        // A failed registration holds nothing; a failed unregistration leaves it registered.
        const bool registered = op == sim::Op::UnregisterEndpointNotificationCallback;
        EXPECT_EQ(client.Refs(), registered ? 2u : 1u);
        EXPECT_EQ(sim::LiveRegistrations(), before + (registered ? 1u : 0u));
        if (registered) {
            // The fault is used up, so this one succeeds; it must, or a registration would go on
            // pointing at a client that goes out of scope with this round.
            EXPECT_EQ(other->UnregisterEndpointNotificationCallback(&client), S_OK);
        }
    }

    Ref<IMMDevice> device = Device(1);
    // A recognisable non-null value, so that finding null afterwards proves the failing call wrote
    // the pointer. The IMMDevice pointer below starts at 1 for the same reason.
    LPWSTR id = reinterpret_cast<LPWSTR>(1);
    sim::InjectFault({sim::Op::GetId, E_FAIL});
    EXPECT_EQ(device->GetId(&id), E_FAIL);
    EXPECT_EQ(id, nullptr);
    // The last field asks the failing call to leave its string behind. The caller then owns it,
    // and it counts as live until it is freed.
    sim::InjectFault({sim::Op::GetId, E_FAIL, 1, false, true});
    EXPECT_EQ(device->GetId(&id), E_FAIL);
    ASSERT_NE(id, nullptr) << "the failing call should have left the id";
    EXPECT_EQ(sim::LivePropertyStrings(), 1u);
    CoTaskMemFree(id);
    EXPECT_EQ(sim::LivePropertyStrings(), 0u);

    DWORD state = 77;
    sim::InjectFault({sim::Op::GetState, E_FAIL});
    EXPECT_EQ(device->GetState(&state), E_FAIL);
    // Unlike the pointers, the state is left as it was on failure, so a caller can't rely on it
    // being cleared.
    EXPECT_EQ(state, 77u);

    IMMDevice* found = reinterpret_cast<IMMDevice*>(1);
    sim::InjectFault({sim::Op::GetDevice, E_FAIL});
    EXPECT_EQ(enumerator_->GetDevice(u"speakers", &found), E_FAIL);
    EXPECT_EQ(found, nullptr);
    sim::InjectFault({sim::Op::GetDevice, E_FAIL, 1, false, true});
    EXPECT_EQ(enumerator_->GetDevice(u"speakers", &found), E_FAIL);
    ASSERT_NE(found, nullptr);
    // The object left by the failing call carries a reference of its own, which has to be given
    // back here.
    found->Release();

    // These operations are only recorded and can't be made to fail, so arming a fault on them
    // throws.
    for (sim::Op journalOnly : {sim::Op::CoTaskMemFree, sim::Op::NotifyClient})
        EXPECT_THROW(sim::InjectFault({journalOnly}), std::invalid_argument) << sim::OpName(journalOnly);
}

using EndpointIdentity = SimTest;

TEST_F(EndpointIdentity, GetIdHandsOutTheIdFromTheTaskAllocatorUntilFreed) {
    Ref<IMMDevice> device = Device(1);
    LPWSTR id = nullptr;
    ASSERT_EQ(device->GetId(&id), S_OK);
    EXPECT_EQ(Narrow(id), "headphones");
    // Ids share one count with the strings that property values hand out, so a forgotten
    // CoTaskMemFree shows up here.
    EXPECT_EQ(sim::LivePropertyStrings(), 1u) << "the id is counted until it is freed";
    sim::ClearJournal();
    CoTaskMemFree(id);
    EXPECT_EQ(sim::LivePropertyStrings(), 0u);
    CoTaskMemFree(id);  // a second time: refused, nothing freed
    // The journal was cleared after GetId, so it holds exactly the two frees: the first accepted,
    // the second refused with E_INVALIDARG.
    const std::vector<sim::JournalEntry> frees = EntriesOf(sim::Op::CoTaskMemFree);
    ASSERT_EQ(frees.size(), 2u);
    EXPECT_EQ(frees[0].result, S_OK);
    EXPECT_EQ(frees[1].result, E_INVALIDARG);
    EXPECT_EQ(device->GetId(nullptr), E_POINTER);

    // The id stays readable after the endpoint is gone; its state says so.
    sim::RemoveEndpoint("headphones");
    ASSERT_EQ(device->GetId(&id), S_OK);
    EXPECT_EQ(Narrow(id), "headphones");
    CoTaskMemFree(id);
    DWORD state = 0;
    EXPECT_EQ(device->GetState(&state), S_OK);
    // The device object outlives its endpoint: GetId goes on working, and the removal shows only
    // in the state.
    EXPECT_EQ(state, DEVICE_STATE_NOTPRESENT);
}

TEST_F(EndpointIdentity, GetDeviceFindsAnEndpointOfAnyStateByItsIdButNotARemovedOne) {
    Ref<IMMDeviceEnumerator> enumerator = Enumerator();
    for (const char16_t* id : {u"speakers", u"line-out"}) {
        Ref<IMMDevice> device;
        ASSERT_EQ(enumerator->GetDevice(id, device.Out()), S_OK);
        LPWSTR read = nullptr;
        ASSERT_EQ(device->GetId(&read), S_OK);
        EXPECT_EQ(std::u16string(read), std::u16string(id));
        CoTaskMemFree(read);
        DWORD state = 0;
        EXPECT_EQ(device->GetState(&state), S_OK);
        // Of the two ids one is active and the other disabled, so the lookup is shown not to
        // filter by state as EnumAudioEndpoints does with its mask.
        EXPECT_EQ(state, std::u16string(id) == u"speakers" ? DEVICE_STATE_ACTIVE : DEVICE_STATE_DISABLED);
    }
    Ref<IMMDevice> none;
    sim::RemoveEndpoint("headphones");
    EXPECT_EQ(enumerator->GetDevice(u"headphones", none.Out()), static_cast<HRESULT>(0x80070490u));
    EXPECT_FALSE(none);
    EXPECT_EQ(enumerator->GetDevice(nullptr, none.Out()), E_POINTER);
}

}  // namespace
}  // namespace simtest
