/*
 * Carries out the host's volume and mute commands on the platform objects held in g_volumeControl.
 * A command fetches its object through a Bound helper, answers RESULT_NOT_READY when that is null,
 * and only then dereferences the context, which the other helpers do without a test. The
 * platform's answer passes through NoteBindingAnswer before it shrinks to a result code, so an
 * ordinary get or set can also mark a binding lost or renew the enumerator and watch.
 * ReadEndpointMute stands apart: it works on the context it is given and notes nothing.
 */
#include "control/volume.h"

#include <cstdint>

#include "core/result.h"

namespace sorbel {

namespace {

// The signed 64-bit step keeps a negative value defined, where a direct cast from double to UINT
// would not be: -1.5 becomes -1 and then 4294967295.
UINT TruncateToVolume(double scaled) noexcept {
    // Toward zero to 64 bits; the host receives the low 32.
    return static_cast<UINT>(static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled)));
}

// FAILED tests only for error codes, so S_FALSE, as from setting a mute state that is already in
// place, counts as RESULT_OK.
INT FromPlatform(HRESULT hr) noexcept { return FAILED(hr) ? RESULT_FAILED : RESULT_OK; }

// A call on the bound objects: what it answered may say that the binding is lost.
HRESULT Noted(HRESULT hr) { return NoteBindingAnswer(*g_volumeControl, hr); }
// The full HRESULT is noted first, because RESULT_FAILED no longer tells a lost binding from a
// refused argument.
INT FromBinding(HRESULT hr) { return FromPlatform(Noted(hr)); }

// The objects the commands call; null while nothing is bound.
IAudioEndpointVolume* BoundEndpoint() noexcept {
    // No context and a context with nothing bound both come out as null, so callers need a single
    // test.
    return g_volumeControl != nullptr ? g_volumeControl->endpointVolume : nullptr;
}

ISimpleAudioVolume* BoundSession() noexcept {
    return g_volumeControl != nullptr ? g_volumeControl->simpleVolume : nullptr;
}

// In linked mode the session belongs to the sinks' mirroring, not to the host.
bool SessionIsLinked() noexcept { return g_volumeControl->appVolumeMode == APP_VOLUME_LINKED; }

}  // namespace

// A volume of 150 gives 1.5, which the platform refuses as outside 0.0 to 1.0.
float VolumeToLevel(UINT volume) noexcept { return static_cast<float>(static_cast<double>(volume) / 100.0); }

// Volume 29 is stored as a float just below 0.29, which scales to 28.9999992; the addition lifts
// it to 29.0000992, so truncation yields 29 and not 28.
UINT MasterLevelToVolume(float level) noexcept { return TruncateToVolume(static_cast<double>(level) * 100.0 + 0.0001); }

// The float for 0.29 reads as 28 here, while 0.5 is exact and reads as 50.
UINT SessionLevelToVolume(float level) noexcept { return TruncateToVolume(static_cast<double>(level) * 100.0); }

// The answer is not noted, so a failure here leaves the loss records and the watch as they were.
// `mute` must point to a BOOL, as it is not tested.
INT ReadEndpointMute(CVolumeControl& context, BOOL* mute) {
    if (context.endpointVolume == nullptr) return RESULT_NOT_READY;
    return FromPlatform(context.endpointVolume->GetMute(mute));
}

INT SetMainMute(BOOL mute) {
    IAudioEndpointVolume* endpoint = BoundEndpoint();
    if (endpoint == nullptr) return RESULT_NOT_READY;
    // The platform passes this GUID on to the registered callbacks with the change, which lets a
    // receiver recognise where it came from.
    return FromBinding(endpoint->SetMute(mute, &g_volumeControl->eventContext));
}

INT GetMainMute(BOOL* muteOut) {
    IAudioEndpointVolume* endpoint = BoundEndpoint();
    if (endpoint == nullptr) return RESULT_NOT_READY;
    // Tested after the binding, so a null pointer with nothing bound answers RESULT_NOT_READY.
    if (muteOut == nullptr) return RESULT_BAD_ARGUMENT;
    return FromBinding(endpoint->GetMute(muteOut));
}

INT SetMainVolume(UINT volume) {
    IAudioEndpointVolume* endpoint = BoundEndpoint();
    if (endpoint == nullptr) return RESULT_NOT_READY;
    return FromBinding(endpoint->SetMasterVolumeLevelScalar(VolumeToLevel(volume), &g_volumeControl->eventContext));
}

INT GetMainVolume(UINT* volumeOut) {
    IAudioEndpointVolume* endpoint = BoundEndpoint();
    if (endpoint == nullptr) return RESULT_NOT_READY;
    if (volumeOut == nullptr) return RESULT_BAD_ARGUMENT;
    // Read into a local, so that the host's variable keeps its value when the call fails.
    float level = 0.0f;
    if (FAILED(Noted(endpoint->GetMasterVolumeLevelScalar(&level)))) return RESULT_FAILED;
    *volumeOut = MasterLevelToVolume(level);
    return RESULT_OK;
}

namespace {

// The capture endpoint's volume control; null while no capture endpoint is bound.
IAudioEndpointVolume* BoundCapture() noexcept {
    return g_volumeControl != nullptr ? g_volumeControl->captureVolume : nullptr;
}

// Without eCapture the default flow would apply, and a dead capture object would mark the render
// binding lost.
INT FromCapture(HRESULT hr) { return FromPlatform(NoteBindingAnswer(*g_volumeControl, hr, eCapture)); }

}  // namespace

INT SetCaptureMute(BOOL mute) {
    IAudioEndpointVolume* capture = BoundCapture();
    if (capture == nullptr) return RESULT_NOT_READY;
    return FromCapture(capture->SetMute(mute, &g_volumeControl->eventContext));
}

INT GetCaptureMute(BOOL* muteOut) {
    IAudioEndpointVolume* capture = BoundCapture();
    if (capture == nullptr) return RESULT_NOT_READY;
    if (muteOut == nullptr) return RESULT_BAD_ARGUMENT;
    return FromCapture(capture->GetMute(muteOut));
}

INT SetCaptureVolume(UINT volume) {
    IAudioEndpointVolume* capture = BoundCapture();
    if (capture == nullptr) return RESULT_NOT_READY;
    return FromCapture(capture->SetMasterVolumeLevelScalar(VolumeToLevel(volume), &g_volumeControl->eventContext));
}

INT GetCaptureVolume(UINT* volumeOut) {
    IAudioEndpointVolume* capture = BoundCapture();
    if (capture == nullptr) return RESULT_NOT_READY;
    if (volumeOut == nullptr) return RESULT_BAD_ARGUMENT;
    float level = 0.0f;
    if (FromCapture(capture->GetMasterVolumeLevelScalar(&level)) != RESULT_OK) return RESULT_FAILED;
    *volumeOut = MasterLevelToVolume(level);
    return RESULT_OK;
}

INT SetAppMute(BOOL mute) {
    ISimpleAudioVolume* session = BoundSession();
    if (session == nullptr) return RESULT_NOT_READY;
    // Must follow the null test, since SessionIsLinked reads g_volumeControl unchecked.
    if (SessionIsLinked()) return RESULT_APP_MODE_OFF;
    return FromBinding(session->SetMute(mute, &g_volumeControl->eventContext));
}

// Has no linked-mode test: the host may read the session's state in that mode, though it may not
// set it.
INT GetAppMute(BOOL* muteOut) {
    ISimpleAudioVolume* session = BoundSession();
    if (session == nullptr) return RESULT_NOT_READY;
    if (muteOut == nullptr) return RESULT_BAD_ARGUMENT;
    return FromBinding(session->GetMute(muteOut));
}

INT SetAppVolume(UINT volume) {
    ISimpleAudioVolume* session = BoundSession();
    if (session == nullptr) return RESULT_NOT_READY;
    if (SessionIsLinked()) return RESULT_APP_MODE_OFF;
    return FromBinding(session->SetMasterVolume(VolumeToLevel(volume), &g_volumeControl->eventContext));
}

INT GetAppVolume(UINT* volumeOut) {
    ISimpleAudioVolume* session = BoundSession();
    if (session == nullptr) return RESULT_NOT_READY;
    if (volumeOut == nullptr) return RESULT_BAD_ARGUMENT;
    float level = 0.0f;
    if (FAILED(Noted(session->GetMasterVolume(&level)))) return RESULT_FAILED;
    *volumeOut = SessionLevelToVolume(level);
    return RESULT_OK;
}

}  // namespace sorbel
