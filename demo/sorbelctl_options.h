// sorbelctl's options: what each command accepts, the values given, and the message
// numbers it asks the library for.
#ifndef SORBEL_DEMO_SORBELCTL_OPTIONS_H
#define SORBEL_DEMO_SORBELCTL_OPTIONS_H

#include <string>
#include <vector>

#include "Sorbel.h"

namespace sorbelctl {

// The message numbers sorbelctl asks for: WM_APP + 1 and WM_APP + 2.
constexpr UINT kAppMessageBase = 0x8000;
constexpr UINT kDefaultMasterMessage = kAppMessageBase + 1;
constexpr UINT kDefaultAppMessage = kAppMessageBase + 2;
// The endpoint messages of `watch` and `bind` (SetNotifyParamForEndpoints): WM_APP + 3.
constexpr UINT kEndpointMessage = kAppMessageBase + 3;
// The capture change messages of `mic watch`: WM_APP + 4.
constexpr UINT kCaptureMessage = kAppMessageBase + 4;

enum OptionSet : unsigned {
    kOptEndpoint = 1,
    kOptMode = 2,
    kOptMessages = 4,
    kOptSeconds = 8,
    kOptFull = 16,
    kOptJson = 32,
    kOptValue = 64,
    kOptIds = 128,
    kOptCapture = 256,
};

struct Options {
    bool hasEndpoint = false;
    std::string endpointText;  // as given: an index, an id or a name (see ResolveEndpoint)
    UINT endpoint = 0;         // the index, once resolved
    bool hasMode = false;
    INT mode = SORBEL_APP_VOLUME_SEPARATE;
    bool hasMessage = false;
    UINT message = kDefaultMasterMessage;
    bool hasAppMessage = false;
    UINT appMessage = kDefaultAppMessage;
    bool hasSeconds = false;
    double seconds = 0;
    bool full = false;  // list: names as the library gives them, however long
    bool json = false;   // list, get: one JSON object instead of the text
    bool value = false;  // get: the master volume alone
    bool ids = false;    // list: each endpoint's id too
    bool capture = false;  // list: the capture endpoints (microphones) instead
};

// Reads the options of `words` (the command first) that `allowed` admits into `options` and
// the other words into `positional`; false, after saying why, on a usage error.
bool ParseOptions(const std::vector<std::string>& words, unsigned allowed, Options& options,
                  std::vector<std::string>& positional);

}  // namespace sorbelctl

#endif
