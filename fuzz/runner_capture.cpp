// The runner's capture side: the capture endpoints m0 and m1 that other programs and the
// system change, the capture exports' answers against the state and the platform, and the
// capture sink's target, registration and objects.
#include "runner.h"

#include <algorithm>
#include <cmath>

#include "text.h"

namespace sorbel_fuzz {
namespace {

// The calls that act on the capture binding's volume object.
bool IsCaptureCall(sim::Op op) {
    // CheckCaptureExport picks the host's calls out of the journal with this, so a setter or
    // getter is judged by the platform's answer to one of these four operations and not by, say, a
    // GetId on the same endpoint.
    return op == sim::Op::EndpointSetMasterLevel || op == sim::Op::EndpointGetMasterLevel ||
           op == sim::Op::EndpointSetMute || op == sim::Op::EndpointGetMute;
}

// Stops at the first zero or after kNameChars, so the guard characters behind a name are not read
// as text. Each WCHAR is cut to a char, which keeps an id intact only while its characters fit in
// one.
std::string IdText(const std::vector<WCHAR>& buffer) {
    std::string text;
    for (std::size_t i = 0; i < kNameChars && buffer[i] != 0; ++i) text += static_cast<char>(buffer[i]);
    return text;
}

}  // namespace

// Makes one change from outside the host on the simulated platform and mirrors it in mics_,
// micOrder_ and the flags that the later checks read. args[0] indexes mics_ directly, so it must
// be below its size.
void Run_::CaptureSystemStep(const Step& step) {
    const std::uint32_t mic = step.args[0];
    const std::string id = MicId(mic);
    MicModel& model = mics_[mic];
    // Keeps the highest number of endpoints that were present and active at once; it does not fall
    // again. With two active and one then removed it stays 2, so a count of 2 from an older
    // listing still passes in CheckCaptureExport.
    auto countActive = [&] {
        std::size_t active = 0;
        for (const MicModel& m : mics_) active += m.present && m.active;
        maxMicsActive_ = std::max(maxMicsActive_, active);
    };
    switch (step.kind) {
    case kOtherCaptureLevel:
    case kOtherCaptureMute: {
        // The headset's own mute button, or a recorder setting the level: another program.
        const std::optional<GUID> context = ResolveGuid(step.args[2], step.guid);
        // A step without a context passes a null pointer, which is a different input from passing
        // a GUID of zeros.
        const GUID* pointer = context ? &*context : nullptr;
        const float level = BitsFloat(step.args[1]);
        const HRESULT hr = step.kind == kOtherCaptureLevel
                               ? sim::OtherSetMasterLevel(id, level, pointer)
                               : sim::OtherSetMasterMute(id, static_cast<BOOL>(step.args[1]), pointer);
        // A level is valid from 0.0 to 1.0, both ends included, and NaN is not. A mute has no
        // invalid value, so it counts as valid whatever its argument is.
        const bool valid = step.kind == kOtherCaptureMute || (!std::isnan(level) && level >= 0.0f && level <= 1.0f);
        // An absent endpoint outranks a bad value: a level of 2.0 on a missing microphone must
        // give the not-found code, and E_INVALIDARG only when the microphone is there.
        const HRESULT expected = !model.present ? static_cast<HRESULT>(0x80070490u) : valid ? S_OK : E_INVALIDARG;
        if (hr != expected) Violate("the simulated platform answered another program's capture change with " + Hex(hr));
        if (hr == S_OK) ++causes_;
        if (step.args[3] != 0) Settle();
        break;
    }
    case kAddCaptureEndpoint: {
        // Adding a present endpoint is a no-op, which keeps each microphone in micOrder_ at most
        // once. One that comes back after a removal goes to the end of the order.
        if (model.present) break;
        const NamePair& names = NamePairs()[step.args[1]];
        sim::EndpointConfig config;
        config.id = id;
        config.flow = eCapture;
        config.interfaceName = names.interfaceName;
        config.deviceDesc = names.deviceDesc;
        config.active = step.args[2] != 0;
        config.masterLevel = 0.7f;
        sim::AddEndpoint(config);
        model.present = true;
        model.active = config.active;
        micOrder_.push_back(mic);
        countActive();
        break;
    }
    case kRemoveCaptureEndpoint:
        // The peak needs no update here, as a removal can only lower the number active.
        // model.active may stay set, because countActive asks for present as well.
        if (!model.present) break;
        sim::RemoveEndpoint(id);
        model.present = false;
        // The flag outlives a return of the endpoint: adding or activating it again does not clear
        // it. CheckCaptureRegistration does so once it finds no capture binding, and until then an
        // index of -1 for this binding is accepted.
        if (id == captureBound_) captureLeft_ = true;
        leftUnsettled_.insert(id);
        // Relies on a present microphone being in micOrder_: erasing the end iterator that a
        // failed find returns would be undefined behavior.
        micOrder_.erase(std::find(micOrder_.begin(), micOrder_.end(), mic));
        break;
    case kSetCaptureActive:
        if (!model.present) break;
        sim::SetActive(id, step.args[1] != 0);
        model.active = step.args[1] != 0;
        // An inactive endpoint has left for the binding just as a removed one has, but it stays
        // present and keeps its place in micOrder_.
        if (!model.active) {
            if (id == captureBound_) captureLeft_ = true;
            leftUnsettled_.insert(id);
        }
        countActive();
        break;
    case kCaptureDefault:
        if (model.present) sim::SetDefaultEndpointForRole(id, static_cast<ERole>(step.args[1]));
        break;
    default: break;
    }
}

// Works out what the watch could learn of the bound endpoint from the host's first GetId on it in
// this call's journal. Success gives Id and failure gives Unknown; with no such entry the journal
// cannot tell, so both are allowed.
SinkSettingsModel::Bound Run_::CaptureBoundForTheWatch(const std::vector<sim::JournalEntry>& entries) const {
    for (const sim::JournalEntry& entry : entries)
        if (entry.thread == host_ && entry.op == sim::Op::GetId && entry.endpointId == captureBound_)
            return entry.result >= 0 ? SinkSettingsModel::Bound::Id : SinkSettingsModel::Bound::Unknown;
    return SinkSettingsModel::Bound::IdOrUnknown;
}

// Carries the effect of one export over to the oracle: first the capture sink's target, then the
// loss of the binding, then the expected writes, and last what the watch is told. The first three
// apply without a watch too, so they must stay ahead of the early return.
void Run_::TellTheCaptureModel(const Step& step, INT result, bool startsWatch, const ContextView& before,
                               const ContextView& after, const std::vector<sim::JournalEntry>& entries, HWND window,
                               UINT message) {
    const bool wasBound = before.captureFields != 0;
    const bool bound = after.captureFields != 0;
    switch (step.kind) {
    case kInitializeCaptureEndPoint:
    case kSetNotifyParamForCapture:
        // A refused call leaves the target as it was. On success a null window or a zero message
        // keeps the earlier value, so a null window with a nonzero message changes the message
        // alone.
        if (result == OK)
            oracle_.ChangeCapture([window, message](SinkSettingsModel& s) {
                if (window != nullptr) s.window = window;
                if (message != 0) s.message = message;
            });
        break;
    case kResetNotifyParamForCapture:
        if (result == OK)
            oracle_.ChangeCapture([](SinkSettingsModel& s) {
                s.window = nullptr;
                s.message = SORBEL_DEFAULT_NOTIFY_MESSAGE;
            });
        break;
    default: break;
    }
    if (!bound) oracle_.CaptureUnbound();

    // The capture writes the export makes itself, marked with the library's event context.
    if (step.kind == kSetCaptureMute || step.kind == kSetCaptureVolume) {
        // The expectation is handed over for an unbound call too, with an empty list, which says
        // that no write is due. For a mute, a value of 5 is expected to reach the platform as
        // TRUE.
        HostWrites writes;
        writes.context = context_;
        writes.endpointId = captureBound_;
        const std::uint32_t value = step.args[0];
        if (wasBound && step.kind == kSetCaptureMute)
            writes.writes.push_back({sim::Op::EndpointSetMute, std::nullopt, value != 0 ? TRUE : FALSE});
        if (wasBound && step.kind == kSetCaptureVolume)
            writes.writes.push_back({sim::Op::EndpointSetMasterLevel, LevelOf(value), std::nullopt});
        oracle_.ExpectHostWrites(index_, writes);
    }

    // Uninitialize stops the watch before it undoes the capture binding: the watch is never told.
    if (!watching_ || startsWatch || !after.exists) return;
    // A capture binding tried under the watch tells it the endpoint's id before activating
    // anything; one that then fails takes it back within the call.
    if (step.kind == kInitializeCaptureEndPoint && !wasBound && !bound) {
        // Only the first GetId on a capture endpoint counts, as one call tries one binding. The
        // watch's settings go through two changes, tried and then nothing, so that a message sent
        // between the two still fits one of the states. The tried binding gets the number after
        // the last one counted.
        for (const sim::JournalEntry& entry : entries) {
            if (entry.thread != host_ || entry.op != sim::Op::GetId || !IsCaptureId(entry.endpointId)) continue;
            const SinkSettingsModel::Bound tried =
                entry.result >= 0 ? SinkSettingsModel::Bound::Id : SinkSettingsModel::Bound::Unknown;
            const std::string id = entry.endpointId;
            const std::uint32_t binding = captureBindings_ + 1;
            oracle_.ChangeWatch([tried, id, binding](SinkSettingsModel& s) {
                s.captureBound = tried;
                s.captureBoundId = id;
                s.captureBinding = binding;
            });
            oracle_.ChangeWatch([](SinkSettingsModel& s) {
                s.captureBound = SinkSettingsModel::Bound::Nothing;
                s.captureBoundId.clear();
            });
            break;
        }
    }
    const bool made = bound && step.kind == kInitializeCaptureEndPoint && result == OK;
    // A call that left the binding in place has nothing new for the watch. Without this return,
    // each export would add a change that repeats the same settings.
    if (bound == wasBound && !made) return;
    watch_.captureBound = bound ? CaptureBoundForTheWatch(entries) : SinkSettingsModel::Bound::Nothing;
    watch_.captureBoundId = bound ? captureBound_ : std::string();
    watch_.captureBinding = bound ? captureBindings_ : 0;
    // The lambda holds a copy of its own, so the change keeps this call's values even when watch_
    // is altered later.
    const SinkSettingsModel told = watch_;
    oracle_.ChangeWatch([told](SinkSettingsModel& s) {
        s.captureBound = told.captureBound;
        s.captureBoundId = told.captureBoundId;
        s.captureBinding = told.captureBinding;
    });
}

// Judges the result on three grounds: the state before the call, the state after it, and what the
// platform answered the host in the journal. The journal is read first, because a lost binding
// found there also decides which bound index is acceptable.
void Run_::CheckCaptureExport(const Step& step, INT result, const ContextView& before, const ContextView& after,
                              bool armed, const std::vector<sim::JournalEntry>& entries, std::uint32_t outValue,
                              const std::vector<WCHAR>& first, const std::vector<WCHAR>& second) {
    const bool wasBound = before.captureFields != 0;
    const bool bound = after.captureFields != 0;
    const std::uint32_t* a = step.args;
    auto expect = [&](INT expected) {
        if (result != expected)
            Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + " where the state asks for " +
                    Hex(static_cast<std::uint32_t>(expected)));
    };
    auto expectIn = [&](std::initializer_list<INT> allowed) {
        for (INT candidate : allowed)
            if (result == candidate) return;
        Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + ", which the state does not allow");
    };
    // Only the exports that take names get buffers with characters beyond kNameChars; for the
    // others the vectors are empty and the loop does not run.
    auto guarded = [&](const std::vector<WCHAR>& buffer) {
        for (std::size_t i = kNameChars; i < buffer.size(); ++i)
            if (buffer[i] != kBufferGuard) Violate("wrote past the 512 WCHAR of a buffer");
    };
    auto indexBelow = [&](std::size_t limit, const std::string& what) {
        // The limit is raised to at least 1, so with nothing ever active both -1 and 0 pass. With
        // a peak of 3 the accepted range is -1 to 2.
        if (result < -1 || result >= static_cast<INT>(std::max<std::size_t>(limit, 1)))
            Violate("an index of " + std::to_string(result) + " with at most " + std::to_string(limit) + " active " +
                    what + " endpoint(s) ever");
    };
    // The first call on the bound capture endpoint's volume object: what the answer rests on.
    const sim::JournalEntry* call = nullptr;
    for (const sim::JournalEntry& entry : entries) {
        if (entry.thread != host_ || !IsCaptureCall(entry.op) || entry.endpointId != captureBound_) continue;
        // The scan goes on after the first match, since a later call in the same export may be the
        // one that reports the binding gone.
        if (call == nullptr) call = &entry;
        // An answer that the endpoint or the service went: the capture binding is lost for good.
        if (BindingGone(entry.result)) captureLost_ = true;
    }
    // Ties the export's result to the platform's: any nonnegative HRESULT, S_FALSE included, asks
    // for OK, and a negative one for FAILED. The entry is read right after the null check, so
    // Violate must not return when there is none.
    auto restsOnTheCall = [&](sim::Op op) {
        if (call == nullptr || call->op != op) Violate(std::string("made no ") + sim::OpName(op) + " on " + captureBound_);
        const INT expected = call->result >= 0 ? OK : FAILED;
        if (result != expected)
            Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + " where the platform answered its " +
                    sim::OpName(op) + " with " + Hex(static_cast<std::uint32_t>(call->result)));
    };
    const bool refusedOut = a[0] == 0;
    switch (step.kind) {
    case kGetCountCaptureEndpoint:
        if (result < -1 || result > static_cast<INT>(maxMicsActive_))
            Violate("a capture count of " + std::to_string(result) + " with at most " +
                    std::to_string(maxMicsActive_) + " active capture endpoint(s) ever");
        if (result >= 0 && !after.exists) Violate("a count with no context");
        break;
    case kGetDefaultCaptureEndpointIndex:
    case kGetDefaultCommunicationsCaptureEndpointIndex: indexBelow(maxMicsActive_, "capture"); break;
    case kGetDefaultCommunicationsEndpointIndex: indexBelow(maxActive_, "render"); break;
    case kGetCaptureEndPointName:
    case kGetCaptureEndPointId: {
        // The guards are checked before the result, so a call that fails is held to the buffer
        // size as well.
        guarded(first);
        guarded(second);
        if (result != OK) break;
        if (step.kind == kGetCaptureEndPointId) {
            const std::string id = IdText(first);
            // With a[1] at 0 the export was given a null buffer, so the text here is only the
            // untouched fill and says nothing.
            if (a[1] != 0 && !IsCaptureId(id)) Violate("the id of a capture endpoint read \"" + id + "\"");
            break;
        }
        // Both names as one capture endpoint had them, cut as the library cuts them.
        bool known = false;
        // Bit 1 of a[1] means the interface name was not asked for, and bit 2 the same for the
        // description. Names that were asked for must come from one and the same pair; one
        // endpoint's name with another's description fails.
        for (const NamePair& names : NamePairs())
            known = known ||
                    (((a[1] & 1) != 0 || IsCutName(Terminated(first), names.interfaceName, sim::PropertyForm::String)) &&
                     ((a[1] & 2) != 0 || IsCutName(Terminated(second), names.deviceDesc, sim::PropertyForm::String)));
        if (!known) Violate("names that no capture endpoint had");
        break;
    }
    case kInitializeCaptureEndPoint:
        if (wasBound) {
            expect(ALREADY);
            if (after.captureSink != before.captureSink) Violate("InitializeCaptureEndPoint while bound replaced the binding");
        } else if (result == ALREADY) {
            Violate("ALREADY with no capture endpoint bound");
        }
        // Bound afterwards must mean OK, or ALREADY on a binding that was there before. A FAILED
        // that leaves a binding behind breaks this, as does an OK that leaves none.
        if ((result == OK || (result == ALREADY && wasBound)) != bound)
            Violate("the capture binding does not match the result");
        if (bound && !IsCaptureId(captureBound_)) Violate("a capture binding on " + captureBound_);
        break;
    case kUninitializeCaptureEndPoint:
        expect(before.exists ? OK : NOT_READY);
        if (bound) Violate("still bound to a capture endpoint after UninitializeCaptureEndPoint");
        break;
    case kSetCaptureMute:
    case kSetCaptureVolume:
        if (!wasBound) {
            expect(NOT_READY);
            break;
        }
        expectIn({OK, FAILED});
        // A bound setter has to reach the platform even with a volume such as 101: an answer
        // without a matching journal entry is a violation.
        restsOnTheCall(step.kind == kSetCaptureMute ? sim::Op::EndpointSetMute : sim::Op::EndpointSetMasterLevel);
        if (step.kind == kSetCaptureVolume && result == OK && a[0] > 100) Violate("accepted a volume above 100");
        break;
    case kGetCaptureMute:
    case kGetCaptureVolume: {
        // The order is part of the contract: without a binding, a null pointer gives NOT_READY and
        // not BAD_ARGUMENT. The probe in CheckCaptureRegistration tells the two states apart by
        // this.
        if (!wasBound) expect(NOT_READY);
        else if (refusedOut) expect(BAD_ARGUMENT);
        else restsOnTheCall(step.kind == kGetCaptureMute ? sim::Op::EndpointGetMute : sim::Op::EndpointGetMasterLevel);
        // Past this block the result is OK, which the checks above allow only for a bound call
        // with a journal entry, so call can be read below.
        if (result != OK) {
            if (outValue != kGuard) Violate("wrote its out-parameter while refusing");
            break;
        }
        if (step.kind == kGetCaptureMute) {
            if (outValue != 0 && outValue != 1) Violate("a capture mute of " + Hex(outValue));
            if (call->flag && static_cast<std::uint32_t>(*call->flag) != outValue)
                Violate("a capture mute of " + Hex(outValue) + " where the platform read " + std::to_string(*call->flag));
        } else if (call->level) {
            // The small addend keeps float rounding from losing a step: 0.7f is about 0.69999999,
            // times 100 gives 69.999999, which would truncate to 69; with 0.0001 added it gives
            // 70. A true fraction is still cut, so 0.555 reads as 55.
            const std::uint32_t expected = static_cast<std::uint32_t>(static_cast<double>(*call->level) * 100.0 + 0.0001);
            if (outValue != expected)
                Violate("capture volume " + std::to_string(outValue) + " for level " + LevelText(*call->level));
        }
        break;
    }
    case kSetNotifyParamForCapture:
    case kResetNotifyParamForCapture: expect(wasBound ? OK : NOT_READY); break;
    case kGetBoundCaptureEndpointIndex: {
        // Lost is for good: whatever the objects answer now, until the host binds again.
        if ((!wasBound || captureLost_) && result != -1)
            Violate("returned " + std::to_string(result) + (wasBound ? " for the capture binding on " + captureBound_ +
                                                                           ", which the platform said is gone"
                                                                     : std::string(" with no capture endpoint bound")));
        // After a restart of the audio service any listing or object of before may answer
        // that the server is gone, which takes every binding in place for lost.
        const bool mayBeLost =
            armed || captureLeft_ || captureDead_ || captureLost_ || restarted_ || serverGoneSinceCaptureBound_;
        if (wasBound && !mayBeLost && result < 0)
            Violate("returned -1 for the capture binding on " + captureBound_ + ", which is there and listed");
        if (result >= 0) {
            // The index names the bound endpoint in the list the host reads.
            std::vector<WCHAR> id(kNameChars, 0);
            const INT read = GetCaptureEndPointId(static_cast<UINT>(result), id.data());
            // The read above is the check's own and leaves journal entries, which are taken at
            // once so that they stay apart from the next export's.
            Absorb(Take());
            if (read == OK && IdText(id) != captureBound_ && !mayBeLost)
                Violate("index " + std::to_string(result) + " lists " + IdText(id) + ", not the bound " + captureBound_);
        }
        break;
    }
    default: break;
    }
}

// Holds the capture binding's fields, its public answer and its sink registration to one another,
// and returns how many objects the capture side should be holding. It takes the capture sink out
// of registrations, so the caller is left with the ones that are not accounted for here.
std::size_t Run_::CheckCaptureRegistration(const ContextView& view, std::vector<sim::RegistrationInfo>& registrations) {
    if (view.captureFields != 0 && view.captureFields != 3)
        Violate(std::to_string(view.captureFields) + " of the three capture binding fields set");
    const bool bound = view.captureFields == 3;
    if (!bound) {
        // What was noted about a binding ends with it. Left set, these flags would excuse an index
        // of -1, or forbid a good one, for the next binding.
        captureBound_.clear();
        captureLeft_ = captureLost_ = captureDead_ = false;
    }
    // What a host sees of the capture binding, without a platform call.
    const INT probe = GetCaptureMute(nullptr);
    // The null pointer makes the answer depend on the state alone: BAD_ARGUMENT can only come once
    // the export has found a binding.
    if (probe != (bound ? BAD_ARGUMENT : NOT_READY))
        Violate("GetCaptureMute with null answers " + Hex(static_cast<std::uint32_t>(probe)) +
                (bound ? " while a capture endpoint is bound" : " with no capture endpoint bound"));
    if (bound) {
        const auto sink = std::find_if(registrations.begin(), registrations.end(), [&](const sim::RegistrationInfo& r) {
            return r.callback == view.captureSink;
        });
        if (sink == registrations.end()) {
            // Unless its registration died with the audio service.
            if (!captureDead_) Violate("a capture endpoint bound without its sink registered: " + sim::DescribeLive());
        } else {
            if (!sink->objectAlive || !sink->endpointCallback || sink->endpointId != captureBound_)
                Violate("the capture sink registered off the capture binding on " + captureBound_ + ": " +
                        sim::DescribeLive());
            registrations.erase(sink);
        }
    }
    // The held capture list, and the bound endpoint's device and volume object.
    return (view.captureCollection ? 1 : 0) + (bound ? 2 : 0);
}

}  // namespace sorbel_fuzz
