// The runner's exports: each called with its step's arguments, behind guards, and its
// answer held to what the state and the platform allow.
#include "runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "notify/event_context.h"
#include "text.h"

namespace sorbel_fuzz {

void Run_::CallExport(const Step& step) {
    // With a fault armed the model predicts no more than that a failure may come.
    // A success code changes nothing the library may do: the model stays exact.
    const bool armed = !faults_.empty();
    if (armed || !successCodes_.empty()) {
        Settle();
        for (const sim::Fault& fault : faults_) sim::InjectFault(fault);
        for (const sim::SuccessCode& code : successCodes_) sim::InjectSuccessCode(code);
    }
    // What came before the call is taken apart from what the call sets off.
    Absorb(Take());
    const ContextView before = ViewContext();
    const bool wasBound = before.bindingFields == 7;
    const bool listingWasDead = deadListing_;
    const bool bindingWasDead = deadBinding_;
    const std::string name = Shapes()[step.kind].name;
    const std::uint32_t* a = step.args;
    lastMasterRead_.reset();
    lastSessionRead_.reset();
    lastMasterWrite_.reset();
    lastSessionWrite_.reset();

    Guarded out;
    // Guarded name buffers, for the one export that takes them.
    const bool withBuffers = step.kind == kGetEndPointName || step.kind == kGetEndPointId ||
                             step.kind == kGetCaptureEndPointName || step.kind == kGetCaptureEndPointId;
    const std::size_t bufferChars = withBuffers ? kNameChars + kGuardChars : 0;
    std::vector<WCHAR> interfaceName(bufferChars, kBufferGuard);
    std::vector<WCHAR> deviceDesc(bufferChars, kBufferGuard);
    const std::size_t windowArg = step.kind == kInitializeEndPoint          ? 2
                                  : step.kind == kInitializeCaptureEndPoint ? 1
                                                                            : 0;
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(a[windowArg]));
    const UINT message = a[windowArg + 1];
    GUID guid = {};
    if (step.kind == kSetNotifyGUID) guid = *ResolveGuid(a[0], step.guid);
    UINT* volumeOut = a[0] != 0 ? &out.value : nullptr;
    BOOL* muteOut = a[0] != 0 ? reinterpret_cast<BOOL*>(&out.value) : nullptr;

    INT result = 0;
    switch (step.kind) {
    case kInitialize: result = Initialize(); break;
    case kUninitialize: result = Uninitialize(); break;
    case kGetCountEndpoint: result = GetCountEndpoint(); break;
    case kGetDefaultEndpointIndex: result = GetDefaultEndpointIndex(); break;
    case kGetEndPointName:
        result = GetEndPointName(a[0], (a[1] & 1) ? nullptr : interfaceName.data(),
                                 (a[1] & 2) ? nullptr : deviceDesc.data());
        break;
    case kInitializeEndPoint: result = InitializeEndPoint(a[0], static_cast<INT>(a[1]), window, message); break;
    case kUninitializeEndPoint: result = UninitializeEndPoint(); break;
    case kSetNotifyParam: result = SetNotifyParam(window, message); break;
    case kResetNotifyParam: result = ResetNotifyParam(); break;
    case kSetMainMute: result = SetMainMute(static_cast<BOOL>(a[0])); break;
    case kGetMainMute: result = GetMainMute(muteOut); break;
    case kSetMainVolume: result = SetMainVolume(a[0]); break;
    case kGetMainVolume: result = GetMainVolume(volumeOut); break;
    case kSetNotifyGUID: result = SetNotifyGUID(guid); break;
    case kSetAppMute: result = SetAppMute(static_cast<BOOL>(a[0])); break;
    case kGetAppMute: result = GetAppMute(muteOut); break;
    case kSetAppVolume: result = SetAppVolume(a[0]); break;
    case kGetAppVolume: result = GetAppVolume(volumeOut); break;
    case kSetNotifyParamForApp: result = SetNotifyParamForApp(window, message); break;
    case kResetNotifyParamForApp: result = ResetNotifyParamForApp(); break;
    case kSetNotifyParamForEndpoints: result = SetNotifyParamForEndpoints(window, message); break;
    case kRefreshEndpoints: result = RefreshEndpoints(); break;
    case kGetBoundEndpointIndex: result = GetBoundEndpointIndex(); break;
    case kGetEndPointId: result = GetEndPointId(a[0], a[1] != 0 ? interfaceName.data() : nullptr); break;
    case kGetCountCaptureEndpoint: result = GetCountCaptureEndpoint(); break;
    case kGetCaptureEndPointName:
        result = GetCaptureEndPointName(a[0], (a[1] & 1) ? nullptr : interfaceName.data(),
                                        (a[1] & 2) ? nullptr : deviceDesc.data());
        break;
    case kGetCaptureEndPointId: result = GetCaptureEndPointId(a[0], a[1] != 0 ? interfaceName.data() : nullptr); break;
    case kGetDefaultCaptureEndpointIndex: result = GetDefaultCaptureEndpointIndex(); break;
    case kGetDefaultCommunicationsEndpointIndex: result = GetDefaultCommunicationsEndpointIndex(); break;
    case kGetDefaultCommunicationsCaptureEndpointIndex: result = GetDefaultCommunicationsCaptureEndpointIndex(); break;
    case kInitializeCaptureEndPoint: result = InitializeCaptureEndPoint(a[0], window, message); break;
    case kUninitializeCaptureEndPoint: result = UninitializeCaptureEndPoint(); break;
    case kSetCaptureMute: result = SetCaptureMute(static_cast<BOOL>(a[0])); break;
    case kGetCaptureMute: result = GetCaptureMute(muteOut); break;
    case kSetCaptureVolume: result = SetCaptureVolume(a[0]); break;
    case kGetCaptureVolume: result = GetCaptureVolume(volumeOut); break;
    case kSetNotifyParamForCapture: result = SetNotifyParamForCapture(window, message); break;
    case kResetNotifyParamForCapture: result = ResetNotifyParamForCapture(); break;
    case kGetBoundCaptureEndpointIndex: result = GetBoundCaptureEndpointIndex(); break;
    default: break;
    }
    if (!faults_.empty() || !successCodes_.empty()) {
        sim::ClearFaults();
        faults_.clear();
        successCodes_.clear();
    }
    const bool countOrIndex = step.kind == kGetCountEndpoint || step.kind == kGetDefaultEndpointIndex ||
                              step.kind == kGetBoundEndpointIndex || step.kind == kGetCountCaptureEndpoint ||
                              step.kind == kGetDefaultCaptureEndpointIndex ||
                              step.kind == kGetDefaultCommunicationsEndpointIndex ||
                              step.kind == kGetDefaultCommunicationsCaptureEndpointIndex ||
                              step.kind == kGetBoundCaptureEndpointIndex;
    current_ += " -> " + (countOrIndex ? std::to_string(result)
                              : Hex(static_cast<std::uint32_t>(result)));

    const ContextView after = ViewContext();
    const bool bound = after.bindingFields == 7;
    if (!before.exists && after.exists) {
        mode_ = SORBEL_APP_VOLUME_LINKED;  // a new context starts linked
        context_ = after.eventContext;
    }
    // The mode is stored before the binding is tried, into the sinks of one in place too.
    if (step.kind == kInitializeEndPoint && after.exists) mode_ = static_cast<INT>(a[1]);

    // A target just accepted may hear of changes within the call already.
    const bool startsWatch = step.kind == kSetNotifyParamForEndpoints && window != nullptr && !before.watch;
    if (step.kind == kSetNotifyParamForEndpoints && window != nullptr) {
        watch_.window = window;
        watch_.message = message != 0 ? message : SORBEL_DEFAULT_NOTIFY_MESSAGE;
        if (startsWatch) {
            // A binding from before a restart of the audio service has no id left to read.
            watch_.bound = BoundForTheWatch(wasBound, armed || bindingWasDead);
            watch_.boundId = boundEndpoint_;
            watch_.binding = wasBound ? bindings_ : 0;
            // And the capture binding's, read as the watch starts.
            watch_.captureBound = before.captureFields == 0 ? SinkSettingsModel::Bound::Nothing
                                  : armed || captureDead_     ? SinkSettingsModel::Bound::IdOrUnknown
                                                              : SinkSettingsModel::Bound::Id;
            watch_.captureBoundId = captureBound_;
            watch_.captureBinding = before.captureFields != 0 ? captureBindings_ : 0;
        }
    }
    // (A watch whose registration died with the audio service is registered again by the
    // call that finds the service gone: its messages are held to the targets the host gave,
    // not to the model of what it is told.)
    const std::vector<sim::JournalEntry> entries =
        Take(step.kind == kInitializeEndPoint          ? Oracle::Registers::Sinks
             : step.kind == kInitializeCaptureEndPoint ? Oracle::Registers::Capture
             : startsWatch                             ? Oracle::Registers::Watch
                                                       : Oracle::Registers::Nothing);
    if (result == OK && (step.kind == kInitializeEndPoint || step.kind == kSetNotifyParam ||
                         step.kind == kSetNotifyParamForApp || step.kind == kSetNotifyParamForEndpoints ||
                         step.kind == kInitializeCaptureEndPoint || step.kind == kSetNotifyParamForCapture)) {
        if (window != nullptr) windows_.insert(window);
        if (message != 0) messages_.insert(message);
        if (window != nullptr && step.kind == kSetNotifyParamForEndpoints) watchWindows_.insert(window);
    }
    Absorb(entries);
    TellTheModel(step, result, wasBound, after, guid, window, message);
    TellTheCaptureModel(step, result, startsWatch, before, after, entries, window, message);
    // A call that finds a server gone renews the watch: the one it unregisters is stopped as
    // by the host (its target cleared first), and the one it registers in its place is held
    // to the targets the host gave.
    if (watching_ && step.kind != kSetNotifyParamForEndpoints && step.kind != kUninitialize) {
        bool renewed = false;
        for (const sim::JournalEntry& entry : entries)
            renewed = renewed || (entry.thread == host_ && entry.op == sim::Op::UnregisterEndpointNotificationCallback);
        if (renewed) {
            oracle_.ChangeWatch([](SinkSettingsModel& s) { s.window = nullptr; });
            oracle_.Unwatched();
        }
    }
    if (wasBound && bound && before.masterSink == after.masterSink) NoteBindingAnswers(entries);
    if (wasBound || before.captureFields != 0) {
        // The call that finds the service gone tells the watch's target, also when it then
        // undoes the binding (a failed name read).
        bool serverGone = false;
        for (const sim::JournalEntry& entry : entries)
            serverGone = serverGone || ServerGone(entry.result);
        if (serverGone && watching_) oracle_.AllowLossPost(index_, watch_.window, watch_.message);
        if (serverGone && wasBound) serverGoneSinceBound_ = true;
        if (serverGone && before.captureFields != 0) serverGoneSinceCaptureBound_ = true;
    }
    TellTheWatch(step, result, startsWatch, wasBound, bound, after.exists, armed, entries);
    // A collection taken within the call lists the endpoints of now, also when the call
    // dropped it again before it returned.
    const bool acquires =
        !before.collection &&
        ((step.kind == kInitialize && !before.exists) || step.kind == kGetCountEndpoint ||
         step.kind == kGetDefaultEndpointIndex || (step.kind == kGetEndPointName && a[1] == 0) ||
         (step.kind == kInitializeEndPoint && !wasBound) || (step.kind == kGetEndPointId && a[1] != 0) ||
         (step.kind == kGetBoundEndpointIndex && wasBound) ||
         (step.kind == kRefreshEndpoints && before.exists));
    const bool refreshes = step.kind == kRefreshEndpoints && before.exists;
    if (acquires || refreshes || (after.collection && after.collectionObject != snapshotOf_))
        TakeSnapshot(after.collectionObject);
    if (!after.collection) snapshotOf_ = nullptr;
    CheckAgainstThePlatform(step, result, wasBound, entries, out.value);
    // After a restart of the audio service the listing held from before may fail a call.
    if (!armed && !listingWasDead) CheckDiscovery(step, result, wasBound, interfaceName, deviceDesc);

    // The result, against the table and against the state the call met.
    if (!countOrIndex) CheckAllowed(name, result);
    const bool creates = step.kind == kInitialize || step.kind == kGetCountEndpoint ||
                         step.kind == kGetDefaultEndpointIndex || step.kind == kGetEndPointName ||
                         step.kind == kInitializeEndPoint || step.kind == kGetEndPointId ||
                         (IsCaptureExport(step.kind) && step.kind <= kInitializeCaptureEndPoint);
    if (!before.exists && after.exists && !creates) Violate("created the library context");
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
    const bool linked = mode_ == SORBEL_APP_VOLUME_LINKED;
    const bool refusedOut = a[0] == 0;  // a null out-pointer
    switch (step.kind) {
    case kInitialize:
        if (before.exists) {
            expect(ALREADY);
            if (!SameGuid(before.eventContext, after.eventContext) || before.masterSink != after.masterSink)
                Violate("a second Initialize changed the context");
        }
        if ((result == OK || result == ALREADY) != after.exists) Violate("the context does not match the result");
        break;
    case kUninitialize:
        expect(OK);
        break;
    case kGetCountEndpoint:
        if (result < -1 || result > static_cast<INT>(maxActive_))
            Violate("a count of " + std::to_string(result) + " with at most " + std::to_string(maxActive_) +
                    " active endpoint(s) ever");
        if (result >= 0 && !after.exists) Violate("a count with no context");
        break;
    case kGetDefaultEndpointIndex:
        if (result < -1 || result >= static_cast<INT>(std::max<std::size_t>(maxActive_, 1)))
            Violate("a default index of " + std::to_string(result) + " with at most " +
                    std::to_string(maxActive_) + " active endpoint(s) ever");
        break;
    case kGetEndPointName: CheckNames(before, after, a[1], result, interfaceName, deviceDesc); break;
    case kInitializeEndPoint:
        if (wasBound) {
            expect(ALREADY);
            if (after.masterSink != before.masterSink || after.appSink != before.appSink)
                Violate("InitializeEndPoint while bound replaced the binding");
        } else if (result == ALREADY) {
            Violate("ALREADY with no endpoint bound");
        }
        if (after.exists) ++causes_;  // a new mode turns pending changes into others'
        if ((result == OK || (result == ALREADY && wasBound)) != bound) Violate("the binding does not match the result");
        break;
    case kUninitializeEndPoint:
        expect(before.exists ? OK : NOT_READY);
        if (bound) Violate("still bound after UninitializeEndPoint");
        break;
    case kSetNotifyParam:
    case kResetNotifyParam:
        expect(wasBound ? OK : NOT_READY);
        break;
    case kSetMainMute:
        if (!wasBound) expect(NOT_READY);
        else expectIn({OK, FAILED});
        break;
    case kSetMainVolume:
        if (!wasBound) expect(NOT_READY);
        else expectIn({OK, FAILED});
        if (result == OK && a[0] > 100) Violate("accepted a volume above 100");
        if (lastMasterWrite_ && *lastMasterWrite_ != static_cast<float>(static_cast<double>(a[0]) / 100.0))
            Violate("wrote level " + LevelText(*lastMasterWrite_) + " for volume " + std::to_string(a[0]));
        break;
    case kSetAppMute:
    case kSetAppVolume:
        if (!wasBound) expect(NOT_READY);
        else if (linked) expect(APP_MODE_OFF);
        else expectIn({OK, FAILED});
        if (step.kind == kSetAppVolume && result == OK && a[0] > 100) Violate("accepted a volume above 100");
        if (step.kind == kSetAppVolume && lastSessionWrite_ &&
            *lastSessionWrite_ != static_cast<float>(static_cast<double>(a[0]) / 100.0))
            Violate("wrote level " + LevelText(*lastSessionWrite_) + " for volume " + std::to_string(a[0]));
        break;
    case kGetMainMute:
    case kGetAppMute:
    case kGetMainVolume:
    case kGetAppVolume: {
        if (!wasBound) expect(NOT_READY);
        else if (refusedOut) expect(BAD_ARGUMENT);
        else expectIn({OK, FAILED});
        if (result != OK && out.value != kGuard) Violate("wrote its out-parameter while refusing");
        if (result == OK) CheckReadValue(step.kind, out.value);
        break;
    }
    case kSetNotifyGUID:
        expect(wasBound ? OK : NOT_READY);
        if (result == OK && !SameGuid(after.eventContext, guid)) Violate("the new event context is not in force");
        if (result != OK && before.exists && !SameGuid(after.eventContext, before.eventContext))
            Violate("a refused SetNotifyGUID changed the event context");
        if (result == OK) ++causes_;  // pending changes of the old context are now others'
        break;
    case kSetNotifyParamForApp:
    case kResetNotifyParamForApp:
        if (!wasBound) expect(NOT_READY);
        else expect(linked ? APP_MODE_OFF : OK);
        break;
    case kSetNotifyParamForEndpoints:
    case kRefreshEndpoints:
        if (!before.exists) expect(NOT_READY);
        // A stop has nothing to report: a failed unregistration included.
        else if (!armed || (step.kind == kSetNotifyParamForEndpoints && window == nullptr)) expect(OK);
        if (before.bindingFields != after.bindingFields || before.masterSink != after.masterSink)
            Violate("changed the binding");
        break;
    case kGetBoundEndpointIndex: {
        // Lost is for good: whatever the objects answer now, until the host binds again.
        if (lost_ && result != -1)
            Violate("returned " + std::to_string(result) + " for the binding on " + boundEndpoint_ +
                    ", which the platform said is gone: a lost binding answers -1 until it is bound again");
        const INT expected = lost_ ? -1 : PredictBoundIndex(bound);
        const bool mayBeLost = armed || boundLeft_ || bindingWasDead || listingWasDead || serverGoneSinceBound_;
        // Old objects that still answer reads may hide that the endpoint went, until
        // something tells the library: the id is then found where it is listed again.
        const bool staleFound = staleReads_ && boundLeft_ && result == ListedIndexOfBoundId();
        if (result != expected && (!mayBeLost || result != -1) && !staleFound)
            Violate("returned " + std::to_string(result) + " where the binding on " +
                    (boundEndpoint_.empty() ? std::string("nothing") : boundEndpoint_) + " and " +
                    std::to_string(snapshot_.size()) + " endpoint(s) listed ask for " + std::to_string(expected));
        if (before.masterSink != after.masterSink) Violate("changed the binding");
        break;
    }
    case kGetEndPointId: CheckId(a[0], a[1] != 0, result, armed || listingWasDead, before, after, interfaceName); break;
    default:
        if (IsCaptureExport(step.kind))
            CheckCaptureExport(step, result, before, after, armed, entries, out.value, interfaceName, deviceDesc);
        break;
    }
    // Only the capture exports that bind and unbind, and Uninitialize, change the capture binding.
    if (step.kind != kInitializeCaptureEndPoint && step.kind != kUninitializeCaptureEndPoint &&
        step.kind != kUninitialize && before.captureSink != after.captureSink)
        Violate(std::string(before.captureSink ? "undid" : "made") + " the capture binding");
    CheckState(step.kind);
}

}  // namespace sorbel_fuzz
