// The platform objects that a sink opens for itself on the bound endpoint, separate from
// the library context's own references to the same endpoint.
//
// Threading: opened before the sink is registered and released only when it is
// destroyed, so callbacks read the pointers without a lock.
#ifndef SORBEL_NOTIFY_ENDPOINT_OBJECTS_H
#define SORBEL_NOTIFY_ENDPOINT_OBJECTS_H

#include "platform/platform.h"

namespace sorbel {

struct SinkEndpointObjects {
    IMMDeviceEnumerator* deviceEnumerator = nullptr;
    IMMDeviceCollection* deviceCollection = nullptr;
    IMMDevice* device = nullptr;
    IAudioEndpointVolume* endpointVolume = nullptr;  // opened only by the session sink
    IAudioSessionManager* sessionManager = nullptr;
    ISimpleAudioVolume* simpleVolume = nullptr;

    // Opens the enumerator, a collection, the device at `index`, the endpoint volume (when
    // `withEndpointVolume`), the session manager and the host process's session volume.
    // True when all are open. False at once, changing nothing, when the enumerator and the
    // collection are both held already. On any failure every object is released.
    bool Open(UINT index, bool withEndpointVolume) noexcept;

    // Releases every object held, in the reverse order of acquisition.
    void ReleaseAll() noexcept;
};

}  // namespace sorbel

#endif
