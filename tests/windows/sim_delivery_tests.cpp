// Teardown, and platforms that deliver otherwise: inside the write, and deliveries that
// hold a sink past its unregistration, up to unloading the library under one.
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

#include "library_calls.h"
#include "sim_tests_shared.h"

using namespace simtest;

// After UninitializeEndPoint nothing of the binding is alive in the simulator; after
// Uninitialize nothing at all, and the sinks hear nothing more.
SORBEL_CASE(teardown_leaves_nothing_of_the_library_alive) {
    for (INT mode : {SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE}) {
        SCOPE("mode %d", mode);
        StandardSystem(0.8f);
        if (!Bind(mode, masterWindow, kMasterMessage)) continue;
        if (mode == SORBEL_APP_VOLUME_SEPARATE) CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage), OK);
        // Some traffic first: a mixer change and an endpoint change.
        CHECK_EQ(sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, &kOther), S_OK);
        CHECK_EQ(sim.SorbelSimOtherSetMasterMute("speakers", TRUE, &kOther), S_OK);
        Settle();
        CHECK(!Messages().empty());
        CHECK_EQ(Counts().registrations, 2);

        CHECK_EQ(UninitializeEndPoint(), OK);
        Settle();
        const SorbelSimCounts unbound = Counts();
        CHECK_EQ(unbound.registrations, 0);
        CHECK_EQ(unbound.propertyStrings, 0);
        // The context keeps its enumerator and collection for discovery.
        if (!CHECK_EQ(unbound.objects, 2)) printf("    %s\n", LiveText().c_str());

        ClearRecords();
        CHECK_EQ(sim.SorbelSimOtherSetSessionLevel("speakers", 0.2f, &kOther), S_OK);
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.2f, &kOther), S_OK);
        Settle();
        CHECK_LINES(Notifications(), None());
        CHECK_LINES(Messages(), None());

        CHECK_EQ(Uninitialize(), OK);
        Settle();
        CHECK_NOTHING_LEFT();
    }
    // Uninitialize straight from a binding.
    StandardSystem(0.8f);
    if (Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage)) {
        CHECK_EQ(Uninitialize(), OK);
        Settle();
        CHECK_NOTHING_LEFT();
    }
}

// --- platforms that deliver differently ----------------------------------------------------

namespace {

DWORD WINAPI RunStory(LPVOID story) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // the library's calling thread has COM
    reinterpret_cast<void (*)()>(story)();
    CoUninitialize();
    return 0;
}

// Runs a story on a host thread of its own. One that is stuck (a sink that waits for
// something a synchronous delivery cannot give it) cannot be unwound: the program ends with
// a failure instead of hanging.
void RunAsHost(const char* name, void (*story)()) {
    HANDLE thread = CreateThread(nullptr, 0, RunStory, reinterpret_cast<LPVOID>(story), 0, nullptr);
    if (!CHECK(thread != nullptr)) return;
    const DWORD waited = WaitForSingleObject(thread, 20000);
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0) {
        printf("    FAILED: \"%s\" did not finish within 20 s: a callback waits for something that a synchronous "
               "delivery cannot give it\n0 passed, 1 failed\n",
               name);
        fflush(stdout);
        ExitProcess(1);
    }
    Settle();  // the messages posted to this thread's windows
}

bool DeliverSynchronously() {
    const SorbelSimDeliveryMode mode = {TRUE, FALSE, 0, 0, 0, FALSE, FALSE};
    return CHECK_EQ(sim.SorbelSimSetDeliveryMode(&mode), S_OK);
}

bool AllOnTheWritersThread() {
    for (const SorbelSimJournalEntry& entry : Journal())
        if (entry.onNotificationThread) return false;
    return true;
}

}  // namespace

// A platform that calls the sinks on the thread that made the change, inside the write:
// the sinks' own writes come back into them inside their callbacks.
SORBEL_CASE(the_sinks_answer_a_platform_that_delivers_inside_the_write) {
    StandardSystem(0.8f);
    if (!Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage) || !DeliverSynchronously()) return;
    RunAsHost("a mixer change folded inside the mixer's write", [] {
        CHECK_EQ(sim.SorbelSimOtherSetSessionLevel("speakers", 0.5f, &kOther), S_OK);
        // All of it happened before the mixer's write returned, on its thread.
        CHECK(Levels().masterLevel == 0.4f);
        CHECK(Levels().sessionLevel == 1.0f);
        CHECK_LINES(Writes(),
                    (std::vector<std::string>{"EndpointSetMasterLevel 0.4 own", "SessionSetMasterVolume 1 own"}));
        CHECK(AllOnTheWritersThread());
    });
    CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));

    ClearRecords();
    RunAsHost("endpoint changes mirrored inside the write", [] {
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.0f, &kOther), S_OK);
        CHECK(Levels().sessionLevel == 0.0f);
        CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.6f, &kOther), S_OK);
        CHECK(Levels().sessionLevel == 1.0f);
        CHECK_EQ(sim.SorbelSimOtherSetMasterMute("speakers", TRUE, &kOther), S_OK);
        CHECK_EQ(Levels().sessionMute, TRUE);
        // And a session mute from the mixer goes onto the endpoint.
        CHECK_EQ(sim.SorbelSimOtherSetSessionMute("speakers", FALSE, &kOther), S_OK);
        CHECK_EQ(Levels().masterMute, FALSE);
        CHECK(Levels().masterLevel == 0.6f);
    });
    CHECK_EQ(Messages().size(), 4);

    // The host's own changes reach the sinks before the export returns.
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    ClearRecords();
    RunAsHost("the host's own changes", [] {
        CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
        CHECK_EQ(SetMainVolume(30), SORBEL_RESULT_OK);
        CHECK_EQ(SetMainMute(TRUE), SORBEL_RESULT_OK);
        CHECK_EQ(Levels().sessionMute, TRUE);  // mirrored inside SetMainMute
        CHECK(Levels().sessionLevel == 1.0f);
        CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage), SORBEL_RESULT_OK);
        CHECK_EQ(SetNotifyParamForApp(appWindow, kAppMessage), SORBEL_RESULT_OK);
        CHECK_EQ(SetAppVolume(40), SORBEL_RESULT_OK);
        CHECK(Levels().sessionLevel == 0.4f);
        CHECK(AllOnTheWritersThread());
        CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    });
    CHECK_LINES(Messages(), (std::vector<std::string>{MessageLine("master", kMasterMessage),
                                                      MessageLine("master", kMasterMessage),
                                                      MessageLine("app", kAppMessage)}));
    Finish();
}

namespace {

// Waits (a few seconds at most) until a delivery holds a sink.
bool AwaitDeliveryHoldingASink() {
    for (int i = 0; i < 5000 && sim.SorbelSimDeliveriesHoldingCallbacks() == 0; ++i) Sleep(1);
    return CHECK(sim.SorbelSimDeliveriesHoldingCallbacks() > 0);
}

// With `unreferenced`, the sinks' registrations (from the next one on) take no reference, as
// Wine 8's do.
bool HoldSinksInDeliveries(UINT beforeCallMs, UINT beforeReleaseMs, UINT beforeObjectReleaseMs = 0,
                           bool unreferenced = false) {
    const SorbelSimDeliveryMode mode = {FALSE, TRUE, beforeCallMs, beforeReleaseMs, beforeObjectReleaseMs,
                                        unreferenced ? TRUE : FALSE, FALSE};
    return CHECK_EQ(sim.SorbelSimSetDeliveryMode(&mode), S_OK);
}

// The sinks' registrations from the next one on take no reference on them (Wine 8's
// Core Audio), or take one as the platform's contract has it.
bool RegisterSinksUnreferenced(bool unreferenced) {
    SorbelSimDeliveryMode mode = {};
    mode.sinksUnreferenced = unreferenced ? TRUE : FALSE;
    return CHECK_EQ(sim.SorbelSimSetDeliveryMode(&mode), S_OK);
}

// The library's own sleeps so far (its import of Sleep, counted).
LONG LibrarySleeps() { return library_calls::Now().sleeps; }

}  // namespace

// Unregistering a sink does not promise that the platform is out of it: a delivery that had
// taken the sink may call it afterwards and drop the last reference later still, and the
// sink's own platform objects may be slow to go after that. Once Uninitialize has returned,
// none of that may happen any more.
SORBEL_CASE(uninitialize_returns_only_once_a_late_delivery_has_let_go_of_the_sink) {
    for (bool unbindFirst : {false, true}) {
        for (UINT objectReleaseMs : {0u, 40u}) {
            for (bool unreferenced : {false, true}) {
                SCOPE("%s, %s, %s", unbindFirst ? "UninitializeEndPoint, then Uninitialize" : "Uninitialize",
                      objectReleaseMs != 0 ? "the sink's objects released slowly" : "the sink's objects released at once",
                      unreferenced ? "registrations without a reference" : "registrations with a reference");
                StandardSystem(0.8f);
                if (!RegisterSinksUnreferenced(unreferenced)) continue;
                if (!Bind(SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage)) continue;
                if (!HoldSinksInDeliveries(150, 150, objectReleaseMs, unreferenced)) continue;
                CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.3f, &kOther), S_OK);
                if (!AwaitDeliveryHoldingASink()) continue;

                if (unbindFirst) {
                    // The unbinding waits for the sinks it unregistered: only the context's
                    // enumerator and collection are left.
                    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
                    CHECK_EQ(sim.SorbelSimDeliveriesHoldingCallbacks(), 0);
                    CHECK_EQ(Counts().objects, 2);
                }
                CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);

                // Everything of both sinks is gone already, their own platform objects included.
                CHECK_EQ(sim.SorbelSimDeliveriesHoldingCallbacks(), 0);
                CHECK_EQ(Counts().objects, 0);
                const UINT journalAtReturn = sim.SorbelSimJournalSize();
                Settle();
                CHECK_EQ(sim.SorbelSimJournalSize(), journalAtReturn);
                CHECK_LINES(Messages(), One(MessageLine("master", kMasterMessage)));  // the late call, while it waited
                CHECK_NOTHING_LEFT();
            }
        }
    }
}

// Where the registrations take no reference on the sinks (Wine 8's Core Audio), nothing of
// the platform holds them once they are unregistered: the call that unregisters them
// returns without a wait, both sinks gone with the objects they opened for themselves.
SORBEL_CASE(unbinding_waits_for_nothing_where_the_registrations_hold_no_sink) {
    StandardSystem(0.8f);
    if (!CHECK(library_calls::Install())) return;
    for (INT mode : {SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE}) {
        for (bool uninitialize : {false, true}) {
            SCOPE("%s mode, %s", mode == SORBEL_APP_VOLUME_LINKED ? "linked" : "separate",
                  uninitialize ? "Uninitialize while bound" : "UninitializeEndPoint");
            StandardSystem(0.8f);
            if (!RegisterSinksUnreferenced(true)) continue;
            if (!Bind(mode, masterWindow, kMasterMessage)) continue;
            CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.3f, &kOther), S_OK);
            Settle();
            const LONG sleeps = LibrarySleeps();
            CHECK_EQ(uninitialize ? Uninitialize() : UninitializeEndPoint(), SORBEL_RESULT_OK);
            CHECK_EQ(LibrarySleeps() - sleeps, 0);
            CHECK_EQ(Counts().objects, uninitialize ? 0 : 2);  // at most the enumerator and the collection
            CHECK_EQ(Counts().registrations, 0);
            CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
            CHECK_NOTHING_LEFT();
        }
    }
}

// A platform that never lets go of a sink: the call that unregistered it waits for it, for
// its bounded time, and no later call waits for it again; once the platform lets go at
// last, nothing of it is left.
SORBEL_CASE(the_wait_for_a_sink_the_platform_never_lets_go_is_bounded_and_not_repeated) {
    StandardSystem(0.8f);
    if (!CHECK(library_calls::Install())) return;
    for (bool unreferenced : {false, true}) {
        SCOPE("%s", unreferenced ? "registrations without a reference" : "registrations with a reference");
        StandardSystem(0.8f);
        if (!RegisterSinksUnreferenced(unreferenced)) continue;
        ClearRecords();
        if (!CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage),
                      SORBEL_RESULT_OK))
            continue;
        const std::vector<SorbelSimJournalEntry> registered = CallsOf("RegisterControlChangeNotify");
        if (!CHECK_EQ(registered.size(), 1u)) continue;
        IUnknown* kept = static_cast<IUnknown*>(const_cast<void*>(registered[0].callback));
        kept->AddRef();  // the platform's, never given back until the end
        const LONG sleeps = LibrarySleeps();
        CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        CHECK_EQ(LibrarySleeps() - sleeps, 100);  // the whole bounded wait
        CHECK(Counts().objects > 2);  // the kept sink's own objects
        const LONG later = LibrarySleeps();
        CHECK(Bind(SORBEL_APP_VOLUME_SEPARATE, masterWindow, kMasterMessage));
        CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
        CHECK_EQ(LibrarySleeps() - later, 0);
        CHECK_EQ(kept->Release(), 0u);  // the platform lets go at last
        CHECK_NOTHING_LEFT();
    }
}

namespace {

typedef INT(WINAPI* NoArguments)();
typedef INT(WINAPI* Binding)(UINT, INT, HWND, UINT);

// The path of a copy of Sorbel.dll, under a name of its own, so that loading it gives a
// module apart from the one this program links.
std::wstring CopyOfTheLibrary() {
    WCHAR linked[MAX_PATH] = {};
    WCHAR folder[MAX_PATH] = {};
    WCHAR copy[MAX_PATH] = {};
    if (GetModuleFileNameW(GetModuleHandleW(L"Sorbel.dll"), linked, MAX_PATH) == 0) return std::wstring();
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"sbl", 0, copy) == 0) return std::wstring();
    if (!CopyFileW(linked, copy, FALSE)) return std::wstring();
    return copy;
}

}  // namespace

// A host that unloads the library right after Uninitialize while a delivery still holds a
// sink: the delivery's call and its Release must not land in unmapped code (the program
// would crash, and so report no result).
SORBEL_CASE(the_library_can_be_unloaded_while_a_delivery_held_a_sink) {
    StandardSystem(0.8f);
    const std::wstring path = CopyOfTheLibrary();
    if (!CHECK(!path.empty())) return;
    HMODULE library = LoadLibraryW(path.c_str());
    if (!CHECK(library != nullptr) || !CHECK(library != GetModuleHandleW(L"Sorbel.dll"))) return;
    Binding initializeEndPoint = reinterpret_cast<Binding>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "InitializeEndPoint")));
    NoArguments uninitialize =
        reinterpret_cast<NoArguments>(reinterpret_cast<void (*)()>(GetProcAddress(library, "Uninitialize")));
    if (CHECK(initializeEndPoint != nullptr && uninitialize != nullptr) &&
        CHECK_EQ(initializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, masterWindow, kMasterMessage), SORBEL_RESULT_OK)) {
        Settle();
        if (HoldSinksInDeliveries(100, 200)) {
            CHECK_EQ(sim.SorbelSimOtherSetMasterLevel("speakers", 0.3f, &kOther), S_OK);
            AwaitDeliveryHoldingASink();
        }
        CHECK_EQ(uninitialize(), SORBEL_RESULT_OK);
    }
    CHECK(FreeLibrary(library));
    // Whatever the platform still had to do, it does now.
    Settle();
    Sleep(300);
    Settle();
    CHECK_EQ(sim.SorbelSimDeliveriesHoldingCallbacks(), 0);
    CHECK_NOTHING_LEFT();
    DeleteFileW(path.c_str());
}
