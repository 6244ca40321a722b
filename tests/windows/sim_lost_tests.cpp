// A binding lost by what the platform says: the endpoint unplugged and plugged in again (its
// old objects answering reads, or refusing everything), the host's session disconnected for
// each reason, a call that answers that the device went (and one that fails otherwise), and
// the audio service stopping and starting again. Each story is the host's of the guide: on
// SORBEL_BOUND_ENDPOINT_LOST it refreshes and asks for the bound index, and on -1 it unbinds
// and binds again the endpoint it finds by the id it kept. Each ends on a working binding
// whose sinks fold another program's session change into the master again, with nothing of
// the library's left in the simulator after Uninitialize.
#include <audioclient.h>
#include <audiopolicy.h>

#include <string>

#include "library_calls.h"
#include "sim_tests_shared.h"

using namespace simtest;

namespace {

LONG LibraryBlocks() { return library_calls::Now().liveBlocks; }

// The id of the listed endpoint at `index`; empty when it cannot be read.
std::wstring ListedId(UINT index) {
    static WCHAR id[SORBEL_NAME_CHARS];
    return GetEndPointId(index, id) == SORBEL_RESULT_OK ? std::wstring(id) : std::wstring();
}

// Where the listing has the endpoint of `id`; -1 when it is not there (or nothing lists).
INT ListedIndexOf(const std::wstring& id) {
    const INT count = GetCountEndpoint();
    for (INT index = 0; index < count; ++index)
        if (ListedId(static_cast<UINT>(index)) == id) return index;
    return -1;
}

// The LOST messages among what the watch's window received since the last ClearRecords.
int LossesTold() {
    const std::string lost = EndpointLine("app", kEndpointMessage, SORBEL_BOUND_ENDPOINT_LOST);
    int told = 0;
    for (const std::string& line : Messages()) told += line == lost ? 1 : 0;
    return told;
}

// A host in linked mode that watches the endpoints and keeps the id of what it bound.
class Host {
public:
    // Watches, binds the listed endpoint of `id` and fixes the library's event context.
    bool Start(const std::wstring& id) {
        id_ = id;
        if (!CHECK_EQ(Initialize(), OK) || !CHECK_EQ(SetNotifyParamForEndpoints(appWindow, kEndpointMessage), OK))
            return false;
        const INT index = ListedIndexOf(id_);
        if (!CHECK(index >= 0)) return false;
        return BindAt(index);
    }

    enum Outcome { StillBound, BoundAgain, Unbound };

    // The guide's answer to SORBEL_BOUND_ENDPOINT_LOST, and to a bound index of -1: a fresh
    // listing, the bound index asked; on -1 the binding undone and the endpoint of the kept id
    // bound again where it is listed, or nothing bound while it is not.
    Outcome AnswerLoss() {
        RefreshEndpoints();  // a failure leaves no listing, which the search below then sees
        if (bound_ && GetBoundEndpointIndex() != -1) return StillBound;
        if (bound_) {
            CHECK_EQ(UninitializeEndPoint(), OK);
            bound_ = false;
        }
        const INT index = ListedIndexOf(id_);
        if (index < 0) return Unbound;
        return BindAt(index) ? BoundAgain : Unbound;
    }

    bool Bound() const { return bound_; }

private:
    bool BindAt(INT index) {
        bound_ = CHECK_EQ(InitializeEndPoint(static_cast<UINT>(index), SORBEL_APP_VOLUME_LINKED, masterWindow,
                                             kMasterMessage),
                          OK) &&
                 CHECK_EQ(SetNotifyGUID(kOwn), OK);
        return bound_;
    }

    std::wstring id_;
    bool bound_ = false;
};

// The binding on `id` works: the bound index is its place in the listing, the user's session
// change is folded into its master (master times session, the session back to full scale,
// one master message), and the host's own write lands on it.
bool BindingWorks(const char* id) {
    const std::wstring wide(id, id + strlen(id));
    const bool placed = CHECK_EQ(GetBoundEndpointIndex(), ListedIndexOf(wide));
    Settle();
    ClearRecords();
    const SorbelSimLevels before = Levels(id);
    // A change it is: the platform tells none for a level that stays.
    const float session = before.sessionLevel == 0.5f ? 0.25f : 0.5f;
    const float expected = before.masterLevel * session;
    CHECK_EQ(sim.SorbelSimOtherSetSessionLevel(id, session, &kOther), S_OK);
    Settle();
    const SorbelSimLevels folded = Levels(id);
    const bool fold = CHECK(folded.masterLevel > expected - 0.01f && folded.masterLevel < expected + 0.01f) &&
                      CHECK(folded.sessionLevel == 1.0f) &&
                      CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));
    if (!fold)
        printf("    the session change was not folded into the master (%.2f, session %.2f)\n", folded.masterLevel,
               folded.sessionLevel);
    const bool write = CHECK_EQ(SetMainVolume(60), OK) && CHECK(Levels(id).masterLevel == 0.6f);
    Settle();
    ClearRecords();
    return placed && fold && write;
}

// Uninitialize leaves nothing in the simulator and gives back every block the library took.
void FinishWithNothingLeft(LONG blocksBefore) {
    CHECK_EQ(Uninitialize(), OK);
    Settle();
    CHECK_NOTHING_LEFT();
    if (!CHECK_EQ(LibraryBlocks(), blocksBefore)) printf("    the library kept blocks after Uninitialize\n");
}

bool SetStaleObjectsAnswerReads(bool answerReads) {
    SorbelSimDeliveryMode mode = {};
    mode.staleObjectsAnswerReads = answerReads ? TRUE : FALSE;
    return CHECK_EQ(sim.SorbelSimSetDeliveryMode(&mode), S_OK);
}

const SorbelSimEndpoint kHeadphones = {"headphones", L"Headphones", L"USB Audio Device", 0, 0, TRUE, 0.5f, FALSE,
                                       1.0f, FALSE};

}  // namespace

// The bound headphones unplugged and plugged in again under their id. The watch tells the
// loss once; the binding keeps the old endpoint's objects, which refuse writes whether or not
// they still answer reads, and reports itself lost until the host binds the endpoint that
// came back, found by its id.
SORBEL_CASE(a_replugged_endpoint_is_bound_again_by_its_id_whatever_its_old_objects_answer) {
    struct Row {
        const char* name;
        bool answerReads;
    };
    const Row rows[] = {
        {"the old objects refuse everything", false},
        {"the old objects answer reads", true},
    };
    StandardSystem();
    if (!CHECK(library_calls::Install())) return;
    for (const Row& row : rows) {
        SCOPE("%s", row.name);
        StandardSystem();
        const LONG blocksBefore = LibraryBlocks();
        if (!SetStaleObjectsAnswerReads(row.answerReads)) continue;
        Host host;
        if (!host.Start(L"headphones")) continue;
        Settle();
        ClearRecords();

        CHECK_EQ(sim.SorbelSimRemoveEndpoint("headphones"), S_OK);
        Settle();
        CHECK_LINES(Messages(), Told({SORBEL_ENDPOINTS_CHANGED, SORBEL_BOUND_ENDPOINT_LOST}));
        CHECK_EQ(sim.SorbelSimAddEndpoint(&kHeadphones), S_OK);
        Settle();

        // Before the host answers: the old binding's write is refused, its index is -1 even
        // though the id is listed again, and the loss is not told a second time.
        CHECK_EQ(RefreshEndpoints(), OK);
        CHECK(ListedIndexOf(L"headphones") >= 0);
        CHECK_EQ(SetMainVolume(30), FAILED_);
        CHECK_EQ(GetBoundEndpointIndex(), kNoIndex);
        CHECK(Levels("headphones").masterLevel == 0.5f);
        Settle();
        CHECK_EQ(LossesTold(), 1);

        ClearRecords();
        CHECK_EQ(host.AnswerLoss(), Host::BoundAgain);
        Settle();
        CHECK_EQ(LossesTold(), 0);
        BindingWorks("headphones");
        FinishWithNothingLeft(blocksBefore);
    }
}

// The host's session disconnected, for each reason the platform gives: the binding is lost
// although its endpoint is still there and answers, the watch's target hears it once, and
// binding the same endpoint again gives a session that works.
SORBEL_CASE(a_disconnected_session_loses_the_binding_and_is_told_once_for_each_reason) {
    struct Row {
        const char* name;
        int reason;
    };
    const Row rows[] = {
        {"DeviceRemoval", DisconnectReasonDeviceRemoval},
        {"ServerShutdown", DisconnectReasonServerShutdown},
        {"FormatChanged", DisconnectReasonFormatChanged},
        {"SessionLogoff", DisconnectReasonSessionLogoff},
        {"SessionDisconnected", DisconnectReasonSessionDisconnected},
        {"ExclusiveModeOverride", DisconnectReasonExclusiveModeOverride},
    };
    StandardSystem();
    if (!CHECK(library_calls::Install())) return;
    for (const Row& row : rows) {
        SCOPE("%s", row.name);
        StandardSystem();
        const LONG blocksBefore = LibraryBlocks();
        Host host;
        if (!host.Start(L"speakers")) continue;
        Settle();
        ClearRecords();

        CHECK_EQ(sim.SorbelSimDisconnectSession("speakers", row.reason), S_OK);
        Settle();
        CHECK_LINES(Messages(), Told({SORBEL_BOUND_ENDPOINT_LOST}));
        CHECK_EQ(GetBoundEndpointIndex(), kNoIndex);
        CHECK_EQ(GetBoundEndpointIndex(), kNoIndex);  // for good, not once
        // The session is gone: a change to it reaches no sink, nothing is folded.
        CHECK_EQ(sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, &kOther), S_OK);
        Settle();
        CHECK(Levels("speakers").masterLevel == 0.8f);
        CHECK_EQ(LossesTold(), 1);

        ClearRecords();
        CHECK_EQ(host.AnswerLoss(), Host::BoundAgain);
        Settle();
        CHECK_EQ(LossesTold(), 0);
        BindingWorks("speakers");
        FinishWithNothingLeft(blocksBefore);
    }
}

// A call on the binding that answers that the device or its server went loses the binding;
// one that fails otherwise is a refusal of the moment: the binding stays and the next call
// works. The host, who got SORBEL_RESULT_FAILED either way, asks for the bound index as the
// guide says and binds again only on -1. A call that found the service gone is the first to
// know of that loss, so the watch's target hears it from there; the endpoint going is told by
// the watch and the session, not by every call that meets it.
SORBEL_CASE(a_call_answering_that_the_device_went_loses_the_binding_and_another_failure_does_not) {
    enum class Call { SetMainVolume, GetMainVolume, GetAppVolume };
    struct Row {
        const char* name;
        Call call;
        const char* op;
        HRESULT answer;
        bool lost;
        int told;  // SORBEL_BOUND_ENDPOINT_LOST messages
    };
    const Row rows[] = {
        {"SetMainVolume, AUDCLNT_E_DEVICE_INVALIDATED", Call::SetMainVolume, "EndpointSetMasterLevel",
         AUDCLNT_E_DEVICE_INVALIDATED, true, 0},
        {"GetMainVolume, AUDCLNT_E_DEVICE_INVALIDATED", Call::GetMainVolume, "EndpointGetMasterLevel",
         AUDCLNT_E_DEVICE_INVALIDATED, true, 0},
        {"GetAppVolume, AUDCLNT_E_DEVICE_INVALIDATED", Call::GetAppVolume, "SessionGetMasterVolume",
         AUDCLNT_E_DEVICE_INVALIDATED, true, 0},
        {"SetMainVolume, AUDCLNT_E_SERVICE_NOT_RUNNING", Call::SetMainVolume, "EndpointSetMasterLevel",
         AUDCLNT_E_SERVICE_NOT_RUNNING, true, 1},
        {"GetMainVolume, RPC_E_DISCONNECTED", Call::GetMainVolume, "EndpointGetMasterLevel", RPC_E_DISCONNECTED, true, 1},
        {"GetMainVolume, RPC_S_SERVER_UNAVAILABLE", Call::GetMainVolume, "EndpointGetMasterLevel",
         HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), true, 1},
        {"GetAppVolume, CO_E_OBJNOTCONNECTED", Call::GetAppVolume, "SessionGetMasterVolume", CO_E_OBJNOTCONNECTED,
         true, 1},
        {"SetMainVolume, E_FAIL", Call::SetMainVolume, "EndpointSetMasterLevel", E_FAIL, false, 0},
        {"GetMainVolume, E_FAIL", Call::GetMainVolume, "EndpointGetMasterLevel", E_FAIL, false, 0},
        {"GetAppVolume, E_OUTOFMEMORY", Call::GetAppVolume, "SessionGetMasterVolume", E_OUTOFMEMORY, false, 0},
    };
    StandardSystem();
    if (!CHECK(library_calls::Install())) return;
    for (const Row& row : rows) {
        SCOPE("%s", row.name);
        StandardSystem();
        const LONG blocksBefore = LibraryBlocks();
        Host host;
        if (!host.Start(L"speakers")) continue;
        Settle();
        ClearRecords();

        const SorbelSimFault fault = {Op(row.op), row.answer, 1, FALSE, FALSE};
        if (!CHECK_EQ(sim.SorbelSimInjectFault(&fault), S_OK)) continue;
        UINT volume = 0;
        const INT result = row.call == Call::SetMainVolume   ? SetMainVolume(30)
                           : row.call == Call::GetMainVolume ? GetMainVolume(&volume)
                                                             : GetAppVolume(&volume);
        sim.SorbelSimClearFaults();
        CHECK_EQ(result, FAILED_);
        if (!CHECK_EQ(CallsOf(row.op).size(), 1u)) continue;  // the fault was met
        Settle();
        CHECK_EQ(LossesTold(), row.told);
        if (row.lost) {
            CHECK_EQ(GetBoundEndpointIndex(), kNoIndex);
            // The endpoint is fine: a read now answers, but the binding stays lost.
            CHECK_EQ(GetBoundEndpointIndex(), kNoIndex);
            ClearRecords();
            CHECK_EQ(host.AnswerLoss(), Host::BoundAgain);
        } else {
            CHECK_EQ(GetBoundEndpointIndex(), 0);
            CHECK_EQ(host.AnswerLoss(), Host::StillBound);
        }
        Settle();
        CHECK_EQ(LossesTold(), 0);
        BindingWorks("speakers");
        FinishWithNothingLeft(blocksBefore);
    }
}

// The audio service stops, announced (the session hears it) or crashed (nothing is told, and
// the host learns it from a call that fails), and starts again, with the old enumerators
// working again or not. While it is stopped nothing lists and the binding is lost; once it
// runs, the host's next answer binds the same endpoint again by its id, the watch hears the
// endpoints again, and the registrations that died with the service are released.
SORBEL_CASE(the_audio_service_stopping_and_starting_again_ends_on_the_endpoint_bound_again) {
    struct Row {
        const char* name;
        BOOL announced;
        BOOL enumeratorsSurvive;
    };
    const Row rows[] = {
        {"announced, enumerators dead", TRUE, FALSE},
        {"announced, enumerators survive", TRUE, TRUE},
        {"crashed, enumerators dead", FALSE, FALSE},
        {"crashed, enumerators survive", FALSE, TRUE},
    };
    StandardSystem();
    if (!CHECK(library_calls::Install())) return;
    for (const Row& row : rows) {
        SCOPE("%s", row.name);
        StandardSystem();
        const LONG blocksBefore = LibraryBlocks();
        Host host;
        if (!host.Start(L"headphones")) continue;
        Settle();
        ClearRecords();

        CHECK_EQ(sim.SorbelSimStopAudioService(row.announced), S_OK);
        Settle();
        if (row.announced) {
            CHECK_LINES(Messages(), Told({SORBEL_BOUND_ENDPOINT_LOST}));
        } else {
            CHECK_LINES(Messages(), None());
            CHECK_EQ(SetMainVolume(30), FAILED_);  // the user moves the slider
            Settle();
            CHECK_EQ(LossesTold(), 1);
        }
        // While the service is away: nothing lists, and the host is left with no binding.
        ClearRecords();
        CHECK_EQ(host.AnswerLoss(), Host::Unbound);
        CHECK(!host.Bound());
        CHECK_EQ(GetBoundEndpointIndex(), kNoIndex);

        CHECK_EQ(sim.SorbelSimStartAudioService(row.enumeratorsSurvive), S_OK);
        CHECK_EQ(host.AnswerLoss(), Host::BoundAgain);
        Settle();
        CHECK_EQ(LossesTold(), 0);
        BindingWorks("headphones");
        // The watch is registered again: a headset plugged in is told.
        const SorbelSimEndpoint headset = {"headset", L"Headset", L"Bluetooth Hands-Free", 0, 0, TRUE, 0.7f, FALSE,
                                           1.0f, FALSE};
        CHECK_EQ(sim.SorbelSimAddEndpoint(&headset), S_OK);
        Settle();
        if (!CHECK_LINES(Messages(), Told({SORBEL_ENDPOINTS_CHANGED})))
            printf("    the endpoint watch was not registered again after the restart\n");
        // Only the new binding's two sinks and the watch are registered.
        CHECK_EQ(Counts().registrations, 3u);
        FinishWithNothingLeft(blocksBefore);
    }
}
