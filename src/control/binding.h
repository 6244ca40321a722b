// Binding one render endpoint and the host process's default session on it, with both
// notification sinks registered; and binding one capture endpoint with its sink.
//
// Threading: the host's thread, one call at a time. The sinks may be called by the
// platform from the moment each is registered, while the binding is still running; each
// is fully configured before it is registered.
#ifndef SORBEL_CONTROL_BINDING_H
#define SORBEL_CONTROL_BINDING_H

#include "core/context.h"

namespace sorbel {

// Acquires the binding for the endpoint at `index`; undoes every completed step on failure.
INT BindEndpoint(CVolumeControl& context, UINT index);

INT InitializeEndPoint(UINT index, INT appVolumeMode, HWND window, UINT message);
INT UninitializeEndPoint();

// The capture binding, beside the render one and independent of it: the capture endpoint at
// `index` of the held capture list, its volume control and the capture sink registered on
// it; every completed step undone on failure.
INT InitializeCaptureEndPoint(UINT index, HWND window, UINT message);
INT UninitializeCaptureEndPoint();

}  // namespace sorbel

#endif
