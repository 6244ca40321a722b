// Change notifications: delivered on the simulator's own thread, in order, only for a real
// change, to every callback of the endpoint or session as it was at the change, and never
// after Unregister has returned.
#include <chrono>
#include <ostream>
#include <cmath>

#include "sim_test_support.h"

namespace simtest {
namespace {

// Runs the same notification tests against endpoint volume callbacks and session callbacks. Kind
// selects the branch: an Owner holds the platform object that sinks are registered on and changes
// the level or mute by the library's path or another program's, while an AnySink records what
// arrives. Tests on NotificationTest run once for each Kind, and those on SimTest name their
// interfaces directly. Deliveries normally happen on another thread, so a test waits for them
// before it reads a sink, or holds them with a Gate when the timing itself is tested. Sinks are
// stack objects in nearly every test and are unregistered before they go out of scope.
enum class Kind { Endpoint, Session };

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Kind; it
// makes failure messages show a word instead of raw bytes.
void PrintTo(Kind kind, std::ostream* out) { *out << (kind == Kind::Endpoint ? "Endpoint" : "Session"); }

// A sink of either kind, seen through what both record.
class AnySink {
public:
    explicit AnySink(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // Neither accessor checks kind_. Owner chooses between them by its own kind, so a sink and its
    // Owner must be built with the same Kind, or events land in the sink that Levels() does not
    // read.
    EndpointSink& endpoint() { return endpoint_; }
    SessionSink& session() { return session_; }

    // Gives one level per event, in the order recorded. Mute changes count too, because their
    // events also carry the level, so muting at 0.3 shows as a second 0.3.
    std::vector<float> Levels() const {
        std::vector<float> levels;
        if (kind_ == Kind::Endpoint)
            for (const EndpointEvent& e : endpoint_.Events()) levels.push_back(e.level);
        else
            for (const SessionEvent& e : session_.Events()) levels.push_back(e.level);
        return levels;
    }
    // Lines up with Levels(): entry i of both comes from the same event, as long as nothing
    // arrives between the two calls.
    std::vector<BOOL> Mutes() const {
        std::vector<BOOL> mutes;
        if (kind_ == Kind::Endpoint)
            for (const EndpointEvent& e : endpoint_.Events()) mutes.push_back(e.mute);
        else
            for (const SessionEvent& e : session_.Events()) mutes.push_back(e.mute);
        return mutes;
    }
    std::vector<std::thread::id> Threads() const {
        std::vector<std::thread::id> threads;
        if (kind_ == Kind::Endpoint)
            for (const EndpointEvent& e : endpoint_.Events()) threads.push_back(e.thread);
        else
            for (const SessionEvent& e : session_.Events()) threads.push_back(e.thread);
        return threads;
    }
    ULONG Refs() const { return kind_ == Kind::Endpoint ? endpoint_.Refs() : session_.Refs(); }
    const void* Pointer() {
        return kind_ == Kind::Endpoint ? static_cast<const void*>(static_cast<IAudioEndpointVolumeCallback*>(&endpoint_))
                                       : static_cast<const void*>(static_cast<IAudioSessionEvents*>(&session_));
    }
    // Runs on the notification thread with the new level.
    void Hook(std::function<void(float)> hook) {
        // The hook is copied into the sink's own callback, so the caller's lambda may be a
        // temporary, but what it captures by reference must outlive the deliveries. Install it
        // before Register, as the tests do, since another thread may call it from then on. In
        // synchronous mode it runs on the writer's thread instead.
        if (kind_ == Kind::Endpoint)
            endpoint_.onNotify = [hook](const AUDIO_VOLUME_NOTIFICATION_DATA& d) { hook(d.fMasterVolume); };
        else
            session_.onChange = [hook](float level, BOOL, LPCGUID) { hook(level); };
    }

private:
    Kind kind_;
    // Both sinks always exist, but only the one matching the kind is registered; the other stays
    // empty.
    EndpointSink endpoint_;
    SessionSink session_;
};

// The object sinks are registered on (an IAudioEndpointVolume or an IAudioSessionControl)
// and the ways to change what it reports.
class Owner {
public:
    // The index and the id must name the same endpoint: platform objects are found by index, while
    // the sim calls go by id. A mismatch would write to one endpoint and listen on another.
    Owner(Kind kind, UINT index, std::string id) : kind_(kind), index_(index), id_(std::move(id)) {
        if (kind == Kind::Endpoint) {
            volume_ = SimTestAccess::EndpointVolume(index);
        } else {
            control_ = SimTestAccess::SessionControl(index);
        }
    }
    // Registers on the one object this Owner holds. Two Owners of the same endpoint hold separate
    // objects, although changes reach the sinks of both.
    HRESULT Register(AnySink& sink) {
        return kind_ == Kind::Endpoint ? volume_->RegisterControlChangeNotify(&sink.endpoint())
                                       : control_->RegisterAudioSessionNotification(&sink.session());
    }
    // Works only through the Owner that registered the sink; another Owner of the same endpoint
    // gets E_INVALIDARG.
    HRESULT Unregister(AnySink& sink) {
        return kind_ == Kind::Endpoint ? volume_->UnregisterControlChangeNotify(&sink.endpoint())
                                       : control_->UnregisterAudioSessionNotification(&sink.session());
    }
    // The library's path: a write through a volume object of the endpoint.
    HRESULT Write(float level, const GUID* context = nullptr) const {
        // Takes a volume object for this one write instead of using volume_, so a notification
        // does not depend on the writer being the object the sink is registered on.
        if (kind_ == Kind::Endpoint)
            return SimTestAccess::EndpointVolume(index_)->SetMasterVolumeLevelScalar(level, context);
        return SimTestAccess::SimpleVolume(index_)->SetMasterVolume(level, context);
    }
    HRESULT WriteMute(BOOL mute, const GUID* context = nullptr) const {
        if (kind_ == Kind::Endpoint) {
            const HRESULT hr = SimTestAccess::EndpointVolume(index_)->SetMute(mute, context);
            // An endpoint's SetMute answers S_FALSE when the mute state is already as asked.
            // Turning that into S_OK lets tests assert S_OK for both kinds; real failures pass
            // through unchanged.
            return hr == S_FALSE ? S_OK : hr;
        }
        return SimTestAccess::SimpleVolume(index_)->SetMute(mute, context);
    }
    // Another program's path.
    HRESULT Other(float level, const GUID* context = nullptr) const {
        // Goes by id straight to the simulator, with no platform object of this process involved.
        return kind_ == Kind::Endpoint ? sim::OtherSetMasterLevel(id_, level, context)
                                       : sim::OtherSetSessionLevel(id_, level, context);
    }
    HRESULT OtherMute(BOOL mute, const GUID* context = nullptr) const {
        return kind_ == Kind::Endpoint ? sim::OtherSetMasterMute(id_, mute, context)
                                       : sim::OtherSetSessionMute(id_, mute, context);
    }
    // Reads the simulator's own state, so it shows the level without relying on the interfaces
    // under test.
    float Level() const { return kind_ == Kind::Endpoint ? sim::MasterLevel(id_) : sim::SessionLevel(id_); }
    void Release() {
        volume_.Reset();
        control_.Reset();
    }

    // The fixture's helpers, reachable from here.
    struct SimTestAccess : SimTest {
        using SimTest::EndpointVolume;
        using SimTest::SessionControl;
        using SimTest::SimpleVolume;
    };

private:
    Kind kind_;
    UINT index_;
    std::string id_;
    // Exactly one of these two is set by the constructor, according to kind_; the other stays null
    // and is not touched by Register or Unregister.
    Ref<IAudioEndpointVolume> volume_;
    Ref<IAudioSessionControl> control_;
};

// Waits until `done` holds; deliveries run on another thread.
template <class Done>
void AwaitCondition(Done done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class NotificationTest : public SimTest, public ::testing::WithParamInterface<Kind> {
protected:
    Kind kind() const { return GetParam(); }
    // Each call makes a new Owner with its own platform object, so two calls give two independent
    // places to register on the same endpoint.
    Owner Speakers() const { return Owner(kind(), 0, "speakers"); }
    Owner Headphones() const { return Owner(kind(), 1, "headphones"); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, NotificationTest, ::testing::Values(Kind::Endpoint, Kind::Session),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             // Becomes the last part of the test's name, as in
                             // Kinds/NotificationTest.OnlyARealChangeIsNotified/Session.
                             // GoogleTest allows only letters, digits and underscores here, and
                             // the names must differ.
                             return std::string(info.param == Kind::Endpoint ? "Endpoint" : "Session");
                         });

TEST_P(NotificationTest, AreDeliveredOnTheSimulatorsThreadInTheOrderOfTheChanges) {
    AnySink sink(kind());
    Owner owner = Speakers();
    ASSERT_EQ(owner.Register(sink), S_OK);
    // Neighbouring levels all differ, since a repeated level would make no notification and the
    // lists would no longer match. Both ends of the range, 0 and 1, are included.
    const float levels[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.0f, 1.0f};
    // Alternates the two paths to show that they share one order: 0.1, 0.3, 0.5, 0.7 and 1.0 go
    // through Write, and 0.2, 0.4, 0.6 and 0.0 through Other.
    for (std::size_t i = 0; i < std::size(levels); ++i)
        ASSERT_EQ(i % 2 == 0 ? owner.Write(levels[i]) : owner.Other(levels[i]), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(sink.Levels(), std::vector<float>(std::begin(levels), std::end(levels)));
    const std::thread::id notifier = sim::NotificationThread();
    // A default-constructed id stands for no thread, so this checks that the notification thread
    // is running at all.
    EXPECT_NE(notifier, std::thread::id());
    EXPECT_NE(notifier, std::this_thread::get_id());
    for (std::thread::id t : sink.Threads()) EXPECT_EQ(t, notifier);
    ASSERT_EQ(owner.Unregister(sink), S_OK);
}

TEST_P(NotificationTest, OnlyARealChangeIsNotified) {
    AnySink sink(kind());
    Owner owner = Speakers();
    // Done before Register, so the starting level is known to be 0.5 and this write is not
    // recorded.
    ASSERT_EQ(owner.Write(0.5f), S_OK);
    ASSERT_EQ(owner.Register(sink), S_OK);
    // The next float above 0.5, so even a change of one representable step has to count, with no
    // tolerance applied.
    const float justAbove = std::nextafter(0.5f, 1.0f);
    ASSERT_EQ(owner.Write(0.5f), S_OK);        // same level: nothing
    ASSERT_EQ(owner.Other(0.5f), S_OK);        // the same from elsewhere: nothing
    ASSERT_EQ(owner.WriteMute(FALSE), S_OK);   // already unmuted: nothing
    ASSERT_EQ(owner.Write(justAbove), S_OK);   // the smallest real change
    // Any nonzero BOOL mutes, and the callback is given TRUE, not the 4 that was written.
    ASSERT_EQ(owner.WriteMute(4), S_OK);       // muted
    ASSERT_EQ(owner.OtherMute(TRUE), S_OK);    // still muted: nothing
    ASSERT_EQ(owner.WriteMute(TRUE), S_OK);    // still muted: nothing
    ASSERT_EQ(owner.Other(0.5f), S_OK);        // back
    ASSERT_EQ(owner.Write(1.5f), E_INVALIDARG);  // refused: nothing
    sim::WaitForNotifications();
    // Three of the nine calls change something: the write to justAbove, the mute at that level,
    // and the return to 0.5 while still muted. Hence the levels justAbove, justAbove, 0.5 and the
    // mutes FALSE, TRUE, TRUE.
    EXPECT_EQ(sink.Levels(), (std::vector<float>{justAbove, justAbove, 0.5f}));
    EXPECT_EQ(sink.Mutes(), (std::vector<BOOL>{FALSE, TRUE, TRUE}));
    ASSERT_EQ(owner.Unregister(sink), S_OK);
}

TEST_P(NotificationTest, GoToEveryCallbackOfTheEndpointOrSessionAndNoOther) {
    AnySink first(kind()), second(kind()), sameObject(kind()), elsewhere(kind());
    // The first two are separate objects on the speakers, so the test covers two sinks on one
    // object, a sink on another object of the same endpoint, and a sink on a different endpoint.
    Owner a = Speakers(), b = Speakers(), h = Headphones();
    ASSERT_EQ(a.Register(first), S_OK);
    ASSERT_EQ(a.Register(sameObject), S_OK);
    ASSERT_EQ(b.Register(second), S_OK);
    ASSERT_EQ(h.Register(elsewhere), S_OK);
    ASSERT_EQ(a.Write(0.25f), S_OK);
    ASSERT_EQ(Speakers().Other(0.75f), S_OK);
    ASSERT_EQ(h.Other(0.125f), S_OK);
    sim::WaitForNotifications();
    // All three speakers sinks hear both changes whichever object they were registered on, and
    // none hears the headphones' 0.125.
    for (AnySink* s : {&first, &second, &sameObject}) EXPECT_EQ(s->Levels(), (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(elsewhere.Levels(), (std::vector<float>{0.125f}));
    ASSERT_EQ(a.Unregister(first), S_OK);
    ASSERT_EQ(a.Unregister(sameObject), S_OK);
    ASSERT_EQ(b.Unregister(second), S_OK);
    ASSERT_EQ(h.Unregister(elsewhere), S_OK);
}

TEST_F(SimTest, EndpointAndSessionChangesReachOnlyTheirOwnKindOfCallback) {
    EndpointSink endpointSink;
    SessionSink sessionSink;
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    Ref<IAudioSessionControl> c = SessionControl(0);
    ASSERT_EQ(v->RegisterControlChangeNotify(&endpointSink), S_OK);
    ASSERT_EQ(c->RegisterAudioSessionNotification(&sessionSink), S_OK);
    ASSERT_EQ(v->SetMasterVolumeLevelScalar(0.3f, nullptr), S_OK);
    ASSERT_EQ(sim::OtherSetMasterMute("speakers", TRUE), S_OK);
    ASSERT_EQ(sim::OtherSetSessionLevel("speakers", 0.6f), S_OK);
    sim::WaitForNotifications();
    // The second 0.3 is the mute change, which repeats the level. The session's 0.6 must not
    // appear here.
    EXPECT_EQ(endpointSink.Levels(), (std::vector<float>{0.3f, 0.3f}));
    ASSERT_EQ(sessionSink.Events().size(), 1u);
    EXPECT_EQ(sessionSink.Events()[0].level, 0.6f);
    // The endpoint is muted by now, but a session has its own mute state, which is still off.
    EXPECT_EQ(sessionSink.Events()[0].mute, FALSE);
    EXPECT_EQ(v->UnregisterControlChangeNotify(&endpointSink), S_OK);
    EXPECT_EQ(c->UnregisterAudioSessionNotification(&sessionSink), S_OK);
}

TEST_F(SimTest, EndpointNotificationsCarryTheWholeNewState) {
    EndpointSink sink;
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    ASSERT_EQ(v->RegisterControlChangeNotify(&sink), S_OK);
    ASSERT_EQ(v->SetMute(TRUE, nullptr), S_OK);
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.3f), S_OK);
    sim::WaitForNotifications();
    const std::vector<EndpointEvent> events = sink.Events();
    ASSERT_EQ(events.size(), 2u);
    // Muting left the level alone, so the event carries the 0.8 the speakers start with. In the
    // next event it is the other way round: the level changes and the mute is carried along.
    EXPECT_EQ(events[0].level, 0.8f);
    EXPECT_EQ(events[0].mute, TRUE);
    EXPECT_EQ(events[1].level, 0.3f);
    EXPECT_EQ(events[1].mute, TRUE);
    for (const EndpointEvent& e : events) {
        EXPECT_EQ(e.channels, 1u);
        // With a single channel, the channel's level has to equal the master level.
        EXPECT_EQ(e.channel0, e.level);
    }
    EXPECT_EQ(v->UnregisterControlChangeNotify(&sink), S_OK);
}

// Endpoint callbacks get the writer's GUID or GUID_NULL; session callbacks get a pointer to
// a copy of the writer's GUID, or a null pointer.
TEST_F(SimTest, EventContextsReachCallbacksAsThePlatformPassesThem) {
    // One way of writing, given as a pair of functions so that each step can change the endpoint
    // and the session with the same level and context.
    struct Writer {
        const char* name;
        std::function<HRESULT(float, const GUID*)> endpoint;
        std::function<HRESULT(float, const GUID*)> session;
    };
    const Writer writers[] = {
        {"library",
         [](float l, const GUID* c) { return EndpointVolume(0)->SetMasterVolumeLevelScalar(l, c); },
         [](float l, const GUID* c) { return SimpleVolume(0)->SetMasterVolume(l, c); }},
        {"another program", [](float l, const GUID* c) { return sim::OtherSetMasterLevel("speakers", l, c); },
         [](float l, const GUID* c) { return sim::OtherSetSessionLevel("speakers", l, c); }},
    };
    // A real GUID, no context at all, and an explicit GUID_NULL. The last two look alike to an
    // endpoint callback, but a session callback gets a null pointer for the one and a pointer to a
    // zero GUID for the other.
    const GUID* contexts[] = {&kContextA, nullptr, &GUID_NULL};
    EndpointSink endpointSink;
    SessionSink sessionSink;
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    Ref<IAudioSessionControl> c = SessionControl(0);
    ASSERT_EQ(v->RegisterControlChangeNotify(&endpointSink), S_OK);
    ASSERT_EQ(c->RegisterAudioSessionNotification(&sessionSink), S_OK);
    float level = 0.0f;
    std::vector<const GUID*> written;
    for (const Writer& w : writers) {
        for (const GUID* context : contexts) {
            // Two writers times three contexts make six steps, from 0.0625 to 0.375. Each is a new
            // level, so no write is dropped as unchanged.
            level += 0.0625f;
            ASSERT_EQ(w.endpoint(level, context), S_OK) << w.name;
            ASSERT_EQ(w.session(level, context), S_OK) << w.name;
            // Added once per pair of writes, so written[i] belongs to event i of both sinks.
            written.push_back(context);
        }
    }
    sim::WaitForNotifications();
    const std::vector<EndpointEvent> endpointEvents = endpointSink.Events();
    const std::vector<SessionEvent> sessionEvents = sessionSink.Events();
    ASSERT_EQ(endpointEvents.size(), written.size());
    ASSERT_EQ(sessionEvents.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameGuid(endpointEvents[i].context, written[i] ? *written[i] : GUID_NULL));
        if (written[i] == nullptr) {
            EXPECT_EQ(sessionEvents[i].contextPointer, nullptr);
        } else {
            // An ASSERT, because the optional is dereferenced on the next line.
            ASSERT_TRUE(sessionEvents[i].context.has_value());
            EXPECT_TRUE(SameGuid(*sessionEvents[i].context, *written[i]));
            EXPECT_NE(sessionEvents[i].contextPointer, written[i]);  // a copy, not the writer's
        }
    }
    // The journal keeps the writer's context, empty for none.
    const std::vector<sim::JournalEntry> notes = EntriesOf(sim::Op::Notify);
    // Each step leaves two entries, one for the endpoint and one for the session, 12 in all.
    // Dividing by two finds the step: entries 0 and 1 belong to written[0], entries 2 and 3 to
    // written[1].
    ASSERT_EQ(notes.size(), 2 * written.size());
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i].context.has_value(), written[i / 2] != nullptr);
    EXPECT_EQ(v->UnregisterControlChangeNotify(&endpointSink), S_OK);
    EXPECT_EQ(c->UnregisterAudioSessionNotification(&sessionSink), S_OK);
}

// --- registration ------------------------------------------------------------------------

TEST_P(NotificationTest, RegisterHoldsAReferenceUntilUnregister) {
    // Follows the sink's reference count and the simulator's counters through a registration, two
    // refused attempts to end it, the real Unregister and a repeated one.
    AnySink sink(kind()), stranger(kind());
    Owner owner = Speakers(), sibling = Speakers();
    const std::size_t before = sim::LiveRegistrations();
    ASSERT_EQ(owner.Register(sink), S_OK);
    // One reference is the test's own and the other belongs to the registration.
    EXPECT_EQ(sink.Refs(), 2u);
    EXPECT_EQ(sim::LiveRegistrations(), before + 1);
    const std::string live = sim::DescribeLive();
    // The latest journal entry for this kind of registration is the one just made, so its object
    // field gives the name that DescribeLive() should report.
    const std::string ownerName = EntriesOf(kind() == Kind::Endpoint ? sim::Op::RegisterControlChangeNotify
                                                                     : sim::Op::RegisterAudioSessionNotification)
                                      .back()
                                      .object;
    EXPECT_NE(live.find("registration(s) ["), std::string::npos) << live;
    EXPECT_NE(live.find(" on " + ownerName), std::string::npos) << live;

    // Unregistering what was not registered on that object fails and releases nothing.
    const std::size_t refusedBefore = sim::RefusedUnregistrations();
    EXPECT_EQ(owner.Unregister(stranger), E_INVALIDARG);
    // The sibling is on the same endpoint, but the sink was registered on another object, so this
    // is refused just as for a stranger.
    EXPECT_EQ(sibling.Unregister(sink), E_INVALIDARG);
    EXPECT_EQ(stranger.Refs(), 1u);
    EXPECT_EQ(sink.Refs(), 2u);
    EXPECT_EQ(sim::LiveRegistrations(), before + 1);
    EXPECT_EQ(sim::RefusedUnregistrations(), refusedBefore + 2);

    EXPECT_EQ(owner.Unregister(sink), S_OK);
    EXPECT_EQ(sink.Refs(), 1u);
    EXPECT_EQ(sim::LiveRegistrations(), before);
    EXPECT_EQ(sim::RefusedUnregistrations(), refusedBefore + 2);
    // The repeated call must not release a second reference, which would take the count to 0 while
    // the test still owns the sink.
    EXPECT_EQ(owner.Unregister(sink), E_INVALIDARG);
    EXPECT_EQ(sink.Refs(), 1u);
    EXPECT_EQ(sim::RefusedUnregistrations(), refusedBefore + 3) << "a second Unregister counts as refused";
}

TEST_F(SimTest, RegisteringANullCallbackOrOnAnInactiveEndpointFails) {
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    Ref<IAudioSessionControl> c = SessionControl(0);
    const std::size_t refused = sim::RefusedUnregistrations();
    EXPECT_EQ(v->RegisterControlChangeNotify(nullptr), E_POINTER);
    EXPECT_EQ(v->UnregisterControlChangeNotify(nullptr), E_POINTER);
    EXPECT_EQ(c->RegisterAudioSessionNotification(nullptr), E_POINTER);
    EXPECT_EQ(c->UnregisterAudioSessionNotification(nullptr), E_POINTER);
    // Only the two null Unregister calls count as refused; the failed Register calls do not.
    EXPECT_EQ(sim::RefusedUnregistrations(), refused + 2);
    sim::SetActive("speakers", false);
    EndpointSink sink;
    EXPECT_EQ(v->RegisterControlChangeNotify(&sink), AUDCLNT_E_DEVICE_INVALIDATED);
    // A failed registration keeps no reference to the sink.
    EXPECT_EQ(sink.Refs(), 1u);
}

// An object released with callbacks still registered leaks them: they stay counted, keep
// their reference, and hear nothing more.
TEST_F(SimTest, RegistrationsOutlivingTheirObjectAreALeakThatHearsNothing) {
    // Never freed: the leaked registration refers to it for the rest of the process.
    EndpointSink* const abandoned = new EndpointSink;
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    const std::size_t before = sim::LiveRegistrations();
    ASSERT_EQ(v->RegisterControlChangeNotify(abandoned), S_OK);
    v.Reset();
    // Releasing the object does not end its registrations, so the count stays one higher than
    // before.
    EXPECT_EQ(sim::LiveRegistrations(), before + 1);
    EXPECT_NE(sim::DescribeLive().find("(object destroyed)"), std::string::npos) << sim::DescribeLive();
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.1f), S_OK);
    sim::WaitForNotifications();
    EXPECT_TRUE(abandoned->Events().empty());
    // The test's own reference and the one the registration never gave back.
    EXPECT_EQ(abandoned->Refs(), 2u);
    // Leave the leak out of this test's own accounting.
    Rebaseline();
}

// --- recipients and Unregister against the notification thread ----------------------------

TEST_P(NotificationTest, RecipientsAreThoseRegisteredWhenTheChangeHappened) {
    // A callback on the other endpoint holds the notification thread while we arrange.
    Gate gate;
    AnySink blocker(kind()), early(kind()), late(kind());
    // Parks the notification thread inside this callback until the gate opens, so the changes made
    // in the meantime stay queued.
    blocker.Hook([&gate](float) { gate.Wait(); });
    Owner h = Headphones(), owner = Speakers();
    ASSERT_EQ(h.Register(blocker), S_OK);
    ASSERT_EQ(owner.Register(early), S_OK);
    ASSERT_EQ(h.Other(0.1f), S_OK);
    // The sink records an event before it runs the hook, so one recorded level means the thread
    // has reached the blocking callback. The wait has no timeout: if the delivery never came, the
    // test would hang rather than fail.
    AwaitCondition([&] { return blocker.Levels().size() == 1; });

    // This change stays queued past the next two steps. The late sink is registered before it is
    // delivered, yet must not receive it, because recipients are fixed when the change happens.
    ASSERT_EQ(owner.Other(0.2f), S_OK);    // for `early` only
    ASSERT_EQ(owner.Register(late), S_OK);
    // `early` is not being delivered to, so this returns at once although the thread is busy.
    ASSERT_EQ(owner.Unregister(early), S_OK);
    ASSERT_EQ(owner.Other(0.3f), S_OK);    // for `late` only
    gate.Open();
    sim::WaitForNotifications();

    EXPECT_TRUE(early.Levels().empty());
    // The 0.2 is missing although it was delivered after this sink registered. The early sink gets
    // nothing at all, because it was unregistered before the change it was due reached it.
    EXPECT_EQ(late.Levels(), (std::vector<float>{0.3f}));
    ASSERT_EQ(owner.Unregister(late), S_OK);
    ASSERT_EQ(h.Unregister(blocker), S_OK);
}

// Holds a delivery inside the callback and calls Unregister from a second thread. Without the
// wait, a host could destroy its sink while the callback was still running.
TEST_P(NotificationTest, UnregisterWaitsForADeliveryToThatCallbackToFinish) {
    Gate gate;
    AnySink sink(kind());
    // Atomic because they are set on the notification thread or the host thread and read on others
    // while those are still running.
    std::atomic<bool> entered{false}, finished{false}, returned{false};
    sink.Hook([&](float) {
        entered = true;
        gate.Wait();
        finished = true;
    });
    Owner owner = Speakers();
    ASSERT_EQ(owner.Register(sink), S_OK);
    ASSERT_EQ(owner.Other(0.1f), S_OK);
    AwaitCondition([&] { return entered.load(); });

    // This and the result below are plain variables: the host thread writes them and the test
    // reads them only after join().
    bool finishedWhenReturned = false;
    HRESULT unregistered = E_FAIL;
    // Unregister has to run on its own thread, since it blocks until the gate opens and the test's
    // thread is the one that opens it.
    std::thread host([&] {
        unregistered = owner.Unregister(sink);
        finishedWhenReturned = finished.load();
        returned = true;
    });
    // Give a wrong Unregister every chance to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    // Must come before join(), because the host thread cannot finish while the callback is still
    // waiting at the gate.
    gate.Open();
    host.join();
    EXPECT_EQ(unregistered, S_OK);
    EXPECT_TRUE(finishedWhenReturned);
    EXPECT_EQ(sink.Refs(), 1u);

    // And nothing more afterwards.
    ASSERT_EQ(owner.Other(0.2f), S_OK);
    ASSERT_EQ(owner.Write(0.3f), S_OK);
    sim::WaitForNotifications();
    // Neither 0.2 nor 0.3 arrives, from another program or from the library, once Unregister has
    // returned.
    EXPECT_EQ(sink.Levels(), (std::vector<float>{0.1f}));
}

TEST_P(NotificationTest, ACallbackMayUnregisterAnotherOnTheNotificationThread) {
    AnySink first(kind()), second(kind());
    Owner owner = Speakers();
    std::vector<HRESULT> fromCallback;
    first.Hook([&](float) {
        // Runs during a delivery to the first sink. Unregistering a different sink must not wait
        // for that delivery, since this very thread is the one that has to finish it.
        fromCallback.push_back(owner.Unregister(second));
        sim::WaitForNotifications();  // must not wait for itself
    });
    // Registered first so that it is called first. The test relies on this order: were the second
    // sink served earlier, it would already have recorded the level.
    ASSERT_EQ(owner.Register(first), S_OK);
    ASSERT_EQ(owner.Register(second), S_OK);
    ASSERT_EQ(owner.Other(0.4f), S_OK);
    sim::WaitForNotifications();
    // `second` was a recipient of the change, but was unregistered before its turn.
    EXPECT_EQ(first.Levels(), (std::vector<float>{0.4f}));
    EXPECT_TRUE(second.Levels().empty());
    EXPECT_EQ(fromCallback, (std::vector<HRESULT>{S_OK}));
    EXPECT_EQ(second.Refs(), 1u);
    ASSERT_EQ(owner.Unregister(first), S_OK);
}

// --- waiting ----------------------------------------------------------------------------

TEST_P(NotificationTest, WaitForNotificationsIncludesWritesMadeByCallbacks) {
    AnySink sink(kind());
    Owner owner = Speakers();
    std::vector<HRESULT> writes;
    // Each delivery writes the next level from the notification thread, through the platform.
    sink.Hook([&](float level) {
        // Starting from 0.0, each delivery writes 0.125 more and the one at 1.0 stops the chain.
        // The step is exact in binary, so the sum lands on 1.0 precisely.
        if (level < 1.0f) writes.push_back(owner.Write(level + 0.125f));
    });
    ASSERT_EQ(owner.Register(sink), S_OK);
    ASSERT_EQ(owner.Other(0.0f), S_OK);
    // The next change exists only once a callback has written it, so the wait must go on while
    // deliveries keep adding new ones, not just for what was pending when it was called.
    sim::WaitForNotifications();
    EXPECT_EQ(sink.Levels(), (std::vector<float>{0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f}));
    // Nine deliveries but eight writes, since the one at 1.0 writes nothing.
    EXPECT_EQ(writes, std::vector<HRESULT>(8, S_OK));
    EXPECT_EQ(owner.Level(), 1.0f);
    ASSERT_EQ(owner.Unregister(sink), S_OK);
}

// The delivery is taken off the queue before the callback runs, so a wait that looked only for an
// empty queue would return too early. The gate keeps the test in exactly that state.
TEST_P(NotificationTest, WaitForNotificationsWaitsForTheDeliveryUnderWay) {
    Gate gate;
    AnySink sink(kind());
    std::atomic<bool> entered{false}, finished{false}, returned{false};
    sink.Hook([&](float) {
        entered = true;
        gate.Wait();
        finished = true;
    });
    Owner owner = Speakers();
    ASSERT_EQ(owner.Register(sink), S_OK);
    ASSERT_EQ(owner.Other(0.1f), S_OK);
    AwaitCondition([&] { return entered.load(); });  // the queue is empty now

    bool finishedWhenReturned = false;
    // The wait needs a thread of its own, because the test's thread has to stay free to open the
    // gate.
    std::thread waiter([&] {
        sim::WaitForNotifications();
        finishedWhenReturned = finished.load();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    gate.Open();
    waiter.join();
    EXPECT_TRUE(finishedWhenReturned);
    ASSERT_EQ(owner.Unregister(sink), S_OK);
}

TEST_F(SimTest, ShutdownDeliversWhatIsPendingAndResetStartsAgain) {
    EndpointSink sink;
    Ref<IAudioEndpointVolume> v = EndpointVolume(0);
    ASSERT_EQ(v->RegisterControlChangeNotify(&sink), S_OK);
    for (float level : {0.1f, 0.2f, 0.3f}) ASSERT_EQ(sim::OtherSetMasterLevel("speakers", level), S_OK);
    // There is no WaitForNotifications() before the check below: Shutdown() itself must deliver
    // the three pending changes before it stops the thread.
    sim::Shutdown();
    EXPECT_EQ(sink.Levels(), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(sim::NotificationThread(), std::thread::id());
    // The write still succeeds with no notification thread running; only its delivery never takes
    // place.
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.4f), S_OK);
    sim::WaitForNotifications();  // nothing runs deliveries now: returns
    EXPECT_EQ(sink.Levels().size(), 3u);
    // Unregister has to work after Shutdown() too, or the sink could not be taken back.
    EXPECT_EQ(v->UnregisterControlChangeNotify(&sink), S_OK);
    v.Reset();

    sim::Reset();
    EXPECT_NE(sim::NotificationThread(), std::thread::id());
    // Reset() alone does not set up the standard endpoints as SetUp() does, so the speakers are
    // added by hand and become index 0.
    sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"Again"));
    Ref<IAudioEndpointVolume> again = EndpointVolume(0);
    // The same sink is used again and keeps its earlier records, which is why the final list
    // begins with the three levels from before the shutdown.
    ASSERT_EQ(again->RegisterControlChangeNotify(&sink), S_OK);
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.5f), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(sink.Levels(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.5f}));  // not the 0.4 from before
    EXPECT_EQ(again->UnregisterControlChangeNotify(&sink), S_OK);
}

TEST_F(SimTest, ResetDropsPendingNotificationsAfterTheOneBeingDelivered) {
    Gate gate;
    EndpointSink blocker, waiting;
    std::atomic<bool> entered{false};
    // Holds the notification thread on the headphones' change, so the speakers' change made below
    // is still pending when Reset() is called.
    blocker.onNotify = [&](const AUDIO_VOLUME_NOTIFICATION_DATA&) {
        entered = true;
        gate.Wait();
    };
    Ref<IAudioEndpointVolume> h = EndpointVolume(1);
    Ref<IAudioEndpointVolume> s = EndpointVolume(0);
    ASSERT_EQ(h->RegisterControlChangeNotify(&blocker), S_OK);
    ASSERT_EQ(s->RegisterControlChangeNotify(&waiting), S_OK);
    ASSERT_EQ(sim::OtherSetMasterLevel("headphones", 0.1f), S_OK);
    AwaitCondition([&] { return entered.load(); });
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.2f), S_OK);

    std::atomic<bool> resetDone{false};
    // Reset() waits for the delivery under way, so it runs on a second thread while this one keeps
    // the gate.
    std::thread resetter([&] {
        sim::Reset();
        resetDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(resetDone.load());
    gate.Open();
    resetter.join();
    sim::WaitForNotifications();
    // The delivery that had begun is completed and counted; the one behind it is dropped and its
    // sink hears nothing.
    EXPECT_EQ(blocker.Events().size(), 1u);
    EXPECT_TRUE(waiting.Events().empty());
    // Objects taken before Reset() still accept Unregister, and both sinks are on the stack, so
    // their registrations have to be ended here.
    EXPECT_EQ(h->UnregisterControlChangeNotify(&blocker), S_OK);
    EXPECT_EQ(s->UnregisterControlChangeNotify(&waiting), S_OK);
}

// --- delivery modes -------------------------------------------------------------------

TEST_P(NotificationTest, SynchronousDeliveryHappensOnTheWritersThreadBeforeTheWriteReturns) {
    sim::DeliveryMode mode;
    mode.synchronous = true;
    // Set before anything is registered or written, so every change in this test is delivered in
    // synchronous mode.
    sim::SetDeliveryMode(mode);
    AnySink sink(kind());
    Owner owner = Speakers();
    ASSERT_EQ(owner.Register(sink), S_OK);
    // The callback's own write is delivered inside the callback, before it goes on.
    std::vector<float> seenAfterOwnWrite;
    bool wrote = false;
    sink.Hook([&](float level) {
        // The hook's own write calls the hook again from inside itself, with 0.3. This check makes
        // that inner call return, and the flag keeps the write to a single time.
        if (level != 0.2f || wrote) return;
        wrote = true;
        owner.Write(0.3f);
        seenAfterOwnWrite = sink.Levels();
    });

    ASSERT_EQ(owner.Other(0.1f), S_OK);
    // No wait is needed, because the delivery is complete when the write returns.
    EXPECT_EQ(sink.Levels(), (std::vector<float>{0.1f}));
    ASSERT_EQ(owner.Write(0.2f), S_OK);
    EXPECT_EQ(sink.Levels(), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    // Taken inside the callback for 0.2 and already containing 0.3, which shows that the nested
    // delivery finished before the outer callback went on.
    EXPECT_EQ(seenAfterOwnWrite, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    for (std::thread::id thread : sink.Threads()) EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(EntriesOf(sim::Op::Notify).size(), 3u);
    EXPECT_EQ(owner.Unregister(sink), S_OK);
    EXPECT_EQ(sink.Refs(), 1u);
}

// Covers a delivery that takes its own reference to the callback and makes the call later. In this
// mode a returned Unregister does not mean that no call will follow, so a sink must live by its
// reference count.
TEST_P(NotificationTest, ADeliveryHoldingItsCallbackCanOutliveUnregister) {
    sim::DeliveryMode mode;
    mode.heldByDelivery = true;
    // Leaves 100 ms between taking the reference and calling the callback, the window in which
    // Unregister and the two checks after it have to run.
    mode.beforeCall = std::chrono::milliseconds(100);
    mode.beforeRelease = std::chrono::milliseconds(100);
    sim::SetDeliveryMode(mode);
    AnySink sink(kind());
    ULONG refsInCall = 0;
    sink.Hook([&](float) { refsInCall = sink.Refs(); });
    Owner owner = Speakers();
    ASSERT_EQ(owner.Register(sink), S_OK);
    ASSERT_EQ(owner.Other(0.1f), S_OK);
    // A count of 1 means the delivery has taken its reference and is in the pause before the call.
    AwaitCondition([] { return sim::DeliveriesHoldingCallbacks() == 1; });

    // Unregister returns while the delivery still holds the callback and has not called it.
    EXPECT_EQ(owner.Unregister(sink), S_OK);
    EXPECT_TRUE(sink.Levels().empty());
    EXPECT_EQ(sink.Refs(), 2u) << "the test's own and the delivery's";
    sim::WaitForNotifications();
    EXPECT_EQ(sink.Levels(), (std::vector<float>{0.1f}));
    // During the call the test and the delivery each hold one reference. The registration's own is
    // already gone; with it the count would have been 3.
    EXPECT_EQ(refsInCall, 2u);
    EXPECT_EQ(sink.Refs(), 1u) << "the delivery let go at last";
    EXPECT_EQ(sim::DeliveriesHoldingCallbacks(), 0u);

    // Unregistered, it hears no later change.
    ASSERT_EQ(owner.Other(0.2f), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(sink.Levels(), (std::vector<float>{0.1f}));
}

// Wine 8's registrations of these callbacks keep nothing: the simulator registers them
// without a reference of its own when asked, and delivers to them all the same.
TEST_P(NotificationTest, UnreferencedRegistrationsTakeAndReleaseNoReference) {
    // In this mode nothing but the owner keeps the sink alive, so the owner must hold it until
    // Unregister has returned.
    sim::DeliveryMode mode;
    mode.sinksUnreferenced = true;
    sim::SetDeliveryMode(mode);
    AnySink sink(kind());
    Owner owner = Speakers();
    const std::size_t before = sim::LiveRegistrations();
    ASSERT_EQ(owner.Register(sink), S_OK);
    EXPECT_EQ(sink.Refs(), 1u) << "the test's own alone";
    // The registration is still counted as live although it holds no reference.
    EXPECT_EQ(sim::LiveRegistrations(), before + 1);
    ASSERT_EQ(owner.Other(0.1f), S_OK);
    sim::WaitForNotifications();
    EXPECT_EQ(sink.Levels(), (std::vector<float>{0.1f}));
    EXPECT_EQ(owner.Unregister(sink), S_OK);
    // Releasing a reference that was never taken would have brought the count to 0.
    EXPECT_EQ(sink.Refs(), 1u) << "unregistering released nothing";
    EXPECT_EQ(sim::LiveRegistrations(), before);
}

TEST_F(SimTest, ResetRestoresTheOrdinaryDelivery) {
    sim::DeliveryMode mode;
    // If this setting outlived SetUp(), the change would be delivered on the test's own thread and
    // the thread check at the end would fail.
    mode.synchronous = true;
    mode.heldByDelivery = true;
    sim::SetDeliveryMode(mode);
    SetUp();  // Reset() and the standard system again
    EndpointSink sink;
    Ref<IAudioEndpointVolume> volume = EndpointVolume(0);
    ASSERT_EQ(volume->RegisterControlChangeNotify(&sink), S_OK);
    ASSERT_EQ(sim::OtherSetMasterLevel("speakers", 0.1f), S_OK);
    sim::WaitForNotifications();
    ASSERT_EQ(sink.Events().size(), 1u);
    EXPECT_EQ(sink.Events()[0].thread, sim::NotificationThread());
    EXPECT_EQ(volume->UnregisterControlChangeNotify(&sink), S_OK);
}

}  // namespace
}  // namespace simtest
