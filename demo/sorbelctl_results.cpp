/*
 * Puts the library's numbers into words from two tables, one for the wParam of endpoint messages
 * and one for result codes. Each lookup walks its table from the front and falls back to the bare
 * number when no row matches. Ok builds on the result table: the commands wrap library calls in
 * it, and it writes the error line itself, leaving its callers to choose the exit status.
 */
#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX
#endif

#include "sorbelctl_results.h"

#include "cli.h"

namespace sorbelctl {

using cli::Error;

// Built at the first call and kept until the program ends, so the returned reference stays valid
// for callers.
const std::vector<EndpointEventInfo>& EndpointEvents() {
    static const std::vector<EndpointEventInfo> events = {
        {SORBEL_ENDPOINTS_CHANGED, "SORBEL_ENDPOINTS_CHANGED",
         "a playback endpoint came or went, or was enabled or disabled"},
        {SORBEL_DEFAULT_CHANGED, "SORBEL_DEFAULT_CHANGED", "the default playback endpoint changed"},
        {SORBEL_BOUND_ENDPOINT_LOST, "SORBEL_BOUND_ENDPOINT_LOST", "the bound endpoint is no longer active"},
        {SORBEL_NAMES_CHANGED, "SORBEL_NAMES_CHANGED", "an endpoint's names changed"},
        {SORBEL_CAPTURE_ENDPOINTS_CHANGED, "SORBEL_CAPTURE_ENDPOINTS_CHANGED",
         "a capture endpoint came or went, or was enabled or disabled"},
        {SORBEL_CAPTURE_DEFAULT_CHANGED, "SORBEL_CAPTURE_DEFAULT_CHANGED", "the default capture endpoint changed"},
        {SORBEL_BOUND_CAPTURE_ENDPOINT_LOST, "SORBEL_BOUND_CAPTURE_ENDPOINT_LOST",
         "the bound capture endpoint is no longer active"},
        {SORBEL_CAPTURE_NAMES_CHANGED, "SORBEL_CAPTURE_NAMES_CHANGED", "a capture endpoint's names changed"},
        {SORBEL_COMMUNICATIONS_DEFAULT_CHANGED, "SORBEL_COMMUNICATIONS_DEFAULT_CHANGED",
         "the default playback endpoint for communications changed"},
        {SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED, "SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED",
         "the default capture endpoint for communications changed"},
    };
    return events;
}

std::string EndpointEventLine(WPARAM what) {
    for (const EndpointEventInfo& info : EndpointEvents())
        if (info.what == what) return std::string("endpoints: ") + info.name + " (" + info.meaning + ")";
    return "endpoints: wParam " + std::to_string(what);
}


// The 12 must match the rows: a thirteenth does not compile, while a missing one leaves a zeroed
// entry, whose null name DescribeResult would pass to std::string if code 0 matched it.
const ResultInfo kResults[12] = {
    {SORBEL_RESULT_OK, "SORBEL_RESULT_OK", "success"},
    {SORBEL_RESULT_ALREADY, "SORBEL_RESULT_ALREADY", "the library is initialised, or an endpoint is bound, already"},
    {SORBEL_RESULT_FAILED, "SORBEL_RESULT_FAILED", "a call on the endpoint or the session failed"},
    {SORBEL_RESULT_BAD_ARGUMENT, "SORBEL_RESULT_BAD_ARGUMENT",
     "an endpoint index out of range, or a missing buffer or pointer"},
    {SORBEL_RESULT_NO_MEMORY, "SORBEL_RESULT_NO_MEMORY", "the library could not allocate its state"},
    {SORBEL_RESULT_NOT_READY, "SORBEL_RESULT_NOT_READY", "not initialised, or no endpoint bound"},
    {SORBEL_RESULT_NO_ENUMERATOR, "SORBEL_RESULT_NO_ENUMERATOR", "the audio device enumerator cannot be created"},
    {SORBEL_RESULT_ENUM_FAILED, "SORBEL_RESULT_ENUM_FAILED", "the playback endpoints cannot be listed or counted"},
    {SORBEL_RESULT_NO_DEVICE, "SORBEL_RESULT_NO_DEVICE", "the endpoint at that index cannot be obtained"},
    {SORBEL_RESULT_NO_ENDPOINT_VOLUME, "SORBEL_RESULT_NO_ENDPOINT_VOLUME",
     "the endpoint's volume control cannot be activated"},
    {SORBEL_RESULT_REGISTER_FAILED, "SORBEL_RESULT_REGISTER_FAILED",
     "the endpoint change notification cannot be registered"},
    {SORBEL_RESULT_APP_MODE_OFF, "SORBEL_RESULT_APP_MODE_OFF",
     "a session setting asked for in linked mode (use --separate)"},
};

std::string DescribeResult(INT code) {
    for (const ResultInfo& info : kResults)
        if (info.code == code)
            return std::string(info.name) + " (" + cli::Hex(static_cast<unsigned long>(info.code), 4) +
                   "): " + info.meaning;
    // The decimal keeps the sign and the cast gives Hex the unsigned value: -1 is shown as -1 and
    // as the hex of 4294967295.
    return "unknown result " + std::to_string(code) + " (" + cli::Hex(static_cast<UINT>(code)) + ")";
}

// Silent on success, so calls chained with || stop at the first failure with one error line.
// SORBEL_RESULT_ALREADY counts as a failure too. Counts and indexes, where -1 means failure, do
// not belong here; their callers test for a negative value.
bool Ok(const char* call, INT result) {
    if (result == SORBEL_RESULT_OK) return true;
    Error(std::string(call) + ": " + DescribeResult(result));
    return false;
}


}  // namespace sorbelctl
