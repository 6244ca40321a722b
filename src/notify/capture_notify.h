// CCaptureNotify: the endpoint volume callback of the capture binding. Every volume or mute
// change of the bound capture endpoint, whoever made it (the library's own writes, another
// program, the headset's own mute button), posts the host's capture change message. There
// is no session to keep in step, so it calls nothing else.
//
// Threading: the platform calls OnNotify, QueryInterface, AddRef and Release on threads of
// its own from the moment the sink is registered, while the host's thread may write the
// settings. OnNotify takes one snapshot of the settings and calls nothing but PostMessageW:
// no lock, no wait, no allocation.
#ifndef SORBEL_NOTIFY_CAPTURE_NOTIFY_H
#define SORBEL_NOTIFY_CAPTURE_NOTIFY_H

#include "notify/com_sink.h"

namespace sorbel {

class CCaptureNotify final : public ComSink<CCaptureNotify, IAudioEndpointVolumeCallback> {
public:
    static const IID& InterfaceId() noexcept { return IID_IAudioEndpointVolumeCallback; }

    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) override;
};

}  // namespace sorbel

#endif
