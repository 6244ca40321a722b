/*
 * Carries the host's choice of message window, message number and event context into the sinks of
 * the current binding. A call looks the binding up through g_volumeControl, answers
 * RESULT_NOT_READY when the sink it needs is absent, and otherwise publishes through that sink's
 * SharedSinkSettings, so a callback already running keeps the snapshot it took. The session sink
 * has one refusal more, in linked mode.
 */
#include "notify/notify_settings.h"

#include "core/context.h"
#include "core/result.h"
#include "notify/app_notify.h"
#include "notify/capture_notify.h"
#include "notify/master_notify.h"

namespace sorbel {

namespace {

// The context of a bound endpoint, whose two sinks then both exist; null otherwise.
CVolumeControl* BoundContext() noexcept {
    CVolumeControl* context = g_volumeControl;
    return context != nullptr && context->endpointVolume != nullptr ? context : nullptr;
}

// The session sink's settings, or the refusal: not bound, or linked mode, where the
// session sink posts nothing for the host.
INT AppSettingsFor(SharedSinkSettings*& settings) noexcept {
    CVolumeControl* context = BoundContext();
    if (context == nullptr) return RESULT_NOT_READY;
    // A refusal leaves `settings` as it was, null in both callers, so they must test the result
    // before using the pointer.
    if (context->appVolumeMode == APP_VOLUME_LINKED) return RESULT_APP_MODE_OFF;
    settings = &context->appNotify->Settings();
    return RESULT_OK;
}

}  // namespace

// A call with a null window and message 0 still returns RESULT_OK, because SetNotifyTarget then
// keeps both values.
INT SetNotifyParam(HWND window, UINT message) {
    CVolumeControl* context = BoundContext();
    if (context == nullptr) return RESULT_NOT_READY;
    context->masterNotify->Settings().SetNotifyTarget(window, message);
    return RESULT_OK;
}

// Clearing the window also stops linked-mode mirroring, since CMasterNotify::OnNotify returns
// early without one.
INT ResetNotifyParam() {
    CVolumeControl* context = BoundContext();
    if (context == nullptr) return RESULT_NOT_READY;
    context->masterNotify->Settings().ResetNotifyTarget();
    return RESULT_OK;
}

INT SetNotifyParamForApp(HWND window, UINT message) {
    SharedSinkSettings* settings = nullptr;
    const INT result = AppSettingsFor(settings);
    if (result == RESULT_OK) settings->SetNotifyTarget(window, message);
    return result;
}

INT ResetNotifyParamForApp() {
    SharedSinkSettings* settings = nullptr;
    const INT result = AppSettingsFor(settings);
    if (result == RESULT_OK) settings->ResetNotifyTarget();
    return result;
}

namespace {

// The capture sink's settings, or null while no capture endpoint is bound.
SharedSinkSettings* CaptureSettings() noexcept {
    CVolumeControl* context = g_volumeControl;
    // Only the capture sink is asked for, so these calls do not depend on endpointVolume as
    // BoundContext does.
    if (context == nullptr || context->captureNotify == nullptr) return nullptr;
    return &context->captureNotify->Settings();
}

}  // namespace

INT SetNotifyParamForCapture(HWND window, UINT message) {
    SharedSinkSettings* settings = CaptureSettings();
    if (settings == nullptr) return RESULT_NOT_READY;
    settings->SetNotifyTarget(window, message);
    return RESULT_OK;
}

INT ResetNotifyParamForCapture() {
    SharedSinkSettings* settings = CaptureSettings();
    if (settings == nullptr) return RESULT_NOT_READY;
    settings->ResetNotifyTarget();
    return RESULT_OK;
}

INT SetNotifyGUID(const GUID& guid) {
    CVolumeControl* context = BoundContext();
    if (context == nullptr) return RESULT_NOT_READY;
    // The context's copy and the two sinks are written one after another, so for a moment the
    // sinks can hold different GUIDs.
    context->eventContext = guid;
    context->masterNotify->Settings().SetEventContext(guid);
    context->appNotify->Settings().SetEventContext(guid);
    return RESULT_OK;
}

}  // namespace sorbel
