// Endpoints unplugged and renamed while a host holds objects for them, the list of active
// endpoints as they are now, the list of live registrations, and taking the journal in one
// step.
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

// Both names of the endpoint behind a property store, read as a host reads them.
std::pair<std::u16string, std::u16string> Names(IPropertyStore* store) {
    std::pair<std::u16string, std::u16string> names;
    // The first pass reads the interface's friendly name into first, the second the device
    // description into second.
    for (int i = 0; i < 2; ++i) {
        PROPVARIANT value;
        EXPECT_EQ(store->GetValue(i == 0 ? PKEY_DeviceInterface_FriendlyName : PKEY_Device_DeviceDesc, &value), S_OK);
        // A value that is no string, or a null string, leaves its half of the pair empty. That
        // lets the helper also read a store where one name has another form, as the hdmi test
        // does.
        if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) (i == 0 ? names.first : names.second) = value.pwszVal;
        // The string belongs to the reader once GetValue returns, so it is copied above and freed
        // here, in each pass, before the variant goes out of scope.
        EXPECT_EQ(PropVariantClear(&value), S_OK);
    }
    return names;
}

// Goes through COM with an enumerator of its own, so one call leaves five journal entries: the
// creation, the enumeration, the count and two releases. The TakeJournal test relies on exactly
// that number, so a further call in here would break it.
UINT ActiveCount() {
    Ref<IMMDeviceEnumerator> e;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, e.OutVoid()),
              S_OK);
    Ref<IMMDeviceCollection> c;
    EXPECT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, c.Out()), S_OK);
    UINT count = 0;
    EXPECT_EQ(c->GetCount(&count), S_OK);
    return count;
}

// Everything that has to outlive the endpoint (device, volume, store, collection) is taken before
// the removal, since the point is how objects already held behave afterwards.
TEST_F(SimTest, ARemovedEndpointLeavesNewCollectionsAndItsObjectsFail) {
    Ref<IMMDevice> speakers = Device(0);
    Ref<IAudioEndpointVolume> volume;
    ASSERT_EQ(speakers->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.OutVoid()), S_OK);
    Ref<IPropertyStore> store;
    ASSERT_EQ(speakers->OpenPropertyStore(STGM_READ, store.Out()), S_OK);
    // A collection taken before keeps listing it: collections are snapshots.
    Ref<IMMDeviceEnumerator> e = Enumerator();
    Ref<IMMDeviceCollection> before;
    ASSERT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, before.Out()), S_OK);

    sim::RemoveEndpoint("speakers");

    // A new enumeration sees the removal: of the two active endpoints one is left. The collection
    // taken earlier still counts 2 below.
    EXPECT_EQ(ActiveCount(), 1u);
    float level = 0.0f;
    EXPECT_EQ(volume->GetMasterVolumeLevelScalar(&level), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(volume->SetMute(TRUE, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
    PROPVARIANT value;
    EXPECT_EQ(store->GetValue(PKEY_DeviceInterface_FriendlyName, &value), AUDCLNT_E_DEVICE_INVALIDATED);
    Ref<IAudioSessionManager> manager;
    // The device itself is still a valid object to call, but it can no longer hand out new
    // interfaces.
    EXPECT_EQ(speakers->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, manager.OutVoid()),
              AUDCLNT_E_DEVICE_INVALIDATED);
    UINT count = 0;
    ASSERT_EQ(before->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    // Another program can no longer reach it, and neither can a test.
    EXPECT_EQ(sim::OtherSetMasterLevel("speakers", 0.5f), static_cast<HRESULT>(0x80070490u));
    // The test's own functions report an unknown id by throwing, while the "other program" call
    // above returns an HRESULT as a real program would see it.
    EXPECT_THROW(sim::MasterLevel("speakers"), std::invalid_argument);
    EXPECT_THROW(sim::RemoveEndpoint("speakers"), std::invalid_argument);
}

// The headphones are still active here, so this also shows that removing the default endpoint
// promotes no other one in its place.
TEST_F(SimTest, ARemovedDefaultEndpointReadsAsNoDefault) {
    sim::RemoveEndpoint("speakers");
    Ref<IMMDevice> device;
    // The hexadecimal literal is too large for a signed 32-bit value and is therefore unsigned;
    // the cast gives it the signed type of an HRESULT for the comparison.
    EXPECT_EQ(Enumerator()->GetDefaultAudioEndpoint(eRender, eConsole, device.Out()), static_cast<HRESULT>(0x80070490u));
    EXPECT_FALSE(device);
}

TEST_F(SimTest, AnIdAddedAgainAfterRemovalIsANewEndpoint) {
    // Opened before the removal, so it is bound to the first endpoint with this id and not to the
    // id as text.
    Ref<IAudioEndpointVolume> old = EndpointVolume(0);
    sim::RemoveEndpoint("speakers");
    sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"Realtek High Definition Audio", 0.3f));
    float level = 0.0f;
    // The id exists again, yet the old object stays invalidated: it does not attach itself to the
    // newcomer.
    EXPECT_EQ(old->GetMasterVolumeLevelScalar(&level), AUDCLNT_E_DEVICE_INVALIDATED);
    // The new endpoint has the level of its own configuration, with nothing carried over from the
    // removed one.
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.3f);
    EXPECT_EQ(ActiveCount(), 2u);
}

TEST_F(SimTest, ARenamedEndpointReadsItsNewNamesThroughStoresOpenedBefore) {
    Ref<IPropertyStore> store;
    ASSERT_EQ(Device(1)->OpenPropertyStore(STGM_READ, store.Out()), S_OK);
    // Read once before the rename, which shows that the store worked with the old names and that
    // the later result is a change.
    EXPECT_EQ(Names(store.Get()), std::make_pair(std::u16string(u"Headphones"), std::u16string(u"USB Audio Device")));

    sim::RenameEndpoint("headphones", u"Kopfh\u00f6rer", u"USB-Audioger\u00e4t");

    // The same store now gives the new names, so the names are looked up at each GetValue and not
    // copied when the store is opened.
    EXPECT_EQ(Names(store.Get()),
              std::make_pair(std::u16string(u"Kopfh\u00f6rer"), std::u16string(u"USB-Audioger\u00e4t")));
    Ref<IPropertyStore> fresh;
    ASSERT_EQ(Device(1)->OpenPropertyStore(STGM_READ, fresh.Out()), S_OK);
    EXPECT_EQ(Names(fresh.Get()).first, u"Kopfh\u00f6rer");
    EXPECT_THROW(sim::RenameEndpoint("nowhere", u"", u""), std::invalid_argument);
}

TEST_F(SimTest, RenamingKeepsTheFormOfANameThatIsNoString) {
    sim::EndpointConfig config = Endpoint("hdmi", u"HDMI", u"Display Audio");
    // Just the interface name gets the odd form; the description stays a string, so one rename
    // covers both cases.
    config.interfaceNameForm = sim::PropertyForm::NonString;
    sim::AddEndpoint(config);
    sim::RenameEndpoint("hdmi", u"Monitor", u"Display");
    Ref<IPropertyStore> store;
    // Index 2 is the new endpoint because the index runs over active endpoints: speakers 0,
    // headphones 1, hdmi 2. The inactive line-out takes no number.
    ASSERT_EQ(Device(2)->OpenPropertyStore(STGM_READ, store.Out()), S_OK);
    PROPVARIANT value;
    ASSERT_EQ(store->GetValue(PKEY_DeviceInterface_FriendlyName, &value), S_OK);
    // The rename supplied a string, but the property still reads as a number: a rename replaces
    // the text and leaves the form alone.
    EXPECT_EQ(value.vt, VT_UI4);
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_EQ(Names(store.Get()).second, u"Display");
}

// What a demo's "other program" reads to find an endpoint: the active render endpoints as a
// collection lists them, as they are now; disabled, capture and unplugged ones are not there.
TEST_F(SimTest, ActiveRenderEndpointsListsWhatACollectionListsAsItIsNow) {
    sim::EndpointConfig microphone = Endpoint("mic", u"Microphone", u"USB Audio Device");
    // The hdmi endpoint below comes from the same helper and is listed, so it is the flow alone
    // that keeps the microphone out.
    microphone.flow = eCapture;
    sim::AddEndpoint(microphone);
    sim::AddEndpoint(Endpoint("hdmi", u"HDMI", u"Display Audio"));
    sim::RenameEndpoint("headphones", u"Kopfh\u00f6rer", u"USB-Audioger\u00e4t");
    // These two changes are made from outside after the endpoint was configured; the checks on
    // listed[1] below expect them in the returned configuration.
    EXPECT_EQ(sim::OtherSetMasterLevel("headphones", 0.25f), S_OK);
    EXPECT_EQ(sim::OtherSetSessionMute("headphones", TRUE), S_OK);
    sim::RemoveEndpoint("speakers");
    // The line-out existed before but was inactive. Once active it takes its old place ahead of
    // the headphones instead of going to the end.
    sim::SetActive("line-out", true);

    const std::vector<sim::EndpointConfig> listed = sim::ActiveRenderEndpoints();
    // Two active at first, plus hdmi and line-out, minus speakers, makes 3 both here and in a
    // collection.
    ASSERT_EQ(listed.size(), ActiveCount());
    const struct {
        const char* id;
        std::u16string interfaceName, deviceDesc;
    } expected[] = {{"line-out", u"Line Out", u"Realtek High Definition Audio"},
                    {"headphones", u"Kopfh\u00f6rer", u"USB-Audioger\u00e4t"},
                    {"hdmi", u"HDMI", u"Display Audio"}};
    // An assertion that stops the test, because the loop indexes both lists with the same i.
    ASSERT_EQ(listed.size(), std::size(expected));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].id, expected[i].id) << i;
        EXPECT_EQ(listed[i].interfaceName, expected[i].interfaceName) << i;
        EXPECT_EQ(listed[i].deviceDesc, expected[i].deviceDesc) << i;
        EXPECT_TRUE(listed[i].active) << i;
    }
    EXPECT_EQ(listed[1].masterLevel, 0.25f);
    EXPECT_EQ(listed[1].sessionMute, TRUE);
    sim::SetActive("line-out", false);
    // A new call is needed to see the change: the list taken above is a copy and still holds the
    // line-out.
    EXPECT_EQ(sim::ActiveRenderEndpoints().front().id, "headphones");
}

// The live registrations of the given callbacks, in the order registered (other tests
// of the suite leave orphans of their own behind on purpose).
std::vector<sim::RegistrationInfo> RegistrationsOf(const void* a, const void* b) {
    // Matching is by address, so callers must pass the pointer of the callback interface that was
    // registered, not that of the whole sink.
    std::vector<sim::RegistrationInfo> mine;
    for (const sim::RegistrationInfo& r : sim::Registrations())
        if (r.callback == a || r.callback == b) mine.push_back(r);
    return mine;
}

TEST_F(SimTest, RegistrationsListsEachLiveCallbackWithItsObject) {
    EndpointSink endpointSink;
    // Left registered on a destroyed object below: it must outlive the test.
    static SessionSink sessionSink;
    // The cast to the interface comes before the conversion to void*, because a base class may lie
    // at another address than the object that contains it.
    const void* endpointPointer = static_cast<IAudioEndpointVolumeCallback*>(&endpointSink);
    const void* sessionPointer = static_cast<IAudioSessionEvents*>(&sessionSink);
    // Orphans left by other tests are in this total, so the check below is for two more and not
    // for two.
    const std::size_t before = sim::Registrations().size();
    Ref<IAudioEndpointVolume> volume = EndpointVolume(1);
    Ref<IAudioSessionControl> control = SessionControl(0);
    // The order of these two registrations decides which is live[0] and which is live[1] below.
    ASSERT_EQ(volume->RegisterControlChangeNotify(&endpointSink), S_OK);
    ASSERT_EQ(control->RegisterAudioSessionNotification(&sessionSink), S_OK);

    EXPECT_EQ(sim::Registrations().size(), before + 2);
    std::vector<sim::RegistrationInfo> live = RegistrationsOf(endpointPointer, sessionPointer);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_TRUE(live[0].endpointCallback);
    EXPECT_EQ(live[0].callback, endpointPointer);
    EXPECT_EQ(live[0].endpointId, "headphones");
    // A search for the prefix that may start at position 0 alone, so a result of 0 means "begins
    // with". What follows the # is left open.
    EXPECT_EQ(live[0].object.rfind("IAudioEndpointVolume#", 0), 0u) << live[0].object;
    EXPECT_TRUE(live[0].objectAlive);
    EXPECT_FALSE(live[1].endpointCallback);
    EXPECT_EQ(live[1].callback, sessionPointer);
    EXPECT_EQ(live[1].endpointId, "speakers");
    EXPECT_EQ(live[1].object.rfind("IAudioSessionControl#", 0), 0u) << live[1].object;
    EXPECT_TRUE(live[1].objectAlive);

    // The object goes with the callback still registered: listed, marked, until unregistered.
    control.Reset();
    // The list is a copy taken at the call, so it has to be fetched again after each step.
    live = RegistrationsOf(endpointPointer, sessionPointer);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_TRUE(live[0].objectAlive);
    EXPECT_FALSE(live[1].objectAlive);
    // The endpoint sink is a local variable and must be unregistered before the test ends. One
    // entry then remains, the session's orphan.
    ASSERT_EQ(volume->UnregisterControlChangeNotify(&endpointSink), S_OK);
    live = RegistrationsOf(endpointPointer, sessionPointer);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_FALSE(live[0].endpointCallback);
    volume.Reset();
    Rebaseline();  // the orphaned session registration is this test's leak on purpose
}

TEST_F(SimTest, TakeJournalHandsOverEveryEntryOnceAndClears) {
    sim::ClearJournal();
    // This change comes after the clearing but is not among the entries taken below: what another
    // program does is not journaled as a call of the host.
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.25f), S_OK);
    EXPECT_EQ(ActiveCount(), 2u);  // CoCreateInstance, EnumAudioEndpoints, GetCount, 2 releases
    const std::vector<sim::JournalEntry> taken = sim::TakeJournal();
    ASSERT_EQ(taken.size(), 5u);
    EXPECT_EQ(taken[0].op, sim::Op::CoCreateInstance);
    // Entry 1 is the enumeration, and entries 3 and 4 are the two releases.
    EXPECT_EQ(taken[2].op, sim::Op::CollectionGetCount);
    EXPECT_TRUE(sim::Journal().empty());
    EXPECT_EQ(ActiveCount(), 2u);
    // Five again and not ten, so the entries handed over first are not delivered a second time.
    EXPECT_EQ(sim::TakeJournal().size(), 5u);
    EXPECT_TRUE(sim::TakeJournal().empty());
}

}  // namespace
}  // namespace simtest
