// The system a demo host first meets on the simulator: the same for sorbelctl's native
// build and for sorbelsim.dll, so that the demo scripts read alike. Speakers (the default),
// headphones, an HDMI output with a character beyond the Basic Multilingual Plane, and a
// line out that is disabled and so never listed, in the order the system lists them; and
// the microphones: a headset's (the default of the console and communications roles, with a
// mute button of its own), a webcam's, and a line in that is disabled.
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
    EDataFlow flow = eRender;
};

inline constexpr DemoEndpoint kDemoEndpoints[] = {
    {"speakers", u"Realtek(R) Audio", u"Speakers", 0.8f, true},
    {"headphones", u"USB Audio Device", u"Kopfh\u00f6rer", 0.5f, true},
    {"hdmi", u"NVIDIA High Definition Audio", u"LG TV \U0001F4FA", 1.0f, true},
    {"line-out", u"Realtek(R) Audio", u"Line Out", 1.0f, false},  // disabled: never listed
};
inline constexpr const char* kDemoDefaultId = "speakers";

inline constexpr DemoEndpoint kDemoMicrophones[] = {
    {"headset-mic", u"USB Audio Device", u"Headset-Mikrofon", 0.7f, true, eCapture},
    {"webcam-mic", u"USB Video Device", u"Webcam-Mikrofon \U0001F3A5", 0.5f, true, eCapture},
    {"line-in", u"Realtek(R) Audio", u"Line In", 1.0f, false, eCapture},  // disabled: never listed
};
inline constexpr const char* kDemoDefaultMicId = "headset-mic";

inline void AddDemoEndpoint(const DemoEndpoint& endpoint) {
    EndpointConfig config;
    config.id = endpoint.id;
    config.interfaceName = endpoint.interfaceName;
    config.deviceDesc = endpoint.deviceDesc;
    config.masterLevel = endpoint.level;
    config.active = endpoint.active;
    config.flow = endpoint.flow;
    AddEndpoint(config);
}

// The microphones, and their default for the console and the communications roles.
inline void AddDemoMicrophones() {
    for (const DemoEndpoint& microphone : kDemoMicrophones) AddDemoEndpoint(microphone);
    SetDefaultEndpointForRole(kDemoDefaultMicId, eConsole);
    SetDefaultEndpointForRole(kDemoDefaultMicId, eCommunications);
}

}  // namespace sim

#endif
