// The harness's model of what the two sinks must do. The platform tells every callback of
// a change with the change's values and event context; from the settings that the host's
// calls gave the sink (message target, mode, event context) and from what the sink reads
// back, the sinks' decision tables fix every call the callback makes: the message it
// posts (window and number), each write (value, event context, endpoint) and each read
// that a write depends on, in order, and nothing else; every read and write on the endpoint
// the sink was registered for. The host's own exports are held the
// same way to the writes they make themselves.
//
// The platform calls come from the simulator's journal, in order, taken in batches. A
// setting that an export changes applies from the batch taken right after that export;
// a callback whose span of batches meets the change may have seen either value. The
// calls are judged only once the notifications have settled, when every callback under
// way has returned.
//
// Threading: one thread (the harness's) calls everything.
#ifndef SORBEL_FUZZ_ORACLE_H
#define SORBEL_FUZZ_ORACLE_H

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulator.h"

namespace sorbel_fuzz {

// What a sink, or the endpoint watch, has been told.
struct SinkSettingsModel {
    HWND window = nullptr;
    UINT message = 977;
    INT mode = 0;
    GUID context = {};
    // The watch: what it takes for the bound endpoint. Either, where a fault may have kept
    // the binding's id from being read.
    enum class Bound { Nothing, Id, Unknown, IdOrUnknown } bound = Bound::Nothing;
    std::string boundId;
    // The watch: which binding it watches (a number per binding made in the run), whose
    // loss the host hears of once.
    std::uint32_t binding = 0;
    // The watch: the same of the capture binding, numbered among the capture bindings.
    Bound captureBound = Bound::Nothing;
    std::string captureBoundId;
    std::uint32_t captureBinding = 0;
};

// The capture endpoints of the harness's systems are the ids that begin with 'm'.
inline bool IsCaptureId(const std::string& id) { return !id.empty() && id[0] == 'm'; }

// The writes that one step makes on the host's thread outside any callback.
struct HostWrites {
    struct Write {
        sim::Op op;
        std::optional<float> level;
        std::optional<BOOL> flag;
    };
    std::vector<Write> writes;  // exactly these, in order
    // The binding's copy of the endpoint mute onto the session (linked mode): a session
    // mute write with the value the binding read just before; `required` when the binding
    // succeeded.
    bool muteCopyAllowed = false;
    bool muteCopyRequired = false;
    GUID context = {};
    std::string endpointId;
    // The post of SORBEL_BOUND_ENDPOINT_LOST that a call finding the audio service gone may
    // make (once), to the watch's target; none when its window is null.
    HWND lossWindow = nullptr;
    UINT lossMessage = 0;
};

class Oracle {
public:
    Oracle(std::thread::id host, std::function<std::string(std::size_t)> describeStep)
        : host_(host), describeStep_(std::move(describeStep)) {}

    // What the successful registrations on the host's thread in a batch are: the library's
    // new sinks, or its endpoint watch.
    enum class Registers { Nothing, Sinks, Watch, Capture };
    // One batch of journal entries, taken during `step`; what it registers is told `initial`.
    // Returns the batch's number.
    std::size_t Add(const std::vector<sim::JournalEntry>& entries, std::size_t step, Registers registers,
                    const SinkSettingsModel& initial);

    // A setting of the current binding's endpoint sink (master) or session sink changed by
    // the export whose batch was the last added.
    void ChangeMaster(const std::function<void(SinkSettingsModel&)>& change) { Change(currentMaster_, change); }
    void ChangeApp(const std::function<void(SinkSettingsModel&)>& change) { Change(currentApp_, change); }
    void ChangeWatch(const std::function<void(SinkSettingsModel&)>& change) { Change(currentWatch_, change); }
    void Unwatched() { currentWatch_ = -1; }
    // The capture binding's sink: its target changed, or the capture binding gone.
    void ChangeCapture(const std::function<void(SinkSettingsModel&)>& change) { Change(currentCapture_, change); }
    void CaptureUnbound() { currentCapture_ = -1; }
    // Which platform objects a live sink of the binding holds (when known).
    void SinkObjects(const void* callback, bool endpointVolume, bool sessionVolume);
    // The binding is gone (or never was); its sinks keep their last settings.
    void Unbound() { currentMaster_ = currentApp_ = -1; }

    void ExpectHostWrites(std::size_t step, HostWrites writes) { hostWrites_[step] = std::move(writes); }
    // The step's call may tell the watch's target that the binding is lost (it found the
    // audio service gone).
    void AllowLossPost(std::size_t step, HWND window, UINT message) {
        hostWrites_[step].lossWindow = window;
        hostWrites_[step].lossMessage = message;
    }
    // Where a session sink that hears its session disconnected tells the loss (the watch's
    // target; none when the host does not watch), from the next notification on.
    void SetLossTarget(HWND window, UINT message) {
        lossWindow_ = window;
        lossMessage_ = message;
    }
    // The loss of binding `binding` may have been told by someone else than a watch (its
    // session, or a call): a watch's LOST for it is then no longer owed.
    void MayBeTold(std::uint32_t binding) { mayBeTold_.insert(binding); }
    void CaptureMayBeTold(std::uint32_t binding) { mayBeTold_.insert(binding | kCaptureBindingKey); }

    // Judges every call added since the last judgement; every callback has returned. The
    // first difference, or nothing.
    std::optional<std::string> Judge();

private:
    struct Version {
        SinkSettingsModel settings;
        std::size_t from = 0;  // the batch from which it may be seen
    };
    struct Record {
        enum class Kind { Master, App, Watch, Capture } kind = Kind::Master;
        bool master = false;
        std::string endpointId;
        std::vector<Version> versions;
        std::optional<bool> endpointVolume, sessionVolume;
    };
    struct Tagged {
        sim::JournalEntry entry;
        std::size_t batch = 0;
        std::size_t step = 0;
        int record = -1;  // Notify: the library's sink it went to (-1: not one of them)
    };
    struct Item;
    struct Failure {
        std::size_t depth = 0;  // entries matched before it
        std::string text;
    };
    using List = std::vector<const Tagged*>;

    void Change(int record, const std::function<void(SinkSettingsModel&)>& change);
    // How the watch's lookup of an endpoint's flow went: not made (the bound id), failed at
    // one of its three calls, or found a render endpoint.
    enum class Lookup { None, DeviceFails, EndpointFails, FlowFails, Render, Capture };
    static bool LookupApplies(const SinkSettingsModel& settings, const sim::JournalEntry& notify, Lookup lookup);
    std::vector<Item> Program(const Record& record, const SinkSettingsModel& settings, bool withObjects,
                              const sim::JournalEntry& notify, Lookup lookup) const;
    std::vector<std::size_t> MatchInvocation(const List& list, std::size_t at, Failure& failure) const;
    std::vector<std::size_t> Walk(const List& list, const std::vector<Item>& items, std::size_t k, std::size_t at,
                                  float lastLevel, BOOL lastFlag, const Record& record, const Version* version,
                                  bool acted, const Tagged& notify, Failure& failure) const;
    std::vector<std::size_t> AfterWrite(const List& list, const std::vector<Item>& items, std::size_t k,
                                        std::size_t at, float lastLevel, BOOL lastFlag, const Record& record,
                                        const Version* version, const Tagged& notify, Failure& failure) const;
    std::size_t Skip(const List& list, std::size_t at, const Tagged& notify) const;
    std::optional<std::string> CheckHost(std::size_t step, const std::vector<const Tagged*>& entries) const;
    std::string Who(const Tagged& notify) const;
    void NoteLossTold(const List& list, std::size_t at, std::size_t end);

    std::thread::id host_;
    std::function<std::string(std::size_t)> describeStep_;
    std::size_t batch_ = 0;
    std::vector<Tagged> pending_;
    std::vector<Record> records_;
    std::map<const void*, int> byCallback_;
    int currentMaster_ = -1, currentApp_ = -1, currentWatch_ = -1, currentCapture_ = -1;
    // Capture bindings in lostTold_ and mayBeTold_: their number with this bit.
    static constexpr std::uint32_t kCaptureBindingKey = 0x80000000u;
    std::map<std::size_t, HostWrites> hostWrites_;
    std::set<std::uint32_t> lostTold_;  // the bindings whose loss a watch has told
    std::set<std::uint32_t> mayBeTold_;
    HWND lossWindow_ = nullptr;
    UINT lossMessage_ = 0;
};

// How an event context reads in a report.
std::string ContextName(const std::optional<GUID>& context);

}  // namespace sorbel_fuzz

#endif
