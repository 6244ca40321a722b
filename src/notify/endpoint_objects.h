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
    IMMDevice* device = nullptr;  // the sink's own reference to the binding's endpoint
    IAudioEndpointVolume* endpointVolume = nullptr;  // opened only by the session sink
    IAudioSessionManager* sessionManager = nullptr;
    ISimpleAudioVolume* simpleVolume = nullptr;

    // Which volume objects a sink needs: the endpoint sink only writes the session, the
    // session sink reads and writes the endpoint too.
    enum class Volumes { SessionOnly, EndpointAndSession };

    // Takes a reference of its own to `boundDevice`, the endpoint the binding holds, and
    // activates from it the endpoint volume (with Volumes::EndpointAndSession), the session
    // manager and the host process's session volume. So the sink acts on exactly the
    // endpoint that is bound, whatever came or went since the host listed the endpoints.
    // True when all are open. False at once, changing nothing, for a null device or when a
    // device is held already. On any failure every object is released, the device too.
    bool Open(IMMDevice* boundDevice, Volumes volumes) noexcept;

    // Releases every object held, in the reverse order of acquisition.
    void ReleaseAll() noexcept;
};

}  // namespace sorbel

#endif
