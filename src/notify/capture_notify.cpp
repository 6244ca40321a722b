#include "notify/capture_notify.h"

namespace sorbel {

// Without a window the host has asked for nothing.
HRESULT STDMETHODCALLTYPE CCaptureNotify::OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) {
    const SinkSettings settings = settings_.Snapshot();
    if (settings.notifyWindow != nullptr) PostMessageW(settings.notifyWindow, settings.notifyMessage, 0, 0);
    return S_OK;
}

}  // namespace sorbel
