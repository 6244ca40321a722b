#include "notify/endpoint_watch.h"

#include "core/com_ref.h"
#include "core/result.h"
#include "discovery/discovery.h"
#include "notify/app_notify.h"
#include "notify/endpoint_notify.h"

namespace sorbel {

namespace {

// The binding's device is held from the moment a binding has chosen its endpoint until it
// is undone, so that the watch knows the id before the endpoint's objects are activated.
void TellBindingOf(IMMDevice* device, std::uint32_t serial, EDataFlow flow, CEndpointNotify& watch) {
    if (device == nullptr) {
        watch.Settings().ClearBoundEndpoint(flow);
        return;
    }
    const LPWSTR id = ReadDeviceId(device);
    watch.Settings().SetBoundEndpoint(id, serial, flow);  // an id that cannot be read: bound, unknown
    FreeDeviceId(id);
}

// Hashes the ids of the held list of `flow`; one that cannot be read leaves the list not
// known whole. A list not held tells nothing new: the watch keeps the last one.
void TellListedIds(CVolumeControl& context, EDataFlow flow, CEndpointNotify& watch) {
    IMMDeviceCollection* collection = HeldCollection(context, flow);
    UINT count = 0;
    if (collection == nullptr) return;
    ListedIds listed = {0, 1, {}};
    if (FAILED(collection->GetCount(&count)) || count > kWatchListedIds) listed.whole = 0;
    for (UINT index = 0; listed.whole != 0 && index < count; ++index) {
        IMMDevice* device = nullptr;
        const LPWSTR id = SUCCEEDED(collection->Item(index, &device)) ? ReadDeviceId(device) : nullptr;
        ReleaseAndClear(device);
        if (id == nullptr) listed.whole = 0;
        listed.hashes[listed.count++] = ListedIdHash(id);
        FreeDeviceId(id);
    }
    watch.Settings().SetListedIds(listed, flow);
}

void TellBinding(const CVolumeControl& context, CEndpointNotify& watch) {
    TellBindingOf(context.device, context.bindingSerial, eRender, watch);
    TellBindingOf(context.captureDevice, context.captureSerial, eCapture, watch);
}

// A new device enumerator; null when there is none, with anything a failing call left released.
IMMDeviceEnumerator* NewEnumerator() {
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&enumerator))))
        ReleaseAndClear(enumerator);
    return enumerator;
}

// The watch registers with an enumerator of its own: the context's may be dropped and
// obtained again by discovery at any time. Like the sinks, the watch holds the library's
// reference from its creation until its unregistration (com_sink.h). Whatever
// keeps the watch from being registered (its memory, its enumerator, the registration
// itself) is RESULT_REGISTER_FAILED, with nothing left behind.
INT StartEndpointWatch(CVolumeControl& context) {
    CEndpointNotify* watch = CEndpointNotify::Create();
    if (watch == nullptr) return RESULT_REGISTER_FAILED;
    watch->Settings().SetTarget(context.watchWindow, context.watchMessage);
    TellBinding(context, *watch);
    TellListedIds(context, eRender, *watch);
    TellListedIds(context, eCapture, *watch);

    // Lookups go through an enumerator other than the one holding the registration, so
    // that a watch whose unregistration fails, and which keeps what it needs for the
    // platform that may still call it, keeps no registration alive with it.
    IMMDeviceEnumerator* enumerator = NewEnumerator();
    IMMDeviceEnumerator* lookups = enumerator != nullptr ? NewEnumerator() : nullptr;
    if (lookups != nullptr) watch->HoldEnumerator(lookups);  // released at its destruction
    else ReleaseAndClear(enumerator);
    if (enumerator == nullptr || FAILED(enumerator->RegisterEndpointNotificationCallback(watch))) {
        ReleaseAndClear(enumerator);
        CEndpointNotify::ReleaseUnregistered(watch);
        return RESULT_REGISTER_FAILED;
    }
    context.watchEnumerator = enumerator;
    context.endpointNotify = watch;
    return RESULT_OK;
}

}  // namespace

INT SetNotifyParamForEndpoints(HWND window, UINT message) {
    CVolumeControl* context = g_volumeControl;
    if (context == nullptr) return RESULT_NOT_READY;
    context->watchWindow = window;
    context->watchMessage = message != 0 ? message : DEFAULT_NOTIFY_MESSAGE;
    if (window == nullptr) {
        ShareWatchTarget(*context);
        StopEndpointWatch(*context);
        WaitForUnregisteredSinks();
        return RESULT_OK;
    }
    INT result = RESULT_OK;
    if (context->endpointNotify != nullptr)
        context->endpointNotify->Settings().SetTarget(window, message);
    else
        result = StartEndpointWatch(*context);
    if (result != RESULT_OK) context->watchWindow = nullptr;  // no watch: nobody to tell
    ShareWatchTarget(*context);
    return result;
}

void EnsureEndpointWatch(CVolumeControl& context) {
    if (context.watchWindow != nullptr && context.endpointNotify == nullptr) StartEndpointWatch(context);
}

void ShareWatchTarget(CVolumeControl& context) {
    if (context.appNotify != nullptr) context.appNotify->Settings().SetWatchTarget(context.watchWindow, context.watchMessage);
}

void StopEndpointWatch(CVolumeControl& context) {
    if (context.endpointNotify != nullptr) {
        CEndpointNotify* watch = context.endpointNotify;
        IMMDeviceEnumerator* enumerator = context.watchEnumerator;
        context.endpointNotify = nullptr;
        // Without a target first: a delivery that the platform had begun, and a watch whose
        // unregistration fails (it stays registered, with the library's reference, for the
        // platform that may still call it), post nothing more, so a watch started again
        // later is the only one the host hears.
        watch->Settings().SetTarget(nullptr, 0);
        CEndpointNotify::Unregister(watch, [&] { return enumerator->UnregisterEndpointNotificationCallback(watch); });
    }
    ReleaseAndClear(context.watchEnumerator);
}

void WatchListing(CVolumeControl& context, EDataFlow flow) {
    if (context.endpointNotify != nullptr) TellListedIds(context, flow, *context.endpointNotify);
}

void WatchBinding(CVolumeControl& context, EDataFlow flow) {
    if (context.endpointNotify == nullptr) return;
    if (flow == eCapture)
        TellBindingOf(context.captureDevice, context.captureSerial, eCapture, *context.endpointNotify);
    else
        TellBindingOf(context.device, context.bindingSerial, eRender, *context.endpointNotify);
}

}  // namespace sorbel
