// The results each export may return, as its documentation lists them.
#include "harness.h"

#include <map>
#include <set>
#include <string>

#include "Sorbel.h"
#include "steps.h"

namespace sorbel_fuzz {
namespace {

// --- what the allowed results are ---------------------------------------------------------

const std::map<std::string, std::set<INT>>& ResultTable() {
    // Built once, on the first call, and shared by later ones. Keys are matched exactly, including
    // case: InitializeEndPoint has a capital P, RefreshEndpoints does not. The sets differ between
    // exports that look alike, so a row can't be copied from its neighbour: the volume and mute
    // getters list BAD_ARGUMENT where their setters don't, SetAppMute and SetAppVolume list
    // APP_MODE_OFF where their getters don't, and InitializeEndPoint lists FAILED and NOT_READY
    // where InitializeCaptureEndPoint doesn't.
    static const std::map<std::string, std::set<INT>> table = {
        {"Initialize", {OK, ALREADY, NO_MEMORY, NO_ENUMERATOR, ENUM_FAILED}},
        {"Uninitialize", {OK}},
        {"GetEndPointName", {OK, BAD_ARGUMENT, NO_MEMORY, NO_ENUMERATOR, ENUM_FAILED, NO_DEVICE, FAILED}},
        {"InitializeEndPoint",
         {OK, ALREADY, NO_MEMORY, NO_ENUMERATOR, ENUM_FAILED, BAD_ARGUMENT, NO_DEVICE, NO_ENDPOINT_VOLUME,
          REGISTER_FAILED, FAILED, NOT_READY}},
        {"UninitializeEndPoint", {OK, NOT_READY}},
        {"SetNotifyParam", {OK, NOT_READY}},
        {"ResetNotifyParam", {OK, NOT_READY}},
        {"SetMainMute", {OK, FAILED, NOT_READY}},
        {"GetMainMute", {OK, FAILED, NOT_READY, BAD_ARGUMENT}},
        {"SetMainVolume", {OK, FAILED, NOT_READY}},
        {"GetMainVolume", {OK, FAILED, NOT_READY, BAD_ARGUMENT}},
        {"SetNotifyGUID", {OK, NOT_READY}},
        {"SetAppMute", {OK, FAILED, NOT_READY, APP_MODE_OFF}},
        {"GetAppMute", {OK, FAILED, NOT_READY, BAD_ARGUMENT}},
        {"SetAppVolume", {OK, FAILED, NOT_READY, APP_MODE_OFF}},
        {"GetAppVolume", {OK, FAILED, NOT_READY, BAD_ARGUMENT}},
        {"SetNotifyParamForApp", {OK, NOT_READY, APP_MODE_OFF}},
        {"ResetNotifyParamForApp", {OK, NOT_READY, APP_MODE_OFF}},
        {"SetNotifyParamForEndpoints", {OK, NOT_READY, REGISTER_FAILED}},
        {"RefreshEndpoints", {OK, NOT_READY, ENUM_FAILED}},
        {"GetEndPointId", {OK, BAD_ARGUMENT, NO_MEMORY, NO_ENUMERATOR, ENUM_FAILED, NO_DEVICE, FAILED}},
        {"GetCaptureEndPointName", {OK, BAD_ARGUMENT, NO_MEMORY, NO_ENUMERATOR, ENUM_FAILED, NO_DEVICE, FAILED}},
        {"GetCaptureEndPointId", {OK, BAD_ARGUMENT, NO_MEMORY, NO_ENUMERATOR, ENUM_FAILED, NO_DEVICE, FAILED}},
        {"InitializeCaptureEndPoint",
         {OK, ALREADY, NO_MEMORY, NO_ENUMERATOR, ENUM_FAILED, BAD_ARGUMENT, NO_DEVICE, NO_ENDPOINT_VOLUME,
          REGISTER_FAILED}},
        {"UninitializeCaptureEndPoint", {OK, NOT_READY}},
        {"SetCaptureMute", {OK, FAILED, NOT_READY}},
        {"GetCaptureMute", {OK, FAILED, NOT_READY, BAD_ARGUMENT}},
        {"SetCaptureVolume", {OK, FAILED, NOT_READY}},
        {"GetCaptureVolume", {OK, FAILED, NOT_READY, BAD_ARGUMENT}},
        {"SetNotifyParamForCapture", {OK, NOT_READY}},
        {"ResetNotifyParamForCapture", {OK, NOT_READY}},
    };
    // The static table outlives the call, so the reference stays good and lookups copy nothing.
    return table;
}

}  // namespace

// Looks the export up first, then the result in that export's own set. A name without a row gives
// false for every result, so an export has to be added to the table before its results can pass;
// GetCountEndpoint, for one, has no row. For example, APP_MODE_OFF is found under
// SetNotifyParamForApp, but the row of SetNotifyParam holds only OK and NOT_READY.
bool ResultAllowed(const std::string& exportName, INT result) {
    const auto found = ResultTable().find(exportName);
    return found != ResultTable().end() && found->second.count(result) != 0;
}

}  // namespace sorbel_fuzz
