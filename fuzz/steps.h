// The vocabulary of the fuzz harness's steps: each kind of step with the arguments it
// takes, and the values each argument's selector stands for. The codec (step_codec.cpp)
// reads steps from bytes, the text form (step_text.cpp) writes and reads them as lines,
// and the runner (runner.cpp) carries them out.
#ifndef SORBEL_FUZZ_STEPS_H
#define SORBEL_FUZZ_STEPS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Sorbel.h"
#include "harness.h"
#include "simulator.h"

namespace sorbel_fuzz {

// --- the vocabulary of steps -------------------------------------------------------------

enum class Arg : std::uint8_t {
    Index,     // UINT endpoint index: 0..9, the UINT extremes, raw
    Mode,      // INT appVolumeMode: 0, 1, 2, 5, -1, INT_MIN, INT_MAX, raw
    Window,    // HWND: none, 0x100..0x600, raw
    Message,   // UINT message number
    Volume,    // UINT volume: 0..200, 1000, UINT_MAX, 2^24 + 1, 2^31, raw
    Bool,      // BOOL: 0, 1, 2, -1, raw
    Out,       // an out-pointer: null or a guarded value
    Buffers,   // the two name buffers, either null
    Guid,      // SetNotifyGUID's argument
    Context,   // the event context another program passes
    Endpoint,  // e0..e7
    Default,   // e0..e7 or none
    Level,     // float level another program sets, also outside 0..1 and NaN
    Share,     // a valid level for a new endpoint
    Names,     // a pair of names
    Forms,     // how each name is stored
    Active,    // on / off
    When,      // deliver now, or leave for later
    FaultOp,   // an operation to fail
    Nth,       // 1..3: which call of it
    Leave,     // whether the failing call leaves an object
    Result,    // the failure's HRESULT
    Delivery,  // on the notification thread, or synchronously on the writer's; held; unreferenced
    Reason,    // why a session is disconnected (AudioSessionDisconnectReason)
    Announce,  // the audio service's stop told to the sessions, or a crash
    Survive,   // whether the enumerators alive work again after the restart
    Mic,       // m0, m1: the capture endpoints
    Role,      // console, multimedia, communications
};

enum Kind : std::uint8_t {
    kInitialize,
    kUninitialize,
    kGetCountEndpoint,
    kGetDefaultEndpointIndex,
    kGetEndPointName,
    kInitializeEndPoint,
    kUninitializeEndPoint,
    kSetNotifyParam,
    kResetNotifyParam,
    kSetMainMute,
    kGetMainMute,
    kSetMainVolume,
    kGetMainVolume,
    kSetNotifyGUID,
    kSetAppMute,
    kGetAppMute,
    kSetAppVolume,
    kGetAppVolume,
    kSetNotifyParamForApp,
    kResetNotifyParamForApp,
    kExportCount,
    kOtherMasterLevel = kExportCount,
    kOtherMasterMute,
    kOtherSessionLevel,
    kOtherSessionMute,
    kAddEndpoint,
    kRemoveEndpoint,
    kSetActive,
    kRenameEndpoint,
    kDefault,
    kFault,
    kWait,
    kDelivery,
    // The exports for endpoints that come and go, after the system's steps.
    kSetNotifyParamForEndpoints,
    kRefreshEndpoints,
    kGetBoundEndpointIndex,
    kGetEndPointId,
    // The platform taking the binding away, after the endpoint exports.
    kDisconnectSession,
    kServiceRestart,
    // The capture exports, then what other programs and the system do to capture endpoints.
    kGetCountCaptureEndpoint,
    kGetCaptureEndPointName,
    kGetCaptureEndPointId,
    kGetDefaultCaptureEndpointIndex,
    kGetDefaultCommunicationsEndpointIndex,
    kGetDefaultCommunicationsCaptureEndpointIndex,
    kInitializeCaptureEndPoint,
    kUninitializeCaptureEndPoint,
    kSetCaptureMute,
    kGetCaptureMute,
    kSetCaptureVolume,
    kGetCaptureVolume,
    kSetNotifyParamForCapture,
    kResetNotifyParamForCapture,
    kGetBoundCaptureEndpointIndex,
    kOtherCaptureLevel,
    kOtherCaptureMute,
    kAddCaptureEndpoint,
    kRemoveCaptureEndpoint,
    kSetCaptureActive,
    kCaptureDefault,
    kKindCount,
};

inline bool IsCaptureExport(std::uint8_t kind) {
    return kind >= kGetCountCaptureEndpoint && kind <= kGetBoundCaptureEndpointIndex;
}

inline bool IsExport(std::uint8_t kind) {
    return kind < kExportCount || (kind >= kSetNotifyParamForEndpoints && kind <= kGetEndPointId) ||
           IsCaptureExport(kind);
}

struct StepShape {
    const char* name;
    std::vector<Arg> args;
};

inline const std::vector<StepShape>& Shapes() {
    static const std::vector<StepShape> shapes = {
        {"Initialize", {}},
        {"Uninitialize", {}},
        {"GetCountEndpoint", {}},
        {"GetDefaultEndpointIndex", {}},
        {"GetEndPointName", {Arg::Index, Arg::Buffers}},
        {"InitializeEndPoint", {Arg::Index, Arg::Mode, Arg::Window, Arg::Message}},
        {"UninitializeEndPoint", {}},
        {"SetNotifyParam", {Arg::Window, Arg::Message}},
        {"ResetNotifyParam", {}},
        {"SetMainMute", {Arg::Bool}},
        {"GetMainMute", {Arg::Out}},
        {"SetMainVolume", {Arg::Volume}},
        {"GetMainVolume", {Arg::Out}},
        {"SetNotifyGUID", {Arg::Guid}},
        {"SetAppMute", {Arg::Bool}},
        {"GetAppMute", {Arg::Out}},
        {"SetAppVolume", {Arg::Volume}},
        {"GetAppVolume", {Arg::Out}},
        {"SetNotifyParamForApp", {Arg::Window, Arg::Message}},
        {"ResetNotifyParamForApp", {}},
        {"other-master-level", {Arg::Endpoint, Arg::Level, Arg::Context, Arg::When}},
        {"other-master-mute", {Arg::Endpoint, Arg::Bool, Arg::Context, Arg::When}},
        {"other-session-level", {Arg::Endpoint, Arg::Level, Arg::Context, Arg::When}},
        {"other-session-mute", {Arg::Endpoint, Arg::Bool, Arg::Context, Arg::When}},
        {"add-endpoint", {Arg::Endpoint, Arg::Names, Arg::Forms, Arg::Active, Arg::Share}},
        {"remove-endpoint", {Arg::Endpoint}},
        {"set-active", {Arg::Endpoint, Arg::Active}},
        {"rename-endpoint", {Arg::Endpoint, Arg::Names}},
        {"default", {Arg::Default}},
        {"fault", {Arg::FaultOp, Arg::Nth, Arg::Leave, Arg::Result}},
        {"wait", {}},
        {"delivery", {Arg::Delivery}},
        {"SetNotifyParamForEndpoints", {Arg::Window, Arg::Message}},
        {"RefreshEndpoints", {}},
        {"GetBoundEndpointIndex", {}},
        {"GetEndPointId", {Arg::Index, Arg::Out}},
        {"disconnect-session", {Arg::Endpoint, Arg::Reason}},
        {"service-restart", {Arg::Announce, Arg::Survive}},
        {"GetCountCaptureEndpoint", {}},
        {"GetCaptureEndPointName", {Arg::Index, Arg::Buffers}},
        {"GetCaptureEndPointId", {Arg::Index, Arg::Out}},
        {"GetDefaultCaptureEndpointIndex", {}},
        {"GetDefaultCommunicationsEndpointIndex", {}},
        {"GetDefaultCommunicationsCaptureEndpointIndex", {}},
        {"InitializeCaptureEndPoint", {Arg::Index, Arg::Window, Arg::Message}},
        {"UninitializeCaptureEndPoint", {}},
        {"SetCaptureMute", {Arg::Bool}},
        {"GetCaptureMute", {Arg::Out}},
        {"SetCaptureVolume", {Arg::Volume}},
        {"GetCaptureVolume", {Arg::Out}},
        {"SetNotifyParamForCapture", {Arg::Window, Arg::Message}},
        {"ResetNotifyParamForCapture", {}},
        {"GetBoundCaptureEndpointIndex", {}},
        {"other-capture-level", {Arg::Mic, Arg::Level, Arg::Context, Arg::When}},
        {"other-capture-mute", {Arg::Mic, Arg::Bool, Arg::Context, Arg::When}},
        {"add-capture-endpoint", {Arg::Mic, Arg::Names, Arg::Active}},
        {"remove-capture-endpoint", {Arg::Mic}},
        {"set-capture-active", {Arg::Mic, Arg::Active}},
        {"capture-default", {Arg::Mic, Arg::Role}},
    };
    return shapes;
}

constexpr std::uint32_t kRaw = 0xFFFFFFFFu;  // "the value follows as raw bytes" in the tables

const std::uint32_t kIndexValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu,
                                      0x80000000u, 256, kRaw};
const std::uint32_t kModeValues[] = {0, 1, 2, 5, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, kRaw};
const std::uint32_t kWindowValues[] = {0, 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, kRaw};
const std::uint32_t kMessageValues[] = {0, 977, 0x8001, 0x8002, 0xFFFFFFFFu, 0x400, 1, kRaw};
const std::uint32_t kBoolValues[] = {0, 1, 2, 0xFFFFFFFFu, kRaw, kRaw, kRaw, kRaw};
constexpr std::uint32_t kVolumeLiteral = 200;  // selectors up to here are the volume itself
const std::uint32_t kVolumeSpecials[] = {1000, 0xFFFFFFFFu, 16777217u, 0x80000000u};  // selectors 201..204

const char* const kOutNames[] = {"null", "ptr"};
const char* const kBufferNames[] = {"buffers", "null-name", "null-desc", "null-both"};
// GUID selectors; SetNotifyGUID uses the first seven, other programs all eight.
enum GuidChoice : std::uint32_t { kGuidNull, kGuidSync, kGuidOwn, kGuidOldOwn, kGuidOther, kGuidOther2, kGuidRaw, kGuidNone };
const char* const kGuidNames[] = {"GUID_NULL", "sync", "own", "old-own", "other", "other2", "raw", "none"};
const char* const kFormNames[] = {"string", "absent", "number", "null"};
const char* const kActiveNames[] = {"off", "on"};
const char* const kWhenNames[] = {"later", "now"};
const char* const kLeaveNames[] = {"clean", "leave"};
// "unreferenced": on the notification thread, with registrations from then on that take no
// reference of the platform's own (Wine 8's); "held-unreferenced": held deliveries on such
// registrations. Added last so that inputs keep their meaning.
// "stale-reads": on the notification thread, with the objects of an endpoint that went
// answering reads and refusing writes for good (added after those).
const char* const kDeliveryNames[] = {"thread",       "synchronous",       "held",       "held-slow",
                                      "unreferenced", "held-unreferenced", "stale-reads"};
constexpr std::uint32_t kStaleReads = 6;
constexpr std::uint32_t kDeliveryCount = sizeof(kDeliveryNames) / sizeof(kDeliveryNames[0]);
// The last is a success other than S_OK: the call does all it would do and answers it.
const HRESULT kFaultResults[] = {E_FAIL, AUDCLNT_E_DEVICE_INVALIDATED, E_OUTOFMEMORY, S_FALSE};
const char* const kResultNames[] = {"E_FAIL", "AUDCLNT_E_DEVICE_INVALIDATED", "E_OUTOFMEMORY", "S_FALSE"};

// The reasons, in AudioSessionDisconnectReason's order.
const char* const kReasonNames[] = {"device-removal", "server-shutdown", "format-changed",
                                    "session-logoff", "session-disconnected", "exclusive-mode-override"};
constexpr std::uint32_t kReasonCount = sizeof(kReasonNames) / sizeof(kReasonNames[0]);
const char* const kAnnounceNames[] = {"crashed", "announced"};
const char* const kSurviveNames[] = {"enumerators-dead", "enumerators-survive"};

// The capture endpoints m0 and m1 (a microphone and a headset's), which no run has at its start.
constexpr std::uint32_t kMics = 2;
inline std::string MicId(std::uint32_t mic) { return "m" + std::to_string(mic % kMics); }
// In ERole's order.
const char* const kRoleNames[] = {"console", "multimedia", "communications"};

const GUID kOther = {0x07E1AB0C, 0x2A2B, 0x4C2D, {0x8E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35}};
const GUID kOther2 = {0x3C0FFEE0, 0x7A7B, 0x4C7D, {0x9E, 0x7F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75}};

// The operations a fault can be armed on. The three unregistrations come last (added after
// the others, so that inputs keep their meaning): a callback whose unregistration fails
// stays registered by the platform's decision, and the library keeps its own reference on
// it for the platform that may still call it; the runner holds it to that and ends such a
// callback itself once the run is over.
const sim::Op kFaultOps[] = {
    sim::Op::CoCreateInstance,
    sim::Op::CoCreateGuid,
    sim::Op::Allocate,
    sim::Op::EnumAudioEndpoints,
    sim::Op::GetDefaultAudioEndpoint,
    sim::Op::CollectionGetCount,
    sim::Op::CollectionItem,
    sim::Op::ActivateEndpointVolume,
    sim::Op::ActivateSessionManager,
    sim::Op::OpenPropertyStore,
    sim::Op::GetValue,
    sim::Op::GetAudioSessionControl,
    sim::Op::GetSimpleAudioVolume,
    sim::Op::RegisterControlChangeNotify,
    sim::Op::RegisterAudioSessionNotification,
    sim::Op::EndpointSetMasterLevel,
    sim::Op::EndpointGetMasterLevel,
    sim::Op::EndpointSetMute,
    sim::Op::EndpointGetMute,
    sim::Op::SessionSetMasterVolume,
    sim::Op::SessionGetMasterVolume,
    sim::Op::SessionSetMute,
    sim::Op::SessionGetMute,
    sim::Op::PostMessage,
    sim::Op::GetId,
    sim::Op::RegisterEndpointNotificationCallback,
    sim::Op::UnregisterControlChangeNotify,
    sim::Op::UnregisterAudioSessionNotification,
    sim::Op::UnregisterEndpointNotificationCallback,
};
constexpr std::uint32_t kFaultOpCount = sizeof(kFaultOps) / sizeof(kFaultOps[0]);

struct NamePair {
    const char* key;
    std::u16string interfaceName;
    std::u16string deviceDesc;
};

inline const std::vector<NamePair>& NamePairs() {
    static const std::vector<NamePair> pairs = {
        {"speakers", u"Speakers", u"Realtek High Definition Audio"},
        {"headphones", u"Headphones", u"USB Audio Device"},
        {"speakers-usb", u"Speakers", u"USB Audio Device"},  // shares an interface name
        {"hdmi", u"HDMI", u"Display Audio"},
        {"empty", u"", u""},
        {"long", std::u16string(600, u'A'), std::u16string(700, u'B')},
        // 510 units and a pair that the cut at 511 would split; 509 and a pair that fits exactly.
        {"cut-pair", std::u16string(510, u'A') + u"\U0001F50A", std::u16string(509, u'C') + u"\U0001F50A"},
        {"umlauts", u"Lautsprecher (Realtek\u00ae)", u"Kopfh\u00f6rer \U0001F3A7"},
    };
    return pairs;
}

const sim::PropertyForm kForms[] = {sim::PropertyForm::String, sim::PropertyForm::Absent,
                                    sim::PropertyForm::NonString, sim::PropertyForm::NullString};

// Levels travel as the bits of their float.
inline std::uint32_t FloatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline float BitsFloat(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
const float kLevelSpecials[] = {1.0000001f, std::nanf(""), 1.5f, -0.25f, 1e-40f, -0.0f};  // selectors 201..206

// The results by their short names, as the documentation's table names them.
constexpr INT OK = SORBEL_RESULT_OK, ALREADY = SORBEL_RESULT_ALREADY, FAILED = SORBEL_RESULT_FAILED,
              BAD_ARGUMENT = SORBEL_RESULT_BAD_ARGUMENT, NO_MEMORY = SORBEL_RESULT_NO_MEMORY,
              NOT_READY = SORBEL_RESULT_NOT_READY, NO_ENUMERATOR = SORBEL_RESULT_NO_ENUMERATOR,
              ENUM_FAILED = SORBEL_RESULT_ENUM_FAILED, NO_DEVICE = SORBEL_RESULT_NO_DEVICE,
              NO_ENDPOINT_VOLUME = SORBEL_RESULT_NO_ENDPOINT_VOLUME, REGISTER_FAILED = SORBEL_RESULT_REGISTER_FAILED,
              APP_MODE_OFF = SORBEL_RESULT_APP_MODE_OFF;

inline std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace sorbel_fuzz

#endif
