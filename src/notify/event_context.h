// Event contexts: the GUIDs that mark who made a volume or mute change.
#ifndef SORBEL_NOTIFY_EVENT_CONTEXT_H
#define SORBEL_NOTIFY_EVENT_CONTEXT_H

#include "platform/platform.h"

namespace sorbel {

// Marks the session writes with which the endpoint sink keeps the session in step with the
// endpoint, so that the session sink leaves them alone. Fixed for the library's lifetime:
// {F485F0EB-E9FD-4A83-9787-6BB33F835B93}.
extern const GUID GUID_VolumeSync;

// All 16 bytes equal.
bool SameGuid(const GUID& a, const GUID& b) noexcept;

// A null context pointer, which the platform hands over when a writer gave none, is never
// the library's own context nor GUID_VolumeSync.
bool IsContext(LPCGUID candidate, const GUID& context) noexcept;

// A new event context from CoCreateGuid. When that fails, a value that is still not all
// zero and not GUID_VolumeSync, so that other programs' writes, which often carry
// GUID_NULL, are never taken for the library's own.
GUID NewEventContext() noexcept;

}  // namespace sorbel

#endif
