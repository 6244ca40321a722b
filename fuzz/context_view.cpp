/*
 * Takes a snapshot of the library's global context for the harness to check. Most pointers become
 * presence flags or counts; collections, sinks and the endpoint watch are also kept as plain
 * addresses, which tell one object from another. No references are taken, so those addresses are
 * for comparing, not for use. Without a context, the view keeps its defaults.
 */
#include "context_view.h"

#include "core/context.h"
#include "notify/app_notify.h"
#include "notify/capture_notify.h"
#include "notify/endpoint_notify.h"
#include "notify/master_notify.h"

namespace sorbel_fuzz {
namespace {

// The platform objects a sink holds, read through the base class that keeps them.
template <class Sink, class Interface>
struct SinkObjectsOf : sorbel::ComSink<Sink, Interface> {
    // Naming the member through this derived struct satisfies access control if objects_ is
    // protected, while the resulting pointer to member belongs to the ComSink base and so applies
    // to any Sink. No SinkObjectsOf object is ever created.
    static const sorbel::SinkEndpointObjects& Of(const Sink& sink) { return sink.*(&SinkObjectsOf::objects_); }
};

}  // namespace

ContextView ViewContext() {
    ContextView view;
    const sorbel::CVolumeControl* context = sorbel::g_volumeControl;
    if (context == nullptr) return view;
    view.exists = true;
    view.enumerator = context->deviceEnumerator != nullptr;
    view.collection = context->deviceCollection != nullptr;
    view.collectionObject = context->deviceCollection;
    view.watch = context->endpointNotify != nullptr;
    view.watchCallback = static_cast<const IMMNotificationClient*>(context->endpointNotify);
    view.watchEnumerator = context->watchEnumerator != nullptr;
    const void* fields[] = {context->device,         context->endpointVolume, context->masterNotify,
                            context->sessionManager, context->sessionControl, context->appNotify,
                            context->simpleVolume};
    // Each comparison adds 0 or 1, so a full binding counts 7, none 0, and anything between is a
    // partial one.
    for (const void* field : fields) view.bindingFields += field != nullptr;
    // As the platform holds them: through the callback interface each implements.
    view.masterSink = static_cast<const IAudioEndpointVolumeCallback*>(context->masterNotify);
    // The cast can shift the address when a class has several bases; storing the class pointer
    // directly might then never match the callback pointer. Null stays null.
    view.appSink = static_cast<const IAudioSessionEvents*>(context->appNotify);
    if (context->masterNotify != nullptr)
        view.masterSessionVolume =
            SinkObjectsOf<sorbel::CMasterNotify, IAudioEndpointVolumeCallback>::Of(*context->masterNotify).simpleVolume !=
            nullptr;
    // Of needs a real sink to refer to; without one both flags stay false.
    if (context->appNotify != nullptr) {
        const sorbel::SinkEndpointObjects& objects =
            SinkObjectsOf<sorbel::CApplicationNotify, IAudioSessionEvents>::Of(*context->appNotify);
        view.appEndpointVolume = objects.endpointVolume != nullptr;
        view.appSessionVolume = objects.simpleVolume != nullptr;
    }
    view.eventContext = context->eventContext;
    view.captureCollection = context->captureCollection != nullptr;
    view.captureCollectionObject = context->captureCollection;
    const void* captureFields[] = {context->captureDevice, context->captureVolume, context->captureNotify};
    // Counted like the render fields, here from 0 to 3.
    for (const void* field : captureFields) view.captureFields += field != nullptr;
    view.captureSink = static_cast<const IAudioEndpointVolumeCallback*>(context->captureNotify);
    return view;
}

}  // namespace sorbel_fuzz
