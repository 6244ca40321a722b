// The host's side of change notification: the message targets of the sinks and the
// event context that marks the library's own writes.
//
// Threading: the host's thread, one call at a time; the writes reach live sinks through
// their shared settings, which callbacks read whole.
#ifndef SORBEL_NOTIFY_NOTIFY_SETTINGS_H
#define SORBEL_NOTIFY_NOTIFY_SETTINGS_H

#include "platform/platform.h"

namespace sorbel {

INT SetNotifyParam(HWND window, UINT message);
INT ResetNotifyParam();
INT SetNotifyParamForApp(HWND window, UINT message);
INT ResetNotifyParamForApp();
INT SetNotifyGUID(const GUID& guid);
// The capture sink's target: RESULT_NOT_READY while no capture endpoint is bound.
INT SetNotifyParamForCapture(HWND window, UINT message);
INT ResetNotifyParamForCapture();

}  // namespace sorbel

#endif
