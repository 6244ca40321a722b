/*
 * Opens a sink's platform objects step by step, each step running only if the one before
 * succeeded. A partial opening is undone by the same ReleaseAll that serves the sink's end.
 */
#include "notify/endpoint_objects.h"

#include "core/com_ref.h"

namespace sorbel {

bool SinkEndpointObjects::Open(IMMDevice* boundDevice, Volumes volumes) noexcept {
    if (boundDevice == nullptr || device != nullptr) return false;

    // This reference keeps the endpoint object alive for the sink even after the binding releases
    // its own.
    boundDevice->AddRef();
    device = boundDevice;
    bool opened = true;
    if (volumes == Volumes::EndpointAndSession) {
        opened = SUCCEEDED(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                            reinterpret_cast<void**>(&endpointVolume)));
    }
    if (opened) {
        opened = SUCCEEDED(device->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr,
                                            reinterpret_cast<void**>(&sessionManager)));
    }
    // The null session id selects the process's default session.
    if (opened) opened = SUCCEEDED(sessionManager->GetSimpleAudioVolume(nullptr, 0, &simpleVolume));

    // A failed call may have left its out-pointer set; that reference is released too.
    if (!opened) ReleaseAll();
    return opened;
}

void SinkEndpointObjects::ReleaseAll() noexcept {
    ReleaseAndClear(simpleVolume);
    ReleaseAndClear(sessionManager);
    ReleaseAndClear(endpointVolume);
    ReleaseAndClear(device);
}

}  // namespace sorbel
