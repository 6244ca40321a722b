// The host's side of the endpoint watch: starting, retargeting and stopping it, and keeping
// it told which endpoint is bound.
//
// Threading: the host's thread, one call at a time; the watch's settings reach its live
// callbacks whole.
#ifndef SORBEL_NOTIFY_ENDPOINT_WATCH_H
#define SORBEL_NOTIFY_ENDPOINT_WATCH_H

#include "core/context.h"

namespace sorbel {

// A window starts the watch (or retargets it), a null window stops it and waits for it
// (WaitForUnregisteredSinks), as every call that unregisters a callback does.
INT SetNotifyParamForEndpoints(HWND window, UINT message);

// Clears the watch's target, unregisters it and releases its enumerator; nothing when there
// is no watch. The watch counts as leaving: the caller waits for it.
void StopEndpointWatch(CVolumeControl& context);

// Tells a running watch what is bound now for `flow`: the id of the binding's device (held
// from the moment a binding has chosen its endpoint) and the binding's serial, or nothing.
void WatchBinding(CVolumeControl& context, EDataFlow flow = eRender);

// Tells a running watch the ids of the list of `flow` just listed (endpoint_notify.h).
void WatchListing(CVolumeControl& context, EDataFlow flow);

// Registers the watch the host asked for (the context's target) when it is not running,
// as after the audio service went; nothing when it runs or none was asked for.
void EnsureEndpointWatch(CVolumeControl& context);

// The watch's target into the session sink's settings, where a loss is told.
void ShareWatchTarget(CVolumeControl& context);

}  // namespace sorbel

#endif
