// The volume and mute commands on the bound endpoint, the host's session and the bound
// capture endpoint, and the
// conversions between the host's 0..100 scale and the platform's 0.0..1.0 level.
//
// Threading: the host's thread, one call at a time; the objects used are the context's
// own, so the host does not run these while another thread binds or unbinds.
#ifndef SORBEL_CONTROL_VOLUME_H
#define SORBEL_CONTROL_VOLUME_H

#include "core/context.h"

namespace sorbel {

// Volume to level: through double precision, one rounding to float, no range test.
float VolumeToLevel(UINT volume) noexcept;
// Level to volume for the master volume: a hair (0.0001) is added before truncation so
// that every level made by VolumeToLevel reads back as its volume.
UINT MasterLevelToVolume(float level) noexcept;
// Level to volume for the session volume: plain truncation, as hosts have always seen it.
UINT SessionLevelToVolume(float level) noexcept;

// The endpoint mute into `mute`: RESULT_NOT_READY with no endpoint bound.
INT ReadEndpointMute(CVolumeControl& context, BOOL* mute);

INT SetMainMute(BOOL mute);
INT GetMainMute(BOOL* muteOut);
INT SetMainVolume(UINT volume);
INT GetMainVolume(UINT* volumeOut);
INT SetAppMute(BOOL mute);
INT GetAppMute(BOOL* muteOut);
INT SetAppVolume(UINT volume);
INT GetAppVolume(UINT* volumeOut);
// The capture endpoint's, with the master volume's conversions.
INT SetCaptureMute(BOOL mute);
INT GetCaptureMute(BOOL* muteOut);
INT SetCaptureVolume(UINT volume);
INT GetCaptureVolume(UINT* volumeOut);

}  // namespace sorbel

#endif
