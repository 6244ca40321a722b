// The device enumerator and everything reached from it: creation, reference counting and
// the accounting of objects and property strings, collections, default endpoint,
// activation, property stores and session objects.
#include <cmath>
#include <stdexcept>

#include "sim_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer through this macro, while Clang answers through __has_feature, so
// both are probed. The Clang test sits in a nested #if because a compiler without __has_feature
// could not parse the call within the #elif itself.
#define SIM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_TEST_ASAN 1
#endif
#endif
#ifndef SIM_TEST_ASAN
// The macro ends up as 0 or 1 in either case, so code further down can branch on it with a plain
// #if.
#define SIM_TEST_ASAN 0
#endif
#if SIM_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace simtest {
namespace {

// Starting value for out parameters. A failing call is expected to store null, and a test that
// began with null could not tell a stored null from an untouched variable. It points at nothing
// and must not be dereferenced.
void* const kGarbage = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xDEADBEEF));

// --- CoCreateInstance --------------------------------------------------------------------

struct CreateCase {
    // Doubles as the suffix of the generated test name, where GoogleTest accepts only letters and
    // digits (and underscores in newer releases), so it holds no spaces.
    const char* name;
    CLSID clsid;
    // When true, a live enumerator is passed as the outer object, which is a request for
    // aggregation.
    bool outer;
    DWORD context;
    IID iid;
    // Also selects the branch of the test: a failure code leads to the checks for a null result
    // and an unchanged object count, a success code to the use of the object.
    HRESULT expected;
};

// Test names and failures show a case by its name, not as a byte dump.
void PrintTo(const CreateCase& c, std::ostream* out) { *out << c.name; }

// Combines the shared fixture with a CreateCase parameter, so that each row of the table runs as a
// test of its own with a fresh fixture object.
class CoCreateInstanceTest : public SimTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CoCreateInstanceTest, ServesOnlyTheDeviceEnumerator) {
    const CreateCase& c = GetParam();
    // Created in each case, even when no outer object is passed, and before the count is taken. It
    // is therefore part of the baseline and does not disturb the comparisons below.
    Ref<IMMDeviceEnumerator> outerObject = Enumerator();
    IUnknown* outer = c.outer ? outerObject.Get() : nullptr;
    const std::size_t before = sim::LiveObjects();
    void* out = kGarbage;
    const HRESULT hr = CoCreateInstance(c.clsid, outer, c.context, c.iid, &out);
    EXPECT_EQ(hr, c.expected);
    // A refused creation must overwrite the garbage pointer with null and leave no half-made
    // object in the accounting.
    if (FAILED(c.expected)) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(sim::LiveObjects(), before);
        return;
    }
    ASSERT_NE(out, nullptr);
    // Exactly one object appears per successful call, whichever interface was requested.
    EXPECT_EQ(sim::LiveObjects(), before + 1);
    // Whatever interface was asked for, the object is the enumerator.
    IUnknown* unknown = static_cast<IUnknown*>(out);
    Ref<IMMDeviceEnumerator> enumerator;
    // The query adds a reference that the Ref holds, so the enumerator stays usable while the
    // reference from CoCreateInstance is still open. That first one is given back by the explicit
    // Release at the end.
    EXPECT_EQ(unknown->QueryInterface(IID_IMMDeviceEnumerator, enumerator.OutVoid()), S_OK);
    Ref<IMMDeviceCollection> collection;
    EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.Out()), S_OK);
    unknown->Release();
}

// Apart from the two successes, each row departs from a valid call in one respect, so the expected
// code can be traced to that argument. OtherClass passes an interface id where a class id belongs,
// which works as an unregistered class because both are plain GUIDs.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoCreateInstanceTest,
    ::testing::Values(
        CreateCase{"EnumeratorInterface", CLSID_MMDeviceEnumerator, false, CLSCTX_ALL, IID_IMMDeviceEnumerator, S_OK},
        CreateCase{"UnknownInterface", CLSID_MMDeviceEnumerator, false, CLSCTX_INPROC_SERVER, IID_IUnknown, S_OK},
        CreateCase{"OtherClass", IID_IMMDevice, false, CLSCTX_ALL, IID_IMMDeviceEnumerator, REGDB_E_CLASSNOTREG},
        CreateCase{"OutOfProcessOnly", CLSID_MMDeviceEnumerator, false, CLSCTX_LOCAL_SERVER,
                   IID_IMMDeviceEnumerator, REGDB_E_CLASSNOTREG},
        CreateCase{"Aggregated", CLSID_MMDeviceEnumerator, true, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                   CLASS_E_NOAGGREGATION},
        CreateCase{"OtherInterface", CLSID_MMDeviceEnumerator, false, CLSCTX_ALL, IID_IMMDevice, E_NOINTERFACE}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

// Kept apart from the table because the parameterised test always passes the address of a real
// variable. With nowhere to deliver the object, none may be created, as nobody could release it.
TEST_F(SimTest, CoCreateInstanceRefusesANullOutPointer) {
    const std::size_t before = sim::LiveObjects();
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, nullptr),
              E_POINTER);
    EXPECT_EQ(sim::LiveObjects(), before);
}

// --- reference counting and accounting -----------------------------------------------------

TEST_F(SimTest, AnObjectLivesUntilItsLastReferenceIsReleased) {
    const std::size_t before = sim::LiveObjects();
    // A raw pointer instead of a Ref, because the test checks the exact count after each AddRef
    // and Release and an extra hidden reference would shift the numbers.
    IMMDeviceEnumerator* e = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(&e)),
              S_OK);
    // The journal entry of the creation carries the name given to the object. It is copied here
    // because the test still needs it after the object is gone, both for DescribeLive and for
    // filtering the journal.
    const std::string name = EntriesOf(sim::Op::CoCreateInstance).back().created;
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // serial number after the # is left open.
    EXPECT_EQ(name.rfind("IMMDeviceEnumerator#", 0), 0u) << name;
    EXPECT_EQ(sim::LiveObjects(), before + 1);

    // Creation gave the first reference, so this is the second. The successful query below takes
    // the third, and the refused one takes none.
    EXPECT_EQ(e->AddRef(), 2u);
    void* same = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IUnknown, &same), S_OK);
    // COM requires a query for IUnknown to give the same pointer for the same object each time.
    // Here that pointer is also equal to the enumerator's own.
    EXPECT_EQ(same, static_cast<void*>(e));
    void* foreign = kGarbage;
    EXPECT_EQ(e->QueryInterface(IID_IMMDevice, &foreign), E_NOINTERFACE);
    EXPECT_EQ(foreign, nullptr);

    // Three references are open at this point, so the releases return 2, 1 and 0. Had the refused
    // query counted one, this would return 3.
    EXPECT_EQ(e->Release(), 2u);
    EXPECT_EQ(e->Release(), 1u);
    // The accounting counts objects and not references: two releases have changed nothing yet, and
    // the object still shows up with refs=1.
    EXPECT_EQ(sim::LiveObjects(), before + 1);
    EXPECT_NE(sim::DescribeLive().find(name + " refs=1"), std::string::npos) << sim::DescribeLive();
    // The object ends here and e dangles from now on. The rest of the test works with the copied
    // name alone.
    EXPECT_EQ(e->Release(), 0u);
    EXPECT_EQ(sim::LiveObjects(), before);
    EXPECT_EQ(sim::DescribeLive().find(name), std::string::npos) << sim::DescribeLive();

    // Each release is journaled with what it left.
    std::vector<ULONG> left;
    // Other objects may have been released in the same test, so entries are picked by object name.
    // The references field is dereferenced because it is an optional value, expected to be set on
    // Release entries.
    for (const sim::JournalEntry& r : EntriesOf(sim::Op::Release))
        if (r.object == name) left.push_back(*r.references);
    EXPECT_EQ(left, (std::vector<ULONG>{2, 1, 0}));
}

TEST_F(SimTest, EveryObjectHandedOutIsCountedUntilReleased) {
    const std::size_t before = sim::LiveObjects();
    {
        // The objects are built as a chain, each obtained from an earlier one, and all stay open
        // until the block ends. The Refs then let go in reverse order of declaration.
        Ref<IMMDeviceEnumerator> e = Enumerator();
        Ref<IMMDeviceCollection> c;
        ASSERT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, c.Out()), S_OK);
        Ref<IMMDevice> d;
        ASSERT_EQ(c->Item(0, d.Out()), S_OK);
        Ref<IPropertyStore> store;
        ASSERT_EQ(d->OpenPropertyStore(STGM_READ, store.Out()), S_OK);
        Ref<IAudioEndpointVolume> v;
        ASSERT_EQ(d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, v.OutVoid()), S_OK);
        Ref<IAudioSessionManager> m;
        ASSERT_EQ(d->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, m.OutVoid()), S_OK);
        Ref<IAudioSessionControl> sc;
        ASSERT_EQ(m->GetAudioSessionControl(nullptr, 0, sc.Out()), S_OK);
        Ref<ISimpleAudioVolume> sv;
        ASSERT_EQ(m->GetSimpleAudioVolume(nullptr, 0, sv.Out()), S_OK);
        // Enumerator, collection, device, property store, endpoint volume, session manager,
        // session control and session volume make eight. Activation and session calls thus add one
        // counted object each and no hidden helpers.
        EXPECT_EQ(sim::LiveObjects(), before + 8) << sim::DescribeLive();
        const std::string live = sim::DescribeLive();
        for (const char* kind : {"IMMDeviceEnumerator#", "IMMDeviceCollection#", "IMMDevice#", "IPropertyStore#",
                                 "IAudioEndpointVolume#", "IAudioSessionManager#", "IAudioSessionControl#",
                                 "ISimpleAudioVolume#"})
            EXPECT_NE(live.find(kind), std::string::npos) << kind << " missing from " << live;
        // Item 0 was the speakers endpoint, and the objects reached through it are described with
        // that id.
        EXPECT_NE(live.find("endpoint=speakers"), std::string::npos) << live;
    }
    // Nothing in the chain keeps another object alive after the last Ref has gone.
    EXPECT_EQ(sim::LiveObjects(), before);
}

// --- collections --------------------------------------------------------------------------

std::vector<std::string> IdsIn(IMMDeviceCollection* collection) {
    UINT count = 0;
    // EXPECT is used throughout this helper because the ASSERT macros return without a value and
    // so do not compile in a function that returns one.
    EXPECT_EQ(collection->GetCount(&count), S_OK);
    std::vector<std::string> ids;
    for (UINT i = 0; i < count; ++i) {
        Ref<IMMDevice> d;
        EXPECT_EQ(collection->Item(i, d.Out()), S_OK);
        // The id is taken from the journal: the Item call just made wrote the newest
        // CollectionItem entry, so it must be read before another Item call follows.
        ids.push_back(EntriesOf(sim::Op::CollectionItem).back().endpointId);
    }
    return ids;
}

struct StateMaskCase {
    DWORD mask;
    // Ids in the order the collection must yield them; the comparison is sensitive to order.
    std::vector<std::string> ids;
};

TEST_F(SimTest, CollectionsListTheEndpointsOfTheStatesAskedForInTheOrderAdded) {
    // Added after the fixture's endpoints, so it must come last. The fixture supplies speakers,
    // line-out and headphones in that order, with line-out disabled.
    sim::AddEndpoint(Endpoint("hdmi", u"HDMI", u"Display Audio"));
    Ref<IMMDeviceEnumerator> e = Enumerator();
    const StateMaskCase cases[] = {
        {DEVICE_STATE_ACTIVE, {"speakers", "headphones", "hdmi"}},
        {DEVICE_STATE_DISABLED, {"line-out"}},
        {DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED, {"speakers", "line-out", "headphones", "hdmi"}},
        {DEVICE_STATE_UNPLUGGED, {}},
    };
    // The states combine as bits: with both asked for, line-out appears between speakers and
    // headphones, where it was added, and not after the active ones. A mask that matches nothing
    // gives S_OK and an empty collection.
    for (const StateMaskCase& c : cases) {
        Ref<IMMDeviceCollection> collection;
        ASSERT_EQ(e->EnumAudioEndpoints(eRender, c.mask, collection.Out()), S_OK);
        EXPECT_EQ(IdsIn(collection.Get()), c.ids) << "mask " << c.mask;
    }
    // The fixture has no capture endpoints, so this too succeeds with an empty list.
    Ref<IMMDeviceCollection> capture;
    ASSERT_EQ(e->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, capture.Out()), S_OK);
    EXPECT_TRUE(IdsIn(capture.Get()).empty());
}

TEST_F(SimTest, CollectionsListOnlyTheDataFlowAskedFor) {
    sim::EndpointConfig microphone = Endpoint("microphone", u"Microphone", u"USB Audio Device");
    microphone.flow = eCapture;
    sim::AddEndpoint(microphone);
    sim::EndpointConfig lineIn = Endpoint("line-in", u"Line In", u"Realtek High Definition Audio");
    lineIn.flow = eCapture;
    // An endpoint configured as inactive is reported as DEVICE_STATE_DISABLED, so line-in is found
    // only when the mask includes that state.
    lineIn.active = false;
    sim::AddEndpoint(lineIn);
    Ref<IMMDeviceEnumerator> e = Enumerator();
    const struct {
        EDataFlow flow;
        DWORD mask;
        std::vector<std::string> ids;
    } cases[] = {
        {eRender, DEVICE_STATE_ACTIVE, {"speakers", "headphones"}},
        {eCapture, DEVICE_STATE_ACTIVE, {"microphone"}},
        {eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED, {"microphone", "line-in"}},
        {eAll, DEVICE_STATE_ACTIVE, {"speakers", "headphones", "microphone"}},
        {eAll, DEVICE_STATE_DISABLED, {"line-out", "line-in"}},
    };
    // Flow and state filter independently. For example eAll with the disabled state picks line-out
    // from the render side and line-in from the capture side and skips the four active endpoints.
    for (const auto& c : cases) {
        Ref<IMMDeviceCollection> collection;
        ASSERT_EQ(e->EnumAudioEndpoints(c.flow, c.mask, collection.Out()), S_OK);
        EXPECT_EQ(IdsIn(collection.Get()), c.ids) << "flow " << c.flow << ", mask " << c.mask;
    }
}

TEST_F(SimTest, EnumAudioEndpointsRefusesBadArguments) {
    Ref<IMMDeviceEnumerator> e = Enumerator();
    const std::size_t before = sim::LiveObjects();
    IMMDeviceCollection* c = static_cast<IMMDeviceCollection*>(kGarbage);
    // The value 3 lies just past eAll, the last real flow. The pointer starts as garbage, so the
    // null check below proves that the refusal stored it.
    EXPECT_EQ(e->EnumAudioEndpoints(static_cast<EDataFlow>(3), DEVICE_STATE_ACTIVE, &c), E_INVALIDARG);
    EXPECT_EQ(c, nullptr);
    // Bit 0x10 lies outside the four defined device states, which occupy 0x1 to 0x8. An unknown
    // bit is an error and does not merely match nothing.
    EXPECT_EQ(e->EnumAudioEndpoints(eRender, 0x10, &c), E_INVALIDARG);
    EXPECT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, nullptr), E_POINTER);
    EXPECT_EQ(sim::LiveObjects(), before);
}

TEST_F(SimTest, ACollectionIsASnapshot) {
    Ref<IMMDeviceEnumerator> e = Enumerator();
    Ref<IMMDeviceCollection> before;
    ASSERT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, before.Out()), S_OK);

    // Each of the three changes would alter a live list: one endpoint joins, one drops out and one
    // becomes active. The collection taken earlier must show none of them.
    sim::AddEndpoint(Endpoint("hdmi", u"HDMI", u"Display Audio"));
    sim::SetActive("speakers", false);
    sim::SetActive("line-out", true);

    EXPECT_EQ(IdsIn(before.Get()), (std::vector<std::string>{"speakers", "headphones"}));
    Ref<IMMDeviceCollection> after;
    ASSERT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, after.Out()), S_OK);
    // The changes appear only in a new collection. line-out is listed first because it keeps the
    // position in which it was added, ahead of headphones, although it became active last.
    EXPECT_EQ(IdsIn(after.Get()), (std::vector<std::string>{"line-out", "headphones", "hdmi"}));
}

TEST_F(SimTest, ItemPastTheEndFailsAndDeliversNothing) {
    Ref<IMMDeviceEnumerator> e = Enumerator();
    Ref<IMMDeviceCollection> c;
    ASSERT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, c.Out()), S_OK);
    const std::size_t before = sim::LiveObjects();
    // The list holds speakers at 0 and headphones at 1, so 2 is the first index past the end.
    // 0xFFFFFFFF would be -1 if read as a signed number and could then pass an upper bound check.
    for (UINT index : {2u, 3u, 0xFFFFFFFFu}) {
        IMMDevice* d = static_cast<IMMDevice*>(kGarbage);
        EXPECT_EQ(c->Item(index, &d), E_INVALIDARG) << index;
        EXPECT_EQ(d, nullptr) << index;
    }
    // Index 0 is valid here, so the error can only come from the missing out pointer.
    EXPECT_EQ(c->Item(0, nullptr), E_POINTER);
    UINT* noCount = nullptr;
    EXPECT_EQ(c->GetCount(noCount), E_POINTER);
    EXPECT_EQ(sim::LiveObjects(), before);
}

// --- the default endpoint --------------------------------------------------------------------

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);

struct DefaultCase {
    const char* name;
    // Applied on top of the common starting state that the loop restores before each case.
    std::function<void()> arrange;
    EDataFlow flow;
    ERole role;
    HRESULT expected;
    const char* id;  // the endpoint delivered on success
};

TEST_F(SimTest, DefaultEndpointFollowsTheConfiguration) {
    const DefaultCase cases[] = {
        {"configured", [] {}, eRender, eConsole, S_OK, "speakers"},
        {"every role", [] {}, eRender, eMultimedia, S_OK, "speakers"},
        {"changed", [] { sim::SetDefaultEndpoint("headphones"); }, eRender, eConsole, S_OK, "headphones"},
        {"cleared", [] { sim::ClearDefaultEndpoint(); }, eRender, eConsole, kNotFound, nullptr},
        {"inactive", [] { sim::SetActive("speakers", false); }, eRender, eConsole, kNotFound, nullptr},
        {"unknown id", [] { sim::SetDefaultEndpoint("nowhere"); }, eRender, eConsole, kNotFound, nullptr},
        {"capture", [] {}, eCapture, eConsole, kNotFound, nullptr},
        {"all flows", [] {}, eAll, eConsole, E_INVALIDARG, nullptr},
        {"bad role", [] {}, eRender, static_cast<ERole>(3), E_INVALIDARG, nullptr},
    };
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one simulator, so what the previous arrange changed is undone first.
        // After the inactive case, for instance, speakers must be switched on again before it can
        // serve as a default.
        sim::SetActive("speakers", true);
        sim::SetDefaultEndpoint("speakers");
        // Must come after the restoring calls, which would otherwise overwrite the arranged state.
        // In the unknown id case the configuration call accepts the id, and the mistake shows only
        // when the default is looked up.
        c.arrange();
        Ref<IMMDeviceEnumerator> e = Enumerator();
        // Taken after the enumerator was created, so that only objects made by the lookup itself
        // could move the count.
        const std::size_t before = sim::LiveObjects();
        IMMDevice* d = static_cast<IMMDevice*>(kGarbage);
        EXPECT_EQ(e->GetDefaultAudioEndpoint(c.flow, c.role, &d), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(sim::LiveObjects(), before);
            continue;
        }
        ASSERT_NE(d, nullptr);
        // Reached only on success, where c.id is set; the failing rows carry a null id and have
        // left through the continue.
        EXPECT_EQ(EntriesOf(sim::Op::GetDefaultAudioEndpoint).back().endpointId, c.id);
        d->Release();
    }
}

TEST_F(SimTest, EachFlowAndRoleHasADefaultOfItsOwn) {
    sim::EndpointConfig microphone = Endpoint("microphone", u"Microphone", u"USB Audio Device");
    microphone.flow = eCapture;
    sim::AddEndpoint(microphone);
    sim::EndpointConfig headset = Endpoint("headset", u"Headset Microphone", u"Bluetooth Audio");
    headset.flow = eCapture;
    sim::AddEndpoint(headset);
    // Gives communications its own render default, while console and multimedia still use speakers
    // from the fixture's general default.
    sim::SetDefaultEndpointForRole("headphones", eCommunications);
    // Capture has no general default here, so each of its three roles is assigned explicitly.
    sim::SetDefaultEndpointForRole("microphone", eConsole);
    sim::SetDefaultEndpointForRole("microphone", eMultimedia);
    sim::SetDefaultEndpointForRole("headset", eCommunications);
    const struct {
        EDataFlow flow;
        ERole role;
        const char* id;  // null: none
    } cases[] = {
        {eRender, eConsole, "speakers"},  // SetDefaultEndpoint's, for every role without its own
        {eRender, eMultimedia, "speakers"},
        {eRender, eCommunications, "headphones"},
        {eCapture, eConsole, "microphone"},
        {eCapture, eMultimedia, "microphone"},
        {eCapture, eCommunications, "headset"},
    };
    Ref<IMMDeviceEnumerator> e = Enumerator();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flow " << c.flow << ", role " << c.role);
        Ref<IMMDevice> d;
        ASSERT_EQ(e->GetDefaultAudioEndpoint(c.flow, c.role, d.Out()), S_OK);
        EXPECT_EQ(EntriesOf(sim::Op::GetDefaultAudioEndpoint).back().endpointId, c.id);
    }

    // A role's own default that goes inactive leaves that role without one; the others keep theirs.
    sim::SetActive("headphones", false);
    IMMDevice* d = static_cast<IMMDevice*>(kGarbage);
    // The lookup does not fall back to speakers, although speakers is active and still serves the
    // other two render roles.
    EXPECT_EQ(e->GetDefaultAudioEndpoint(eRender, eCommunications, &d), kNotFound);
    EXPECT_EQ(d, nullptr);
    Ref<IMMDevice> console;
    EXPECT_EQ(e->GetDefaultAudioEndpoint(eRender, eConsole, console.Out()), S_OK);

    // Cleared, no flow or role has one.
    sim::ClearDefaultEndpoint();
    // Covers both kinds of default: those set for a single role are gone as well as the general
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cleared: flow " << c.flow << ", role " << c.role);
        // Set again in each round, because the previous lookup has left null behind and would hide
        // a call that stores nothing.
        d = static_cast<IMMDevice*>(kGarbage);
        EXPECT_EQ(e->GetDefaultAudioEndpoint(c.flow, c.role, &d), kNotFound);
        EXPECT_EQ(d, nullptr);
    }
}

// --- activation ----------------------------------------------------------------------------

TEST_F(SimTest, ActivateServesTheVolumeAndSessionInterfacesOnly) {
    Ref<IMMDevice> d = Device(0);
    struct {
        IID iid;
        HRESULT expected;
    } const cases[] = {{IID_IAudioEndpointVolume, S_OK},
                       {IID_IAudioSessionManager, S_OK},
                       {IID_IMMDevice, E_NOINTERFACE},
                       {IID_ISimpleAudioVolume, E_NOINTERFACE},
                       {IID_IUnknown, E_NOINTERFACE}};
    // IUnknown is refused although COM objects implement it: Activate goes by the interfaces it
    // offers and not by what the resulting object could answer. ISimpleAudioVolume is refused
    // because it is obtained from the session manager.
    for (const auto& c : cases) {
        const std::size_t before = sim::LiveObjects();
        void* out = kGarbage;
        EXPECT_EQ(d->Activate(c.iid, CLSCTX_ALL, nullptr, &out), c.expected) << Text(c.iid);
        if (FAILED(c.expected)) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(sim::LiveObjects(), before);
            continue;
        }
        ASSERT_NE(out, nullptr);
        // The object answers to the interface it was activated for.
        IUnknown* unknown = static_cast<IUnknown*>(out);
        void* again = nullptr;
        EXPECT_EQ(unknown->QueryInterface(c.iid, &again), S_OK);
        EXPECT_EQ(again, out);
        // Two references are open, one from Activate and one from the query, so it takes two
        // releases to bring the count back.
        unknown->Release();
        unknown->Release();
        EXPECT_EQ(sim::LiveObjects(), before);
    }
}

TEST_F(SimTest, ActivateRefusesParametersAndInactiveEndpoints) {
    Ref<IMMDevice> d = Device(0);
    // The block is zeroed and holds no value, yet passing it is refused.
    PROPVARIANT parameters{};
    void* out = kGarbage;
    EXPECT_EQ(d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, &parameters, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, nullptr), E_POINTER);
    // The device was obtained while its endpoint was active. The reference stays valid, but
    // activation now fails, so the state is checked at the time of the call.
    sim::SetActive("speakers", false);
    out = kGarbage;
    EXPECT_EQ(d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, &out), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(d->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, &out), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(out, nullptr);
}

// --- property stores -----------------------------------------------------------------------

std::u16string LongName() {
    std::u16string name;
    // The letters run from A to Z over and over, so a truncated or shifted copy differs from the
    // original. With the suffix the name has 5004 UTF-16 units: 5000 letters, two single units and
    // a surrogate pair.
    for (int i = 0; i < 5000; ++i) name += static_cast<char16_t>(u'A' + i % 26);
    name += u"\u00E9\u4E2D\U0001F50A";  // beyond ASCII, including a surrogate pair
    return name;
}

TEST_F(SimTest, PropertyStoreHandsOutEachNameInItsConfiguredForm) {
    // Combines a very long name with an empty description; the empty one is read at the end of the
    // test.
    sim::EndpointConfig config = Endpoint("odd", LongName(), u"");
    config.deviceDescForm = sim::PropertyForm::String;
    sim::AddEndpoint(config);
    struct {
        sim::PropertyForm form;
        VARTYPE vt;
        bool hasText;
    } const forms[] = {{sim::PropertyForm::String, VT_LPWSTR, true},
                       {sim::PropertyForm::Absent, VT_EMPTY, false},
                       {sim::PropertyForm::NonString, VT_UI4, false},
                       {sim::PropertyForm::NullString, VT_LPWSTR, false}};
    // Numbers the endpoints form0 to form3 in table order, so that the index used in the loop
    // below selects both the endpoint and its expected row.
    int serial = 0;
    for (const auto& f : forms) {
        const std::string id = "form" + std::to_string(serial++);
        sim::EndpointConfig c = Endpoint(id, LongName(), u"Desc " + std::u16string(id.begin(), id.end()));
        // Only the interface name takes the form under test. The description remains a normal
        // string, which allows the later check that one key's form does not affect the other.
        c.interfaceNameForm = f.form;
        sim::AddEndpoint(c);
    }
    Ref<IMMDeviceEnumerator> e = Enumerator();
    Ref<IMMDeviceCollection> all;
    ASSERT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.Out()), S_OK);
    // speakers, headphones, odd, form0..form3
    for (UINT i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Ref<IMMDevice> d;
        // Index 3 is form0, since speakers, headphones and odd occupy 0 to 2. The disabled
        // line-out is not in this list.
        ASSERT_EQ(all->Item(3 + i, d.Out()), S_OK);
        Ref<IPropertyStore> store;
        ASSERT_EQ(d->OpenPropertyStore(STGM_READ, store.Out()), S_OK);
        // Baseline for this endpoint. Only the String form may raise it, by one, until the value
        // is cleared; a null string has the string type but allocates nothing.
        const std::size_t strings = sim::LivePropertyStrings();
        PROPVARIANT v;
        ASSERT_EQ(store->GetValue(PKEY_DeviceInterface_FriendlyName, &v), S_OK);
        EXPECT_EQ(v.vt, forms[i].vt);
        if (forms[i].hasText) {
            ASSERT_NE(v.pwszVal, nullptr);
            EXPECT_EQ(std::u16string(v.pwszVal), LongName());
            EXPECT_EQ(sim::LivePropertyStrings(), strings + 1);
        } else {
            if (v.vt == VT_LPWSTR) {
                EXPECT_EQ(v.pwszVal, nullptr);
            }
            EXPECT_EQ(sim::LivePropertyStrings(), strings);
        }
        // Clearing must succeed for all four forms, including those that own no memory, so a
        // caller can clear without looking at the type first.
        EXPECT_EQ(PropVariantClear(&v), S_OK);
        EXPECT_EQ(v.vt, VT_EMPTY);
        EXPECT_EQ(sim::LivePropertyStrings(), strings);
        // The other key keeps its own form.
        ASSERT_EQ(store->GetValue(PKEY_Device_DeviceDesc, &v), S_OK);
        ASSERT_EQ(v.vt, VT_LPWSTR);
        EXPECT_EQ(std::u16string(v.pwszVal), u"Desc form" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
        EXPECT_EQ(PropVariantClear(&v), S_OK);
    }
    // An empty name is still a string of its own.
    Ref<IMMDevice> odd;
    ASSERT_EQ(all->Item(2, odd.Out()), S_OK);
    Ref<IPropertyStore> store;
    ASSERT_EQ(odd->OpenPropertyStore(STGM_READ, store.Out()), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(store->GetValue(PKEY_Device_DeviceDesc, &v), S_OK);
    ASSERT_EQ(v.vt, VT_LPWSTR);
    ASSERT_NE(v.pwszVal, nullptr);
    // The pointer is valid and leads straight to the terminator, which sets an empty name apart
    // from the NullString form, where the pointer itself is null.
    EXPECT_EQ(v.pwszVal[0], 0);
    EXPECT_EQ(PropVariantClear(&v), S_OK);
}

TEST_F(SimTest, AnUnclearedPropertyStringIsALeakTheAccountingShows) {
    Ref<IPropertyStore> store;
    // The device is a temporary and its Ref is gone after this statement. The property store goes
    // on working without it.
    ASSERT_EQ(Device(1)->OpenPropertyStore(STGM_READ, store.Out()), S_OK);
    const std::size_t before = sim::LivePropertyStrings();
    PROPVARIANT first, second;
    ASSERT_EQ(store->GetValue(PKEY_DeviceInterface_FriendlyName, &first), S_OK);
    ASSERT_EQ(store->GetValue(PKEY_DeviceInterface_FriendlyName, &second), S_OK);
    EXPECT_NE(first.pwszVal, second.pwszVal);  // every read is a string of its own
    EXPECT_EQ(sim::LivePropertyStrings(), before + 2);
    // Strings not yet cleared are listed with their text and the key they were read through, which
    // helps to find the read that leaks.
    const std::string live = sim::DescribeLive();
    EXPECT_NE(live.find("\"Headphones\""), std::string::npos) << live;
    EXPECT_NE(live.find("PKEY_DeviceInterface_FriendlyName"), std::string::npos) << live;

    // A copy cleared after the original must not free the string twice.
    PROPVARIANT copy = first;
    EXPECT_EQ(PropVariantClear(&first), S_OK);
    EXPECT_EQ(PropVariantClear(&copy), E_INVALIDARG);
    EXPECT_EQ(EntriesOf(sim::Op::PropVariantClear).back().result, E_INVALIDARG);
    // Only the string in second remains. The refused clear of the copy must not lower the count
    // again, as that would hide the string still outstanding.
    EXPECT_EQ(sim::LivePropertyStrings(), before + 1);
    EXPECT_EQ(PropVariantClear(&second), S_OK);
    EXPECT_EQ(sim::LivePropertyStrings(), before);
}

// Behind a string's NUL its block goes on with filler, so that a reader that runs past the
// NUL reads text rather than the end of the block; under AddressSanitizer the filler is
// poisoned instead, so that the read is reported.
TEST_F(SimTest, APropertyStringIsFollowedByFillerInItsBlock) {
    Ref<IPropertyStore> store;
    ASSERT_EQ(Device(1)->OpenPropertyStore(STGM_READ, store.Out()), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(store->GetValue(PKEY_DeviceInterface_FriendlyName, &v), S_OK);
    ASSERT_EQ(std::u16string(v.pwszVal), u"Headphones");
    // Steps over the text and its terminator. For Headphones that is 10 units plus 1, so tail
    // starts at index 11.
    const WCHAR* tail = v.pwszVal + std::u16string(v.pwszVal).size() + 1;
#if SIM_TEST_ASAN
    void* const start = const_cast<WCHAR*>(tail);
    // The call returns the first poisoned address in the range, or null if there is none. Getting
    // start back means the poison begins directly behind the terminator, leaving no readable gap.
    // The length is given in bytes, hence the factor.
    EXPECT_EQ(__asan_region_is_poisoned(start, sim::kStringTailUnits * sizeof(WCHAR)), start);
#else
    // Comparing stops at the first wrong unit, so a short filler does not produce a long run of
    // failures.
    for (std::size_t i = 0; i < sim::kStringTailUnits; ++i) ASSERT_EQ(tail[i], sim::kStringTailFiller) << i;
#endif
    EXPECT_EQ(PropVariantClear(&v), S_OK);
}

TEST_F(SimTest, PropertyStoreReadsUnknownKeysAsEmptyAndRefusesWrites) {
    Ref<IMMDevice> d = Device(0);
    IPropertyStore* refused = static_cast<IPropertyStore*>(kGarbage);
    EXPECT_EQ(d->OpenPropertyStore(1 /* STGM_WRITE */, &refused), E_INVALIDARG);
    EXPECT_EQ(refused, nullptr);
    Ref<IPropertyStore> store;
    ASSERT_EQ(d->OpenPropertyStore(STGM_READ, store.Out()), S_OK);
    PROPERTYKEY other = PKEY_Device_DeviceDesc;
    // Changes only the number within the key and keeps its format id, so the lookup must compare
    // both parts to treat this key as unknown.
    other.pid = 14;
    PROPVARIANT v;
    // Loads an old value first, so that VT_EMPTY afterwards shows the store wrote the result
    // itself. An unknown key counts as success with no value, not as an error.
    v.vt = VT_UI4;
    v.ulVal = 99;
    EXPECT_EQ(store->GetValue(other, &v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(store->GetValue(PKEY_Device_DeviceDesc, nullptr), E_POINTER);
}

TEST_F(SimTest, AnInactiveEndpointStillHasItsNames) {
    Ref<IMMDevice> d = Device(0);
    // Done after the device was fetched, so that d is sure to refer to speakers. Unlike Activate,
    // opening the store and reading names do not depend on the active state.
    sim::SetActive("speakers", false);
    Ref<IPropertyStore> store;
    ASSERT_EQ(d->OpenPropertyStore(STGM_READ, store.Out()), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(store->GetValue(PKEY_DeviceInterface_FriendlyName, &v), S_OK);
    EXPECT_EQ(std::u16string(v.pwszVal), u"Speakers");
    PropVariantClear(&v);
}

// --- session objects -----------------------------------------------------------------------

TEST_F(SimTest, SessionObjectsAreNewEachTimeAndShareTheSession) {
    Ref<IAudioSessionManager> m = SessionManager(0);
    const std::size_t before = sim::LiveObjects();
    Ref<ISimpleAudioVolume> a, b;
    ASSERT_EQ(m->GetSimpleAudioVolume(nullptr, 0, a.Out()), S_OK);
    // A null session id and a pointer to GUID_NULL mean the same default session, so a and b must
    // share state although they are separate objects.
    ASSERT_EQ(m->GetSimpleAudioVolume(&GUID_NULL, 0, b.Out()), S_OK);
    Ref<IAudioSessionControl> c1, c2;
    ASSERT_EQ(m->GetAudioSessionControl(nullptr, 0, c1.Out()), S_OK);
    ASSERT_EQ(m->GetAudioSessionControl(nullptr, 0, c2.Out()), S_OK);
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_NE(c1.Get(), c2.Get());
    // Two volumes and two controls make four. The session manager was already open when the
    // baseline was taken.
    EXPECT_EQ(sim::LiveObjects(), before + 4);

    // Written through a and read back through b, which works only if the state belongs to the
    // session and not to the object. The exact comparison is sound because 0.25 has an exact float
    // representation.
    ASSERT_EQ(a->SetMasterVolume(0.25f, nullptr), S_OK);
    ASSERT_EQ(a->SetMute(TRUE, nullptr), S_OK);
    float level = -1;
    BOOL mute = FALSE;
    EXPECT_EQ(b->GetMasterVolume(&level), S_OK);
    EXPECT_EQ(b->GetMute(&mute), S_OK);
    EXPECT_EQ(level, 0.25f);
    EXPECT_EQ(mute, TRUE);
    EXPECT_EQ(sim::SessionLevel("speakers"), 0.25f);
    // A session of its own per endpoint, apart from the endpoint's master level.
    EXPECT_EQ(sim::SessionLevel("headphones"), 1.0f);
    // The speakers endpoint keeps its configured level of 0.8; the session's 0.25 is stored beside
    // it and not multiplied in.
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.8f);
}

TEST_F(SimTest, OnlyTheDefaultSessionIsServed) {
    Ref<IAudioSessionManager> m = SessionManager(0);
    ISimpleAudioVolume* v = static_cast<ISimpleAudioVolume*>(kGarbage);
    // A session id other than null or GUID_NULL is refused, and no new session is created for it.
    EXPECT_EQ(m->GetSimpleAudioVolume(&kContextA, 0, &v), E_INVALIDARG);
    EXPECT_EQ(v, nullptr);
    IAudioSessionControl* c = static_cast<IAudioSessionControl*>(kGarbage);
    // The session id is acceptable here, so the refusal is due to the flags argument alone.
    EXPECT_EQ(m->GetAudioSessionControl(nullptr, 0x10000, &c), E_INVALIDARG);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(m->GetAudioSessionControl(nullptr, 0, nullptr), E_POINTER);
}

// --- Reset ---------------------------------------------------------------------------------

TEST_F(SimTest, ObjectsFromBeforeAResetStayCountedAndFailGracefully) {
    Ref<IAudioEndpointVolume> old = EndpointVolume(0);
    Ref<IPropertyStore> oldStore;
    ASSERT_EQ(Device(0)->OpenPropertyStore(STGM_READ, oldStore.Out()), S_OK);
    Ref<ISimpleAudioVolume> oldSession = SimpleVolume(0);
    Ref<IMMDevice> oldDevice = Device(0);
    // Counts the four objects held above along with whatever else is still open, which is why the
    // end of the test compares against this number and not a fixed one.
    const std::size_t alive = sim::LiveObjects();

    sim::Reset();
    // Reuses the old id with a different level, 0.3 and not 0.8, so that a mix-up between the old
    // and the new endpoint would be visible.
    sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"New", 0.3f));
    // Reset discards the configuration but not the objects callers still hold. Dropping them from
    // the count would hide references that were never released.
    EXPECT_EQ(sim::LiveObjects(), alive);

    float level = -1;
    EXPECT_EQ(old->GetMasterVolumeLevelScalar(&level), AUDCLNT_E_DEVICE_INVALIDATED);
    // This write and the mute below must not reach the new endpoint, although it has the same id.
    // The later checks still find 0.3 and an unmuted session.
    EXPECT_EQ(old->SetMasterVolumeLevelScalar(0.9f, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(oldSession->SetMute(TRUE, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
    PROPVARIANT v;
    EXPECT_EQ(oldStore->GetValue(PKEY_Device_DeviceDesc, &v), AUDCLNT_E_DEVICE_INVALIDATED);
    // The value is set to empty even when the read fails, so a caller that clears it regardless
    // does not touch an uninitialised pointer.
    EXPECT_EQ(v.vt, VT_EMPTY);
    void* out = kGarbage;
    EXPECT_EQ(oldDevice->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, &out),
              AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(out, nullptr);
    // The new endpoint of the same id is a different one.
    EXPECT_EQ(sim::MasterLevel("speakers"), 0.3f);
    EXPECT_EQ(sim::SessionMute("speakers"), FALSE);

    old.Reset();
    oldStore.Reset();
    oldSession.Reset();
    oldDevice.Reset();
    // Objects that outlived the Reset are still counted down normally, one for each of the four
    // Refs let go.
    EXPECT_EQ(sim::LiveObjects(), alive - 4);
}

TEST_F(SimTest, ConfigurationMistakesThrow) {
    // The fixture already has an endpoint with this id, and ids must be unique.
    EXPECT_THROW(sim::AddEndpoint(Endpoint("speakers", u"Again", u"Again")), std::invalid_argument);
    EXPECT_THROW(sim::AddEndpoint(Endpoint("loud", u"Loud", u"Loud", 1.5f)), std::invalid_argument);
    EXPECT_THROW(sim::MasterLevel("nowhere"), std::invalid_argument);
    EXPECT_THROW(sim::SessionMute("nowhere"), std::invalid_argument);
    EXPECT_THROW(sim::SetActive("nowhere", true), std::invalid_argument);
    sim::EndpointConfig both = Endpoint("both", u"Both", u"Both");
    // eAll is a filter for queries; an endpoint itself has to be either render or capture.
    both.flow = eAll;
    EXPECT_THROW(sim::AddEndpoint(both), std::invalid_argument);
    EXPECT_THROW(sim::SetDefaultEndpointForRole("nowhere", eConsole), std::invalid_argument);
    EXPECT_THROW(sim::SetDefaultEndpointForRole("speakers", static_cast<ERole>(3)), std::invalid_argument);
    // These two report an unknown id through their HRESULT, unlike the configuration and
    // inspection calls above, which throw std::invalid_argument.
    EXPECT_EQ(sim::OtherSetMasterLevel("nowhere", 0.5f), kNotFound);
    EXPECT_EQ(sim::OtherSetSessionMute("nowhere", TRUE), kNotFound);
}

}  // namespace
}  // namespace simtest
