#include "control/binding.h"

#include "control/volume.h"
#include "core/com_ref.h"
#include "core/result.h"
#include "notify/app_notify.h"
#include "notify/binding_loss.h"
#include "notify/capture_notify.h"
#include "notify/endpoint_watch.h"
#include "notify/master_notify.h"

namespace sorbel {

namespace {

// How far an attempt got with its sinks, so that a failure undoes exactly that.
struct SinkProgress {
    bool masterRegistered = false;
    bool appRegistered = false;
};

// The sink opens its objects from the binding's own device, so it acts on the endpoint
// that is bound and no other.
template <class Sink>
Sink* CreateConfiguredSink(const CVolumeControl& context) {
    Sink* sink = Sink::Create();
    if (sink == nullptr) return nullptr;
    sink->OpenEndpointObjects(context.device);  // a sink without its objects still posts messages
    sink->Settings().SetAppVolumeMode(context.appVolumeMode);
    sink->Settings().SetEventContext(context.eventContext);
    sink->Settings().SetBinding(context.bindingSerial);
    sink->Settings().SetWatchTarget(context.watchWindow, context.watchMessage);
    return sink;
}

INT AcquireBinding(CVolumeControl& context, UINT index, SinkProgress& progress) {
    UINT count = 0;
    if (FAILED(CountHeldEndpoints(context, count))) return RESULT_ENUM_FAILED;
    // A serial of its own, so that no loss of an earlier binding is taken for this one's.
    context.bindingSerial = NextBindingSerial(g_renderBinding);
    context.bindingGeneration = context.serverGeneration;
    if (index >= count) return RESULT_BAD_ARGUMENT;
    if (FAILED(context.deviceCollection->Item(index, &context.device))) return RESULT_NO_DEVICE;
    // A running watch learns the endpoint's id before anything of it is activated: an
    // endpoint that goes after this is told of (SORBEL_BOUND_ENDPOINT_LOST), and one that
    // went before refuses the activations below, so the binding fails.
    WatchBinding(context);
    if (FAILED(context.device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(&context.endpointVolume))))
        return RESULT_NO_ENDPOINT_VOLUME;

    context.masterNotify = CreateConfiguredSink<CMasterNotify>(context);
    if (context.masterNotify == nullptr) return RESULT_NO_MEMORY;
    if (FAILED(context.endpointVolume->RegisterControlChangeNotify(context.masterNotify)))
        return RESULT_REGISTER_FAILED;
    progress.masterRegistered = true;

    if (FAILED(context.device->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(&context.sessionManager))))
        return RESULT_FAILED;
    if (FAILED(context.sessionManager->GetAudioSessionControl(nullptr, 0, &context.sessionControl)))
        return RESULT_FAILED;

    context.appNotify = CreateConfiguredSink<CApplicationNotify>(context);
    if (context.appNotify == nullptr) return RESULT_NO_MEMORY;
    if (FAILED(context.sessionControl->RegisterAudioSessionNotification(context.appNotify))) return RESULT_FAILED;
    progress.appRegistered = true;

    if (FAILED(context.sessionManager->GetSimpleAudioVolume(nullptr, 0, &context.simpleVolume)))
        return RESULT_FAILED;

    // Linked mode starts with the session mute in step with the endpoint's; the session
    // sink, registered by now, sees the write as the library's own.
    if (context.appVolumeMode == APP_VOLUME_LINKED) {
        BOOL endpointMute = FALSE;
        if (ReadEndpointMute(context, &endpointMute) != RESULT_OK) return RESULT_FAILED;
        if (FAILED(context.simpleVolume->SetMute(endpointMute, &context.eventContext))) return RESULT_FAILED;
    }
    return RESULT_OK;
}

// Leaves nothing of a failed attempt: a registered sink is unregistered before the object
// it is registered with goes, a sink that never was is released, and every reference the
// attempt took (one left by the failing call included) is released, the collection and
// the enumerator as well; a running watch is told that nothing is bound.
void UndoFailedBinding(CVolumeControl& context, const SinkProgress& progress) {
    if (context.masterNotify != nullptr) {
        if (progress.masterRegistered)
            UnregisterMasterNotify(context.endpointVolume, context.masterNotify);
        else
            CMasterNotify::ReleaseUnregistered(context.masterNotify);
        context.masterNotify = nullptr;
    }
    if (context.appNotify != nullptr) {
        if (progress.appRegistered)
            UnregisterAppNotify(context.sessionControl, context.appNotify);
        else
            CApplicationNotify::ReleaseUnregistered(context.appNotify);
        context.appNotify = nullptr;
    }
    ReleaseEndpointBinding(context);
    ReleaseDeviceCollection(context);
}

}  // namespace

INT BindEndpoint(CVolumeControl& context, UINT index) {
    if (context.endpointVolume != nullptr) return RESULT_ALREADY;
    if (context.deviceEnumerator == nullptr || context.deviceCollection == nullptr) {
        const INT acquired = AcquireDeviceCollection(context);
        if (acquired != RESULT_OK) return acquired;
    }
    SinkProgress progress;
    const INT result = AcquireBinding(context, index, progress);
    if (result != RESULT_OK) UndoFailedBinding(context, progress);
    return result;
}

namespace {

// The capture binding: the endpoint's volume control and the capture sink registered on it.
// A sink created but not registered is `unregistered`, for the undoing to release.
INT AcquireCaptureBinding(CVolumeControl& context, UINT index, CCaptureNotify*& unregistered) {
    UINT count = 0;
    if (FAILED(CountHeldEndpoints(context, count, eCapture))) return RESULT_ENUM_FAILED;
    context.captureSerial = NextBindingSerial(g_captureBinding);
    context.captureGeneration = context.serverGeneration;
    if (index >= count) return RESULT_BAD_ARGUMENT;
    if (FAILED(context.captureCollection->Item(index, &context.captureDevice))) return RESULT_NO_DEVICE;
    // As for the render binding: the watch knows the id before anything is activated.
    WatchBinding(context, eCapture);
    if (FAILED(context.captureDevice->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                               reinterpret_cast<void**>(&context.captureVolume))))
        return RESULT_NO_ENDPOINT_VOLUME;
    unregistered = CCaptureNotify::Create();
    if (unregistered == nullptr) return RESULT_NO_MEMORY;
    unregistered->Settings().SetBinding(context.captureSerial);
    if (FAILED(context.captureVolume->RegisterControlChangeNotify(unregistered))) return RESULT_REGISTER_FAILED;
    context.captureNotify = unregistered;
    unregistered = nullptr;
    return RESULT_OK;
}

}  // namespace

INT InitializeCaptureEndPoint(UINT index, HWND window, UINT message) {
    const INT created = EnsureContext();
    if (created != RESULT_OK) return created;
    CVolumeControl& context = *g_volumeControl;
    if (context.captureVolume != nullptr) return RESULT_ALREADY;
    const INT acquired = AcquireDeviceCollection(context, eCapture);
    if (acquired != RESULT_OK && acquired != RESULT_ALREADY) return acquired;

    CCaptureNotify* unregistered = nullptr;
    const INT result = AcquireCaptureBinding(context, index, unregistered);
    if (result != RESULT_OK) {
        // Nothing of the attempt stays: its sink, its objects, the capture list it counted.
        if (unregistered != nullptr) CCaptureNotify::ReleaseUnregistered(unregistered);
        ReleaseCaptureBinding(context);
        ReleaseAndClear(context.captureCollection);
        return result;
    }
    // Only now may capture messages flow: until here the sink's window is none.
    context.captureNotify->Settings().SetNotifyTarget(window, message);
    return RESULT_OK;
}

INT UninitializeCaptureEndPoint() {
    if (g_volumeControl == nullptr) return RESULT_NOT_READY;
    ReleaseCaptureBinding(*g_volumeControl);
    return RESULT_OK;
}

INT InitializeEndPoint(UINT index, INT appVolumeMode, HWND window, UINT message) {
    const INT created = EnsureContext();
    if (created != RESULT_OK) return created;
    CVolumeControl& context = *g_volumeControl;

    // The mode is stored before the attempt and stays whatever its outcome; a binding in
    // place takes it too.
    context.appVolumeMode = appVolumeMode;
    if (context.masterNotify != nullptr) context.masterNotify->Settings().SetAppVolumeMode(appVolumeMode);
    if (context.appNotify != nullptr) context.appNotify->Settings().SetAppVolumeMode(appVolumeMode);

    // A failed attempt has undone itself (UndoFailedBinding), or never began.
    const INT result = BindEndpoint(context, index);
    if (result != RESULT_OK) return result;  // ALREADY: the binding in place stays
    if (context.endpointVolume == nullptr) {
        ReleaseEndpointBinding(context);
        return RESULT_NOT_READY;
    }
    // Only now may master messages flow: until here the sink's window is none.
    context.masterNotify->Settings().SetNotifyTarget(window, message);
    return RESULT_OK;
}

INT UninitializeEndPoint() {
    if (g_volumeControl == nullptr) return RESULT_NOT_READY;
    ReleaseEndpointBinding(*g_volumeControl);
    return RESULT_OK;
}

}  // namespace sorbel
