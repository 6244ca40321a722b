// The one header through which the library reaches COM, Core Audio, window messaging
// and string formatting. On Windows it is the system's headers; elsewhere our own
// declarations, implemented by the simulated audio system.
#ifndef SORBEL_PLATFORM_PLATFORM_H
#define SORBEL_PLATFORM_PLATFORM_H

#if defined(_WIN32)
#include <windows.h>
#include <objbase.h>
#include <mmdeviceapi.h>
#include <endpointvolume.h>
#include <audiopolicy.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>
// Wide literals in the platform's own character type.
#define SORBEL_WIDE(s) L##s
// The module definition file names the exports and their ordinals.
#define SORBEL_EXPORT
#else
#include "native/coreaudio.h"
#define SORBEL_WIDE(s) u##s
// The shared library shows its thirty-nine exports and nothing else.
#define SORBEL_EXPORT __attribute__((visibility("default")))
#endif

#include <cstddef>

namespace sorbel::platform {

// The single allocation point for the library's own objects (the context and the two
// sinks). Returns null when memory cannot be had; never throws.
void* Allocate(std::size_t size) noexcept;
void Free(void* block) noexcept;

}  // namespace sorbel::platform

#endif
