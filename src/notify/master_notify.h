// CMasterNotify: the endpoint volume callback of a binding. It posts the host's master
// change message and, in linked mode, keeps the host's session in step with the endpoint:
// session volume at full scale (zero while the master volume is zero) and the session mute
// copied from the endpoint.
//
// Threading: the platform calls OnNotify, QueryInterface, AddRef and Release on threads of
// its own from the moment the sink is registered, while the host's thread may write the
// settings. OnNotify takes one snapshot of the settings and holds nothing while it calls
// the platform. The platform objects are opened before registration and released only at
// destruction, so OnNotify reads them without a lock.
#ifndef SORBEL_NOTIFY_MASTER_NOTIFY_H
#define SORBEL_NOTIFY_MASTER_NOTIFY_H

#include "notify/com_sink.h"

namespace sorbel {

class CMasterNotify final : public ComSink<CMasterNotify, IAudioEndpointVolumeCallback> {
public:
    static const IID& InterfaceId() noexcept { return IID_IAudioEndpointVolumeCallback; }

    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) override;

    // Takes its own reference to the bound endpoint `device` and opens its session
    // manager and session volume from it. True when all are open.
    bool OpenEndpointObjects(IMMDevice* device) noexcept {
        return objects_.Open(device, SinkEndpointObjects::Volumes::SessionOnly);
    }

private:
    void MirrorOntoSession(const AUDIO_VOLUME_NOTIFICATION_DATA& change) noexcept;
};

}  // namespace sorbel

#endif
