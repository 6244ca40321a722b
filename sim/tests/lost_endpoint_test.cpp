// What the platform says when an endpoint, a session or the audio service goes: stale
// objects that still answer reads, a disconnected session, and the service stopping and
// starting again.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

// Checks what interfaces taken before a loss return afterwards, and which callbacks still hear
// changes or keep a reference. Each test takes objects from the standard system, causes the loss
// through a sim call, then tries the old objects and, in most tests, fresh ones taken after it.
// Several cases run as a loop in one test body; where a case would inherit the damage of the one
// before, SetUp() is called again by hand. Sinks live on the stack, so each test must see its
// registrations ended, by Unregister or by the service stopping, before the sink goes out of
// scope.
class LostEndpointTest : public SimTest {
protected:
    // Builds the mode from a default DeliveryMode, so the other settings are at their defaults.
    // SetUp() puts the ordinary delivery back, so a looping test has to call this again after each
    // SetUp().
    void AnswerReads() {
        sim::DeliveryMode mode;
        mode.staleObjects = sim::StaleObjects::AnswerReads;
        sim::SetDeliveryMode(mode);
    }
};

// The endpoint goes and comes back, by a replug (a new endpoint of the same id) or by being
// disabled and enabled again.
struct Return {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*goAndComeBack)();
};
const Return kReturns[] = {
    {"replug",
     [] {
         sim::RemoveEndpoint("speakers");
         // The new endpoint has the same id and the same 0.8 level as the standard one, so the
         // later check for 0.8 holds for both rows.
         sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"Realtek High Definition Audio", 0.8f));
     }},
    {"disable and enable",
     [] {
         sim::SetActive("speakers", false);
         sim::SetActive("speakers", true);
     }},
};

TEST_F(LostEndpointTest, StaleObjectsThatAnswerReadsRefuseWritesForGoodAndHearNothing) {
    for (const Return& r : kReturns) {
        // The address comparison is false only for the first row, for which the fixture has
        // already run SetUp().
        if (&r != kReturns) SetUp();  // the standard system again for each row
        SCOPED_TRACE(r.name);
        AnswerReads();
        // All three objects are taken before the endpoint goes; taken after it, they would be
        // fresh and the refusals below would not occur.
        Ref<IAudioEndpointVolume> volume = EndpointVolume(0);
        Ref<ISimpleAudioVolume> simple = SimpleVolume(0);
        Ref<IAudioSessionControl> control = SessionControl(0);
        EndpointSink sink;
        ASSERT_EQ(volume->RegisterControlChangeNotify(&sink), S_OK);
        r.goAndComeBack();

        float level = 0.0f;
        BOOL mute = TRUE;
        // Only the return codes matter here: the reads must succeed in this mode, and the values
        // they give are not checked.
        EXPECT_EQ(volume->GetMasterVolumeLevelScalar(&level), S_OK);
        EXPECT_EQ(volume->GetMute(&mute), S_OK);
        EXPECT_EQ(simple->GetMasterVolume(&level), S_OK);
        EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.3f, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
        EXPECT_EQ(volume->SetMute(TRUE, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
        EXPECT_EQ(simple->SetMasterVolume(0.3f, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
        SessionSink late;
        EXPECT_EQ(control->RegisterAudioSessionNotification(&late), AUDCLNT_E_DEVICE_INVALIDATED);
        // The refused registration must not have kept a reference, so the count is still the
        // test's own 1.
        EXPECT_EQ(late.Refs(), 1u);
        // The endpoint back is another's to use: its changes reach new callbacks only.
        EXPECT_FLOAT_EQ(sim::MasterLevel("speakers"), 0.8f);
        Ref<IAudioEndpointVolume> fresh = EndpointVolume(0);
        EndpointSink heard;
        ASSERT_EQ(fresh->RegisterControlChangeNotify(&heard), S_OK);
        EXPECT_EQ(fresh->SetMasterVolumeLevelScalar(0.4f, nullptr), S_OK);
        sim::WaitForNotifications();
        // The sink was registered after the refused writes of 0.3, and only the write of 0.4
        // through the fresh object may show up.
        EXPECT_EQ(heard.Levels(), (std::vector<float>{0.4f}));
        EXPECT_TRUE(sink.Events().empty());
        EXPECT_EQ(fresh->UnregisterControlChangeNotify(&heard), S_OK);
        // Although the stale object refuses writes and new registrations, it must still accept
        // Unregister, which gives back the reference it took on the sink.
        EXPECT_EQ(volume->UnregisterControlChangeNotify(&sink), S_OK);
        EXPECT_EQ(sink.Refs(), 1u);
    }
}

// The counterpart of the test above with no mode set: reads fail while the endpoint is disabled,
// and the very same object recovers when it is enabled.
TEST_F(LostEndpointTest, ByDefaultAStaleObjectRefusesReadsAndWorksAgainOnceEnabled) {
    Ref<IAudioEndpointVolume> volume = EndpointVolume(0);
    sim::SetActive("speakers", false);
    float level = 0.0f;
    EXPECT_EQ(volume->GetMasterVolumeLevelScalar(&level), AUDCLNT_E_DEVICE_INVALIDATED);
    sim::SetActive("speakers", true);
    EXPECT_EQ(volume->GetMasterVolumeLevelScalar(&level), S_OK);
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.3f, nullptr), S_OK);
}

// The loop never calls SetUp(): each pass asks the manager for the session again and so starts
// with one that is connected, even though the pass before disconnected its own.
TEST_F(LostEndpointTest, ADisconnectedSessionTellsItsCallbacksWhyAndItsObjectsRefuse) {
    const AudioSessionDisconnectReason reasons[] = {
        DisconnectReasonDeviceRemoval,       DisconnectReasonServerShutdown,     DisconnectReasonFormatChanged,
        DisconnectReasonSessionLogoff,       DisconnectReasonSessionDisconnected, DisconnectReasonExclusiveModeOverride,
    };
    for (AudioSessionDisconnectReason reason : reasons) {
        SCOPED_TRACE(reason);
        Ref<IAudioSessionManager> manager = SessionManager(0);
        Ref<IAudioSessionControl> control;
        // A null GUID names the default session, so this control and the volume taken below are
        // two views of the same session.
        ASSERT_EQ(manager->GetAudioSessionControl(nullptr, 0, control.Out()), S_OK);
        Ref<ISimpleAudioVolume> simple;
        ASSERT_EQ(manager->GetSimpleAudioVolume(nullptr, 0, simple.Out()), S_OK);
        SessionSink sink;
        ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);

        sim::DisconnectSession("speakers", reason);
        // The disconnect is reported on the notification thread, so the sink can be read only
        // after this wait.
        sim::WaitForNotifications();

        const std::vector<SessionSink::Disconnect> told = sink.Disconnects();
        // An ASSERT, because told[0] is read next and would be out of range if nothing had
        // arrived.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].reason, reason);
        EXPECT_EQ(told[0].thread, sim::NotificationThread());
        float level = 0.0f;
        EXPECT_EQ(simple->GetMasterVolume(&level), AUDCLNT_E_DEVICE_INVALIDATED);
        EXPECT_EQ(simple->SetMasterVolume(0.3f, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
        // Another program can still change the session level after the disconnect; the check that
        // sink.Events() is empty covers this change as well as the later one.
        EXPECT_EQ(sim::OtherSetSessionLevel("speakers", 0.6f), S_OK);
        // A session taken afresh works and hears; the old callback hears nothing more.
        Ref<IAudioSessionControl> freshControl;
        ASSERT_EQ(manager->GetAudioSessionControl(nullptr, 0, freshControl.Out()), S_OK);
        SessionSink heard;
        ASSERT_EQ(freshControl->RegisterAudioSessionNotification(&heard), S_OK);
        Ref<ISimpleAudioVolume> freshSimple;
        ASSERT_EQ(manager->GetSimpleAudioVolume(nullptr, 0, freshSimple.Out()), S_OK);
        // Only a real change is notified, so the level written here differs from the 0.6 set
        // above. That earlier change came before this sink was registered and does not count
        // towards its one event.
        EXPECT_EQ(freshSimple->SetMasterVolume(0.2f, nullptr), S_OK);
        sim::WaitForNotifications();
        EXPECT_TRUE(sink.Events().empty());
        EXPECT_EQ(heard.Events().size(), 1u);
        // Unregister still succeeds on a disconnected session, unlike after a service stop, where
        // it answers RPC_E_DISCONNECTED.
        EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
        EXPECT_EQ(freshControl->UnregisterAudioSessionNotification(&heard), S_OK);
        EXPECT_EQ(sink.Refs(), 1u);
    }
}

// Runs the stop twice, first announced and then as a crash. The two differ only in whether session
// callbacks are told; the error codes and the loss of registrations are the same.
TEST_F(LostEndpointTest, TheServiceStoppingKillsEveryObjectAndRegistration) {
    for (bool announced : {true, false}) {
        if (!announced) SetUp();
        SCOPED_TRACE(announced ? "announced" : "crashed");
        Ref<IMMDeviceEnumerator> enumerator = Enumerator();
        CountingClient client;
        ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
        Ref<IAudioEndpointVolume> volume = EndpointVolume(0);
        EndpointSink endpointSink;
        ASSERT_EQ(volume->RegisterControlChangeNotify(&endpointSink), S_OK);
        Ref<IAudioSessionControl> control = SessionControl(0);
        SessionSink sessionSink;
        ASSERT_EQ(control->RegisterAudioSessionNotification(&sessionSink), S_OK);
        // Counted once the enumerator, volume and control all exist, and compared before any
        // further object is taken, since a new one would raise the number.
        const std::size_t objects = sim::LiveObjects();

        sim::StopAudioService(announced);

        const std::vector<SessionSink::Disconnect> told = sessionSink.Disconnects();
        // There is no WaitForNotifications() before this, so an announced stop must have told the
        // session callbacks by the time StopAudioService() returns. A crash tells nobody.
        ASSERT_EQ(told.size(), announced ? 1u : 0u);
        if (announced) EXPECT_EQ(told[0].reason, DisconnectReasonServerShutdown);
        // The registrations died and let go of their callbacks; the objects are still the
        // holder's to release.
        EXPECT_EQ(sim::LiveRegistrations(), 0u) << sim::DescribeLive();
        EXPECT_EQ(endpointSink.Refs(), 1u);
        EXPECT_EQ(sessionSink.Refs(), 1u);
        EXPECT_EQ(client.Refs(), 1u);
        EXPECT_EQ(sim::LiveObjects(), objects);
        float level = 0.0f;
        EXPECT_EQ(volume->GetMasterVolumeLevelScalar(&level), AUDCLNT_E_SERVICE_NOT_RUNNING);
        EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.2f, nullptr), AUDCLNT_E_SERVICE_NOT_RUNNING);
        Ref<IMMDeviceCollection> collection;
        EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.Out()),
                  AUDCLNT_E_SERVICE_NOT_RUNNING);
        // An enumerator made while it is stopped is handed out and answers the same.
        Ref<IMMDeviceEnumerator> meanwhile = Enumerator();
        EXPECT_EQ(meanwhile->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.Out()),
                  AUDCLNT_E_SERVICE_NOT_RUNNING);
        // The registration is already gone, so Unregister answers RPC_E_DISCONNECTED even while
        // the service is stopped, when reads answer AUDCLNT_E_SERVICE_NOT_RUNNING.
        EXPECT_EQ(volume->UnregisterControlChangeNotify(&endpointSink), RPC_E_DISCONNECTED);

        sim::StartAudioService();

        // Starting the service does not revive old objects. Their error changes from "not running"
        // to RPC_E_DISCONNECTED, which tells a caller to take new objects instead of trying again.
        EXPECT_EQ(volume->GetMasterVolumeLevelScalar(&level), RPC_E_DISCONNECTED);
        EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.Out()), RPC_E_DISCONNECTED);
        EXPECT_EQ(control->UnregisterAudioSessionNotification(&sessionSink), RPC_E_DISCONNECTED);
        EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), RPC_E_DISCONNECTED);
        // This enumerator was made during the stop, so it does not belong to the service that died
        // and begins to work once the new one runs.
        EXPECT_EQ(meanwhile->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.Out()), S_OK);
        // New objects work and hear; the dead callbacks hear nothing, not even the endpoint
        // events.
        Ref<IAudioEndpointVolume> fresh = EndpointVolume(0);
        EXPECT_EQ(fresh->SetMasterVolumeLevelScalar(0.3f, nullptr), S_OK);
        // Disabling and enabling an endpoint makes events that a live enumerator callback would
        // count, so the zero calls below mean something.
        sim::SetActive("headphones", false);
        sim::SetActive("headphones", true);
        sim::WaitForNotifications();
        EXPECT_TRUE(endpointSink.Events().empty());
        EXPECT_EQ(client.Calls(), 0);
        EXPECT_FLOAT_EQ(sim::MasterLevel("speakers"), 0.3f);
    }
}

// StartAudioService() takes a flag that lets enumerators live through the restart. It spares
// neither the volume object nor the callbacks registered on the enumerator.
TEST_F(LostEndpointTest, AnEnumeratorSurvivesTheRestartOnlyWhenTheTestSaysSo) {
    for (bool survive : {false, true}) {
        if (survive) SetUp();
        SCOPED_TRACE(survive ? "surviving" : "dying");
        Ref<IMMDeviceEnumerator> enumerator = Enumerator();
        CountingClient client;
        ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
        Ref<IAudioEndpointVolume> volume = EndpointVolume(0);
        sim::StopAudioService(true);
        sim::StartAudioService(survive);

        Ref<IMMDevice> device;
        EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.Out()),
                  survive ? S_OK : RPC_E_DISCONNECTED);
        float level = 0.0f;
        EXPECT_EQ(volume->GetMasterVolumeLevelScalar(&level), RPC_E_DISCONNECTED);
        // Its registrations died all the same.
        EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), RPC_E_DISCONNECTED);
        if (survive) {
            CountingClient again;
            // A surviving enumerator has lost its old registration but takes a new one, which is
            // how a client gets its events back.
            ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&again), S_OK);
            sim::SetActive("headphones", false);
            sim::WaitForNotifications();
            // Asks only for some call, since the number of calls one disabled endpoint makes is
            // not what is tested.
            EXPECT_GT(again.Calls(), 0);
            EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&again), S_OK);
        }
    }
}

// The volume is released without an Unregister. Because the stop has already ended the
// registration, this is no leak, and the sink is back to the test's own reference at the end.
TEST_F(LostEndpointTest, AStoppedServiceHoldsNoCallbackAfterReset) {
    Ref<IAudioEndpointVolume> volume = EndpointVolume(0);
    EndpointSink sink;
    ASSERT_EQ(volume->RegisterControlChangeNotify(&sink), S_OK);
    sim::StopAudioService(false);
    volume.Reset();
    SetUp();
    // The new system runs: what the host makes now works.
    Ref<IAudioEndpointVolume> fresh = EndpointVolume(0);
    EXPECT_EQ(fresh->SetMasterVolumeLevelScalar(0.5f, nullptr), S_OK);
    EXPECT_EQ(sink.Refs(), 1u);
}

}  // namespace
}  // namespace simtest
