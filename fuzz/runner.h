// The fuzz harness's runner: carries out the steps against a fresh simulated system, keeps
// the model of what the host told the library (the oracle predicts the callbacks from it),
// and checks after every step what a host and the platform can observe. Its parts:
// runner.cpp (set-up, notifications, the steps, the state between calls), runner_exports.cpp
// (each export called and its answer checked) and runner_model.cpp (what follows from what
// the library has been told).
//
// Threading: one run at a time, on the thread that calls Run(); the simulator's threads
// only deliver notifications, which the runner waits for.
#ifndef SORBEL_FUZZ_RUNNER_H
#define SORBEL_FUZZ_RUNNER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Sorbel.h"
#include "context_view.h"
#include "harness.h"
#include "notify/endpoint_notify.h"
#include "oracle.h"
#include "simulator.h"
#include "steps.h"

namespace sorbel_fuzz {

// --- waiting for the notification thread, with a limit ---------------------------------------

// WaitForNotifications never returns while callbacks keep causing notifications; this
// waits on a thread of its own so that a loop is reported instead of hanging the run.
class SettleWaiter {
public:
    SettleWaiter() : thread_([this] { Loop(); }) {}
    ~SettleWaiter() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool Wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mu_);
        const std::uint64_t ticket = ++requested_;
        cv_.notify_all();
        return cv_.wait_for(lock, limit, [&] { return done_ >= ticket; });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return quit_ || requested_ > done_; });
            if (quit_) return;
            const std::uint64_t ticket = requested_;
            lock.unlock();
            sim::WaitForNotifications();
            lock.lock();
            done_ = ticket;
            cv_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t requested_ = 0;
    std::uint64_t done_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

inline SettleWaiter& Waiter() {
    // Lives for the process: the fuzzer runs inputs until it exits.
    static SettleWaiter* const waiter = new SettleWaiter;
    return *waiter;
}

// --- running the steps ---------------------------------------------------------------------

struct Stop {};  // unwinds the harness (never library code) after a violation

constexpr std::uint32_t kGuard = 0x5A5A5A5Au;
constexpr WCHAR kBufferGuard = 0xBEEF;
constexpr std::size_t kNameChars = SORBEL_NAME_CHARS;
constexpr std::size_t kGuardChars = 64;  // checked past the 512 that the library may write
constexpr std::size_t kEndpointIds = 8;
const std::chrono::milliseconds kSettleLimit{10000};

// How many volume and mute writes the callbacks may make for each thing that can set them
// off: a change by another program or by the host, or a new event context or mode that
// turns pending changes into others' changes. A change reaches each sink at most once, and
// a sink answers one notification with at most three writes. The endpoint sink's writes
// go to the session marked GUID_VolumeSync, which neither sink answers: a chain ends
// there. The session sink's fold writes the master level, the session's full scale and the
// mute, marked as the library's own; the endpoint sink answers the two endpoint writes with
// at most three each (when the context has been replaced since, they count as others'),
// and the session sink answers its own full-scale write at most with a mute copy, which
// the endpoint sink answers once more: 3 + 3 + 3 + 1 + 2 = 12 at worst. A loop makes the
// count grow without end.
constexpr std::size_t kWritesPerCause = 12;

inline bool IsWrite(sim::Op op) {
    return op == sim::Op::EndpointSetMasterLevel || op == sim::Op::EndpointSetMute ||
           op == sim::Op::SessionSetMasterVolume || op == sim::Op::SessionSetMute;
}

inline bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The answers by which the platform says that the audio service, or the server of an
// object, is gone (the harness's own list, not the library's).
inline bool ServerGone(HRESULT hr) {
    return hr == AUDCLNT_E_SERVICE_NOT_RUNNING || hr == RPC_E_DISCONNECTED ||
           hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == CO_E_OBJNOTCONNECTED;
}
// And those by which it says that an object's endpoint went, for good.
inline bool BindingGone(HRESULT hr) { return hr == AUDCLNT_E_DEVICE_INVALIDATED || ServerGone(hr); }

struct EndpointModel {
    bool present = false;
    bool active = true;
    std::u16string interfaceName;
    std::u16string deviceDesc;
    sim::PropertyForm interfaceForm = sim::PropertyForm::String;
    sim::PropertyForm descForm = sim::PropertyForm::String;
    std::uint32_t generation = 0;  // an id added again is another endpoint
};

// A name as the library hands it out: whole up to 511 code units, otherwise its first
// 511, or 510 where the 511th is the first half of a pair; empty where it is no string.
inline std::u16string CutName(const std::u16string& name, sim::PropertyForm form) {
    if (form != sim::PropertyForm::String) return u"";
    const std::size_t limit = kNameChars - 1;
    if (name.size() <= limit) return name;
    std::u16string cut = name.substr(0, limit);
    if (cut.back() >= 0xD800 && cut.back() < 0xDC00) cut.pop_back();
    return cut;
}

// The ids of the endpoints e0..e7: of several lengths, some a prefix of others, some longer
// than the watch keeps of the bound one (sorbel::kWatchIdUnits), two sharing all it keeps.
inline const std::string& Id(std::uint32_t index) {
    static const std::string kept(sorbel::kWatchIdUnits - 2, 'x');
    static const std::string ids[kEndpointIds] = {
        "e0",
        "e1",
        "e",                                // a prefix of every other id
        "e12",                              // e1 is a prefix of it
        "e5" + kept.substr(1),              // one unit short of what the watch keeps: a prefix of e5 and e6
        "e5" + kept,                        // exactly what the watch keeps
        "e5" + kept + "6",                  // one unit more: the watch keeps what e5 has
        "e7" + std::string(300, 'y'),       // far longer than the watch keeps
    };
    return ids[index % kEndpointIds];
}

// Which of e0..e7 has the id.
inline std::uint32_t SlotOf(const std::string& id) {
    for (std::uint32_t slot = 0; slot < kEndpointIds; ++slot)
        if (Id(slot) == id) return slot;
    return 0;
}

// Whether `got` is `name` as the library may cut it: whole up to 511 code units, otherwise
// its first 511, or 510 where the 511th is the first half of a pair.
inline bool IsCutName(const std::u16string& got, const std::u16string& name, sim::PropertyForm form) {
    if (form != sim::PropertyForm::String) return got.empty();
    const std::size_t limit = kNameChars - 1;
    if (name.size() <= limit) return got == name;
    if (got == name.substr(0, limit)) return true;
    const char16_t last = name[limit - 1];
    return last >= 0xD800 && last < 0xDC00 && got == name.substr(0, limit - 1);
}

inline std::u16string Terminated(const std::vector<WCHAR>& buffer) {
    std::u16string text;
    for (std::size_t i = 0; i < kNameChars && buffer[i] != 0; ++i) text += static_cast<char16_t>(buffer[i]);
    return text;
}

class Run_ {
public:
    Run_(const std::vector<Step>& steps, const Options& options)
        : steps_(steps),
          options_(options),
          oracle_(std::this_thread::get_id(), [this](std::size_t step) {
              return step < steps_.size() ? Describe(steps_[step]) : std::string("the final Uninitialize");
          }) {}

    Verdict Go() {
        Verdict verdict;
        try {
            Begin();
            for (index_ = 0; index_ < steps_.size(); ++index_) {
                Execute(steps_[index_]);
                if (options_.afterStep) options_.afterStep(index_);
                verdict.steps = index_ + 1;
            }
            index_ = steps_.size();
            Finish();
        } catch (const Stop&) {
            verdict.held = false;
            verdict.violation = violation_;
            TearDownAfterViolation();
        }
        return verdict;
    }

private:
    // --- set-up and the end ------------------------------------------------------------

    void Begin();

    void Finish();

    void TearDownAfterViolation();

    [[noreturn]] void Violate(const std::string& what);

    // --- notifications --------------------------------------------------------------------

    // Delivers everything pending, then holds the callbacks' writes against what set them off.
    void Settle();

    // The platform calls since the last look, also handed to the model of the sinks.
    std::vector<sim::JournalEntry> Take(Oracle::Registers registers = Oracle::Registers::Nothing);

    // Goes through the platform calls since the last look.
    void Absorb(const std::vector<sim::JournalEntry>& entries);

    void CheckPost(const sim::Post& post);

    // --- the steps ------------------------------------------------------------------------

    void Execute(const Step& step);

    void AddEndpoint(std::uint32_t id, std::uint32_t names, std::uint32_t forms, bool active, float level);

    void CountActive();

    // The event context a step names, as it stands now; null for none.
    std::optional<GUID> ResolveGuid(std::uint32_t choice, const GUID& literal);

    void OtherChange(const Step& step);

    // Another program's session change is not all: the host's session on an endpoint is
    // disconnected, or the audio service stops and starts again.
    void DisconnectSession(std::uint32_t endpoint, std::uint32_t reason);
    void RestartService(bool announced, bool enumeratorsSurvive);

    // What a call's platform answers say of the binding it was made on: an answer that the
    // endpoint or the service went makes it lost for good.
    void NoteBindingAnswers(const std::vector<sim::JournalEntry>& entries);

    // --- the exports ------------------------------------------------------------------------

    struct Guarded {
        std::uint32_t value = kGuard;
    };

    void CallExport(const Step& step);

    // --- the model: what the library has been told, and what follows from it ---------------

    // The settings an accepted export gave the sinks of the binding, from the batch taken
    // right after it; the binding's end.
    void TellTheModel(const Step& step, INT result, bool wasBound, const ContextView& after, const GUID& guid,
                      HWND window, UINT message);

    // The watch is stopped: its target is cleared before its unregistration, so a delivery
    // that meets the stop may have seen the target or none.
    void StopTheWatch();

    // What the watch takes for the bound endpoint: read when the binding is made under it.
    SinkSettingsModel::Bound BoundForTheWatch(bool bound, bool armed) const;

    // The endpoint watch: started, retargeted or stopped, and told of each binding's coming
    // and going while it runs; Uninitialize stops it.
    void TellTheWatch(const Step& step, INT result, bool startsWatch, bool wasBound, bool bound, bool exists,
                      bool armed, const std::vector<sim::JournalEntry>& entries);

    static float LevelOf(std::uint32_t volume) { return static_cast<float>(static_cast<double>(volume) / 100.0); }

    // The collection the library holds now lists the active endpoints as they are now.
    void TakeSnapshot(const void* collection);

    // The bound endpoint's place in the held collection (read again when none is held), by
    // its id; none once the binding refuses, which it does while its endpoint is inactive and
    // for good once it went (an endpoint of the same id added again is another one).
    INT PredictBoundIndex(bool bound) const;
    // Where the held collection lists an endpoint of the bound one's id, whichever it is.
    INT ListedIndexOfBoundId() const;

    // GetEndPointId: the id of the endpoint at the index of the held collection, whole with
    // its NUL within 512 WCHAR, nothing written past them or on a failure.
    void CheckId(std::uint32_t index, bool buffer, INT result, bool armed, const ContextView& before,
                 const ContextView& after, const std::vector<WCHAR>& id);

    // Whether the endpoint a snapshot lists has been unplugged since.
    bool Gone(const std::pair<std::uint32_t, std::uint32_t>& listed) const;

    // The default endpoint's index: the first in the held collection with both of its names.
    INT PredictDefault() const;

    // A setter's result is what the platform answered its write; a getter's, its read.
    void CheckAgainstThePlatform(const Step& step, INT result, bool wasBound,
                                 const std::vector<sim::JournalEntry>& entries, std::uint32_t outValue);

    // Count, names, default index and the endpoint bound, from the endpoints the held
    // collection lists; only where no fault was armed, since any fault may fail the call.
    void CheckDiscovery(const Step& step, INT result, bool wasBound, const std::vector<WCHAR>& interfaceName,
                        const std::vector<WCHAR>& deviceDesc);

    void CheckAllowed(const std::string& name, INT result);

    void CheckReadValue(std::uint8_t kind, std::uint32_t value);

    void CheckNames(const ContextView& before, const ContextView& after, std::uint32_t buffers, INT result,
                    const std::vector<WCHAR>& interfaceName, const std::vector<WCHAR>& deviceDesc);

    // --- the capture side (runner_capture.cpp) ----------------------------------------------

    // What another program or the system does to the capture endpoints m0 and m1.
    void CaptureSystemStep(const Step& step);
    // A capture export's answer, against the state it met and the platform's answers.
    void CheckCaptureExport(const Step& step, INT result, const ContextView& before, const ContextView& after,
                            bool armed, const std::vector<sim::JournalEntry>& entries, std::uint32_t outValue,
                            const std::vector<WCHAR>& first, const std::vector<WCHAR>& second);
    // The capture sink's target and the watch's view of the capture binding, from an export.
    void TellTheCaptureModel(const Step& step, INT result, bool startsWatch, const ContextView& before,
                             const ContextView& after, const std::vector<sim::JournalEntry>& entries, HWND window,
                             UINT message);
    // The capture sink registered exactly while a capture endpoint is bound, on its volume
    // object; takes its registration out of `registrations`. The objects it holds.
    std::size_t CheckCaptureRegistration(const ContextView& view, std::vector<sim::RegistrationInfo>& registrations);
    // The watch's view of the capture binding as the host set it up.
    SinkSettingsModel::Bound CaptureBoundForTheWatch(const std::vector<sim::JournalEntry>& entries) const;

    // --- the state between calls ----------------------------------------------------------

    // While deliveries hold callbacks, a sink that was unregistered lives until the last of
    // them lets go; the checks below count what the library holds once they have.
    void AwaitHeldDeliveries();

    void CheckState(std::uint8_t kind);

    // Each callback whose unregistration failed is still registered and holds the library's
    // reference, and only that beside the registration's.
    void CheckKeptCallbacks();

    // After the final Uninitialize: the kept callbacks' registrations forgotten and the
    // library's references dropped, the last on each.
    void EndKeptCallbacks();

    const std::vector<Step>& steps_;
    const Options& options_;
    std::size_t index_ = 0;
    std::string current_ = "set-up";
    std::string violation_;
    std::thread::id host_;

    EndpointModel endpoints_[kEndpointIds];
    std::vector<std::uint32_t> order_;  // present endpoints in the order added, as collections list them
    std::optional<std::uint32_t> default_;
    // The endpoints (id, generation) the library's collection listed when it was taken.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> snapshot_;
    const void* snapshotOf_ = nullptr;
    GUID context_ = {};  // the library's event context, as the host knows it
    // The endpoint watch as the host set it, and the windows it was given.
    bool watching_ = false;
    SinkSettingsModel watch_;
    std::set<HWND> watchWindows_;
    Oracle oracle_;
    std::size_t maxActive_ = 0;
    std::vector<sim::Fault> faults_;
    std::vector<sim::SuccessCode> successCodes_;
    INT mode_ = SORBEL_APP_VOLUME_LINKED;
    GUID own_ = {};
    GUID oldOwn_ = {};
    std::string boundEndpoint_;
    std::uint32_t boundGeneration_ = 0;  // which endpoint of that id
    // The bound endpoint left the active set since the binding was made: the library may
    // take the binding for lost (when its watch saw it, or a call was refused for it).
    bool boundLeft_ = false;
    // The platform said that the binding is gone: a call on it answered that its endpoint or
    // the audio service went, or its session was disconnected. GetBoundEndpointIndex answers
    // -1 until the host binds again.
    bool lost_ = false;
    // The audio service restarted while these were held: the binding's registrations and the
    // watch's died with it, and the listing's objects answer that their server is gone, until
    // the library lets go of them or renews them (every call may fail until then).
    bool deadBinding_ = false;
    bool deadWatch_ = false;
    // Once the service has restarted, the library renews the watch whenever a call finds a
    // server gone, and a fault may then keep it from being registered again until later.
    bool restarted_ = false;
    bool deadListing_ = false;
    const void* deadCollection_ = nullptr;
    // The objects of an endpoint that went keep answering reads ("stale-reads" delivery).
    bool staleReads_ = false;
    // The callbacks registered when the audio service last stopped: their registrations died.
    std::set<const void*> died_;
    // The ids that left since the notifications last settled: a watch told late of one
    // takes a binding made since on an endpoint of that id for lost.
    std::set<std::string> leftUnsettled_;
    std::uint32_t bindings_ = 0;  // bindings made in the run, numbering them for the watch
    std::set<std::string> everBound_;  // every endpoint bound in the run
    std::set<HWND> windows_;
    std::set<UINT> messages_ = {SORBEL_DEFAULT_NOTIFY_MESSAGE};

    // The capture endpoints m0 and m1, and the capture binding as the host made it.
    struct MicModel {
        bool present = false;
        bool active = true;
    };
    MicModel mics_[kMics];
    std::vector<std::uint32_t> micOrder_;  // present capture endpoints in the order added
    std::size_t maxMicsActive_ = 0;
    std::string captureBound_;  // the bound capture endpoint's id
    std::uint32_t captureBindings_ = 0;
    // The bound capture endpoint left the active set since it was bound: the library may
    // take the capture binding for lost.
    bool captureLeft_ = false;
    // The platform or the watch said that the capture binding is gone: -1 until bound again.
    bool captureLost_ = false;
    // The audio service restarted under the capture binding: it may be lost any time.
    bool captureDead_ = false;
    // A call found the audio service gone while a binding was in place: the library takes
    // every binding in place for lost then, one made after the restart included.
    bool serverGoneSinceBound_ = false;
    bool serverGoneSinceCaptureBound_ = false;

    std::size_t refusedUnregistrations_ = 0;
    // Callbacks whose unregistration failed: still registered, on an object the library has
    // released, and kept by the library's reference (beside the registration's, where the
    // platform took one). The runner ends them after the final Uninitialize.
    struct KeptCallback {
        IUnknown* callback = nullptr;
        bool referenced = true;  // the registration holds a reference of its own
        bool sink = true;        // an endpoint or session sink (else the watch)
        std::size_t step = 0;
        // Its registration died with the audio service, which let go of its reference: the
        // library's own is all that is left.
        bool died = false;
    };
    std::vector<KeptCallback> kept_;
    bool keptReferencesWrong_ = false;  // the library let go of one: ending it would free it twice
    // Whether each callback's registration took a reference (the delivery mode it met).
    std::map<const void*, bool> registrationReferenced_;
    bool unreferenced_ = false;  // registrations from now on take no reference
    bool held_ = false;
    bool everHeld_ = false;  // a held delivery in the run: a sink may outlive its unregistration
    bool waitedInVain_ = false;  // the library slept on the host's thread with no delivery held
    std::size_t callbackWrites_ = 0;
    std::size_t causes_ = 0;
    std::optional<float> lastMasterRead_, lastSessionRead_, lastMasterWrite_, lastSessionWrite_;
};

}  // namespace sorbel_fuzz

#endif
