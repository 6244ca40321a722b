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

    // Which volume objects a sink needs: the endpoint sink only writes the session, the
    // session sink reads and writes the endpoint too.
    enum class Volumes { SessionOnly, EndpointAndSession };

    // Opens the enumerator, a collection, the device at `index`, the endpoint volume (with
    // Volumes::EndpointAndSession), the session manager and the host process's session
    // volume. True when all are open. False at once, changing nothing, when the enumerator
    // and the collection are both held already. On any failure every object is released.
    bool Open(UINT index, Volumes volumes) noexcept;

    // Releases every object held, in the reverse order of acquisition.
    void ReleaseAll() noexcept;
};

}  // namespace sorbel

#endif
