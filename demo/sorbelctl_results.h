// sorbelctl's words for what the library answers: its result codes by name with a one-line
// meaning, and what an endpoint message's wParam tells.
#ifndef SORBEL_DEMO_SORBELCTL_RESULTS_H
#define SORBEL_DEMO_SORBELCTL_RESULTS_H

#include <string>
#include <vector>

#include "Sorbel.h"

namespace sorbelctl {

struct ResultInfo {
    INT code;
    const char* name;
    const char* meaning;
};

// Every result code of Sorbel.h, in the order `codes` lists them.
extern const ResultInfo kResults[12];

// What an endpoint message's wParam tells.
struct EndpointEventInfo {
    WPARAM what;
    const char* name;
    const char* meaning;
};
// Every kind of endpoint message, in the order of their values.
const std::vector<EndpointEventInfo>& EndpointEvents();

// "endpoints: SORBEL_DEFAULT_CHANGED (the default playback endpoint changed)".
std::string EndpointEventLine(WPARAM what);

// "SORBEL_RESULT_FAILED (0x0010): a call on the endpoint or the session failed".
std::string DescribeResult(INT code);

// Reports a failed call; true when `result` is SORBEL_RESULT_OK.
bool Ok(const char* call, INT result);

}  // namespace sorbelctl

#endif
