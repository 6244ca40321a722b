// Endpoint discovery, for render and for capture endpoints: the number of active endpoints, the two names of one, the
// index of the default one, found by its names, the ids by which a host remembers an
// endpoint, the bound endpoint's index by its id, and a fresh listing.
//
// Threading: the host's thread, one call at a time, like every export.
#ifndef SORBEL_DISCOVERY_DISCOVERY_H
#define SORBEL_DISCOVERY_DISCOVERY_H

#include "core/context.h"
#include "core/result.h"

namespace sorbel {

// Name buffers hold this many WCHAR, the NUL included; longer names are cut to fit.
constexpr UINT kNameChars = SORBEL_NAME_CHARS;

INT CountEndpoints(CVolumeControl& context, EDataFlow flow = eRender);
INT ReadEndpointNames(CVolumeControl& context, UINT index, WCHAR* interfaceName, WCHAR* deviceDesc,
                      EDataFlow flow = eRender);
INT FindDefaultEndpointIndex(CVolumeControl& context);

// The endpoint's id (IMMDevice::GetId), to be freed with FreeDeviceId; null when it cannot
// be read, anything a failing call left freed already.
LPWSTR ReadDeviceId(IMMDevice* device) noexcept;
void FreeDeviceId(LPWSTR id) noexcept;
bool SameDeviceId(LPCWSTR a, LPCWSTR b) noexcept;

INT GetCountEndpoint();
INT GetDefaultEndpointIndex();
INT GetEndPointName(UINT index, WCHAR* interfaceName, WCHAR* deviceDesc);
// Drops the held collections and obtains fresh ones (the capture one when one was held);
// the bindings stay as they are.
INT RefreshEndpoints();
// The bound endpoint's position in the held collection (obtained again when it is missing),
// found by its id; -1 otherwise, and while the binding's volume control refuses it.
INT GetBoundEndpointIndex();
// The id of the endpoint at `index` of the held collection, cut like a name.
INT GetEndPointId(UINT index, WCHAR* id);

// The capture side, on the held capture collection, as the render calls above; the
// defaults (both flows' communications role, the capture console role) are found by id in
// the held list of their flow, -1 when there is none.
INT GetCountOf(EDataFlow flow);
INT GetCountCaptureEndpoint();
INT GetCaptureEndPointName(UINT index, WCHAR* interfaceName, WCHAR* deviceDesc);
INT GetCaptureEndPointId(UINT index, WCHAR* id);
INT GetDefaultCaptureEndpointIndex();
INT GetDefaultCommunicationsEndpointIndex();
INT GetDefaultCommunicationsCaptureEndpointIndex();
INT GetBoundCaptureEndpointIndex();

}  // namespace sorbel

#endif
