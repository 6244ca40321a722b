// The system a demo host first meets on the simulator: the same for sorbelctl's native
// build and for sorbelsim.dll, so that the demo scripts read alike. Speakers (the default),
// headphones, an HDMI output with a character beyond the Basic Multilingual Plane, and a
// line out that is disabled and so never listed, in the order the system lists them.
#ifndef SORBEL_SIM_DEMO_ENDPOINTS_H
#define SORBEL_SIM_DEMO_ENDPOINTS_H

#include "system.h"

namespace sim {

struct DemoEndpoint {
    const char* id;
    const char16_t* interfaceName;
    const char16_t* deviceDesc;
    float level;
    bool active;
};

inline constexpr DemoEndpoint kDemoEndpoints[] = {
    {"speakers", u"Realtek(R) Audio", u"Speakers", 0.8f, true},
    {"headphones", u"USB Audio Device", u"Kopfh\u00f6rer", 0.5f, true},
    {"hdmi", u"NVIDIA High Definition Audio", u"LG TV \U0001F4FA", 1.0f, true},
    {"line-out", u"Realtek(R) Audio", u"Line Out", 1.0f, false},  // disabled: never listed
};
inline constexpr const char* kDemoDefaultId = "speakers";

inline void AddDemoEndpoint(const DemoEndpoint& endpoint) {
    EndpointConfig config;
    config.id = endpoint.id;
    config.interfaceName = endpoint.interfaceName;
    config.deviceDesc = endpoint.deviceDesc;
    config.masterLevel = endpoint.level;
    config.active = endpoint.active;
    AddEndpoint(config);
}

}  // namespace sim

#endif
