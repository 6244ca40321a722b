#include "core/context.h"

#include "core/com_ref.h"
#include "core/result.h"
#include "notify/app_notify.h"
#include "notify/capture_notify.h"
#include "notify/binding_loss.h"
#include "notify/endpoint_watch.h"
#include "notify/event_context.h"
#include "notify/master_notify.h"

namespace sorbel {

CVolumeControl* g_volumeControl = nullptr;

INT Initialize() {
    if (g_volumeControl != nullptr) return RESULT_ALREADY;

    CVolumeControl* context = CreateObject<CVolumeControl>();
    if (context == nullptr) return RESULT_NO_MEMORY;
    context->appVolumeMode = APP_VOLUME_LINKED;
    context->eventContext = NewEventContext();

    // Published before the collection is acquired, so that the clean-up below finds it.
    g_volumeControl = context;
    const INT result = AcquireDeviceCollection(*context);
    if (result != RESULT_OK) {
        Uninitialize();
        return result;
    }
    return RESULT_OK;
}

// Once Uninitialize has returned the host may unload the library, so no platform thread
// may still be inside a sink then. Unregistering does not promise that: a callback the
// platform had begun may still run, and the Release that destroys the sink may come
// later, on the platform's thread. So the call that unregistered a sink waits, for a
// bounded time, until it is destroyed; then it waits one step more, for the thread that
// destroyed the last one to return out of its Release. Every such call waits before it
// returns, so the sinks leaving when a call begins are only those that a wait gave up on,
// and those are no longer counted: a call waits for its own sinks and for nothing else.
//
// A sink destroyed by another thread just before the first look still needs that step: the
// count went down inside its Release. Where every sink went in the unregistering call's own
// Release (or none was unregistered), there is nothing to wait for at all.
void WaitForUnregisteredSinks() {
    const bool elsewhere = g_sinkGoesElsewhere;
    g_sinkGoesElsewhere = false;
    if (SinksLeaving() == 0) {
        if (elsewhere) Sleep(kSinkWaitStepMilliseconds);
        return;
    }
    for (int step = 0; step < kSinkWaitSteps; ++step) {
        Sleep(kSinkWaitStepMilliseconds);
        if (SinksLeaving() == 0) {
            Sleep(kSinkWaitStepMilliseconds);
            return;
        }
    }
    StartLeavingRound();
}

INT Uninitialize() {
    CVolumeControl* context = g_volumeControl;
    if (context != nullptr) {
        // The watch goes first: nothing it could tell of would be the host's any more.
        StopEndpointWatch(*context);
        ReleaseCaptureBinding(*context);
        ReleaseEndpointBinding(*context);
        ReleaseContextObjects(*context);
        g_volumeControl = nullptr;
        DestroyObject(context);
    }
    return RESULT_OK;
}

INT EnsureContext() { return g_volumeControl != nullptr ? RESULT_OK : Initialize(); }

void ReleaseDeviceCollection(CVolumeControl& context) {
    ReleaseAndClear(context.captureCollection);
    ReleaseAndClear(context.deviceCollection);
    ReleaseAndClear(context.deviceEnumerator);
}

// An enumerator kept from before whose server has gone is dropped, and the listing tried
// once more with a fresh one.
INT AcquireDeviceCollection(CVolumeControl& context, EDataFlow flow) {
    IMMDeviceCollection*& collection = HeldCollection(context, flow);
    if (context.deviceEnumerator != nullptr && collection != nullptr) return RESULT_ALREADY;

    for (;;) {
        const bool fresh = context.deviceEnumerator == nullptr;
        if (fresh) {
            const HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                                reinterpret_cast<void**>(&context.deviceEnumerator));
            if (FAILED(hr)) {
                ReleaseAndClear(context.deviceEnumerator);
                return RESULT_NO_ENUMERATOR;
            }
        }
        if (collection != nullptr) return RESULT_OK;

        const HRESULT hr = context.deviceEnumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection);
        if (SUCCEEDED(hr)) {
            WatchListing(context, flow);
            return RESULT_OK;
        }
        ReleaseDeviceCollection(context);
        if (fresh || !IsServerGone(hr)) return RESULT_ENUM_FAILED;
        RenewAfterServerGone(context);
    }
}

HRESULT CountHeldEndpoints(CVolumeControl& context, UINT& count, EDataFlow flow) {
    count = 0;
    const HRESULT hr = HeldCollection(context, flow)->GetCount(&count);
    if (SUCCEEDED(hr)) return hr;
    ReleaseDeviceCollection(context);
    if (!IsServerGone(hr)) return hr;
    RenewAfterServerGone(context);
    if (AcquireDeviceCollection(context, flow) != RESULT_OK) return hr;
    const HRESULT again = HeldCollection(context, flow)->GetCount(&count);
    if (FAILED(again)) ReleaseDeviceCollection(context);
    return again;
}

bool BindingIsLost(const CVolumeControl& context, EDataFlow flow) {
    if (flow == eCapture)
        return context.captureVolume != nullptr && IsBindingLost(g_captureBinding, context.captureSerial);
    return context.endpointVolume != nullptr && IsBindingLost(g_renderBinding, context.bindingSerial);
}

namespace {

void MarkAndTellLost(const CVolumeControl& context, BindingLossRecord& record, std::uint32_t serial) {
    MarkBindingLost(record, serial);
    TellBindingLost(record, serial, context.watchWindow, context.watchMessage);
}

}  // namespace

// The server's end took every binding with it: each one in place is lost, and told.
void RenewAfterServerGone(CVolumeControl& context) {
    ReleaseDeviceCollection(context);
    // The bindings made from what the server handed out; one made since it was last found
    // gone has its objects from the server that runs now.
    const std::uint32_t ending = context.serverGeneration++;
    if (context.endpointVolume != nullptr && context.bindingGeneration == ending)
        MarkAndTellLost(context, g_renderBinding, context.bindingSerial);
    if (context.captureVolume != nullptr && context.captureGeneration == ending)
        MarkAndTellLost(context, g_captureBinding, context.captureSerial);
    if (context.endpointNotify != nullptr) {
        StopEndpointWatch(context);
        WaitForUnregisteredSinks();
    }
    EnsureEndpointWatch(context);
}

HRESULT NoteBindingAnswer(CVolumeControl& context, HRESULT hr, EDataFlow flow) {
    if (IsBindingGone(hr))
        MarkBindingLost(BindingOf(flow), flow == eCapture ? context.captureSerial : context.bindingSerial);
    // An object of a server found gone before tells only of its own binding.
    const std::uint32_t made = flow == eCapture ? context.captureGeneration : context.bindingGeneration;
    if (IsServerGone(hr) && made == context.serverGeneration) RenewAfterServerGone(context);
    return hr;
}

namespace {

// The binding's platform objects, in the order in which they are released.
void ReleaseBindingObjects(CVolumeControl& context) {
    ReleaseAndClear(context.sessionControl);
    ReleaseAndClear(context.sessionManager);
    ReleaseAndClear(context.simpleVolume);
    ReleaseAndClear(context.endpointVolume);
    ReleaseAndClear(context.device);
}

}  // namespace

void UnregisterMasterNotify(IAudioEndpointVolume* endpointVolume, CMasterNotify* sink) {
    CMasterNotify::Unregister(sink, [&] { return endpointVolume->UnregisterControlChangeNotify(sink); });
}

void UnregisterAppNotify(IAudioSessionControl* sessionControl, CApplicationNotify* sink) {
    // A late callback of a binding that is undone tells nobody of its loss.
    sink->Settings().SetWatchTarget(nullptr, 0);
    CApplicationNotify::Unregister(sink, [&] { return sessionControl->UnregisterAudioSessionNotification(sink); });
}

void ReleaseEndpointBinding(CVolumeControl& context) {
    // Unregistering drops the platform's references and the library's; each sink then goes
    // with the last of them.
    if (context.endpointVolume != nullptr && context.masterNotify != nullptr) {
        UnregisterMasterNotify(context.endpointVolume, context.masterNotify);
        context.masterNotify = nullptr;
    }
    if (context.sessionControl != nullptr && context.appNotify != nullptr) {
        UnregisterAppNotify(context.sessionControl, context.appNotify);
        context.appNotify = nullptr;
    }
    ReleaseBindingObjects(context);
    WatchBinding(context);
    WaitForUnregisteredSinks();
}

void UnregisterCaptureNotify(IAudioEndpointVolume* endpointVolume, CCaptureNotify* sink) {
    CCaptureNotify::Unregister(sink, [&] { return endpointVolume->UnregisterControlChangeNotify(sink); });
}

void ReleaseCaptureBinding(CVolumeControl& context) {
    if (context.captureVolume != nullptr && context.captureNotify != nullptr)
        UnregisterCaptureNotify(context.captureVolume, context.captureNotify);
    context.captureNotify = nullptr;  // one that never was registered is released by its binder
    ReleaseAndClear(context.captureVolume);
    ReleaseAndClear(context.captureDevice);
    WatchBinding(context, eCapture);
    WaitForUnregisteredSinks();
}

void ReleaseContextObjects(CVolumeControl& context) {
    if (context.masterNotify != nullptr) {
        if (context.endpointVolume != nullptr) UnregisterMasterNotify(context.endpointVolume, context.masterNotify);
        context.masterNotify = nullptr;
    }
    if (context.appNotify != nullptr) {
        if (context.sessionControl != nullptr) UnregisterAppNotify(context.sessionControl, context.appNotify);
        context.appNotify = nullptr;
    }
    ReleaseBindingObjects(context);
    ReleaseDeviceCollection(context);
    StopEndpointWatch(context);
}

}  // namespace sorbel
