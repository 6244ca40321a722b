// Endpoint discovery: the number of active render endpoints, the two names of one, and
// the index of the default one, found by its names.
//
// Threading: the host's thread, one call at a time, like every export.
#ifndef SORBEL_DISCOVERY_DISCOVERY_H
#define SORBEL_DISCOVERY_DISCOVERY_H

#include "core/context.h"
#include "core/result.h"

namespace sorbel {

// Name buffers hold this many WCHAR, the NUL included; longer names are cut to fit.
constexpr UINT kNameChars = SORBEL_NAME_CHARS;

INT CountEndpoints(CVolumeControl& context);
INT ReadEndpointNames(CVolumeControl& context, UINT index, WCHAR* interfaceName, WCHAR* deviceDesc);
INT FindDefaultEndpointIndex(CVolumeControl& context);

INT GetCountEndpoint();
INT GetDefaultEndpointIndex();
INT GetEndPointName(UINT index, WCHAR* interfaceName, WCHAR* deviceDesc);

}  // namespace sorbel

#endif
