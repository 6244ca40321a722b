// The exported functions: each hands its arguments to the worker that does the job.
#include "platform/platform.h"

// Defined ahead of Sorbel.h so that the macro has the same meaning there as in the definitions
// below.
#define SORBEL_API SORBEL_EXPORT
#include "Sorbel.h"

#include "control/binding.h"
#include "control/volume.h"
#include "core/context.h"
#include "discovery/discovery.h"
#include "notify/endpoint_watch.h"
#include "notify/notify_settings.h"

extern "C" {

// The sorbel:: qualifier matters in each of these functions: unqualified, the name would find the
// exported function itself and recurse without end. A second call answers RESULT_ALREADY and
// leaves the existing context alone.
SORBEL_API INT WINAPI Initialize(void) { return sorbel::Initialize(); }
// Answers RESULT_OK even when nothing was initialised. It can block: releasing the capture and the
// render binding each waits for its sinks, for up to 100 steps of 10 ms, or about one second.
SORBEL_API INT WINAPI Uninitialize(void) { return sorbel::Uninitialize(); }
SORBEL_API INT WINAPI GetCountEndpoint(void) { return sorbel::GetCountEndpoint(); }
SORBEL_API INT WINAPI GetDefaultEndpointIndex(void) { return sorbel::GetDefaultEndpointIndex(); }
// No length travels with the two buffers, so the host has to provide enough room for the texts.
SORBEL_API INT WINAPI GetEndPointName(UINT index, WCHAR* interfaceName, WCHAR* deviceDesc) {
    return sorbel::GetEndPointName(index, interfaceName, deviceDesc);
}
SORBEL_API INT WINAPI InitializeEndPoint(UINT index, INT appVolumeMode, HWND window, UINT message) {
    return sorbel::InitializeEndPoint(index, appVolumeMode, window, message);
}
SORBEL_API INT WINAPI UninitializeEndPoint(void) { return sorbel::UninitializeEndPoint(); }
SORBEL_API INT WINAPI SetNotifyParam(HWND window, UINT message) { return sorbel::SetNotifyParam(window, message); }
SORBEL_API INT WINAPI ResetNotifyParam(void) { return sorbel::ResetNotifyParam(); }
// Any non-zero BOOL is TRUE (Delphi's True is -1); the platform is given 0 or 1.
SORBEL_API INT WINAPI SetMainMute(BOOL mute) { return sorbel::SetMainMute(mute != FALSE ? TRUE : FALSE); }
// The platform writes straight into the host's variable, which stays untouched when nothing is
// bound.
SORBEL_API INT WINAPI GetMainMute(BOOL* muteOut) { return sorbel::GetMainMute(muteOut); }
// The number goes on unchecked. A host's -1 arrives as 4294967295, becomes a level of about
// 42949673 and comes back as RESULT_FAILED.
SORBEL_API INT WINAPI SetMainVolume(UINT volume) { return sorbel::SetMainVolume(volume); }
SORBEL_API INT WINAPI GetMainVolume(UINT* volumeOut) { return sorbel::GetMainVolume(volumeOut); }
// The GUID is taken by value, all 16 bytes of it; changing it to a pointer would break the calling
// convention for existing hosts.
SORBEL_API INT WINAPI SetNotifyGUID(GUID guid) { return sorbel::SetNotifyGUID(guid); }
// Answers RESULT_APP_MODE_OFF while the context's mode is APP_VOLUME_LINKED, the mode Initialize
// starts with.
SORBEL_API INT WINAPI SetAppMute(BOOL mute) { return sorbel::SetAppMute(mute != FALSE ? TRUE : FALSE); }
SORBEL_API INT WINAPI GetAppMute(BOOL* muteOut) { return sorbel::GetAppMute(muteOut); }
SORBEL_API INT WINAPI SetAppVolume(UINT volume) { return sorbel::SetAppVolume(volume); }
// May read one lower than the volume that was set, as 28 after 29, because the session's
// conversion truncates without the small addition GetMainVolume uses.
SORBEL_API INT WINAPI GetAppVolume(UINT* volumeOut) { return sorbel::GetAppVolume(volumeOut); }
SORBEL_API INT WINAPI SetNotifyParamForApp(HWND window, UINT message) {
    return sorbel::SetNotifyParamForApp(window, message);
}
SORBEL_API INT WINAPI ResetNotifyParamForApp(void) { return sorbel::ResetNotifyParamForApp(); }
SORBEL_API INT WINAPI SetNotifyParamForEndpoints(HWND window, UINT message) {
    return sorbel::SetNotifyParamForEndpoints(window, message);
}
SORBEL_API INT WINAPI RefreshEndpoints(void) { return sorbel::RefreshEndpoints(); }
SORBEL_API INT WINAPI GetBoundEndpointIndex(void) { return sorbel::GetBoundEndpointIndex(); }
SORBEL_API INT WINAPI GetEndPointId(UINT index, WCHAR* id) { return sorbel::GetEndPointId(index, id); }
SORBEL_API INT WINAPI GetCountCaptureEndpoint(void) { return sorbel::GetCountCaptureEndpoint(); }
SORBEL_API INT WINAPI GetCaptureEndPointName(UINT index, WCHAR* interfaceName, WCHAR* deviceDesc) {
    return sorbel::GetCaptureEndPointName(index, interfaceName, deviceDesc);
}
SORBEL_API INT WINAPI GetCaptureEndPointId(UINT index, WCHAR* id) { return sorbel::GetCaptureEndPointId(index, id); }
SORBEL_API INT WINAPI GetDefaultCaptureEndpointIndex(void) { return sorbel::GetDefaultCaptureEndpointIndex(); }
SORBEL_API INT WINAPI GetDefaultCommunicationsEndpointIndex(void) {
    return sorbel::GetDefaultCommunicationsEndpointIndex();
}
SORBEL_API INT WINAPI GetDefaultCommunicationsCaptureEndpointIndex(void) {
    return sorbel::GetDefaultCommunicationsCaptureEndpointIndex();
}
// The index counts within the capture list, so the same number means a different endpoint than in
// InitializeEndPoint. Either binding can be made or undone without the other.
SORBEL_API INT WINAPI InitializeCaptureEndPoint(UINT index, HWND window, UINT message) {
    return sorbel::InitializeCaptureEndPoint(index, window, message);
}
SORBEL_API INT WINAPI UninitializeCaptureEndPoint(void) { return sorbel::UninitializeCaptureEndPoint(); }
// Reduced to 0 or 1 like the other mute setters, so a Delphi True of -1 reaches the platform as 1.
SORBEL_API INT WINAPI SetCaptureMute(BOOL mute) { return sorbel::SetCaptureMute(mute != FALSE ? TRUE : FALSE); }
SORBEL_API INT WINAPI GetCaptureMute(BOOL* muteOut) { return sorbel::GetCaptureMute(muteOut); }
SORBEL_API INT WINAPI SetCaptureVolume(UINT volume) { return sorbel::SetCaptureVolume(volume); }
// Shares the master volume's conversion, so a level set from 29 reads back as 29.
SORBEL_API INT WINAPI GetCaptureVolume(UINT* volumeOut) { return sorbel::GetCaptureVolume(volumeOut); }
SORBEL_API INT WINAPI SetNotifyParamForCapture(HWND window, UINT message) {
    return sorbel::SetNotifyParamForCapture(window, message);
}
SORBEL_API INT WINAPI ResetNotifyParamForCapture(void) { return sorbel::ResetNotifyParamForCapture(); }
SORBEL_API INT WINAPI GetBoundCaptureEndpointIndex(void) { return sorbel::GetBoundCaptureEndpointIndex(); }

}  // extern "C"
