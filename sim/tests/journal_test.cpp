// The journal: every platform call in the order made, with the object it was made on, so
// that tests can assert orders of calls; and safe to write from many threads at once.
#include <regex>
#include <set>

#include "sim_test_support.h"

namespace simtest {
namespace {

// Makes known sequences of calls on the simulated audio platform and compares them with the
// entries returned by sim::Journal(). Entries are picked out by position, by operation through
// EntriesOf, or by thread, and optional fields are checked for absence as well as for their
// values. Fixture helpers such as EndpointVolume are journaled like direct calls, so a test that
// relies on exact positions or counts clears the journal at a chosen point. Where callbacks are
// registered, sim::WaitForNotifications() has to come before the journal is read, since deliveries
// add their entries from another thread.
TEST_F(SimTest, TheJournalRecordsASessionOfCallsInOrder) {
    EndpointSink sink;
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x77));
    // Posting from inside the callback puts a PostMessage entry right after Notify, on the same
    // thread. The level written below gives 0.25f * 100 = 25 exactly, so the cast to WPARAM
    // truncates nothing.
    sink.onNotify = [window](const AUDIO_VOLUME_NOTIFICATION_DATA& d) {
        PostMessageW(window, 977, static_cast<WPARAM>(d.fMasterVolume * 100), 0);
    };
    sink.result = E_UNEXPECTED;  // what a callback returns is journaled with its delivery
    // From here index 0 is the CoCreateInstance below. The fixed indexes used later all depend on
    // nothing journaled being added in between.
    sim::ClearJournal();

    // Raw pointers are used instead of Ref so that each Release is an explicit call whose order
    // and returned count can be checked.
    IMMDeviceEnumerator* e = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(&e)),
              S_OK);
    IMMDeviceCollection* c = nullptr;
    ASSERT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &c), S_OK);
    UINT count = 0;
    ASSERT_EQ(c->GetCount(&count), S_OK);
    IMMDevice* d = nullptr;
    ASSERT_EQ(c->Item(1, &d), S_OK);
    IAudioEndpointVolume* v = nullptr;
    ASSERT_EQ(d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&v)), S_OK);
    ASSERT_EQ(v->RegisterControlChangeNotify(&sink), S_OK);
    ASSERT_EQ(v->SetMasterVolumeLevelScalar(0.25f, &kContextA), S_OK);
    // Without this wait Unregister could overtake the delivery, and then the Notify and
    // PostMessage entries would be missing or in another place.
    sim::WaitForNotifications();
    ASSERT_EQ(v->UnregisterControlChangeNotify(&sink), S_OK);
    // A result of 0 shows that the test held the last reference, so no object made later still
    // keeps this one alive.
    EXPECT_EQ(v->Release(), 0u);
    EXPECT_EQ(d->Release(), 0u);
    EXPECT_EQ(c->Release(), 0u);
    EXPECT_EQ(e->Release(), 0u);

    const std::vector<sim::JournalEntry> j = sim::Journal();
    using sim::Op;
    const std::vector<Op> expected = {Op::CoCreateInstance,
                                      Op::EnumAudioEndpoints,
                                      Op::CollectionGetCount,
                                      Op::CollectionItem,
                                      Op::ActivateEndpointVolume,
                                      Op::RegisterControlChangeNotify,
                                      Op::EndpointSetMasterLevel,
                                      Op::Notify,
                                      Op::PostMessage,
                                      Op::UnregisterControlChangeNotify,
                                      Op::Release,
                                      Op::Release,
                                      Op::Release,
                                      Op::Release};
    std::vector<Op> ops;
    for (const sim::JournalEntry& entry : j) ops.push_back(entry.op);
    // This must stop the test on a mismatch, because the code below indexes j up to 13 and would
    // read past the end of a shorter journal.
    ASSERT_EQ(ops, expected);

    // Entry 2 is skipped because GetCount creates nothing. The names come from the entries that
    // handed out the objects, and later entries must refer to the same names.
    const std::string enumerator = j[0].created, collection = j[1].created, device = j[3].created,
                      volume = j[4].created;
    EXPECT_EQ(j[1].object, enumerator);
    EXPECT_EQ(j[2].object, collection);
    EXPECT_EQ(j[3].object, collection);
    EXPECT_EQ(j[3].endpointId, "headphones");
    EXPECT_EQ(j[4].object, device);
    EXPECT_EQ(j[4].endpointId, "headphones");
    // These are the register, set, notify and unregister entries. Index 8 is left out because the
    // post is not a call on the volume object.
    for (int i : {5, 6, 7, 9}) {
        EXPECT_EQ(j[i].object, volume) << i;
        EXPECT_EQ(j[i].endpointId, "headphones") << i;
    }
    // The cast to the interface comes first because a base subobject may lie at another address
    // than the sink itself. The journal saw the interface pointer, so that is the address to
    // compare.
    const void* sinkPointer = static_cast<IAudioEndpointVolumeCallback*>(&sink);
    EXPECT_EQ(j[5].callback, sinkPointer);
    EXPECT_EQ(j[7].callback, sinkPointer);
    EXPECT_EQ(j[9].callback, sinkPointer);
    EXPECT_EQ(j[6].level, 0.25f);
    EXPECT_TRUE(SameGuid(*j[6].context, kContextA));
    // The delivery: on the notification thread, with the new state and the callback's result.
    EXPECT_EQ(j[7].level, 0.25f);
    EXPECT_EQ(j[7].flag, FALSE);
    EXPECT_TRUE(SameGuid(*j[7].context, kContextA));
    EXPECT_EQ(j[7].result, E_UNEXPECTED);
    EXPECT_NE(j[7].thread, j[6].thread);
    EXPECT_EQ(j[8].thread, j[7].thread);  // the post made from within the callback
    EXPECT_EQ(j[8].post->wParam, 25u);
    EXPECT_EQ(j[6].thread, std::this_thread::get_id());
    // Releases from the last object handed out back to the first, each destroying it.
    const std::string released[] = {volume, device, collection, enumerator};
    // Entries 10 to 13 are the four releases, so i = 0 checks the volume at j[10] and i = 3 the
    // enumerator at j[13].
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(j[10 + i].object, released[i]);
        EXPECT_EQ(j[10 + i].references, 0u);
    }
}

// The arguments that choose what a call delivers are journaled as passed, refused or not.
TEST_F(SimTest, TheJournalRecordsTheArgumentsThatChooseWhatACallDelivers) {
    const GUID session = kContextA;
    sim::ClearJournal();
    {
        // The references live in an inner block, so they are released before the journal is read
        // and their Release entries take part in the last loop of the test.
        Ref<IMMDeviceEnumerator> e;
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                   e.OutVoid()),
                  S_OK);
        Ref<IMMDeviceCollection> c;
        ASSERT_EQ(e->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED, c.Out()), S_OK);
        Ref<IMMDevice> d;
        ASSERT_EQ(e->GetDefaultAudioEndpoint(eRender, eCommunications, d.Out()), S_OK);
        Ref<IPropertyStore> p;
        ASSERT_EQ(d->OpenPropertyStore(STGM_READ, p.Out()), S_OK);
        Ref<IAudioEndpointVolume> v;
        ASSERT_EQ(d->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr, v.OutVoid()), S_OK);
        Ref<IAudioSessionManager> m;
        ASSERT_EQ(d->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, m.OutVoid()), S_OK);
        Ref<IAudioSessionControl> control;
        // A non-null session GUID is refused here, yet the entry must still hold both arguments.
        // The GUID is compared by value below, since its address is of no use to a reader of the
        // journal.
        EXPECT_EQ(m->GetAudioSessionControl(&session, 0, control.Out()), E_INVALIDARG);
        Ref<ISimpleAudioVolume> simple;
        ASSERT_EQ(m->GetSimpleAudioVolume(nullptr, 0, simple.Out()), S_OK);
        // A pointer to GUID_NULL is not the same as a null pointer: this call must be journaled
        // with a session, the one before it without.
        EXPECT_EQ(m->GetSimpleAudioVolume(&GUID_NULL, 2, simple.Out()), E_INVALIDARG);
        EXPECT_EQ(d->OpenPropertyStore(0x2, p.Out()), E_INVALIDARG);  // read and write
    }
    const std::vector<sim::JournalEntry> creations = EntriesOf(sim::Op::CoCreateInstance);
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0].classContext, CLSCTX_INPROC_SERVER);

    const std::vector<sim::JournalEntry> enumerations = EntriesOf(sim::Op::EnumAudioEndpoints);
    ASSERT_EQ(enumerations.size(), 1u);
    EXPECT_EQ(enumerations[0].dataFlow, eAll);
    EXPECT_EQ(enumerations[0].stateMask, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED);
    EXPECT_FALSE(enumerations[0].role.has_value());

    const std::vector<sim::JournalEntry> defaults = EntriesOf(sim::Op::GetDefaultAudioEndpoint);
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0].dataFlow, eRender);
    // The role is optional, and an empty optional is unequal to any plain value, so this
    // comparison also proves that the role was recorded.
    EXPECT_EQ(defaults[0].role, eCommunications);
    EXPECT_FALSE(defaults[0].stateMask.has_value());

    const std::vector<sim::JournalEntry> stores = EntriesOf(sim::Op::OpenPropertyStore);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0].storeAccess, STGM_READ);
    EXPECT_EQ(stores[1].storeAccess, 0x2u);
    EXPECT_EQ(stores[1].result, E_INVALIDARG);

    // One method, Activate, is journaled under two operations depending on the interface asked
    // for. The two calls passed different class contexts, so swapped entries would show.
    const std::vector<sim::JournalEntry> volumes = EntriesOf(sim::Op::ActivateEndpointVolume);
    const std::vector<sim::JournalEntry> managers = EntriesOf(sim::Op::ActivateSessionManager);
    ASSERT_EQ(volumes.size(), 1u);
    ASSERT_EQ(managers.size(), 1u);
    EXPECT_EQ(volumes[0].classContext, CLSCTX_INPROC_SERVER);
    EXPECT_EQ(managers[0].classContext, CLSCTX_ALL);

    const std::vector<sim::JournalEntry> controls = EntriesOf(sim::Op::GetAudioSessionControl);
    ASSERT_EQ(controls.size(), 1u);
    // The check has to abort the test, because the next line dereferences the optional.
    ASSERT_TRUE(controls[0].session.has_value());
    EXPECT_TRUE(SameGuid(*controls[0].session, kContextA));
    EXPECT_EQ(controls[0].streamFlags, 0u);
    const std::vector<sim::JournalEntry> simples = EntriesOf(sim::Op::GetSimpleAudioVolume);
    ASSERT_EQ(simples.size(), 2u);
    EXPECT_FALSE(simples[0].session.has_value()) << "a null session GUID is journaled as none";
    EXPECT_EQ(simples[0].streamFlags, 0u);
    ASSERT_TRUE(simples[1].session.has_value());
    EXPECT_TRUE(SameGuid(*simples[1].session, GUID_NULL));
    EXPECT_EQ(simples[1].streamFlags, 2u);

    // Calls that take none of these arguments carry none.
    const std::set<sim::Op> choosing = {sim::Op::CoCreateInstance,       sim::Op::EnumAudioEndpoints,
                                        sim::Op::GetDefaultAudioEndpoint, sim::Op::OpenPropertyStore,
                                        sim::Op::ActivateEndpointVolume, sim::Op::ActivateSessionManager,
                                        sim::Op::GetAudioSessionControl, sim::Op::GetSimpleAudioVolume};
    for (const sim::JournalEntry& entry : sim::Journal()) {
        if (choosing.count(entry.op) != 0) continue;
        // Each operand tests whether a value is present and not what it is, so an argument wrongly
        // recorded as 0 is reported too.
        EXPECT_FALSE(entry.classContext || entry.dataFlow || entry.stateMask || entry.role || entry.storeAccess ||
                     entry.session || entry.streamFlags)
            << sim::OpName(entry.op) << " on " << entry.object;
    }
}

TEST_F(SimTest, ObjectsAreNamedByInterfaceAndAUniqueSerial) {
    // regex_match has to match the whole name, so text before or after it fails. Group 2 is the
    // serial that is read below.
    const std::regex pattern("(IMMDeviceEnumerator|IMMDeviceCollection|IMMDevice|IPropertyStore|"
                             "IAudioEndpointVolume|IAudioSessionManager|IAudioSessionControl|ISimpleAudioVolume)"
                             "#([0-9]+)");
    {
        Ref<IAudioEndpointVolume> a = EndpointVolume(0);
        Ref<IAudioEndpointVolume> b = EndpointVolume(0);
        Ref<ISimpleAudioVolume> s = SimpleVolume(1);
        Ref<IPropertyStore> p;
        ASSERT_EQ(Device(1)->OpenPropertyStore(STGM_READ, p.Out()), S_OK);
    }
    std::set<std::string> names;
    unsigned long last = 0;
    // The journal was not cleared, so the exact count of names below also requires that the
    // fixture made no objects before this test began.
    for (const sim::JournalEntry& e : sim::Journal()) {
        if (e.created.empty()) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(e.created, m, pattern)) << e.created;
        const unsigned long serial = std::stoul(m[2]);
        // Serials have to rise strictly but may leave gaps. Starting from last = 0 also means that
        // the first serial is at least 1.
        EXPECT_GT(serial, last) << "serials grow in the order objects are made";
        last = serial;
        EXPECT_TRUE(names.insert(e.created).second) << e.created << " named twice";
    }
    // Enumerator, collection, device and volume twice; the session volume adds its manager;
    // the store comes from a device of its own.
    EXPECT_EQ(names.size(), 4u + 4u + 5u + 4u);
    // Every object made was released to zero exactly once.
    std::set<std::string> destroyed;
    // Releases that leave references behind are passed over. A second release to zero fails the
    // insert, and an object that was never destroyed makes the two sets differ at the end.
    for (const sim::JournalEntry& e : EntriesOf(sim::Op::Release))
        if (e.references == 0u) {
            EXPECT_TRUE(destroyed.insert(e.object).second) << e.object;
        }
    EXPECT_EQ(destroyed, names);
}

TEST_F(SimTest, ClearJournalStartsAfresh) {
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    EXPECT_FALSE(sim::Journal().empty());
    sim::ClearJournal();
    EXPECT_TRUE(sim::Journal().empty());
    float level;
    // The object was made before the clear, so this shows that clearing drops entries without
    // cutting existing objects off from the journal.
    ASSERT_EQ(v->GetMasterVolumeLevelScalar(&level), S_OK);
    ASSERT_EQ(sim::Journal().size(), 1u);
    EXPECT_EQ(sim::Journal()[0].op, sim::Op::EndpointGetMasterLevel);
}

// Many threads calling at once, with callbacks calling back from the notification thread:
// every call is journaled once, and each thread's calls keep their order.
TEST_F(SimTest, TheJournalTakesCallsFromManyThreadsAtOnce) {
    constexpr int kWriters = 6;
    constexpr int kCalls = 150;
    std::atomic<int> callbackReads{0};
    EndpointSink sink;
    // Each delivery fetches a new volume object and reads from it, so the notification thread is
    // adding entries while the writers add theirs.
    sink.onNotify = [&](const AUDIO_VOLUME_NOTIFICATION_DATA&) {
        float level;
        if (SUCCEEDED(EndpointVolume(0)->GetMasterVolumeLevelScalar(&level))) ++callbackReads;
    };
    Ref<IAudioEndpointVolume> watched = EndpointVolume(0);
    ASSERT_EQ(watched->RegisterControlChangeNotify(&sink), S_OK);
    // Clearing after the registration leaves just the writers' calls, the deliveries and what the
    // callbacks do to be counted.
    sim::ClearJournal();

    // The vector has its full size before the threads start, so each one stores into its own
    // element without a lock and nothing is reallocated under them.
    std::vector<std::thread::id> ids(kWriters);
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([t, &ids] {
            ids[t] = std::this_thread::get_id();
            // Even writers share endpoint 0, which is watched, and odd ones share endpoint 1, so
            // three threads compete for each.
            Ref<IAudioEndpointVolume> v = EndpointVolume(t % 2);
            for (int i = 0; i < kCalls; ++i)
                v->SetMasterVolumeLevelScalar(static_cast<float>(i) / kCalls, nullptr);
        });
    }
    // Joining starts only after all writers exist. A thread id may be reused once its thread has
    // been joined, and the per-thread filter below needs six different ids.
    for (std::thread& w : writers) w.join();
    sim::WaitForNotifications();
    ASSERT_EQ(watched->UnregisterControlChangeNotify(&sink), S_OK);

    const std::vector<sim::JournalEntry> j = sim::Journal();
    for (int t = 0; t < kWriters; ++t) {
        std::vector<float> levels;
        for (const sim::JournalEntry& e : j)
            if (e.thread == ids[t] && e.op == sim::Op::EndpointSetMasterLevel) levels.push_back(*e.level);
        ASSERT_EQ(levels.size(), static_cast<std::size_t>(kCalls)) << t;
        // The expected value is computed by the same expression as the one written, so exact
        // equality of floats is right here.
        for (int i = 0; i < kCalls; ++i) EXPECT_EQ(levels[i], static_cast<float>(i) / kCalls) << t;
    }
    std::size_t notified = 0, readsJournaled = 0;
    for (const sim::JournalEntry& e : j) {
        if (e.op == sim::Op::Notify) ++notified;
        if (e.op == sim::Op::EndpointGetMasterLevel) ++readsJournaled;
    }
    // The number of deliveries is not fixed: when two writers set the same level one after the
    // other, the second write changes nothing. The journal is therefore compared with what the
    // sink heard.
    EXPECT_EQ(notified, sink.Events().size());
    EXPECT_EQ(readsJournaled, static_cast<std::size_t>(callbackReads.load()));
    EXPECT_EQ(readsJournaled, notified);
}

}  // namespace
}  // namespace simtest
