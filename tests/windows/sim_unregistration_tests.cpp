// Unregistrations that do not go as planned: one that fails (each of the three callbacks),
// a watch that a delivery holds past its stop, and an endpoint that another program
// unplugs while the library is binding it.
#include <mmdeviceapi.h>

#include <map>

#include "library_calls.h"
#include "sim_tests_shared.h"

using namespace simtest;

namespace {

// The references on a callback that the platform can see, without changing them.
ULONG ReferencesOn(IUnknown* callback) {
    const ULONG now = callback->AddRef();
    callback->Release();
    return now - 1;
}

// The callback that the last registration of `op` handed to the platform.
IUnknown* LastRegistered(const char* op) {
    const std::vector<SorbelSimJournalEntry> calls = CallsOf(op);
    if (!CHECK(!calls.empty())) return nullptr;
    return static_cast<IUnknown*>(const_cast<void*>(calls.back().callback));
}

LONG LibrarySleeps() { return library_calls::Now().sleeps; }
LONG LibraryBlocks() { return library_calls::Now().liveBlocks; }

bool FailNext(const char* op) {
    const SorbelSimFault fault = {Op(op), E_FAIL, 1, FALSE, FALSE};
    return CHECK_EQ(sim.SorbelSimInjectFault(&fault), S_OK);
}

// The results of the calls of `op` in the journal, in order.
std::vector<HRESULT> ResultsOf(const char* op) {
    std::vector<HRESULT> results;
    for (const SorbelSimJournalEntry& entry : CallsOf(op)) results.push_back(entry.result);
    return results;
}

bool Watch(HWND window, UINT message) { return CHECK_EQ(SetNotifyParamForEndpoints(window, message), OK); }

SorbelSimEndpoint PluggedHeadset() {
    SorbelSimEndpoint headset = {"headset", L"Headset", L"Bluetooth Hands-Free", 0, 0, TRUE, 0.7f, FALSE, 1.0f, FALSE};
    return headset;
}

// The kept callback is ended as the test's own leak: its registration is forgotten (which
// drops the platform's reference), and the library's reference must then be the last.
void EndTheKeptCallback(IUnknown* kept, bool libraryHoldsIt, LONG blocksBefore) {
    CHECK_EQ(sim.SorbelSimForgetOrphanedRegistrations(), 1u);
    if (libraryHoldsIt && !CHECK_EQ(kept->Release(), 0u)) printf("    the library's reference was not the last\n");
    CHECK_EQ(LibraryBlocks(), blocksBefore);
    CHECK_NOTHING_LEFT();
}

}  // namespace

// A callback whose unregistration fails is still registered: the platform may go on calling
// it, so it keeps the library's reference beside the platform's, and the call that tried
// goes on as usual (its result, everything else released, no wait for the one that stayed).
// The host hears nothing more from it, and what it binds or watches next is all it hears.
SORBEL_CASE(a_callback_whose_unregistration_fails_stays_registered_with_the_library_s_reference) {
    enum class Undo { Unbind, Uninitialize, StopWatch };
    struct Row {
        const char* name;
        const char* registerOp;
        const char* unregisterOp;
        Undo undo;
    };
    const Row rows[] = {
        {"the endpoint sink, UninitializeEndPoint", "RegisterControlChangeNotify", "UnregisterControlChangeNotify",
         Undo::Unbind},
        {"the session sink, UninitializeEndPoint", "RegisterAudioSessionNotification",
         "UnregisterAudioSessionNotification", Undo::Unbind},
        {"the endpoint sink, Uninitialize", "RegisterControlChangeNotify", "UnregisterControlChangeNotify",
         Undo::Uninitialize},
        {"the session sink, Uninitialize", "RegisterAudioSessionNotification", "UnregisterAudioSessionNotification",
         Undo::Uninitialize},
        {"the endpoint watch, stopped", "RegisterEndpointNotificationCallback",
         "UnregisterEndpointNotificationCallback", Undo::StopWatch},
        {"the endpoint watch, Uninitialize", "RegisterEndpointNotificationCallback",
         "UnregisterEndpointNotificationCallback", Undo::Uninitialize},
    };
    StandardSystem();
    if (!CHECK(library_calls::Install())) return;
    for (const Row& row : rows) {
        SCOPE("%s", row.name);
        StandardSystem();
        const LONG blocksBefore = LibraryBlocks();
        const bool watch = strcmp(row.registerOp, "RegisterEndpointNotificationCallback") == 0;
        if (watch) {
            if (!CHECK_EQ(Initialize(), OK) || !Watch(appWindow, kEndpointMessage)) continue;
        } else if (!CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), OK)) {
            continue;
        }
        Settle();
        IUnknown* kept = LastRegistered(row.registerOp);
        if (kept == nullptr) continue;
        ClearRecords();

        const LONG sleeps = LibrarySleeps();
        if (!FailNext(row.unregisterOp)) continue;
        const INT result = row.undo == Undo::Unbind       ? UninitializeEndPoint()
                           : row.undo == Undo::StopWatch ? SetNotifyParamForEndpoints(nullptr, 0)
                                                         : Uninitialize();
        sim.SorbelSimClearFaults();
        CHECK_EQ(result, OK);
        if (!CHECK_EQ(ResultsOf(row.unregisterOp).size(), 1u) || !CHECK_EQ(ResultsOf(row.unregisterOp)[0], E_FAIL))
            continue;
        if (!CHECK_EQ(LibrarySleeps() - sleeps, 0)) printf("    the call waited for a callback that stays registered\n");
        CHECK_EQ(Counts().registrations, 1u);
        // The platform's registration and the library's own.
        const bool libraryHoldsIt = ReferencesOn(kept) == 2;
        if (!CHECK(libraryHoldsIt))
            printf("    %lu reference(s) on the callback still registered: the library let go of its own\n",
                   static_cast<unsigned long>(ReferencesOn(kept)));

        // Nothing more from it; what comes next is heard once.
        Settle();
        ClearRecords();
        if (watch) {
            const SorbelSimEndpoint headset = PluggedHeadset();
            CHECK_EQ(sim.SorbelSimAddEndpoint(&headset), S_OK);
            Settle();
            CHECK_LINES(Messages(), None());
            if (row.undo == Undo::Uninitialize) CHECK_EQ(Initialize(), OK);
            CHECK_EQ(RefreshEndpoints(), OK);  // the host has listed the headset
            if (Watch(appWindow, kEndpointMessage)) {
                CHECK_EQ(sim.SorbelSimRemoveEndpoint("headset"), S_OK);
                Settle();
                CHECK_LINES(Messages(), Told({SORBEL_ENDPOINTS_CHANGED}));
            }
        } else {
            CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.3f, &kOther), S_OK);
            Settle();
            CHECK_LINES(Messages(), None());
            if (CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), OK)) {
                Settle();
                ClearRecords();
                CHECK_EQ(Counts().registrations, 3u);
                CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.6f, &kOther), S_OK);
                Settle();
                CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));
            }
        }

        // After Uninitialize the kept callback is all that is left of the library.
        CHECK_EQ(Uninitialize(), OK);
        Settle();
        CHECK_EQ(Counts().registrations, 1u);
        CHECK_EQ(LibraryBlocks() - blocksBefore, 1);
        EndTheKeptCallback(kept, libraryHoldsIt, blocksBefore);
    }
}

namespace {

// Each delivery takes the callback, calls it late and releases it later still.
bool HoldInDeliveries(UINT beforeCallMs, UINT beforeReleaseMs) {
    const SorbelSimDeliveryMode mode = {FALSE, TRUE, beforeCallMs, beforeReleaseMs, 0, FALSE, FALSE};
    return CHECK_EQ(sim.SorbelSimSetDeliveryMode(&mode), S_OK);
}

// Until a delivery holds a callback; 20 s at most, for a loaded machine.
bool AwaitDeliveryHoldingACallback() {
    const DWORD start = GetTickCount();
    while (sim.SorbelSimDeliveriesHoldingCallbacks() == 0 && GetTickCount() - start < 20000) Sleep(1);
    return CHECK(sim.SorbelSimDeliveriesHoldingCallbacks() > 0);
}

}  // namespace

// A delivery has taken the watch and calls it late, after the host stopped it. The stop
// clears the watch's target first, so that delivery tells the host nothing; it waits until
// the watch it unregistered is destroyed, so that no later call waits in its place. A watch
// whose unregistration failed is not waited for, tells nothing either, and stays with the
// library's reference.
SORBEL_CASE(stopping_the_watch_waits_for_a_delivery_that_holds_it_and_nothing_more_is_told) {
    StandardSystem();
    if (!CHECK(library_calls::Install())) return;
    for (bool unregistrationFails : {false, true}) {
        SCOPE("%s", unregistrationFails ? "the unregistration fails" : "the unregistration succeeds");
        StandardSystem();
        const LONG blocksBefore = LibraryBlocks();
        if (!CHECK_EQ(Initialize(), OK) || !Watch(appWindow, kEndpointMessage)) continue;
        IUnknown* watch = LastRegistered("RegisterEndpointNotificationCallback");
        if (watch == nullptr || !HoldInDeliveries(150, 150)) continue;
        const SorbelSimEndpoint headset = PluggedHeadset();
        CHECK_EQ(sim.SorbelSimAddEndpoint(&headset), S_OK);
        if (!AwaitDeliveryHoldingACallback()) continue;
        ClearRecords();
        if (unregistrationFails && !FailNext("UnregisterEndpointNotificationCallback")) continue;

        const LONG sleeps = LibrarySleeps();
        CHECK_EQ(SetNotifyParamForEndpoints(nullptr, 0), OK);
        sim.SorbelSimClearFaults();
        const LONG waited = LibrarySleeps() - sleeps;
        if (unregistrationFails) {
            if (!CHECK_EQ(waited, 0)) printf("    the stop waited for a watch that stays registered\n");
        } else {
            // Destroyed before the stop returned: the delivery let go, the watch's block is back.
            if (!CHECK(waited > 0) || !CHECK_EQ(sim.SorbelSimDeliveriesHoldingCallbacks(), 0u) ||
                !CHECK_EQ(LibraryBlocks() - blocksBefore, 1))
                printf("    the stop returned before the watch it unregistered was destroyed\n");
            CHECK(waited < 100);  // and waited only until then
        }
        Settle();
        if (!CHECK_LINES(Messages(), None())) printf("    the delivery under way told the host after the stop\n");

        const LONG later = LibrarySleeps();
        CHECK_EQ(UninitializeEndPoint(), OK);
        if (!CHECK_EQ(LibrarySleeps() - later, 0)) printf("    a later call waited for the stopped watch\n");
        CHECK_EQ(Uninitialize(), OK);
        Settle();
        if (!unregistrationFails) {
            CHECK_EQ(LibraryBlocks(), blocksBefore);
            CHECK_NOTHING_LEFT();
            continue;
        }
        CHECK_EQ(Counts().registrations, 1u);
        const bool libraryHoldsIt = ReferencesOn(watch) == 2;
        if (!CHECK(libraryHoldsIt)) printf("    the library let go of its reference on the watch still registered\n");
        EndTheKeptCallback(watch, libraryHoldsIt, blocksBefore);
    }
}

// Another program unplugs the endpoint at each platform call that binding it makes in turn,
// under the watch: the binding fails, or the watch tells the host that the bound endpoint
// was lost and the binding reports itself lost. Nothing is bound on an endpoint that went
// without the host hearing of it. (Separate mode: no callback makes a platform call.)
SORBEL_CASE(an_endpoint_unplugged_while_it_is_being_bound_fails_the_binding_or_is_told_lost) {
    StandardSystem();
    if (!CHECK_EQ(Initialize(), OK) || !Watch(appWindow, kEndpointMessage)) return;
    ClearRecords();
    if (!CHECK_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage), OK)) return;
    static const char* const notMethods[] = {"CoCreateInstance", "CoCreateGuid", "Allocate", "PropVariantClear",
                                             "PostMessage",      "Release",      "Notify",   "ActivateOther",
                                             "Free",             "Sleep",        "CoTaskMemFree", "NotifyClient"};
    std::vector<std::string> calls;
    for (const SorbelSimJournalEntry& entry : Journal()) {
        if (entry.onNotificationThread) continue;
        const char* op = sim.SorbelSimOpName(entry.op);
        bool method = true;
        for (const char* other : notMethods) method = method && strcmp(op, other) != 0;
        if (method) calls.push_back(op);
    }
    CHECK_EQ(UninitializeEndPoint(), OK);
    if (!CHECK(!calls.empty())) return;

    std::map<std::string, int> seen;
    for (const std::string& op : calls) {
        const int nth = ++seen[op];
        SCOPE("unplugged at call %d of %s", nth, op.c_str());
        CHECK_EQ(RefreshEndpoints(), OK);
        Settle();
        ClearRecords();
        if (!CHECK_EQ(sim.SorbelSimRemoveEndpointAtCall(Op(op.c_str()), nth, "headphones"), S_OK)) continue;
        const INT result = InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage);
        sim.SorbelSimClearFaults();
        Settle();
        SorbelSimLevels levels;
        CHECK_EQ(sim.SorbelSimGetLevels("headphones", &levels), E_INVALIDARG);  // it did go
        const std::vector<std::string> messages = Messages();
        bool told = false;
        for (const std::string& line : messages)
            told = told || line == EndpointLine("app", kEndpointMessage, SORBEL_BOUND_ENDPOINT_LOST);
        if (!CHECK(result != OK || told))
            printf("    bound to the endpoint that went, and the loss untold: %s\n", Describe(messages).c_str());
        if (result == OK) CHECK_EQ(GetBoundEndpointIndex(), kNoIndex);
        CHECK_EQ(UninitializeEndPoint(), OK);
        SorbelSimEndpoint headphones = {"headphones", L"Headphones", L"USB Audio Device", 0, 0, TRUE, 0.5f, FALSE,
                                        1.0f, FALSE};
        CHECK_EQ(sim.SorbelSimAddEndpoint(&headphones), S_OK);
    }
    Finish();
}
