// CApplicationNotify: the session event callback of a binding. In linked mode it folds a
// change of the host's session volume into the endpoint's master volume, puts the session
// back to full scale and copies the session mute onto the endpoint; in separate mode
// (exactly 1) it posts the host's application change message. A disconnected session
// marks its binding lost and tells the endpoint watch's target (binding_loss.h).
//
// Threading: the platform calls the event methods, QueryInterface, AddRef and Release on
// threads of its own from the moment the sink is registered, while the host's thread may
// write the settings. OnSimpleVolumeChanged takes one snapshot of the settings and holds
// nothing while it calls the platform; apart from its reference count the sink has no
// state that a callback changes.
#ifndef SORBEL_NOTIFY_APP_NOTIFY_H
#define SORBEL_NOTIFY_APP_NOTIFY_H

#include "notify/com_sink.h"

namespace sorbel {

class CApplicationNotify final : public ComSink<CApplicationNotify, IAudioSessionEvents> {
public:
    static const IID& InterfaceId() noexcept { return IID_IAudioSessionEvents; }

    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR NewDisplayName, LPCGUID EventContext) override;
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR NewIconPath, LPCGUID EventContext) override;
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float NewVolume, BOOL NewMute, LPCGUID EventContext) override;
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD ChannelCount, float NewChannelVolumeArray[],
                                                     DWORD ChangedChannel, LPCGUID EventContext) override;
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID NewGroupingParam, LPCGUID EventContext) override;
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState NewState) override;
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason DisconnectReason) override;

    // Takes its own reference to the bound endpoint `device` and opens its endpoint
    // volume, session manager and session volume from it. True when all are open.
    bool OpenEndpointObjects(IMMDevice* device) noexcept {
        return objects_.Open(device, SinkEndpointObjects::Volumes::EndpointAndSession);
    }

private:
    void FoldIntoEndpoint(float newVolume, BOOL newMute, const GUID& eventContext) noexcept;

    // The session level this sink expects the session to have: full scale, from creation on
    // and again after each fold, since the fold writes it. Any other level is a change to
    // fold.
    static constexpr float kExpectedSessionLevel = 1.0f;
};

}  // namespace sorbel

#endif
