#include "notify/endpoint_objects.h"

#include "core/com_ref.h"

namespace sorbel {

bool SinkEndpointObjects::Open(UINT index, Volumes volumes) noexcept {
    if (deviceEnumerator != nullptr && deviceCollection != nullptr) return false;

    bool opened = true;
    if (deviceEnumerator == nullptr) {
        opened = SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                            reinterpret_cast<void**>(&deviceEnumerator)));
    }
    if (opened && deviceCollection == nullptr)
        opened = SUCCEEDED(deviceEnumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &deviceCollection));
    if (opened) opened = SUCCEEDED(deviceCollection->Item(index, &device));
    if (opened && volumes == Volumes::EndpointAndSession) {
        opened = SUCCEEDED(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                            reinterpret_cast<void**>(&endpointVolume)));
    }
    if (opened) {
        opened = SUCCEEDED(device->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr,
                                            reinterpret_cast<void**>(&sessionManager)));
    }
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
    ReleaseAndClear(deviceCollection);
    ReleaseAndClear(deviceEnumerator);
}

}  // namespace sorbel
