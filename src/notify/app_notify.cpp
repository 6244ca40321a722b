#include "notify/app_notify.h"

namespace sorbel {

HRESULT STDMETHODCALLTYPE CApplicationNotify::OnSimpleVolumeChanged(float NewVolume, BOOL NewMute,
                                                                    LPCGUID EventContext) {
    const SinkSettings settings = settings_.Snapshot();
    // A null context (a writer that gave none) is somebody else's change.
    const bool bySync = IsContext(EventContext, GUID_VolumeSync);
    const bool byLibrary = IsContext(EventContext, settings.eventContext);

    // The fold writes the session and so causes this callback again; leaving out the library's
    // context keeps it from answering itself.
    if (settings.appVolumeMode == APP_VOLUME_LINKED && !bySync && !byLibrary)
        FoldIntoEndpoint(NewVolume, NewMute, settings.eventContext);
    // The library's own context is not left out here, so such a change is posted too.
    if (settings.appVolumeMode == APP_VOLUME_SEPARATE && !bySync)
        PostMessageW(settings.notifyWindow, settings.notifyMessage, 0, 0);
    return S_OK;
}

void CApplicationNotify::FoldIntoEndpoint(float newVolume, BOOL newMute, const GUID& eventContext) noexcept {
    IAudioEndpointVolume* endpoint = objects_.endpointVolume;
    ISimpleAudioVolume* session = objects_.simpleVolume;
    if (endpoint == nullptr || session == nullptr) return;

    // With the endpoint at 0.5 and the session at 0.25, the endpoint becomes 0.125 and the session
    // 1.0.
    if (newVolume != kExpectedSessionLevel) {
        float masterLevel = 0.0f;  // a failed read folds into silence
        endpoint->GetMasterVolumeLevelScalar(&masterLevel);
        // The product of two floats is exact in double: one rounding to float, the same
        // on every floating-point unit.
        const float folded = static_cast<float>(static_cast<double>(masterLevel) * static_cast<double>(newVolume));
        endpoint->SetMasterVolumeLevelScalar(folded, &eventContext);
        session->SetMasterVolume(kExpectedSessionLevel, &eventContext);
    }
    // Mute is compared at every session level. A failed read leaves FALSE, so an unmuted session
    // then writes nothing.
    BOOL endpointMute = FALSE;
    endpoint->GetMute(&endpointMute);
    if (endpointMute != newMute) endpoint->SetMute(newMute, &eventContext);
}

HRESULT STDMETHODCALLTYPE CApplicationNotify::OnDisplayNameChanged(LPCWSTR, LPCGUID) { return S_OK; }
HRESULT STDMETHODCALLTYPE CApplicationNotify::OnIconPathChanged(LPCWSTR, LPCGUID) { return S_OK; }
HRESULT STDMETHODCALLTYPE CApplicationNotify::OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) { return S_OK; }
HRESULT STDMETHODCALLTYPE CApplicationNotify::OnGroupingParamChanged(LPCGUID, LPCGUID) { return S_OK; }
HRESULT STDMETHODCALLTYPE CApplicationNotify::OnStateChanged(AudioSessionState) { return S_OK; }
// Whatever the reason, the session and so the binding are gone for good. A reason that no
// device event announces (a format change, an exclusive-mode stream, the service's end, a
// logoff) is told to the host here; a removal too when this comes before the watch's event.
HRESULT STDMETHODCALLTYPE CApplicationNotify::OnSessionDisconnected(AudioSessionDisconnectReason) {
    const SinkSettings settings = settings_.Snapshot();
    MarkBindingLost(g_renderBinding, settings.bindingSerial);
    TellBindingLost(g_renderBinding, settings.bindingSerial, settings.watchWindow, settings.watchMessage);
    return S_OK;
}

}  // namespace sorbel
