// The runner's model: what the library has been told, and what follows from it for the
// results, the listing, the watch and the values read.
#include "runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "notify/event_context.h"
#include "text.h"

namespace sorbel_fuzz {

// Brings the oracle up to date after one step: first the sinks' settings and objects, then whether
// anything is still bound, and last the platform writes this step may make. Settings requests
// count only with an OK result, so a refused call leaves the model as it was. Only the value 7 in
// bindingFields counts as bound; any other value is treated as unbound.
void Run_::TellTheModel(const Step& step, INT result, bool wasBound, const ContextView& after, const GUID& guid,
                  HWND window, UINT message) {
    const bool bound = after.bindingFields == 7;
    // A null window or a zero message means "keep the one already set", so retargeting with window
    // W and message 0 changes the window alone.
    auto target = [&](SinkSettingsModel& s) {
        if (window != nullptr) s.window = window;
        if (message != 0) s.message = message;
    };
    // Unlike target, this does clear the window, and it puts the default message back instead of
    // leaving the last one.
    auto reset = [](SinkSettingsModel& s) {
        s.window = nullptr;
        s.message = SORBEL_DEFAULT_NOTIFY_MESSAGE;
    };
    switch (step.kind) {
    case kInitializeEndPoint:
        // Initialising while already bound makes no new sinks but still carries the current mode
        // to both existing ones, whatever the result was, as long as the context exists.
        if (wasBound && after.exists) {
            const INT mode = mode_;
            oracle_.ChangeMaster([mode](SinkSettingsModel& s) { s.mode = mode; });
            oracle_.ChangeApp([mode](SinkSettingsModel& s) { s.mode = mode; });
        }
        if (result == OK) oracle_.ChangeMaster(target);
        // Only the change from unbound to bound brings new sink objects. The target has been told
        // by then, so the settings are in place before the objects are named.
        if (bound && !wasBound) {
            oracle_.SinkObjects(after.masterSink, false, after.masterSessionVolume);
            oracle_.SinkObjects(after.appSink, after.appEndpointVolume, after.appSessionVolume);
        }
        break;
    case kSetNotifyParam:
        if (result == OK) oracle_.ChangeMaster(target);
        break;
    case kResetNotifyParam:
        if (result == OK) oracle_.ChangeMaster(reset);
        break;
    case kSetNotifyParamForApp:
        if (result == OK) oracle_.ChangeApp(target);
        break;
    case kResetNotifyParamForApp:
        if (result == OK) oracle_.ChangeApp(reset);
        break;
    case kSetNotifyGUID:
        if (result == OK) {
            // Kept in the run as well as in both sinks, because the writes expected of later steps
            // are built from context_.
            context_ = guid;
            oracle_.ChangeMaster([guid](SinkSettingsModel& s) { s.context = guid; });
            oracle_.ChangeApp([guid](SinkSettingsModel& s) { s.context = guid; });
        }
        break;
    default: break;
    }
    // Comes after the switch so that it judges the state the step ended in, whichever kind of step
    // it was.
    if (!bound) oracle_.Unbound();

    // The writes the export makes itself, outside any callback.
    HostWrites writes;
    // Filled for each step, even one that writes nothing: the list then goes to the oracle empty.
    writes.context = context_;
    writes.endpointId = boundEndpoint_;
    const bool linked = mode_ == SORBEL_APP_VOLUME_LINKED;
    const std::uint32_t value = step.args[0];
    switch (step.kind) {
    case kSetMainMute:
        // Any non-zero BOOL reaches the platform as TRUE.
        if (wasBound) writes.writes.push_back({sim::Op::EndpointSetMute, std::nullopt, value != 0 ? TRUE : FALSE});
        break;
    case kSetMainVolume:
        // Without a binding before the step there is nothing to write to, so the list stays empty.
        if (wasBound) writes.writes.push_back({sim::Op::EndpointSetMasterLevel, LevelOf(value), std::nullopt});
        break;
    case kSetAppMute:
        // In linked mode the app's setters are expected to make no session write of their own; the
        // same holds for the volume below.
        if (wasBound && !linked)
            writes.writes.push_back({sim::Op::SessionSetMute, std::nullopt, value != 0 ? TRUE : FALSE});
        break;
    case kSetAppVolume:
        if (wasBound && !linked)
            writes.writes.push_back({sim::Op::SessionSetMasterVolume, LevelOf(value), std::nullopt});
        break;
    case kInitializeEndPoint:
        // A new binding in linked mode may copy the mute. The copy is demanded only if the call
        // returned OK, since a failing call may have stopped before or after it.
        writes.muteCopyAllowed = !wasBound && linked;
        writes.muteCopyRequired = writes.muteCopyAllowed && result == OK;
        break;
    default: break;
    }
    oracle_.ExpectHostWrites(index_, writes);
}

// Can be called with no watch running: the window change is then skipped, and the oracle is still
// told that nothing is watched. The change must come while watching_ still holds.
void Run_::StopTheWatch() {
    if (watching_) oracle_.ChangeWatch([](SinkSettingsModel& s) { s.window = nullptr; });
    watching_ = false;
    oracle_.Unwatched();
}

// With something armed, the read of the id may or may not have succeeded, so both outcomes are
// accepted; otherwise the id must be known.
SinkSettingsModel::Bound Run_::BoundForTheWatch(bool bound, bool armed) const {
    if (!bound) return SinkSettingsModel::Bound::Nothing;
    return armed ? SinkSettingsModel::Bound::IdOrUnknown : SinkSettingsModel::Bound::Id;
}

// Works in a fixed order: start, retarget or stop the watch, end it if the context is gone, replay
// a binding that failed, and finally pass on a binding made or undone. Each stage relies on
// watching_ as the one before left it.
void Run_::TellTheWatch(const Step& step, INT result, bool startsWatch, bool wasBound, bool bound, bool exists,
                  bool armed, const std::vector<sim::JournalEntry>& entries) {
    if (step.kind == kSetNotifyParamForEndpoints && result == OK) {
        if (step.args[0] == 0) {
            StopTheWatch();
        } else if (startsWatch) {
            // A watch that starts now takes the endpoint bound at this moment, and the last stage
            // is skipped for it through startsWatch.
            watching_ = true;
            watch_.boundId = boundEndpoint_;
        } else {
            // Copied so that the change holds its own values rather than reading watch_ later.
            // Only window and message move; what the watch knows of the binding stays.
            const SinkSettingsModel target = watch_;
            oracle_.ChangeWatch([target](SinkSettingsModel& s) {
                s.window = target.window;
                s.message = target.message;
            });
        }
    }
    // Clears watching_ before the stages below, so a destroyed context is told of no binding.
    if (!exists) StopTheWatch();
    // A binding tried under the watch tells it the chosen endpoint's id (the call's GetId)
    // before activating anything; one that then fails takes it back within the call.
    if (watching_ && step.kind == kInitializeEndPoint && !wasBound && !bound) {
        for (const sim::JournalEntry& entry : entries) {
            // Only the first GetId made on the host's thread counts; those of other threads belong
            // to no binding tried here. If there is none, the watch is told nothing of the
            // attempt.
            if (entry.thread != host_ || entry.op != sim::Op::GetId) continue;
            SinkSettingsModel tried = watch_;
            tried.bound = entry.result >= 0 ? SinkSettingsModel::Bound::Id : SinkSettingsModel::Bound::Unknown;
            tried.boundId = entry.endpointId;
            // Two changes in a row, first the id tried and then nothing, so the oracle knows the
            // passing state as well as the final one. With bindings_ at 3, the attempt carries
            // number 4.
            oracle_.ChangeWatch([tried, this](SinkSettingsModel& s) {
                s.bound = tried.bound;
                s.boundId = tried.boundId;
                s.binding = bindings_ + 1;  // the binding tried, which fails
            });
            oracle_.ChangeWatch([](SinkSettingsModel& s) {
                s.bound = SinkSettingsModel::Bound::Nothing;
                s.boundId.clear();
            });
            break;
        }
    }
    // The watch reads the bound endpoint's id when a binding is made under it, and hears
    // when one is undone; nothing else tells it anything.
    if (!watching_ || startsWatch || (bound == wasBound && !(bound && step.kind == kInitializeEndPoint && result == OK)))
        return;
    // Reached also when an endpoint that stays bound was initialised again with OK: id and binding
    // number are then renewed although bound equals wasBound. An undone binding gets number 0.
    const SinkSettingsModel::Bound now = BoundForTheWatch(bound, armed);
    watch_.bound = now;
    watch_.boundId = boundEndpoint_;
    watch_.binding = bound ? bindings_ : 0;
    const SinkSettingsModel told = watch_;
    oracle_.ChangeWatch([told](SinkSettingsModel& s) {
        s.bound = told.bound;
        s.boundId = told.boundId;
        s.binding = told.binding;
    });
}

// Freezes the listing that later index arguments are judged by. With order_ 2, 0, 5 and slot 0
// inactive, index 0 is slot 2 and index 1 is slot 5. The generation is stored too, so that a
// device plugged anew into the same slot can be told from the one listed.
void Run_::TakeSnapshot(const void* collection) {
    snapshotOf_ = collection;
    snapshot_.clear();
    for (std::uint32_t id : order_)
        if (endpoints_[id].active) snapshot_.push_back({id, endpoints_[id].generation});
}

// Needs both views to agree: the live model must still hold the very device that was bound,
// present, active and of the same generation, and the snapshot must list its id. Either one
// missing gives -1.
INT Run_::PredictBoundIndex(bool bound) const {
    if (!bound) return -1;
    const EndpointModel& model = endpoints_[SlotOf(boundEndpoint_)];
    if (!model.present || !model.active || model.generation != boundGeneration_) return -1;
    for (std::size_t i = 0; i < snapshot_.size(); ++i)
        if (Id(snapshot_[i].first) == boundEndpoint_) return static_cast<INT>(i);
    return -1;
}

// Asks the snapshot alone, so an endpoint unplugged or disabled since the listing still has its
// index here, where PredictBoundIndex gives -1.
INT Run_::ListedIndexOfBoundId() const {
    for (std::size_t i = 0; i < snapshot_.size(); ++i)
        if (Id(snapshot_[i].first) == boundEndpoint_) return static_cast<INT>(i);
    return -1;
}

void Run_::CheckId(std::uint32_t index, bool buffer, INT result, bool armed, const ContextView& before,
             const ContextView& after, const std::vector<WCHAR>& id) {
    // Reading an id is a pure query; the sink and the binding fields must be the same before and
    // after.
    if (before.masterSink != after.masterSink || before.bindingFields != after.bindingFields)
        Violate("changed the binding");
    // With a null buffer there is nothing to inspect, so only the refusal is checked, and only
    // while a context exists.
    if (!buffer) {
        if (after.exists && result != BAD_ARGUMENT) Violate("a null id buffer was not refused");
        return;
    }
    // The buffer is longer than the library is told and prefilled with a guard value, so any
    // changed element in the tail shows an overrun.
    for (std::size_t i = kNameChars; i < id.size(); ++i)
        if (id[i] != kBufferGuard) Violate("wrote past the 512 WCHAR of the id buffer");
    if (result != OK) {
        for (std::size_t i = 0; i < kNameChars; ++i)
            if (id[i] != kBufferGuard) Violate("wrote the id buffer while failing");
    }
    // An armed run may fail in whatever way, but a success is not excused: it goes on to the
    // comparison of the id.
    if (armed) {
        if (result != OK) return;
    } else if (index >= snapshot_.size()) {
        if (result != BAD_ARGUMENT)
            Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + " for index " + std::to_string(index) +
                    " of " + std::to_string(snapshot_.size()) + " endpoint(s) listed");
        return;
    } else if (result != OK) {
        Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + " for the id of listed endpoint " +
                Id(snapshot_[index].first));
    }
    // Only an armed run gets here with such an index, since the unarmed branch has returned
    // already. It must come before snapshot_ is indexed.
    if (index >= snapshot_.size()) Violate("an id for index " + std::to_string(index) + " past the listing");
    const std::string listed = Id(snapshot_[index].first);
    // Widened character by character, because the model keeps ids as narrow strings.
    const std::u16string expected(listed.begin(), listed.end());
    if (Terminated(id) != expected) Violate("an id other than that of endpoint " + Id(snapshot_[index].first));
}

// The pair is slot and generation. A device listed as generation 2 is gone once the slot holds
// generation 3, even though something is present there. Being disabled does not make it gone.
bool Run_::Gone(const std::pair<std::uint32_t, std::uint32_t>& listed) const {
    const EndpointModel& model = endpoints_[listed.first];
    return !model.present || model.generation != listed.second;
}

// An empty listing gives 0, not -1. Otherwise the default is found by its two cut names rather
// than by id, so of two endpoints with equal names the earlier index wins.
INT Run_::PredictDefault() const {
    if (snapshot_.empty()) return 0;
    if (!default_ || !endpoints_[*default_].present || !endpoints_[*default_].active) return -1;
    const EndpointModel& chosen = endpoints_[*default_];
    const std::u16string first = CutName(chosen.interfaceName, chosen.interfaceForm);
    const std::u16string second = CutName(chosen.deviceDesc, chosen.descForm);
    for (std::size_t i = 0; i < snapshot_.size(); ++i) {
        // The search stops at a vanished entry, but only one met before the match. With A, B, C
        // listed under different names and B the default, losing A gives -1 while losing C still
        // gives 1.
        if (Gone(snapshot_[i])) return -1;
        const EndpointModel& candidate = endpoints_[snapshot_[i].first];
        if (CutName(candidate.interfaceName, candidate.interfaceForm) == first &&
            CutName(candidate.deviceDesc, candidate.descForm) == second)
            return static_cast<INT>(i);
    }
    return -1;
}

// Compares the result with what the platform answered in the journal, so it holds for failures
// too: the call must have been made, and its success or failure must come through as OK or FAILED.
void Run_::CheckAgainstThePlatform(const Step& step, INT result, bool wasBound,
                             const std::vector<sim::JournalEntry>& entries, std::uint32_t outValue) {
    if (!wasBound) return;
    const bool linked = mode_ == SORBEL_APP_VOLUME_LINKED;
    sim::Op op;
    bool write = true;
    switch (step.kind) {
    case kSetMainMute: op = sim::Op::EndpointSetMute; break;
    case kSetMainVolume: op = sim::Op::EndpointSetMasterLevel; break;
    case kSetAppMute: op = sim::Op::SessionSetMute; break;
    case kSetAppVolume: op = sim::Op::SessionSetMasterVolume; break;
    case kGetMainMute: op = sim::Op::EndpointGetMute, write = false; break;
    case kGetMainVolume: op = sim::Op::EndpointGetMasterLevel, write = false; break;
    case kGetAppMute: op = sim::Op::SessionGetMute, write = false; break;
    case kGetAppVolume: op = sim::Op::SessionGetMasterVolume, write = false; break;
    default: return;
    }
    // The linked app setters are not expected to reach the session, so there is no call to look
    // for.
    if (write && linked && (step.kind == kSetAppMute || step.kind == kSetAppVolume)) return;
    if (!write && step.args[0] == 0) return;  // a null out-pointer, refused before any call
    const sim::JournalEntry* call = nullptr;
    // The first matching call on the host's thread decides; callbacks on other threads may make
    // the same kind of call.
    for (const sim::JournalEntry& entry : entries)
        if (entry.thread == host_ && entry.op == op) {
            call = &entry;
            break;
        }
    if (call == nullptr) Violate(std::string("made no ") + sim::OpName(op));
    // Platform results are HRESULTs, where a negative value is a failure and S_FALSE, being 1,
    // still a success.
    const INT expected = call->result >= 0 ? OK : FAILED;
    if (result != expected)
        Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + " where the platform answered its " +
                sim::OpName(op) + " with " + Hex(static_cast<std::uint32_t>(call->result)) + ", which asks for " +
                Hex(static_cast<std::uint32_t>(expected)));
    // Covers mutes only, since it needs a flag in the journal; volumes are compared with their
    // level in CheckReadValue.
    if (result == OK && call->flag && static_cast<std::uint32_t>(*call->flag) != outValue && !write)
        Violate("a mute of " + Hex(outValue) + " where the platform read " + std::to_string(*call->flag));
}

// Demands one exact result for each case and makes no allowance for armed failures. The index is
// tested first, then the state of the endpoint, so an index past the listing is BAD_ARGUMENT
// whatever has become of the devices.
void Run_::CheckDiscovery(const Step& step, INT result, bool wasBound, const std::vector<WCHAR>& interfaceName,
                    const std::vector<WCHAR>& deviceDesc) {
    auto differs = [&](INT expected, const std::string& what) {
        if (result != expected)
            Violate("returned " + std::to_string(result) + " where " + what + " asks for " +
                    std::to_string(expected));
    };
    const std::string listed = std::to_string(snapshot_.size()) + " endpoint(s) listed";
    switch (step.kind) {
    case kGetCountEndpoint: differs(static_cast<INT>(snapshot_.size()), listed); break;
    case kGetDefaultEndpointIndex:
        differs(PredictDefault(), listed + " and the default " + (default_ ? Id(*default_) : "none"));
        break;
    case kGetEndPointName: {
        if (step.args[1] != 0) break;
        const std::uint32_t index = step.args[0];
        if (index >= snapshot_.size()) {
            differs(BAD_ARGUMENT, listed);
            break;
        }
        // Only a vanished device fails here. One merely disabled since the listing must still give
        // its names, unlike in kInitializeEndPoint below.
        if (Gone(snapshot_[index])) {
            differs(FAILED, "an endpoint unplugged since the listing");
            break;
        }
        differs(OK, "endpoint " + Id(snapshot_[index].first));
        const EndpointModel& model = endpoints_[snapshot_[index].first];
        if (Terminated(interfaceName) != CutName(model.interfaceName, model.interfaceForm) ||
            Terminated(deviceDesc) != CutName(model.deviceDesc, model.descForm))
            Violate("names other than those of endpoint " + Id(snapshot_[index].first) + " at index " +
                    std::to_string(index));
        break;
    }
    case kInitializeEndPoint: {
        // A call made while bound is not predicted, as it does not choose an endpoint from the
        // listing.
        if (wasBound) break;
        const std::uint32_t index = step.args[0];
        if (index >= snapshot_.size()) {
            differs(BAD_ARGUMENT, listed);
            break;
        }
        const EndpointModel& model = endpoints_[snapshot_[index].first];
        if (Gone(snapshot_[index]) || !model.active) {
            differs(NO_ENDPOINT_VOLUME, "an endpoint unplugged or disabled since the listing");
            break;
        }
        differs(OK, "endpoint " + Id(snapshot_[index].first));
        if (boundEndpoint_ != Id(snapshot_[index].first))
            Violate("bound " + (boundEndpoint_.empty() ? std::string("nothing") : boundEndpoint_) +
                    " for index " + std::to_string(index) + ", which lists " + Id(snapshot_[index].first));
        break;
    }
    default: break;
    }
}

void Run_::CheckAllowed(const std::string& name, INT result) {
    if (!ResultAllowed(name, result))
        Violate(name + " returned " + Hex(static_cast<std::uint32_t>(result)) + ", which it may never return");
}

// Mutes must be exactly 0 or 1. Volumes must be at most 100 and equal the last level read from the
// platform, scaled and cut to a whole number.
void Run_::CheckReadValue(std::uint8_t kind, std::uint32_t value) {
    if (kind == kGetMainMute || kind == kGetAppMute) {
        if (value != 0 && value != 1) Violate("a mute of " + Hex(value));
        return;
    }
    if (value > 100) Violate("a volume of " + std::to_string(value));
    const std::optional<float>& level = kind == kGetMainVolume ? lastMasterRead_ : lastSessionRead_;
    if (!level) Violate("a volume with no level read from the platform");
    // The small addition keeps float rounding from losing a percent: 0.29f times 100 is about
    // 28.9999992, which cuts to 28, but to 29 with 0.0001 added. The app volume has no such
    // addition, so 28 is right there.
    const double scaled = static_cast<double>(*level) * 100.0 + (kind == kGetMainVolume ? 0.0001 : 0.0);
    if (value != static_cast<std::uint32_t>(scaled))
        Violate("volume " + std::to_string(value) + " for level " + LevelText(*level));
}

// Looser than CheckDiscovery: it does not use the index, only asks that names come from some
// endpoint present, and so it can judge failures as well as successes.
void Run_::CheckNames(const ContextView& before, const ContextView& after, std::uint32_t buffers, INT result,
                const std::vector<WCHAR>& interfaceName, const std::vector<WCHAR>& deviceDesc) {
    if (buffers != 0 && before.exists && result != BAD_ARGUMENT) Violate("a null name buffer was not refused");
    if (result != OK && after.bindingFields != 0) Violate("a failed GetEndPointName left the endpoint bound");
    for (const std::vector<WCHAR>* buffer : {&interfaceName, &deviceDesc})
        for (std::size_t i = kNameChars; i < buffer->size(); ++i)
            if ((*buffer)[i] != kBufferGuard) Violate("wrote past the 512 WCHAR of a name buffer");
    // True only if the whole usable part still holds the guard value, so even a single NUL written
    // at the front counts as a write.
    auto untouched = [](const std::vector<WCHAR>& buffer) {
        for (std::size_t i = 0; i < kNameChars; ++i)
            if (buffer[i] != kBufferGuard) return false;
        return true;
    };
    auto terminated = [](const std::vector<WCHAR>& buffer) {
        for (std::size_t i = 0; i < kNameChars; ++i)
            if (buffer[i] == 0) return true;
        return false;
    };
    if (result == OK) {
        if (!terminated(interfaceName) || !terminated(deviceDesc)) Violate("a name without its NUL in 512 WCHAR");
        const std::u16string first = Terminated(interfaceName), second = Terminated(deviceDesc);
        // Both names must fit the same endpoint; a first name from one and a second from another
        // is a violation.
        for (const EndpointModel& model : endpoints_)
            if (model.present && IsCutName(first, model.interfaceName, model.interfaceForm) &&
                IsCutName(second, model.deviceDesc, model.descForm))
                return;
        Violate("names that no endpoint present carries");
    }
    // A failure may come after the interface name was read, never after the description.
    if (!untouched(deviceDesc)) Violate("wrote the device description while failing");
    // A changed first buffer is acceptable only with FAILED, and it must then hold a complete name
    // of an endpoint present. Any other failure must come before anything is written.
    if (!untouched(interfaceName)) {
        if (result != FAILED || !terminated(interfaceName))
            Violate("wrote the interface name while refusing");
        const std::u16string first = Terminated(interfaceName);
        for (const EndpointModel& model : endpoints_)
            if (model.present && IsCutName(first, model.interfaceName, model.interfaceForm)) return;
        Violate("an interface name that no endpoint present carries");
    }
}

}  // namespace sorbel_fuzz
