#include "notify/master_notify.h"

namespace sorbel {

HRESULT STDMETHODCALLTYPE CMasterNotify::OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) {
    const SinkSettings settings = settings_.Snapshot();
    // Without a window the host has asked for nothing, mirroring included.
    if (settings.notifyWindow == nullptr) return S_OK;
    PostMessageW(settings.notifyWindow, settings.notifyMessage, 0, 0);
    if (objects_.simpleVolume == nullptr || settings.appVolumeMode != APP_VOLUME_LINKED) return S_OK;

    const GUID& changedBy = pNotify->guidEventContext;
    if (SameGuid(changedBy, GUID_VolumeSync)) return S_OK;  // this sink's own session write
    // Another program's change: the session goes back to full scale before the mirroring.
    if (!SameGuid(changedBy, settings.eventContext))
        objects_.simpleVolume->SetMasterVolume(1.0f, &GUID_VolumeSync);
    MirrorOntoSession(*pNotify);
    return S_OK;
}

void CMasterNotify::MirrorOntoSession(const AUDIO_VOLUME_NOTIFICATION_DATA& change) noexcept {
    ISimpleAudioVolume* session = objects_.simpleVolume;
    if (change.fMasterVolume == 0.0f) {
        session->SetMasterVolume(0.0f, &GUID_VolumeSync);
    } else {
        float sessionLevel = 0.0f;  // a failed read counts as silence
        session->GetMasterVolume(&sessionLevel);
        if (sessionLevel == 0.0f) session->SetMasterVolume(1.0f, &GUID_VolumeSync);
    }
    BOOL sessionMute = FALSE;
    session->GetMute(&sessionMute);
    if (sessionMute != change.bMuted) session->SetMute(change.bMuted, &GUID_VolumeSync);
}

}  // namespace sorbel
