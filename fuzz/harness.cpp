/*
 * Turns a byte string into a list of steps, plays them as a host program against the library on a
 * simulated audio platform, and checks the outcomes against a model. Decode maps bytes to steps
 * through small selector tables, Describe prints steps as text, and Encode turns such text back
 * into bytes, so the three must agree on order and ranges. Run hands the steps to a Run_, which
 * performs them in turn, takes the platform's journal of calls after them, and compares results,
 * bindings and live objects with its own picture. The first difference ends the run through
 * Violate.
 */
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "Sorbel.h"
#include "core/context.h"
#include "notify/app_notify.h"
#include "notify/endpoint_notify.h"
#include "notify/event_context.h"
#include "notify/master_notify.h"
#include "oracle.h"
#include "simulator.h"
#include "text.h"

namespace sorbel_fuzz {
namespace {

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
    Delivery,  // on the notification thread, or synchronously on the writer's
};

// A step's first byte, modulo kKindCount, is its kind, and the same number indexes Shapes(), so
// both lists keep one order. A kind put in the middle would shift the meaning of the bytes after
// it. Encode writes the plain number, so encoded inputs keep their kinds when a new one is added
// at the end.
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
    kKindCount,
};

// Two ranges are exports, 0 to 19 and 32 to 35. The twelve kinds between them, 20 to 31, are acts
// of other programs, the system or the harness, which Execute carries out itself.
bool IsExport(std::uint8_t kind) { return kind < kExportCount || kind >= kSetNotifyParamForEndpoints; }

// The name is the first word of a described step and, for exports, the key into ResultTable too.
// The args fix how many values follow and how each is read. The longest list is add-endpoint's
// with five, and Step::args needs room for it, as Decode fills it by position without a check.
struct StepShape {
    const char* name;
    std::vector<Arg> args;
};

// The position in this list is the Kind value: Decode and Describe index it by kind, and Encode
// takes the position it finds as the kind byte. An entry out of order would print one step and run
// another.
const std::vector<StepShape>& Shapes() {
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
    };
    return shapes;
}

constexpr std::uint32_t kRaw = 0xFFFFFFFFu;  // "the value follows as raw bytes" in the tables

// In these tables an entry's position is what an input byte selects, and PutFromTable writes that
// position back. Reordering or resizing a table therefore changes what existing inputs mean, since
// the byte is taken modulo the table's length.
const std::uint32_t kIndexValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu,
                                      0x80000000u, 256, kRaw};
const std::uint32_t kModeValues[] = {0, 1, 2, 5, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, kRaw};
const std::uint32_t kWindowValues[] = {0, 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, kRaw};
const std::uint32_t kMessageValues[] = {0, 977, 0x8001, 0x8002, 0xFFFFFFFFu, 0x400, 1, kRaw};
const std::uint32_t kBoolValues[] = {0, 1, 2, 0xFFFFFFFFu, kRaw, kRaw, kRaw, kRaw};
constexpr std::uint32_t kVolumeLiteral = 200;  // selectors up to here are the volume itself
const std::uint32_t kVolumeSpecials[] = {1000, 0xFFFFFFFFu, 16777217u, 0x80000000u};  // selectors 201..204

// The name lists below are indexed by the decoded argument, and PutName writes a name's position,
// so their order is part of the input format. In kBufferNames the position is also a bit mask: bit
// 0 makes the name buffer null, bit 1 the description buffer, and 3 both.
const char* const kOutNames[] = {"null", "ptr"};
const char* const kBufferNames[] = {"buffers", "null-name", "null-desc", "null-both"};
// GUID selectors; SetNotifyGUID uses the first seven, other programs all eight.
enum GuidChoice : std::uint32_t { kGuidNull, kGuidSync, kGuidOwn, kGuidOldOwn, kGuidOther, kGuidOther2, kGuidRaw, kGuidNone };
const char* const kGuidNames[] = {"GUID_NULL", "sync", "own", "old-own", "other", "other2", "raw", "none"};
// Same order as kForms, since one two-bit number indexes both lists: "number" at 2 goes with
// NonString at 2.
const char* const kFormNames[] = {"string", "absent", "number", "null"};
const char* const kActiveNames[] = {"off", "on"};
const char* const kWhenNames[] = {"later", "now"};
const char* const kLeaveNames[] = {"clean", "leave"};
const char* const kDeliveryNames[] = {"thread", "synchronous", "held", "held-slow"};
// The last is a success other than S_OK: the call does all it would do and answers it.
const HRESULT kFaultResults[] = {E_FAIL, AUDCLNT_E_DEVICE_INVALIDATED, E_OUTOFMEMORY, S_FALSE};
// Same order as kFaultResults: the decoded argument picks the code from one list and its name from
// the other.
const char* const kResultNames[] = {"E_FAIL", "AUDCLNT_E_DEVICE_INVALIDATED", "E_OUTOFMEMORY", "S_FALSE"};

const GUID kOther = {0x07E1AB0C, 0x2A2B, 0x4C2D, {0x8E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35}};
const GUID kOther2 = {0x3C0FFEE0, 0x7A7B, 0x4C7D, {0x9E, 0x7F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75}};

// The operations a fault can be armed on. Not the three unregistrations: a callback whose
// unregistration fails stays registered by the platform's decision, sink and all, and no
// library can take it back (it does not retry, and releases what it holds).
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
};
// Taken from the array itself, so that an operation added to kFaultOps is reached by decoding and
// by the search in PutArg without a second change. The list's order is still part of the input
// format.
constexpr std::uint32_t kFaultOpCount = sizeof(kFaultOps) / sizeof(kFaultOps[0]);

// The key is how a described step names the pair. It must hold no white space, because Encode
// splits a line into words, and no '#', which starts a comment there.
struct NamePair {
    const char* key;
    std::u16string interfaceName;
    std::u16string deviceDesc;
};

// The position is the decoded argument. DecodeArg takes its byte modulo the size of this list, so
// a new pair changes what larger bytes select in raw inputs.
const std::vector<NamePair>& NamePairs() {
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

// --- decoding ------------------------------------------------------------------------------

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    // Past the end this gives 0 rather than failing, so an input cut in the middle of a step still
    // decodes: the missing arguments take whatever selector 0 stands for.
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Little-endian, one byte after the other (never two reads in one expression, whose
    // order the language leaves open).
    std::uint16_t U16() {
        // Reading the low byte into a variable first fixes the order of the two reads. The bytes
        // 34 12 give 0x1234.
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::uint32_t U32() {
        // The first byte lands in bits 0 to 7 and the fourth in bits 24 to 31, which is the order
        // PutU32 writes. The cast before the shift keeps a high fourth byte from overflowing a
        // signed int.
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One byte chooses the entry by its remainder: byte 18 in the sixteen-entry index table gives
// entry 2. An entry equal to kRaw takes the value from the next four bytes instead, so the number
// of bytes an argument uses depends on its selector.
template <std::size_t N>
std::uint32_t FromTable(Reader& in, const std::uint32_t (&table)[N]) {
    const std::uint32_t value = table[in.Byte() % N];
    return value == kRaw ? in.U32() : value;
}

// Levels travel through Step::args as their bit patterns, since the arguments are 32-bit integers.
// Copying the bytes keeps what a conversion would lose, such as the sign of -0.0 or a NaN.
std::uint32_t FloatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The reverse of FloatBits, used where a level is printed or handed to the platform.
float BitsFloat(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const float kLevelSpecials[] = {1.0000001f, std::nanf(""), 1.5f, -0.25f, 1e-40f, -0.0f};  // selectors 201..206

// Reads one argument and returns it as a number that RenderArg and Execute can use without another
// range check, as each list index is reduced by its modulus here. The guid is written for a raw
// choice alone; with the others it keeps what the step had.
std::uint32_t DecodeArg(Arg arg, Reader& in, GUID& guid) {
    switch (arg) {
    case Arg::Index: return FromTable(in, kIndexValues);
    case Arg::Mode: return FromTable(in, kModeValues);
    case Arg::Window: return FromTable(in, kWindowValues);
    case Arg::Message: return FromTable(in, kMessageValues);
    case Arg::Bool: return FromTable(in, kBoolValues);
    case Arg::Volume: {
        const std::uint8_t s = in.Byte();
        // Selectors 0 to 200 are the volume itself, 201 to 204 pick a special value, and 205 to
        // 255 read four raw bytes. Selector 203 gives kVolumeSpecials[2], which is 16777217.
        if (s <= kVolumeLiteral) return s;
        if (s <= kVolumeLiteral + 4) return kVolumeSpecials[s - kVolumeLiteral - 1];
        return in.U32();
    }
    case Arg::Out: return in.Byte() % 2;
    case Arg::Buffers: return in.Byte() % 4;
    case Arg::Guid:
    case Arg::Context: {
        // SetNotifyGUID takes a GUID by value and so cannot be given none: its modulus of 7 leaves
        // out kGuidNone, the eighth choice. CallExport relies on this when it dereferences the
        // result of ResolveGuid.
        const std::uint32_t choice = in.Byte() % (arg == Arg::Guid ? 7 : 8);
        if (choice == kGuidRaw) {
            guid.Data1 = in.U32();
            guid.Data2 = in.U16();
            guid.Data3 = in.U16();
            for (auto& b : guid.Data4) b = in.Byte();
        }
        return choice;
    }
    // The eight ids match kEndpointIds, the size of the endpoint model that this number indexes.
    case Arg::Endpoint: return in.Byte() % 8;
    // Values 0 to 7 name an endpoint and 8 stands for no default at all. RenderArg, PutArg and
    // Execute test for the same 8.
    case Arg::Default: return in.Byte() % 9;
    case Arg::Level: {
        const std::uint8_t s = in.Byte();
        // Steps of 0.005: selector 100 gives 0.5 and 200 gives 1.0. Selectors 201 to 206 pick from
        // kLevelSpecials, so 203 gives 1.5, and 207 to 255 take the four bytes that follow as the
        // float's bits.
        if (s <= 200) return FloatBits(static_cast<float>(s) / 200.0f);
        if (s <= 206) return FloatBits(kLevelSpecials[s - 201]);
        return in.U32();
    }
    case Arg::Share: {
        const std::uint8_t s = in.Byte();
        // A new endpoint needs a level within 0 to 1, so the selectors above 200, which could lead
        // outside it for Arg::Level, give 1.0 here and read no further bytes.
        return FloatBits(s <= 200 ? static_cast<float>(s) / 200.0f : 1.0f);
    }
    case Arg::Names: return in.Byte() % NamePairs().size();
    // Two forms of two bits each: the low pair for the interface name, the next for the device
    // description.
    case Arg::Forms: return in.Byte() % 16;
    case Arg::Active: return in.Byte() % 2;
    case Arg::When: return in.Byte() % 2;
    case Arg::FaultOp: return in.Byte() % kFaultOpCount;
    // Counts from 1: byte 5 leaves 2 and gives the third call. PutArg takes the 1 off again.
    case Arg::Nth: return in.Byte() % 3 + 1;
    case Arg::Leave: return in.Byte() % 2;
    case Arg::Result: return in.Byte() % 4;
    case Arg::Delivery: return in.Byte() % 4;
    }
    // Not reached while the switch covers every Arg; a new Arg without a case here would decode as
    // 0 and use up no input.
    return 0;
}

// Inputs longer than this many steps are cut: a host run, not an endurance test.
constexpr std::size_t kMaxSteps = 400;

// --- rendering and reading the description -------------------------------------------------

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Splits the number as AddEndpoint does. For 6 the low pair is 2 and the next pair is 1, which
// reads "number/absent".
std::string FormsText(std::uint32_t forms) {
    return std::string(kFormNames[forms & 3]) + "/" + kFormNames[(forms >> 2) & 3];
}

// Writes a value in the form that PutArg reads back, so a change to one needs the same change in
// the other. The named kinds index their list directly and rely on the ranges that DecodeArg
// keeps.
std::string RenderArg(Arg arg, std::uint32_t value, const GUID& guid) {
    switch (arg) {
    case Arg::Index:
    // Small values are printed in decimal and those from 65536 up in hex. ParseNumber tells them
    // apart by the 0x prefix.
    case Arg::Volume: return value < 0x10000 ? std::to_string(value) : Hex(value);
    case Arg::Mode:
    // Printed as signed, so the bits 0xFFFFFFFF appear as -1. ParseNumber accepts the minus sign
    // and gives back the same 32 bits.
    case Arg::Bool: return std::to_string(static_cast<std::int32_t>(value));
    case Arg::Window:
    case Arg::Message: return value == 0 ? "0" : Hex(value);
    case Arg::Out: return kOutNames[value];
    case Arg::Buffers: return kBufferNames[value];
    case Arg::Guid:
    case Arg::Context: return value == kGuidRaw ? GuidText(guid) : kGuidNames[value];
    case Arg::Endpoint: return "e" + std::to_string(value);
    case Arg::Default: return value == 8 ? "none" : "e" + std::to_string(value);
    case Arg::Level:
    case Arg::Share: return LevelText(BitsFloat(value));
    case Arg::Names: return NamePairs()[value].key;
    case Arg::Forms: return FormsText(value);
    case Arg::Active: return kActiveNames[value];
    case Arg::When: return kWhenNames[value];
    case Arg::FaultOp: return sim::OpName(kFaultOps[value]);
    case Arg::Nth: return std::to_string(value);
    case Arg::Leave: return kLeaveNames[value];
    case Arg::Result: return kResultNames[value];
    case Arg::Delivery: return kDeliveryNames[value];
    }
    return "?";
}

// Lowest byte first, as Reader::U32 expects it.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Takes decimal, 0x hex and, by the C rules for base 0, octal after a leading zero. The whole
// token has to be a number that fits in 32 bits: "12x" and 0x100000000 are refused. A negative is
// accepted down to INT32_MIN and stored as its two's complement bits, so -1 becomes 0xFFFFFFFF.
bool ParseNumber(const std::string& token, std::uint32_t& value) {
    if (token.empty()) return false;
    char* end = nullptr;
    // The strto functions set errno on overflow but do not clear it on success, so an old error
    // would otherwise make a good number look out of range.
    errno = 0;
    const bool negative = token[0] == '-';
    if (negative) {
        const long long parsed = std::strtoll(token.c_str(), &end, 0);
        if (*end != 0 || errno != 0 || parsed < INT32_MIN) return false;
        value = static_cast<std::uint32_t>(static_cast<std::int32_t>(parsed));
        return true;
    }
    const unsigned long long parsed = std::strtoull(token.c_str(), &end, 0);
    if (*end != 0 || errno != 0 || parsed > 0xFFFFFFFFull) return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

// The reverse of FromTable. A value found in the table becomes its position, one byte; another
// becomes the position of the first kRaw entry and four bytes. Window 0x250 is not listed, so it
// becomes 7, 50 02 00 00.
template <std::size_t N>
bool PutFromTable(std::vector<std::uint8_t>& out, const std::uint32_t (&table)[N], const std::string& token) {
    std::uint32_t value;
    if (!ParseNumber(token, value)) return false;
    // N means that no kRaw entry has been seen. A table without one can carry its listed values
    // and nothing else, and the token is then refused.
    std::size_t raw = N;
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == kRaw) {
            if (raw == N) raw = i;
        } else if (table[i] == value) {
            out.push_back(static_cast<std::uint8_t>(i));
            return true;
        }
    }
    if (raw == N) return false;
    out.push_back(static_cast<std::uint8_t>(raw));
    PutU32(out, value);
    return true;
}

// The count lets a caller shut out names at the end of a list: PutArg passes 7 for SetNotifyGUID
// so that "none" is not accepted there.
template <std::size_t N>
bool PutName(std::vector<std::uint8_t>& out, const char* const (&names)[N], const std::string& token,
             std::size_t count = N) {
    for (std::size_t i = 0; i < count; ++i) {
        if (token == names[i]) {
            out.push_back(static_cast<std::uint8_t>(i));
            return true;
        }
    }
    return false;
}

// All eleven fields have to be read before guid is touched, so a token that is a name rather than
// a GUID leaves it unchanged and PutArg can go on to the name list.
bool ParseGuid(const std::string& token, GUID& guid) {
    unsigned d1, d2, d3, b[8];
    // The scan fills unsigned ints, which are wider than most of the GUID's fields. The width
    // limits in the format keep each value small enough that the casts below drop nothing.
    if (std::sscanf(token.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    guid.Data1 = d1;
    guid.Data2 = static_cast<std::uint16_t>(d2);
    guid.Data3 = static_cast<std::uint16_t>(d3);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(b[i]);
    return true;
}

// Exactly two characters, e0 to e7. "e8" and "e01" are refused, so the index always fits the
// endpoint model.
bool ParseEndpoint(const std::string& token, std::uint32_t& index) {
    if (token.size() != 2 || token[0] != 'e' || token[1] < '0' || token[1] > '7') return false;
    index = static_cast<std::uint32_t>(token[1] - '0');
    return true;
}

// "nan" is taken by name, which gives it the same bits as the NaN in kLevelSpecials. For other
// tokens strtof has to use up the whole token, so "0.5x" is refused.
bool ParseLevel(const std::string& token, std::uint32_t& bits) {
    if (token == "nan") {
        bits = FloatBits(std::nanf(""));
        return true;
    }
    char* end = nullptr;
    const float level = std::strtof(token.c_str(), &end);
    if (end == token.c_str() || *end != 0) return false;
    bits = FloatBits(level);
    return true;
}

// Looks for the shortest encoding: first one of the 201 steps, then a special value, then the raw
// bits. Comparing bits instead of floats keeps -0.0 apart from 0.0: it misses step 0 and is found
// as selector 206.
bool PutLevel(std::vector<std::uint8_t>& out, const std::string& token, bool validOnly) {
    std::uint32_t bits;
    if (!ParseLevel(token, bits)) return false;
    const float level = BitsFloat(bits);
    for (int s = 0; s <= 200; ++s) {
        // The same division as in DecodeArg, so a level that came from a selector finds exactly
        // that selector again: 0.5 gives 100.
        if (FloatBits(static_cast<float>(s) / 200.0f) == bits) {
            out.push_back(static_cast<std::uint8_t>(s));
            return true;
        }
    }
    // For Share there is nothing beyond the steps. DecodeArg would turn a larger selector into
    // 1.0, so a level such as 0.123 is refused rather than silently changed.
    if (validOnly) return false;
    for (int i = 0; i < 6; ++i) {
        const float special = kLevelSpecials[i];
        // A NaN equals nothing, not even itself, and its bits may differ from the listed one, so
        // two NaNs are matched by being NaN. The payload of another NaN is lost here: it becomes
        // selector 202.
        if (FloatBits(special) == bits || (std::isnan(special) && std::isnan(level))) {
            out.push_back(static_cast<std::uint8_t>(201 + i));
            return true;
        }
    }
    // Any selector from 207 up would mean raw to DecodeArg; 255 is the one written.
    out.push_back(255);
    PutU32(out, bits);
    return true;
}

// Reads one word and appends the bytes that DecodeArg would turn back into it. A false return
// means the word does not fit the argument; Encode then stops with an error.
bool PutArg(Arg arg, const std::string& token, std::vector<std::uint8_t>& out) {
    switch (arg) {
    case Arg::Index: return PutFromTable(out, kIndexValues, token);
    case Arg::Mode: return PutFromTable(out, kModeValues, token);
    case Arg::Window: return PutFromTable(out, kWindowValues, token);
    case Arg::Message: return PutFromTable(out, kMessageValues, token);
    case Arg::Bool: return PutFromTable(out, kBoolValues, token);
    case Arg::Volume: {
        std::uint32_t value;
        if (!ParseNumber(token, value)) return false;
        if (value <= kVolumeLiteral) {
            out.push_back(static_cast<std::uint8_t>(value));
            return true;
        }
        for (std::uint32_t i = 0; i < 4; ++i) {
            if (kVolumeSpecials[i] == value) {
                out.push_back(static_cast<std::uint8_t>(kVolumeLiteral + 1 + i));
                return true;
            }
        }
        // Selectors 205 to 255 announce four raw bytes for a volume. Volume 300, for instance,
        // becomes 255, 2C 01 00 00.
        out.push_back(255);
        PutU32(out, value);
        return true;
    }
    case Arg::Out: return PutName(out, kOutNames, token);
    case Arg::Buffers: return PutName(out, kBufferNames, token);
    case Arg::Guid:
    case Arg::Context: {
        GUID guid;
        // A literal GUID is tried first, and becomes the raw selector with sixteen bytes in the
        // order DecodeArg reads them: Data1, Data2 and Data3 lowest byte first, then Data4 as it
        // stands.
        if (ParseGuid(token, guid)) {
            out.push_back(kGuidRaw);
            PutU32(out, guid.Data1);
            out.push_back(static_cast<std::uint8_t>(guid.Data2));
            out.push_back(static_cast<std::uint8_t>(guid.Data2 >> 8));
            out.push_back(static_cast<std::uint8_t>(guid.Data3));
            out.push_back(static_cast<std::uint8_t>(guid.Data3 >> 8));
            for (auto b : guid.Data4) out.push_back(b);
            return true;
        }
        // "raw" is in the name list, but the selector alone would make DecodeArg take the next
        // sixteen bytes, which belong to the steps after this one, as the GUID.
        if (token == "raw") return false;
        return PutName(out, kGuidNames, token, arg == Arg::Guid ? 7 : 8);
    }
    case Arg::Endpoint: {
        std::uint32_t index;
        if (!ParseEndpoint(token, index)) return false;
        out.push_back(static_cast<std::uint8_t>(index));
        return true;
    }
    case Arg::Default: {
        // 8 is the value for "none"; ParseEndpoint replaces it when the word names an endpoint.
        std::uint32_t index = 8;
        if (token != "none" && !ParseEndpoint(token, index)) return false;
        out.push_back(static_cast<std::uint8_t>(index));
        return true;
    }
    case Arg::Level: return PutLevel(out, token, false);
    case Arg::Share: return PutLevel(out, token, true);
    case Arg::Names:
        for (std::size_t i = 0; i < NamePairs().size(); ++i) {
            if (token == NamePairs()[i].key) {
                out.push_back(static_cast<std::uint8_t>(i));
                return true;
            }
        }
        return false;
    case Arg::Forms:
        // Goes through the sixteen combinations by their printed text, so the split into two names
        // is written down in FormsText alone.
        for (std::uint32_t forms = 0; forms < 16; ++forms) {
            if (token == FormsText(forms)) {
                out.push_back(static_cast<std::uint8_t>(forms));
                return true;
            }
        }
        return false;
    case Arg::Active: return PutName(out, kActiveNames, token);
    case Arg::When: return PutName(out, kWhenNames, token);
    case Arg::FaultOp:
        for (std::uint32_t i = 0; i < kFaultOpCount; ++i) {
            if (token == sim::OpName(kFaultOps[i])) {
                out.push_back(static_cast<std::uint8_t>(i));
                return true;
            }
        }
        return false;
    case Arg::Nth: {
        std::uint32_t nth;
        if (!ParseNumber(token, nth) || nth < 1 || nth > 3) return false;
        // DecodeArg adds 1 after its modulo: "2" is stored as 1 and read as 1 % 3 + 1 = 2.
        out.push_back(static_cast<std::uint8_t>(nth - 1));
        return true;
    }
    case Arg::Leave: return PutName(out, kLeaveNames, token);
    case Arg::Result: return PutName(out, kResultNames, token);
    case Arg::Delivery: return PutName(out, kDeliveryNames, token);
    }
    return false;
}

}  // namespace

// Never fails: whatever the bytes, each kind and argument is brought into its range. It stops when
// the bytes run out or after kMaxSteps steps, and leaves the rest of the input unread.
std::vector<Step> Decode(const std::uint8_t* data, std::size_t size) {
    std::vector<Step> steps;
    Reader in(data, size);
    while (in.More() && steps.size() < kMaxSteps) {
        Step step;
        // There are 36 kinds, so byte 40 selects kind 4, GetEndPointName.
        step.kind = static_cast<std::uint8_t>(in.Byte() % kKindCount);
        const StepShape& shape = Shapes()[step.kind];
        // Arguments are read in the order of the shape, and how many bytes one takes depends on
        // its selector. Changing a shape therefore moves the start of the steps that follow in the
        // same input.
        for (std::size_t i = 0; i < shape.args.size(); ++i) step.args[i] = DecodeArg(shape.args[i], in, step.guid);
        steps.push_back(step);
    }
    return steps;
}

// The kind name and then the arguments, separated by single spaces: the line format that Encode
// reads. Violate uses it to show the step at fault and the steps that led there.
std::string Describe(const Step& step) {
    const StepShape& shape = Shapes()[step.kind];
    std::string line = shape.name;
    for (std::size_t i = 0; i < shape.args.size(); ++i) line += " " + RenderArg(shape.args[i], step.args[i], step.guid);
    return line;
}

std::string Describe(const std::vector<Step>& steps) {
    std::string text;
    for (const Step& step : steps) text += Describe(step) + "\n";
    return text;
}

// Turns described steps back into an input, one step a line. On failure error names the line and
// the word, and input holds the bytes made so far, which are not meant for use. The number of
// steps is not limited here, though Decode stops after kMaxSteps.
bool Encode(const std::string& text, std::vector<std::uint8_t>& input, std::string& error) {
    input.clear();
    std::istringstream lines(text);
    std::string line;
    // Blank lines and comment lines are counted too, so the number in an error is the line as an
    // editor shows it.
    for (int number = 1; std::getline(lines, line); ++number) {
        // Cuts a comment off. Without a '#' find gives npos, and substr then keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string token; words >> token;) tokens.push_back(token);
        if (tokens.empty()) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        std::size_t kind = 0;
        while (kind < Shapes().size() && Shapes()[kind].name != tokens[0]) ++kind;
        if (kind == Shapes().size()) {
            error = where + "no step \"" + tokens[0] + "\"";
            return false;
        }
        const StepShape& shape = Shapes()[kind];
        if (tokens.size() != shape.args.size() + 1) {
            error = where + shape.name + " takes " + std::to_string(shape.args.size()) + " argument(s)";
            return false;
        }
        // The kind is below kKindCount, so the modulo in Decode leaves it as it is.
        input.push_back(static_cast<std::uint8_t>(kind));
        for (std::size_t i = 0; i < shape.args.size(); ++i) {
            if (!PutArg(shape.args[i], tokens[i + 1], input)) {
                error = where + "cannot read \"" + tokens[i + 1] + "\" as argument " + std::to_string(i + 1) +
                        " of " + shape.name;
                return false;
            }
        }
    }
    return true;
}

namespace {

// --- what the allowed results are ---------------------------------------------------------

constexpr INT OK = SORBEL_RESULT_OK, ALREADY = SORBEL_RESULT_ALREADY, FAILED = SORBEL_RESULT_FAILED,
              BAD_ARGUMENT = SORBEL_RESULT_BAD_ARGUMENT, NO_MEMORY = SORBEL_RESULT_NO_MEMORY,
              NOT_READY = SORBEL_RESULT_NOT_READY, NO_ENUMERATOR = SORBEL_RESULT_NO_ENUMERATOR,
              ENUM_FAILED = SORBEL_RESULT_ENUM_FAILED, NO_DEVICE = SORBEL_RESULT_NO_DEVICE,
              NO_ENDPOINT_VOLUME = SORBEL_RESULT_NO_ENDPOINT_VOLUME, REGISTER_FAILED = SORBEL_RESULT_REGISTER_FAILED,
              APP_MODE_OFF = SORBEL_RESULT_APP_MODE_OFF;

// What each export may return in any state at all; CallExport then asks for what the state at hand
// calls for. The exports that return a count or an index have no entry, because their result is a
// number and not a result code.
const std::map<std::string, std::set<INT>>& ResultTable() {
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
    };
    return table;
}

}  // namespace

// A name without an entry is answered with false, so an export added to Shapes() without a row
// here is reported at its first call, unless CallExport counts it among those returning a count or
// an index.
bool ResultAllowed(const std::string& exportName, INT result) {
    const auto found = ResultTable().find(exportName);
    return found != ResultTable().end() && found->second.count(result) != 0;
}

namespace {

// --- the one look inside the library -------------------------------------------------------

// The seven binding fields are private to the library context: no export and no platform
// count tells the context's device and session manager from the ones each sink opens for
// itself. So this one function reads the context; everything else the harness checks is
// what a host or the platform observes.
struct ContextView {
    // With no library context the view keeps these defaults, so callers can compare a before and
    // an after without asking first whether a context was there.
    bool exists = false;
    bool enumerator = false;
    bool collection = false;
    // 0 or 7 between calls: a binding is made and undone as a whole, and CheckState reports a
    // number in between.
    int bindingFields = 0;  // of device, endpointVolume, masterNotify, sessionManager, sessionControl, appNotify, simpleVolume
    const void* collectionObject = nullptr;  // which collection: a new one is a new snapshot
    bool watch = false;  // the endpoint watch and its enumerator
    bool watchEnumerator = false;
    const void* watchCallback = nullptr;
    const void* masterSink = nullptr;
    const void* appSink = nullptr;
    // The platform objects each sink opened for itself.
    bool masterSessionVolume = false;
    bool appEndpointVolume = false;
    bool appSessionVolume = false;
    GUID eventContext = {};
};

// The platform objects a sink holds, read through the base class that keeps them.
template <class Sink, class Interface>
struct SinkObjectsOf : sorbel::ComSink<Sink, Interface> {
    // C++ lets a derived class form a pointer to a protected base member when it names it through
    // itself. The pointer's type is still that of a member of the base, so it can be applied to a
    // Sink, and no SinkObjectsOf object is ever made.
    static const sorbel::SinkEndpointObjects& Of(const Sink& sink) { return sink.*(&SinkObjectsOf::objects_); }
};

// Copies what the checks need out of the context at this moment. The object pointers are kept as
// plain addresses for comparing one view with another and with the platform's registrations, and
// are not followed later, when the object may be gone. It takes no lock and is called on the
// host's thread, outside library calls.
ContextView ViewContext() {
    ContextView view;
    const sorbel::CVolumeControl* context = sorbel::g_volumeControl;
    if (context == nullptr) return view;
    view.exists = true;
    view.enumerator = context->deviceEnumerator != nullptr;
    view.collection = context->deviceCollection != nullptr;
    view.collectionObject = context->deviceCollection;
    view.watch = context->endpointNotify != nullptr;
    view.watchCallback = static_cast<const IMMNotificationClient*>(context->endpointNotify);
    view.watchEnumerator = context->watchEnumerator != nullptr;
    const void* fields[] = {context->device,         context->endpointVolume, context->masterNotify,
                            context->sessionManager, context->sessionControl, context->appNotify,
                            context->simpleVolume};
    // Each comparison adds 0 or 1, so seven set fields give 7.
    for (const void* field : fields) view.bindingFields += field != nullptr;
    // As the platform holds them: through the callback interface each implements.
    view.masterSink = static_cast<const IAudioEndpointVolumeCallback*>(context->masterNotify);
    // A class with several bases can have a different address for each of them. The cast to the
    // callback interface gives the address under which the sink was registered, the one CheckState
    // finds in the platform's list; a null pointer stays null.
    view.appSink = static_cast<const IAudioSessionEvents*>(context->appNotify);
    if (context->masterNotify != nullptr)
        view.masterSessionVolume =
            SinkObjectsOf<sorbel::CMasterNotify, IAudioEndpointVolumeCallback>::Of(*context->masterNotify).simpleVolume !=
            nullptr;
    if (context->appNotify != nullptr) {
        const sorbel::SinkEndpointObjects& objects =
            SinkObjectsOf<sorbel::CApplicationNotify, IAudioSessionEvents>::Of(*context->appNotify);
        view.appEndpointVolume = objects.endpointVolume != nullptr;
        view.appSessionVolume = objects.simpleVolume != nullptr;
    }
    view.eventContext = context->eventContext;
    return view;
}

// --- waiting for the notification thread, with a limit ---------------------------------------

// WaitForNotifications never returns while callbacks keep causing notifications; this
// waits on a thread of its own so that a loop is reported instead of hanging the run.
class SettleWaiter {
public:
    SettleWaiter() : thread_([this] { Loop(); }) {}
    // Tells the worker to quit and joins it. A worker still inside WaitForNotifications sees quit_
    // after that call returns, so this would block as long as a notification loop lasts.
    ~SettleWaiter() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // False means the limit ran out with the worker still waiting. The next Wait is not fooled by
    // that old pass: it holds number 2, the worker finishes with done_ = 1, finds requested_
    // larger and waits once more before it sets 2.
    bool Wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mu_);
        const std::uint64_t ticket = ++requested_;
        cv_.notify_all();
        return cv_.wait_for(lock, limit, [&] { return done_ >= ticket; });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return quit_ || requested_ > done_; });
            if (quit_) return;
            // The number is noted before the platform wait begins. A request that arrives during
            // the wait gets a higher one and so a pass of its own, since notifications queued
            // before it may have missed this pass.
            const std::uint64_t ticket = requested_;
            // The lock is let go for the platform wait. Held, it would keep Wait from returning at
            // its limit, because wait_for needs the lock back first.
            lock.unlock();
            sim::WaitForNotifications();
            lock.lock();
            done_ = ticket;
            cv_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t requested_ = 0;
    std::uint64_t done_ = 0;
    bool quit_ = false;
    // Declared last, so that the mutex, the condition variable and the counters exist before the
    // new thread runs Loop, which uses them at once.
    std::thread thread_;
};

// One worker serves all runs in the process. It is never destroyed, so a worker stuck in an
// endless settle cannot hold up the process at its exit with a join.
SettleWaiter& Waiter() {
    // Lives for the process: the fuzzer runs inputs until it exits.
    static SettleWaiter* const waiter = new SettleWaiter;
    return *waiter;
}

// --- running the steps ---------------------------------------------------------------------

struct Stop {};  // unwinds the harness (never library code) after a violation

// The patterns put into out-parameters and buffers before a call. A place that still holds its
// pattern afterwards counts as not written.
constexpr std::uint32_t kGuard = 0x5A5A5A5Au;
constexpr WCHAR kBufferGuard = 0xBEEF;
constexpr std::size_t kNameChars = SORBEL_NAME_CHARS;
constexpr std::size_t kGuardChars = 64;  // checked past the 512 that the library may write
constexpr std::size_t kEndpointIds = 8;
const std::chrono::milliseconds kSettleLimit{10000};

// How many volume and mute writes the callbacks may make for each thing that can set them
// off: a change by another program or by the host, or a new event context or mode that
// turns pending changes into others' changes. A change reaches each sink at most once, and
// a sink answers one notification with at most three writes. The endpoint sink's writes
// go to the session marked GUID_VolumeSync, which neither sink answers: a chain ends
// there. The session sink's fold writes the master level, the session's full scale and the
// mute, marked as the library's own; the endpoint sink answers the two endpoint writes with
// at most three each (when the context has been replaced since, they count as others'),
// and the session sink answers its own full-scale write at most with a mute copy, which
// the endpoint sink answers once more: 3 + 3 + 3 + 1 + 2 = 12 at worst. A loop makes the
// count grow without end.
constexpr std::size_t kWritesPerCause = 12;

// The four calls that change a level or a mute and so can cause further notifications. Absorb
// counts them, as causes when the host's thread made them and as callback writes when another
// thread did.
bool IsWrite(sim::Op op) {
    return op == sim::Op::EndpointSetMasterLevel || op == sim::Op::EndpointSetMute ||
           op == sim::Op::SessionSetMasterVolume || op == sim::Op::SessionSetMute;
}

// Comparing bytes is exact here, since a GUID's fields fill its 16 bytes without padding.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The harness's own record of one endpoint, kept next to the simulator's and changed by the same
// steps. Predictions come from here, so that the library's answers are not compared with what it
// read itself.
struct EndpointModel {
    bool present = false;
    bool active = true;
    std::u16string interfaceName;
    std::u16string deviceDesc;
    sim::PropertyForm interfaceForm = sim::PropertyForm::String;
    sim::PropertyForm descForm = sim::PropertyForm::String;
    std::uint32_t generation = 0;  // an id added again is another endpoint
};

// A name as the library hands it out: whole up to 511 code units, otherwise its first
// 511, or 510 where the 511th is the first half of a pair; empty where it is no string.
std::u16string CutName(const std::u16string& name, sim::PropertyForm form) {
    if (form != sim::PropertyForm::String) return u"";
    const std::size_t limit = kNameChars - 1;
    if (name.size() <= limit) return name;
    // For the "cut-pair" interface name, 510 units and a pair make 512. The cut at 511 keeps the
    // first half of the pair as its last unit, and taking that off leaves 510.
    std::u16string cut = name.substr(0, limit);
    if (cut.back() >= 0xD800 && cut.back() < 0xDC00) cut.pop_back();
    return cut;
}

std::string Id(std::uint32_t index) { return "e" + std::to_string(index); }

// Whether `got` is `name` as the library may cut it: whole up to 511 code units, otherwise
// its first 511, or 510 where the 511th is the first half of a pair.
bool IsCutName(const std::u16string& got, const std::u16string& name, sim::PropertyForm form) {
    if (form != sim::PropertyForm::String) return got.empty();
    const std::size_t limit = kNameChars - 1;
    if (name.size() <= limit) return got == name;
    // Without a split pair this is the one cut accepted. With one, the line below also takes the
    // name that is a unit shorter.
    if (got == name.substr(0, limit)) return true;
    const char16_t last = name[limit - 1];
    return last >= 0xD800 && last < 0xDC00 && got == name.substr(0, limit - 1);
}

// Stops at the first NUL or after the 512 WCHAR the library may use, so the guard words behind
// them never get into the text.
std::u16string Terminated(const std::vector<WCHAR>& buffer) {
    std::u16string text;
    for (std::size_t i = 0; i < kNameChars && buffer[i] != 0; ++i) text += static_cast<char16_t>(buffer[i]);
    return text;
}

// One run from a fresh platform to the last clean-up. Around each library call it takes the
// journal, brings its model up to date and then compares, in that order, because the checks read
// the model. The oracle holds a callback with this object's address, so a Run_ must not be copied
// or moved.
class Run_ {
public:
    Run_(const std::vector<Step>& steps, const Options& options)
        : steps_(steps),
          options_(options),
          oracle_(std::this_thread::get_id(), [this](std::size_t step) {
              return step < steps_.size() ? Describe(steps_[step]) : std::string("the final Uninitialize");
          }) {}

    // Runs the steps and turns a violation into a verdict. Steps counts those that were finished:
    // a violation in the third leaves it at 2.
    Verdict Go() {
        Verdict verdict;
        try {
            Begin();
            for (index_ = 0; index_ < steps_.size(); ++index_) {
                Execute(steps_[index_]);
                if (options_.afterStep) options_.afterStep(index_);
                verdict.steps = index_ + 1;
            }
            // One past the last step stands for the final Uninitialize, both in Violate's message
            // and in the oracle's description of a step.
            index_ = steps_.size();
            Finish();
        } catch (const Stop&) {
            verdict.held = false;
            verdict.violation = violation_;
            TearDownAfterViolation();
        }
        return verdict;
    }

private:
    // --- set-up and the end ------------------------------------------------------------

    void Begin() {
        host_ = std::this_thread::get_id();
        sim::Reset();
        if (sim::LiveObjects() + sim::LivePropertyStrings() + sim::LiveRegistrations() + sim::LiveAllocations() != 0)
            Violate("alive before the run began (left over from an earlier one): " + sim::DescribeLive());
        // The later checks look for a change from this number, so refusals counted before the run
        // do not matter.
        refusedUnregistrations_ = sim::RefusedUnregistrations();
        AddEndpoint(0, 0, 0, true, 0.8f);
        AddEndpoint(1, 1, 0, true, 0.5f);
        sim::SetDefaultEndpoint("e0");
        default_ = 0;
        // Drops the journal of the set-up, so that the first step is judged by its own calls.
        sim::TakeJournal();
    }

    // The end that each run without a violation reaches. Pending callbacks are delivered and
    // judged first, while the binding and its sinks may still be there. After Uninitialize the
    // state has to be that of an unused library, and a last Settle gives deliveries still under
    // way time to let go before live objects are counted.
    void Finish() {
        Settle();
        current_ = "the final Uninitialize";
        const INT result = Uninitialize();
        Absorb(Take());
        StopTheWatch();  // the watch goes first
        oracle_.Unbound();
        CheckAllowed("Uninitialize", result);
        CheckState(kUninitialize);
        Settle();
        if (sim::LiveObjects() + sim::LivePropertyStrings() + sim::LiveRegistrations() + sim::LiveAllocations() != 0)
            Violate("left behind after the final Uninitialize: " + sim::DescribeLive());
        sim::ClearFaults();
    }

    // Tries to leave nothing behind for the next run. Uninitialize is called only if the
    // notifications come to rest; with callbacks still going round, the library is left as it is.
    // Results are not checked, since the violation is already recorded.
    void TearDownAfterViolation() {
        sim::ClearFaults();
        if (Waiter().Wait(kSettleLimit)) {
            Uninitialize();
            Waiter().Wait(kSettleLimit);
        }
    }

    // Does not return, and the checks are written to rely on it: code after a failed test may
    // assume that the test held. With abortOnViolation the process ends here after printing the
    // steps, otherwise the exception takes control back to Go.
    [[noreturn]] void Violate(const std::string& what) {
        violation_ = "step " + std::to_string(index_ + 1) + " (" + current_ + "): " + what;
        if (options_.abortOnViolation) {
            std::fprintf(stderr, "\n== sorbel fuzz: invariant violated at %s\n== the input:\n", violation_.c_str());
            // Prints the steps up to the one at fault and two more for context: with a violation
            // in the fifth step, steps 1 to 7, the fifth marked.
            for (std::size_t i = 0; i < steps_.size() && i <= index_ + 2; ++i)
                std::fprintf(stderr, "%s%3zu %s\n", i == index_ ? "=>" : "  ", i + 1, Describe(steps_[i]).c_str());
            std::fflush(stderr);
            std::abort();
        }
        throw Stop{};
    }

    // --- notifications --------------------------------------------------------------------

    // Delivers everything pending, then holds the callbacks' writes against what set them off.
    void Settle() {
        if (!Waiter().Wait(kSettleLimit))
            Violate("notifications never settled: the callbacks keep changing what they are told of (" +
                    std::to_string(callbackWrites_ + sim::Journal().size()) + " calls and counting)");
        Absorb(Take());
        if (callbackWrites_ > kWritesPerCause * causes_)
            Violate(std::to_string(callbackWrites_) + " writes by callbacks for " + std::to_string(causes_) +
                    " change(s) that could set them off: the sinks answer each other");
        // Both counters start again only after a full settle. Reset earlier, they would set
        // callbacks still to come against causes already forgotten.
        callbackWrites_ = 0;
        causes_ = 0;
        // Every callback has returned: what each did is held to its sink's table.
        if (const std::optional<std::string> difference = oracle_.Judge()) Violate(*difference);
    }

    // The platform calls since the last look, also handed to the model of the sinks.
    std::vector<sim::JournalEntry> Take(Oracle::Registers registers = Oracle::Registers::Nothing) {
        std::vector<sim::JournalEntry> entries = sim::TakeJournal();
        SinkSettingsModel initial;
        initial.mode = mode_;
        initial.context = context_;
        if (registers == Oracle::Registers::Watch) initial = watch_;
        oracle_.Add(entries, index_, registers, initial);
        return entries;
    }

    // Goes through the platform calls since the last look.
    void Absorb(const std::vector<sim::JournalEntry>& entries) {
        // A binding made in these calls (one InitializeEndPoint): its sinks may have written
        // already. Everything it and its sinks obtained is of the bound endpoint.
        std::set<std::string> opened;
        // The batch is gone through three times: for the endpoints that were opened, for a new
        // binding, and for the single calls. The binding has to be known before the calls are
        // judged, because a callback of the new sinks may have written before InitializeEndPoint
        // returned.
        bool bindingMade = false;
        for (const sim::JournalEntry& entry : entries) {
            // Only successful calls on the host's thread that created something count as opened,
            // and those that name no endpoint are passed over.
            if (entry.thread != host_ || entry.result < 0 || entry.created.empty()) continue;
            if (!entry.endpointId.empty()) opened.insert(entry.endpointId);
        }
        for (const sim::JournalEntry& entry : entries) {
            if (entry.thread == host_ && entry.op == sim::Op::RegisterControlChangeNotify && entry.result >= 0) {
                boundEndpoint_ = entry.endpointId;
                bindingMade = true;
            }
        }
        if (bindingMade) {
            everBound_.insert(boundEndpoint_);
            for (const std::string& id : opened)
                if (id != boundEndpoint_)
                    Violate("the binding on " + boundEndpoint_ + " or its sinks opened objects of endpoint " + id);
        }
        for (const sim::JournalEntry& entry : entries) {
            // Told apart by the thread alone. With synchronous delivery a callback runs on the
            // host's thread, so its writes count as causes here and not as callback writes.
            const bool byCallback = entry.thread != host_;
            if (IsWrite(entry.op)) {
                if (!byCallback) {
                    // A write that the platform refused changed nothing and so gives the callbacks
                    // nothing to answer.
                    if (entry.result >= 0) ++causes_;
                } else {
                    ++callbackWrites_;
                    // While deliveries hold callbacks, one under way when its sink was
                    // unregistered may still answer a change of the binding before.
                    const bool earlier = held_ && everBound_.count(entry.endpointId) != 0;
                    if (entry.endpointId != boundEndpoint_ && !earlier)
                        Violate(std::string("a callback wrote ") + sim::OpName(entry.op) + " on endpoint " +
                                entry.endpointId + " while the binding is on " +
                                (boundEndpoint_.empty() ? "none" : boundEndpoint_));
                }
            }
            if (entry.op == sim::Op::PostMessage && entry.post) CheckPost(*entry.post);
            // The first of each on the host's thread is the export's own: with synchronous
            // delivery the callbacks' answers follow on the same thread.
            auto first = [&](sim::Op op, std::optional<float>& seen) {
                // Keeps the first level of its kind and passes over later ones until CallExport
                // clears the four fields before the next export.
                if (!byCallback && entry.op == op && entry.level && !seen) seen = entry.level;
            };
            first(sim::Op::EndpointGetMasterLevel, lastMasterRead_);
            first(sim::Op::SessionGetMasterVolume, lastSessionRead_);
            first(sim::Op::EndpointSetMasterLevel, lastMasterWrite_);
            first(sim::Op::SessionSetMasterVolume, lastSessionWrite_);
        }
    }

    // Holds a post to the targets that accepted calls have given so far, not only to the present
    // one, since a callback may still post to a window that was replaced while it ran.
    void CheckPost(const sim::Post& post) {
        // The endpoint watch tells what happened in wParam, 1 to 4; the sinks' messages carry 0.
        const bool watchMessage = post.wParam >= SORBEL_ENDPOINTS_CHANGED && post.wParam <= SORBEL_NAMES_CHANGED &&
                                  watchWindows_.count(post.window) != 0;
        // A parameter from 1 to 4 is allowed only towards a window that was once given to
        // SetNotifyParamForEndpoints; a sink's window gets 0. The second parameter is 0 in both
        // cases.
        if ((post.wParam != 0 && !watchMessage) || post.lParam != 0)
            Violate("a message posted with parameters " + Hex(static_cast<std::uint32_t>(post.wParam)) + " and " +
                    Hex(static_cast<std::uint32_t>(post.lParam)) + " where they are 0 and 0, or 1 to 4 and 0 to a watch");
        if (post.window != nullptr && windows_.count(post.window) == 0)
            Violate("a message posted to window " + Hex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(
                                                        post.window))) +
                    ", which no accepted call gave");
        if (messages_.count(post.message) == 0)
            Violate("a message posted with number " + Hex(post.message) + ", which no accepted call gave");
    }

    // --- the steps ------------------------------------------------------------------------

    void Execute(const Step& step) {
        current_ = Describe(step);
        if (IsExport(step.kind)) {
            CallExport(step);
            return;
        }
        switch (step.kind) {
        case kOtherMasterLevel:
        case kOtherMasterMute:
        case kOtherSessionLevel:
        case kOtherSessionMute: OtherChange(step); break;
        case kAddEndpoint: {
            const std::uint32_t id = step.args[0];
            // An id already present is left alone, so the step does nothing then. Adding it once
            // more would put the id into order_ twice.
            if (!endpoints_[id].present)
                AddEndpoint(id, step.args[1], step.args[2], step.args[3] != 0, BitsFloat(step.args[4]));
            break;
        }
        case kRemoveEndpoint:
            if (endpoints_[step.args[0]].present) {
                sim::RemoveEndpoint(Id(step.args[0]));
                endpoints_[step.args[0]].present = false;
                // An id is in order_ exactly while its endpoint is present, so the search finds it
                // and erase gets a valid position.
                order_.erase(std::find(order_.begin(), order_.end(), step.args[0]));
            }
            break;
        case kSetActive:
            if (endpoints_[step.args[0]].present) {
                sim::SetActive(Id(step.args[0]), step.args[1] != 0);
                endpoints_[step.args[0]].active = step.args[1] != 0;
                CountActive();
            }
            break;
        case kRenameEndpoint:
            if (endpoints_[step.args[0]].present) {
                // The forms stay as they were: an endpoint whose name is stored as something other
                // than a string is still expected to read as empty after it is renamed.
                const NamePair& names = NamePairs()[step.args[1]];
                sim::RenameEndpoint(Id(step.args[0]), names.interfaceName, names.deviceDesc);
                endpoints_[step.args[0]].interfaceName = names.interfaceName;
                endpoints_[step.args[0]].deviceDesc = names.deviceDesc;
            }
            break;
        case kDefault:
            if (step.args[0] == 8) sim::ClearDefaultEndpoint();
            else sim::SetDefaultEndpoint(Id(step.args[0]));
            default_ = step.args[0] == 8 ? std::nullopt : std::optional<std::uint32_t>(step.args[0]);
            break;
        case kFault:
            // Armed on the calls of the next export, so that no callback takes it first.
            if (kFaultResults[step.args[3]] >= 0) {
                // A success code; calls that answer no HRESULT take none.
                const sim::Op op = kFaultOps[step.args[0]];
                // At most four faults and success codes together wait for the next export; further
                // ones are dropped. The step's leave argument has no use for a success code.
                if (faults_.size() + successCodes_.size() < 4 && op != sim::Op::Allocate && op != sim::Op::PostMessage) {
                    sim::SuccessCode code;
                    code.op = op;
                    code.result = kFaultResults[step.args[3]];
                    code.nth = static_cast<int>(step.args[1]);
                    successCodes_.push_back(code);
                }
            } else if (faults_.size() + successCodes_.size() < 4) {
                sim::Fault fault;
                fault.op = kFaultOps[step.args[0]];
                fault.nth = static_cast<int>(step.args[1]);
                fault.leaveObject = step.args[2] != 0;
                fault.result = kFaultResults[step.args[3]];
                faults_.push_back(fault);
            }
            break;
        // Lets the pending callbacks finish and judges them, so that the next step meets a quiet
        // library.
        case kWait: Settle(); break;
        case kDelivery: {
            // Delivered inside the write, on the writer's thread: the host's thread for
            // the host's writes, whose answers then count with them.
            // Held: each delivery holds the callback, and Unregister does not wait for one
            // under way, so that a sink's last Release may come after it (slow: 1 ms
            // before the call, 2 ms before the Release).
            Settle();
            // The mode changes only after the Settle above, so what was pending went out under the
            // old one. Argument 1 means synchronous, 2 and 3 held by the delivery, 3 with the
            // delays too, and 0 leaves the default mode.
            sim::DeliveryMode mode;
            mode.synchronous = step.args[0] == 1;
            mode.heldByDelivery = step.args[0] >= 2;
            if (step.args[0] == 3) {
                mode.beforeCall = std::chrono::milliseconds(1);
                mode.beforeRelease = std::chrono::milliseconds(2);
            }
            held_ = mode.heldByDelivery;
            sim::SetDeliveryMode(mode);
            break;
        }
        default: break;
        }
        // Between calls the library's state is what the last export left; the system's
        // changes (and what the callbacks did about them) must not have disturbed it.
        Absorb(Take());
        // kKindCount is no real kind, so the check meant for Uninitialize alone stays off.
        CheckState(kKindCount);
    }

    void AddEndpoint(std::uint32_t id, std::uint32_t names, std::uint32_t forms, bool active, float level) {
        EndpointModel& model = endpoints_[id];
        const NamePair& pair = NamePairs()[names];
        // The old generation is read before the assignment replaces the model, so an endpoint
        // removed and added again gets the next number. A snapshot that holds the old number then
        // no longer matches it.
        model = EndpointModel{true, active, pair.interfaceName, pair.deviceDesc, kForms[forms & 3],
                              kForms[(forms >> 2) & 3], model.generation + 1};
        // Added at the end, also when the id was there before: an endpoint that comes back is
        // listed last.
        order_.push_back(id);
        sim::EndpointConfig config;
        config.id = Id(id);
        config.interfaceName = model.interfaceName;
        config.deviceDesc = model.deviceDesc;
        config.interfaceNameForm = model.interfaceForm;
        config.deviceDescForm = model.descForm;
        config.active = active;
        config.masterLevel = level;
        sim::AddEndpoint(config);
        CountActive();
    }

    // Keeps the highest number of endpoints ever active at once. It does not go down, because a
    // collection taken earlier may still list endpoints that have gone since.
    void CountActive() {
        std::size_t active = 0;
        for (const EndpointModel& model : endpoints_) active += model.present && model.active;
        if (active > maxActive_) maxActive_ = active;
    }

    // The event context a step names, as it stands now; null for none.
    std::optional<GUID> ResolveGuid(std::uint32_t choice, const GUID& literal) {
        const ContextView view = ViewContext();
        // The library's own context is noted when a step needs it, not when it changes. "old-own"
        // is therefore the one seen at an earlier look, and a context that came and went between
        // two looks is missed.
        if (view.exists && !SameGuid(view.eventContext, own_)) {
            oldOwn_ = own_;
            own_ = view.eventContext;
        }
        switch (choice) {
        case kGuidNull: return GUID_NULL;
        case kGuidSync: return sorbel::GUID_VolumeSync;
        case kGuidOwn: return own_;
        case kGuidOldOwn: return oldOwn_;
        case kGuidOther: return kOther;
        case kGuidOther2: return kOther2;
        case kGuidRaw: return literal;
        default: return std::nullopt;
        }
    }

    void OtherChange(const Step& step) {
        const std::string id = Id(step.args[0]);
        const std::optional<GUID> context = ResolveGuid(step.args[2], step.guid);
        const GUID* pointer = context ? &*context : nullptr;
        const float level = BitsFloat(step.args[1]);
        HRESULT hr = S_OK;
        switch (step.kind) {
        case kOtherMasterLevel: hr = sim::OtherSetMasterLevel(id, level, pointer); break;
        case kOtherMasterMute: hr = sim::OtherSetMasterMute(id, static_cast<BOOL>(step.args[1]), pointer); break;
        case kOtherSessionLevel: hr = sim::OtherSetSessionLevel(id, level, pointer); break;
        default: hr = sim::OtherSetSessionMute(id, static_cast<BOOL>(step.args[1]), pointer); break;
        }
        const bool valid = step.kind == kOtherMasterMute || step.kind == kOtherSessionMute ||
                           (!std::isnan(level) && level >= 0.0f && level <= 1.0f);
        // An absent endpoint comes first: a level of 1.5 for one that is not present is expected
        // to give the not-present answer, not E_INVALIDARG.
        const HRESULT expected = !endpoints_[step.args[0]].present ? static_cast<HRESULT>(0x80070490u)
                                 : valid                           ? S_OK
                                                                   : E_INVALIDARG;
        if (hr != expected) Violate("the simulated platform answered another program's change with " + Hex(hr));
        // An accepted change counts as a cause whether or not it altered the value, so the limit
        // in Settle is an upper bound.
        if (hr == S_OK) ++causes_;
        // "now" delivers the notifications at once. With "later" they stay pending, and the next
        // steps run beside them.
        if (step.args[3] != 0) Settle();
    }

    // --- the exports ------------------------------------------------------------------------

    struct Guarded {
        std::uint32_t value = kGuard;
    };

    // The order matters throughout: arm and settle, drain the journal, call, disarm, view the
    // context, take the new batch, update the model, and only then compare. CheckState comes last,
    // as it forgets the bound endpoint once nothing is bound.
    void CallExport(const Step& step) {
        // With a fault armed the model predicts no more than that a failure may come.
        // A success code changes nothing the library may do: the model stays exact.
        const bool armed = !faults_.empty();
        if (armed || !successCodes_.empty()) {
            // Callbacks still pending would make platform calls of their own and could use up the
            // armed one. Without anything armed the export may run while deliveries are still
            // under way.
            Settle();
            for (const sim::Fault& fault : faults_) sim::InjectFault(fault);
            for (const sim::SuccessCode& code : successCodes_) sim::InjectSuccessCode(code);
        }
        // What came before the call is taken apart from what the call sets off.
        Absorb(Take());
        const ContextView before = ViewContext();
        const bool wasBound = before.bindingFields == 7;
        const std::string name = Shapes()[step.kind].name;
        const std::uint32_t* a = step.args;
        // Cleared so that the checks below see a level this call read or wrote, and an empty field
        // means that it made no such call.
        lastMasterRead_.reset();
        lastSessionRead_.reset();
        lastMasterWrite_.reset();
        lastSessionWrite_.reset();

        Guarded out;
        // Guarded name buffers, for the one export that takes them.
        const std::size_t bufferChars =
            step.kind == kGetEndPointName || step.kind == kGetEndPointId ? kNameChars + kGuardChars : 0;
        // Filled with the guard over 512 + 64 WCHAR, so that a write past the allowed 512 shows.
        // For exports without buffers the vectors are empty, and the checks that index them run
        // for those two kinds alone.
        std::vector<WCHAR> interfaceName(bufferChars, kBufferGuard);
        std::vector<WCHAR> deviceDesc(bufferChars, kBufferGuard);
        // InitializeEndPoint has the window and the message as its third and fourth arguments, the
        // notify exports as their first and second. For other kinds these two hold unrelated
        // numbers and are used only where the kind is tested.
        const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(a[step.kind == kInitializeEndPoint ? 2 : 0]));
        const UINT message = a[step.kind == kInitializeEndPoint ? 3 : 1];
        GUID guid = {};
        // The result is never empty here, since decoding leaves "none" out for this argument.
        if (step.kind == kSetNotifyGUID) guid = *ResolveGuid(a[0], step.guid);
        // Both pointers lead to the same guarded word, which is enough because an export takes at
        // most one of them.
        UINT* volumeOut = a[0] != 0 ? &out.value : nullptr;
        BOOL* muteOut = a[0] != 0 ? reinterpret_cast<BOOL*>(&out.value) : nullptr;

        INT result = 0;
        switch (step.kind) {
        case kInitialize: result = Initialize(); break;
        case kUninitialize: result = Uninitialize(); break;
        case kGetCountEndpoint: result = GetCountEndpoint(); break;
        case kGetDefaultEndpointIndex: result = GetDefaultEndpointIndex(); break;
        case kGetEndPointName:
            result = GetEndPointName(a[0], (a[1] & 1) ? nullptr : interfaceName.data(),
                                     (a[1] & 2) ? nullptr : deviceDesc.data());
            break;
        case kInitializeEndPoint: result = InitializeEndPoint(a[0], static_cast<INT>(a[1]), window, message); break;
        case kUninitializeEndPoint: result = UninitializeEndPoint(); break;
        case kSetNotifyParam: result = SetNotifyParam(window, message); break;
        case kResetNotifyParam: result = ResetNotifyParam(); break;
        case kSetMainMute: result = SetMainMute(static_cast<BOOL>(a[0])); break;
        case kGetMainMute: result = GetMainMute(muteOut); break;
        case kSetMainVolume: result = SetMainVolume(a[0]); break;
        case kGetMainVolume: result = GetMainVolume(volumeOut); break;
        case kSetNotifyGUID: result = SetNotifyGUID(guid); break;
        case kSetAppMute: result = SetAppMute(static_cast<BOOL>(a[0])); break;
        case kGetAppMute: result = GetAppMute(muteOut); break;
        case kSetAppVolume: result = SetAppVolume(a[0]); break;
        case kGetAppVolume: result = GetAppVolume(volumeOut); break;
        case kSetNotifyParamForApp: result = SetNotifyParamForApp(window, message); break;
        case kResetNotifyParamForApp: result = ResetNotifyParamForApp(); break;
        case kSetNotifyParamForEndpoints: result = SetNotifyParamForEndpoints(window, message); break;
        case kRefreshEndpoints: result = RefreshEndpoints(); break;
        case kGetBoundEndpointIndex: result = GetBoundEndpointIndex(); break;
        case kGetEndPointId: result = GetEndPointId(a[0], a[1] != 0 ? interfaceName.data() : nullptr); break;
        default: break;
        }
        // A fault that the call did not reach is taken back before anything else calls the
        // platform. Left armed, it could fail a later export that the model takes for unharmed.
        if (!faults_.empty() || !successCodes_.empty()) {
            sim::ClearFaults();
            faults_.clear();
            successCodes_.clear();
        }
        const bool countOrIndex = step.kind == kGetCountEndpoint || step.kind == kGetDefaultEndpointIndex ||
                                  step.kind == kGetBoundEndpointIndex;
        // From here on a violation also shows what the call returned.
        current_ += " -> " + (countOrIndex ? std::to_string(result)
                                  : Hex(static_cast<std::uint32_t>(result)));

        const ContextView after = ViewContext();
        const bool bound = after.bindingFields == 7;
        // InitializeEndPoint can create the context too, so the defaults of a new one are set
        // before that call's own mode replaces them below.
        if (!before.exists && after.exists) {
            mode_ = SORBEL_APP_VOLUME_LINKED;  // a new context starts linked
            context_ = after.eventContext;
        }
        // The mode is stored before the binding is tried, into the sinks of one in place too.
        if (step.kind == kInitializeEndPoint && after.exists) mode_ = static_cast<INT>(a[1]);

        // A target just accepted may hear of changes within the call already.
        const bool startsWatch = step.kind == kSetNotifyParamForEndpoints && window != nullptr && !before.watch;
        if (step.kind == kSetNotifyParamForEndpoints && window != nullptr) {
            watch_.window = window;
            watch_.message = message != 0 ? message : SORBEL_DEFAULT_NOTIFY_MESSAGE;
            if (startsWatch) {
                watch_.bound = BoundForTheWatch(wasBound, armed);
                watch_.boundId = boundEndpoint_;
            }
        }
        // Taken before any setting in the oracle changes, because calls in this batch may have
        // been made under the old ones.
        const std::vector<sim::JournalEntry> entries =
            Take(step.kind == kInitializeEndPoint ? Oracle::Registers::Sinks
                 : startsWatch                     ? Oracle::Registers::Watch
                                                   : Oracle::Registers::Nothing);
        if (result == OK && (step.kind == kInitializeEndPoint || step.kind == kSetNotifyParam ||
                             step.kind == kSetNotifyParamForApp || step.kind == kSetNotifyParamForEndpoints)) {
            // Entered before Absorb checks the posts of this batch: a callback may have used the
            // new target before the call returned.
            if (window != nullptr) windows_.insert(window);
            if (message != 0) messages_.insert(message);
            if (window != nullptr && step.kind == kSetNotifyParamForEndpoints) watchWindows_.insert(window);
        }
        Absorb(entries);
        TellTheModel(step, result, wasBound, after, guid, window, message);
        TellTheWatch(step, result, startsWatch, wasBound, bound, after.exists, armed);
        // A collection taken within the call lists the endpoints of now, also when the call
        // dropped it again before it returned.
        const bool acquires =
            !before.collection &&
            ((step.kind == kInitialize && !before.exists) || step.kind == kGetCountEndpoint ||
             step.kind == kGetDefaultEndpointIndex || (step.kind == kGetEndPointName && a[1] == 0) ||
             (step.kind == kInitializeEndPoint && !wasBound) || (step.kind == kGetEndPointId && a[1] != 0) ||
             (step.kind == kRefreshEndpoints && before.exists));
        // RefreshEndpoints takes a new listing even when one is held. In the other cases a new
        // collection shows by its address.
        const bool refreshes = step.kind == kRefreshEndpoints && before.exists;
        if (acquires || refreshes || (after.collection && after.collectionObject != snapshotOf_))
            TakeSnapshot(after.collectionObject);
        // With no collection held the address is forgotten, so that a later collection placed at
        // the same address still counts as new.
        if (!after.collection) snapshotOf_ = nullptr;
        CheckAgainstThePlatform(step, result, wasBound, entries, out.value);
        // The exact predictions hold only when no failure was injected. An armed call still gets
        // the looser checks around this one.
        if (!armed) CheckDiscovery(step, result, wasBound, interfaceName, deviceDesc);

        // The result, against the table and against the state the call met.
        if (!countOrIndex) CheckAllowed(name, result);
        const bool creates = step.kind == kInitialize || step.kind == kGetCountEndpoint ||
                             step.kind == kGetDefaultEndpointIndex || step.kind == kGetEndPointName ||
                             step.kind == kInitializeEndPoint || step.kind == kGetEndPointId;
        if (!before.exists && after.exists && !creates) Violate("created the library context");
        // For states that leave exactly one right answer. Where the platform may refuse, expectIn
        // takes a set instead, and CheckAgainstThePlatform then compares the result with the
        // platform's own answer.
        auto expect = [&](INT expected) {
            if (result != expected)
                Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + " where the state asks for " +
                        Hex(static_cast<std::uint32_t>(expected)));
        };
        auto expectIn = [&](std::initializer_list<INT> allowed) {
            for (INT candidate : allowed)
                if (result == candidate) return;
            Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + ", which the state does not allow");
        };
        const bool linked = mode_ == SORBEL_APP_VOLUME_LINKED;
        const bool refusedOut = a[0] == 0;  // a null out-pointer
        switch (step.kind) {
        case kInitialize:
            if (before.exists) {
                expect(ALREADY);
                if (!SameGuid(before.eventContext, after.eventContext) || before.masterSink != after.masterSink)
                    Violate("a second Initialize changed the context");
            }
            if ((result == OK || result == ALREADY) != after.exists) Violate("the context does not match the result");
            break;
        case kUninitialize:
            expect(OK);
            break;
        case kGetCountEndpoint:
            // -1 reports a failure. The bound is the most endpoints ever active at once: with two
            // at first and one removed, 2 still passes here, as an older collection may list both.
            // CheckDiscovery asks for the exact number if no fault was armed.
            if (result < -1 || result > static_cast<INT>(maxActive_))
                Violate("a count of " + std::to_string(result) + " with at most " + std::to_string(maxActive_) +
                        " active endpoint(s) ever");
            if (result >= 0 && !after.exists) Violate("a count with no context");
            break;
        case kGetDefaultEndpointIndex:
            if (result < -1 || result >= static_cast<INT>(std::max<std::size_t>(maxActive_, 1)))
                Violate("a default index of " + std::to_string(result) + " with at most " +
                        std::to_string(maxActive_) + " active endpoint(s) ever");
            break;
        case kGetEndPointName: CheckNames(before, after, a[1], result, interfaceName, deviceDesc); break;
        case kInitializeEndPoint:
            if (wasBound) {
                expect(ALREADY);
                if (after.masterSink != before.masterSink || after.appSink != before.appSink)
                    Violate("InitializeEndPoint while bound replaced the binding");
            } else if (result == ALREADY) {
                Violate("ALREADY with no endpoint bound");
            }
            if (after.exists) ++causes_;  // a new mode turns pending changes into others'
            if ((result == OK || (result == ALREADY && wasBound)) != bound) Violate("the binding does not match the result");
            break;
        case kUninitializeEndPoint:
            expect(before.exists ? OK : NOT_READY);
            if (bound) Violate("still bound after UninitializeEndPoint");
            break;
        case kSetNotifyParam:
        case kResetNotifyParam:
            expect(wasBound ? OK : NOT_READY);
            break;
        case kSetMainMute:
            if (!wasBound) expect(NOT_READY);
            else expectIn({OK, FAILED});
            break;
        case kSetMainVolume:
            if (!wasBound) expect(NOT_READY);
            else expectIn({OK, FAILED});
            // A volume above 100 is still passed to the platform, and it is the platform's refusal
            // that has to reach the host.
            if (result == OK && a[0] > 100) Violate("accepted a volume above 100");
            // Compared for equality, so the library's level must be the very float that dividing
            // in double and rounding once gives: 29 becomes about 0.28999999.
            if (lastMasterWrite_ && *lastMasterWrite_ != static_cast<float>(static_cast<double>(a[0]) / 100.0))
                Violate("wrote level " + LevelText(*lastMasterWrite_) + " for volume " + std::to_string(a[0]));
            break;
        case kSetAppMute:
        case kSetAppVolume:
            if (!wasBound) expect(NOT_READY);
            else if (linked) expect(APP_MODE_OFF);
            else expectIn({OK, FAILED});
            if (step.kind == kSetAppVolume && result == OK && a[0] > 100) Violate("accepted a volume above 100");
            if (step.kind == kSetAppVolume && lastSessionWrite_ &&
                *lastSessionWrite_ != static_cast<float>(static_cast<double>(a[0]) / 100.0))
                Violate("wrote level " + LevelText(*lastSessionWrite_) + " for volume " + std::to_string(a[0]));
            break;
        case kGetMainMute:
        case kGetAppMute:
        case kGetMainVolume:
        case kGetAppVolume: {
            // Being unbound is asked about first: a null pointer with nothing bound has to give
            // NOT_READY, not BAD_ARGUMENT. CheckState's probes count on the same order.
            if (!wasBound) expect(NOT_READY);
            else if (refusedOut) expect(BAD_ARGUMENT);
            else expectIn({OK, FAILED});
            if (result != OK && out.value != kGuard) Violate("wrote its out-parameter while refusing");
            if (result == OK) CheckReadValue(step.kind, out.value);
            break;
        }
        case kSetNotifyGUID:
            expect(wasBound ? OK : NOT_READY);
            if (result == OK && !SameGuid(after.eventContext, guid)) Violate("the new event context is not in force");
            if (result != OK && before.exists && !SameGuid(after.eventContext, before.eventContext))
                Violate("a refused SetNotifyGUID changed the event context");
            if (result == OK) ++causes_;  // pending changes of the old context are now others'
            break;
        case kSetNotifyParamForApp:
        case kResetNotifyParamForApp:
            if (!wasBound) expect(NOT_READY);
            else expect(linked ? APP_MODE_OFF : OK);
            break;
        case kSetNotifyParamForEndpoints:
        case kRefreshEndpoints:
            if (!before.exists) expect(NOT_READY);
            else if (!armed) expect(OK);
            if (before.bindingFields != after.bindingFields || before.masterSink != after.masterSink)
                Violate("changed the binding");
            break;
        case kGetBoundEndpointIndex: {
            // Without a fault the index must be exact. With one armed -1 is allowed as well, but
            // never the index of another endpoint.
            const INT expected = PredictBoundIndex(bound, after.collection);
            if (result != expected && (!armed || result != -1))
                Violate("returned " + std::to_string(result) + " where the binding on " +
                        (boundEndpoint_.empty() ? std::string("nothing") : boundEndpoint_) + " and " +
                        std::to_string(snapshot_.size()) + " endpoint(s) listed ask for " + std::to_string(expected));
            if (before.masterSink != after.masterSink) Violate("changed the binding");
            break;
        }
        case kGetEndPointId: CheckId(a[0], a[1] != 0, result, armed, before, after, interfaceName); break;
        default: break;
        }
        CheckState(step.kind);
    }

    // --- the model: what the library has been told, and what follows from it ---------------

    // The settings an accepted export gave the sinks of the binding, from the batch taken
    // right after it; the binding's end.
    void TellTheModel(const Step& step, INT result, bool wasBound, const ContextView& after, const GUID& guid,
                      HWND window, UINT message) {
        const bool bound = after.bindingFields == 7;
        // A null window or a message number of 0 leaves that setting as it is: a call with window
        // 0 and message 0x8001 changes the number and keeps the window.
        auto target = [&](SinkSettingsModel& s) {
            if (window != nullptr) s.window = window;
            if (message != 0) s.message = message;
        };
        // A reset takes the window away, so posts have no target, and puts the message number back
        // to the default.
        auto reset = [](SinkSettingsModel& s) {
            s.window = nullptr;
            s.message = SORBEL_DEFAULT_NOTIFY_MESSAGE;
        };
        switch (step.kind) {
        case kInitializeEndPoint:
            // InitializeEndPoint on a binding in place answers ALREADY and yet puts its mode into
            // force, so the sinks' settings change although the call did not bind.
            if (wasBound && after.exists) {
                const INT mode = mode_;
                oracle_.ChangeMaster([mode](SinkSettingsModel& s) { s.mode = mode; });
                oracle_.ChangeApp([mode](SinkSettingsModel& s) { s.mode = mode; });
            }
            // The window and message of InitializeEndPoint go to the endpoint sink alone; the
            // session sink gets its target from SetNotifyParamForApp.
            if (result == OK) oracle_.ChangeMaster(target);
            if (bound && !wasBound) {
                oracle_.SinkObjects(after.masterSink, false, after.masterSessionVolume);
                oracle_.SinkObjects(after.appSink, after.appEndpointVolume, after.appSessionVolume);
            }
            break;
        case kSetNotifyParam:
            if (result == OK) oracle_.ChangeMaster(target);
            break;
        case kResetNotifyParam:
            if (result == OK) oracle_.ChangeMaster(reset);
            break;
        case kSetNotifyParamForApp:
            if (result == OK) oracle_.ChangeApp(target);
            break;
        case kResetNotifyParamForApp:
            if (result == OK) oracle_.ChangeApp(reset);
            break;
        case kSetNotifyGUID:
            // The context changes in three places at once: the harness's record, which later host
            // writes are expected to carry, and the settings of both sinks.
            if (result == OK) {
                context_ = guid;
                oracle_.ChangeMaster([guid](SinkSettingsModel& s) { s.context = guid; });
                oracle_.ChangeApp([guid](SinkSettingsModel& s) { s.context = guid; });
            }
            break;
        default: break;
        }
        if (!bound) oracle_.Unbound();

        // The writes the export makes itself, outside any callback.
        HostWrites writes;
        writes.context = context_;
        writes.endpointId = boundEndpoint_;
        const bool linked = mode_ == SORBEL_APP_VOLUME_LINKED;
        const std::uint32_t value = step.args[0];
        switch (step.kind) {
        case kSetMainMute:
            if (wasBound) writes.writes.push_back({sim::Op::EndpointSetMute, std::nullopt, static_cast<BOOL>(value)});
            break;
        case kSetMainVolume:
            if (wasBound) writes.writes.push_back({sim::Op::EndpointSetMasterLevel, LevelOf(value), std::nullopt});
            break;
        case kSetAppMute:
            if (wasBound && !linked)
                writes.writes.push_back({sim::Op::SessionSetMute, std::nullopt, static_cast<BOOL>(value)});
            break;
        case kSetAppVolume:
            if (wasBound && !linked)
                writes.writes.push_back({sim::Op::SessionSetMasterVolume, LevelOf(value), std::nullopt});
            break;
        case kInitializeEndPoint:
            // A new binding in linked mode may copy the mute while it is being made. The copy is
            // demanded only if the call succeeded, since a failing one may have stopped before it.
            writes.muteCopyAllowed = !wasBound && linked;
            writes.muteCopyRequired = writes.muteCopyAllowed && result == OK;
            break;
        default: break;
        }
        oracle_.ExpectHostWrites(index_, writes);
    }

    // The watch is stopped: its target is cleared before its unregistration, so a delivery
    // that meets the stop may have seen the target or none.
    void StopTheWatch() {
        if (watching_) oracle_.ChangeWatch([](SinkSettingsModel& s) { s.window = nullptr; });
        watching_ = false;
        oracle_.Unwatched();
    }

    // What the watch takes for the bound endpoint: read when the binding is made under it.
    SinkSettingsModel::Bound BoundForTheWatch(bool bound, bool armed) const {
        if (!bound) return SinkSettingsModel::Bound::Nothing;
        // With a fault armed the watch's read of the id may have failed, and the harness cannot
        // tell, so both outcomes are allowed.
        return armed ? SinkSettingsModel::Bound::IdOrUnknown : SinkSettingsModel::Bound::Id;
    }

    // The endpoint watch: started, retargeted or stopped, and told of each binding's coming
    // and going while it runs; Uninitialize stops it.
    void TellTheWatch(const Step& step, INT result, bool startsWatch, bool wasBound, bool bound, bool exists,
                      bool armed) {
        if (step.kind == kSetNotifyParamForEndpoints && result == OK) {
            if (step.args[0] == 0) {
                StopTheWatch();
            } else if (startsWatch) {
                watching_ = true;
                watch_.boundId = boundEndpoint_;
            } else {
                const SinkSettingsModel target = watch_;
                oracle_.ChangeWatch([target](SinkSettingsModel& s) {
                    s.window = target.window;
                    s.message = target.message;
                });
            }
        }
        // Without a context there is no watch either, whatever the step was. The call does no harm
        // when nothing was being watched.
        if (!exists) StopTheWatch();
        // The watch reads the bound endpoint's id when a binding is made under it, and hears
        // when one is undone; nothing else tells it anything.
        if (!watching_ || startsWatch || (bound == wasBound && !(bound && step.kind == kInitializeEndPoint && result == OK)))
            return;
        // Reached when a binding was made or undone under a watch that was already running. One
        // started in this very call got its settings through Take and needs no second telling.
        const SinkSettingsModel::Bound now = BoundForTheWatch(bound, armed);
        watch_.bound = now;
        watch_.boundId = boundEndpoint_;
        const SinkSettingsModel told = watch_;
        oracle_.ChangeWatch([told](SinkSettingsModel& s) {
            s.bound = told.bound;
            s.boundId = told.boundId;
        });
    }

    // Divides in double and then rounds to float once. A division in float would divide rounded
    // operands by another path, so the comparison is tied to this form.
    static float LevelOf(std::uint32_t volume) { return static_cast<float>(static_cast<double>(volume) / 100.0); }

    // The collection the library holds now lists the active endpoints as they are now.
    void TakeSnapshot(const void* collection) {
        snapshotOf_ = collection;
        snapshot_.clear();
        // Goes through order_ to get the listing's order; what is in it is present, so being
        // active is the one thing left to test. The model still describes the moment of the call,
        // since endpoints change in other steps.
        for (std::uint32_t id : order_)
            if (endpoints_[id].active) snapshot_.push_back({id, endpoints_[id].generation});
    }

    // The bound endpoint's place in the held collection, by its id.
    INT PredictBoundIndex(bool bound, bool collection) const {
        // Matched by id alone, unlike Gone: an endpoint removed and added again under the same id
        // keeps its place in the old listing.
        if (!bound || !collection) return -1;
        for (std::size_t i = 0; i < snapshot_.size(); ++i)
            if (Id(snapshot_[i].first) == boundEndpoint_) return static_cast<INT>(i);
        return -1;
    }

    // GetEndPointId: the id of the endpoint at the index of the held collection, whole with
    // its NUL within 512 WCHAR, nothing written past them or on a failure.
    void CheckId(std::uint32_t index, bool buffer, INT result, bool armed, const ContextView& before,
                 const ContextView& after, const std::vector<WCHAR>& id) {
        if (before.masterSink != after.masterSink || before.bindingFields != after.bindingFields)
            Violate("changed the binding");
        if (!buffer) {
            // With no context in existence the call may have failed earlier for another reason,
            // and the null pointer need not be the answer.
            if (after.exists && result != BAD_ARGUMENT) Violate("a null id buffer was not refused");
            return;
        }
        // Looked at whatever the result was, since not even a failing call may write behind the
        // buffer.
        for (std::size_t i = kNameChars; i < id.size(); ++i)
            if (id[i] != kBufferGuard) Violate("wrote past the 512 WCHAR of the id buffer");
        if (result != OK) {
            for (std::size_t i = 0; i < kNameChars; ++i)
                if (id[i] != kBufferGuard) Violate("wrote the id buffer while failing");
        }
        // A fault excuses a failure but not a wrong success, so an armed call that returned OK
        // goes on to the checks below.
        if (armed) {
            if (result != OK) return;
        } else if (index >= snapshot_.size()) {
            if (result != BAD_ARGUMENT)
                Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + " for index " + std::to_string(index) +
                        " of " + std::to_string(snapshot_.size()) + " endpoint(s) listed");
            return;
        } else if (result != OK) {
            Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + " for the id of listed endpoint " +
                    Id(snapshot_[index].first));
        }
        // Only an armed call can get here with such an index; without a fault it was settled
        // above.
        if (index >= snapshot_.size()) Violate("an id for index " + std::to_string(index) + " past the listing");
        const std::string listed = Id(snapshot_[index].first);
        const std::u16string expected(listed.begin(), listed.end());
        if (Terminated(id) != expected) Violate("an id other than that of endpoint " + Id(snapshot_[index].first));
    }

    // Whether the endpoint a snapshot lists has been unplugged since.
    bool Gone(const std::pair<std::uint32_t, std::uint32_t>& listed) const {
        const EndpointModel& model = endpoints_[listed.first];
        // The generation tells an endpoint that came back from the one listed: e3 listed as
        // generation 1, removed and added again is generation 2 and counts as gone. One that is
        // merely disabled does not.
        return !model.present || model.generation != listed.second;
    }

    // The default endpoint's index: the first in the held collection with both of its names.
    INT PredictDefault() const {
        // An empty listing is expected to give 0 before the default is looked at, so this holds
        // with no default set too.
        if (snapshot_.empty()) return 0;
        if (!default_ || !endpoints_[*default_].present || !endpoints_[*default_].active) return -1;
        const EndpointModel& chosen = endpoints_[*default_];
        const std::u16string first = CutName(chosen.interfaceName, chosen.interfaceForm);
        const std::u16string second = CutName(chosen.deviceDesc, chosen.descForm);
        for (std::size_t i = 0; i < snapshot_.size(); ++i) {
            // The names are compared in listing order, and an endpoint that has gone cannot give
            // its names, so the search is expected to fail there unless a match came before it.
            if (Gone(snapshot_[i])) return -1;
            const EndpointModel& candidate = endpoints_[snapshot_[i].first];
            // Names decide, not ids. If e0 and e2 both carry "speakers" and e2 is the default, the
            // expected index is that of e0.
            if (CutName(candidate.interfaceName, candidate.interfaceForm) == first &&
                CutName(candidate.deviceDesc, candidate.descForm) == second)
                return static_cast<INT>(i);
        }
        return -1;
    }

    // A setter's result is what the platform answered its write; a getter's, its read.
    void CheckAgainstThePlatform(const Step& step, INT result, bool wasBound,
                                 const std::vector<sim::JournalEntry>& entries, std::uint32_t outValue) {
        if (!wasBound) return;
        const bool linked = mode_ == SORBEL_APP_VOLUME_LINKED;
        sim::Op op;
        bool write = true;
        switch (step.kind) {
        case kSetMainMute: op = sim::Op::EndpointSetMute; break;
        case kSetMainVolume: op = sim::Op::EndpointSetMasterLevel; break;
        case kSetAppMute: op = sim::Op::SessionSetMute; break;
        case kSetAppVolume: op = sim::Op::SessionSetMasterVolume; break;
        case kGetMainMute: op = sim::Op::EndpointGetMute, write = false; break;
        case kGetMainVolume: op = sim::Op::EndpointGetMasterLevel, write = false; break;
        case kGetAppMute: op = sim::Op::SessionGetMute, write = false; break;
        case kGetAppVolume: op = sim::Op::SessionGetMasterVolume, write = false; break;
        default: return;
        }
        // In linked mode the two application setters are refused before they reach the platform,
        // so there is no call to look for.
        if (write && linked && (step.kind == kSetAppMute || step.kind == kSetAppVolume)) return;
        if (!write && step.args[0] == 0) return;  // a null out-pointer, refused before any call
        const sim::JournalEntry* call = nullptr;
        // The first match on the host's thread is the export's own; answers of synchronous
        // callbacks come after it.
        for (const sim::JournalEntry& entry : entries)
            if (entry.thread == host_ && entry.op == op) {
                call = &entry;
                break;
            }
        // The platform must have been asked, even for a value it will refuse: volume 150 has to
        // arrive as level 1.5 for its failure to be reported.
        if (call == nullptr) Violate(std::string("made no ") + sim::OpName(op));
        // Any success code counts as OK, S_FALSE as well as S_OK.
        const INT expected = call->result >= 0 ? OK : FAILED;
        if (result != expected)
            Violate("returned " + Hex(static_cast<std::uint32_t>(result)) + " where the platform answered its " +
                    sim::OpName(op) + " with " + Hex(static_cast<std::uint32_t>(call->result)) + ", which asks for " +
                    Hex(static_cast<std::uint32_t>(expected)));
        // The mute read has to reach the host unchanged. Volumes go through a conversion and are
        // checked in CheckReadValue.
        if (result == OK && call->flag && static_cast<std::uint32_t>(*call->flag) != outValue && !write)
            Violate("a mute of " + Hex(outValue) + " where the platform read " + std::to_string(*call->flag));
    }

    // Count, names, default index and the endpoint bound, from the endpoints the held
    // collection lists; only where no fault was armed, since any fault may fail the call.
    void CheckDiscovery(const Step& step, INT result, bool wasBound, const std::vector<WCHAR>& interfaceName,
                        const std::vector<WCHAR>& deviceDesc) {
        auto differs = [&](INT expected, const std::string& what) {
            if (result != expected)
                Violate("returned " + std::to_string(result) + " where " + what + " asks for " +
                        std::to_string(expected));
        };
        const std::string listed = std::to_string(snapshot_.size()) + " endpoint(s) listed";
        switch (step.kind) {
        case kGetCountEndpoint: differs(static_cast<INT>(snapshot_.size()), listed); break;
        case kGetDefaultEndpointIndex:
            differs(PredictDefault(), listed + " and the default " + (default_ ? Id(*default_) : "none"));
            break;
        case kGetEndPointName: {
            // A null buffer is refused before anything is looked up; CheckNames covers that case.
            if (step.args[1] != 0) break;
            const std::uint32_t index = step.args[0];
            if (index >= snapshot_.size()) {
                differs(BAD_ARGUMENT, listed);
                break;
            }
            // Names can still be read from a disabled endpoint, so only one that has gone is
            // expected to fail here. InitializeEndPoint below also needs it to be active.
            if (Gone(snapshot_[index])) {
                differs(FAILED, "an endpoint unplugged since the listing");
                break;
            }
            differs(OK, "endpoint " + Id(snapshot_[index].first));
            const EndpointModel& model = endpoints_[snapshot_[index].first];
            if (Terminated(interfaceName) != CutName(model.interfaceName, model.interfaceForm) ||
                Terminated(deviceDesc) != CutName(model.deviceDesc, model.descForm))
                Violate("names other than those of endpoint " + Id(snapshot_[index].first) + " at index " +
                        std::to_string(index));
            break;
        }
        case kInitializeEndPoint: {
            if (wasBound) break;
            const std::uint32_t index = step.args[0];
            if (index >= snapshot_.size()) {
                differs(BAD_ARGUMENT, listed);
                break;
            }
            const EndpointModel& model = endpoints_[snapshot_[index].first];
            if (Gone(snapshot_[index]) || !model.active) {
                differs(NO_ENDPOINT_VOLUME, "an endpoint unplugged or disabled since the listing");
                break;
            }
            differs(OK, "endpoint " + Id(snapshot_[index].first));
            if (boundEndpoint_ != Id(snapshot_[index].first))
                Violate("bound " + (boundEndpoint_.empty() ? std::string("nothing") : boundEndpoint_) +
                        " for index " + std::to_string(index) + ", which lists " + Id(snapshot_[index].first));
            break;
        }
        default: break;
        }
    }

    void CheckAllowed(const std::string& name, INT result) {
        if (!ResultAllowed(name, result))
            Violate(name + " returned " + Hex(static_cast<std::uint32_t>(result)) + ", which it may never return");
    }

    void CheckReadValue(std::uint8_t kind, std::uint32_t value) {
        if (kind == kGetMainMute || kind == kGetAppMute) {
            if (value != 0 && value != 1) Violate("a mute of " + Hex(value));
            return;
        }
        if (value > 100) Violate("a volume of " + std::to_string(value));
        // The level is the one the platform gave for this very call, so a change by another
        // program a moment later does not disturb the comparison.
        const std::optional<float>& level = kind == kGetMainVolume ? lastMasterRead_ : lastSessionRead_;
        if (!level) Violate("a volume with no level read from the platform");
        // The result is cut to a whole number, and the master volume alone gets 0.0001 first.
        // Level 0.29 is stored as about 0.28999999 and scales to 28.999999: the master reads 29,
        // the application 28.
        const double scaled = static_cast<double>(*level) * 100.0 + (kind == kGetMainVolume ? 0.0001 : 0.0);
        if (value != static_cast<std::uint32_t>(scaled))
            Violate("volume " + std::to_string(value) + " for level " + LevelText(*level));
    }

    void CheckNames(const ContextView& before, const ContextView& after, std::uint32_t buffers, INT result,
                    const std::vector<WCHAR>& interfaceName, const std::vector<WCHAR>& deviceDesc) {
        if (buffers != 0 && before.exists && result != BAD_ARGUMENT) Violate("a null name buffer was not refused");
        // Asked of each failure, also when an endpoint was bound before the call.
        if (result != OK && after.bindingFields != 0) Violate("a failed GetEndPointName left the endpoint bound");
        for (const std::vector<WCHAR>* buffer : {&interfaceName, &deviceDesc})
            for (std::size_t i = kNameChars; i < buffer->size(); ++i)
                if ((*buffer)[i] != kBufferGuard) Violate("wrote past the 512 WCHAR of a name buffer");
        auto untouched = [](const std::vector<WCHAR>& buffer) {
            for (std::size_t i = 0; i < kNameChars; ++i)
                if (buffer[i] != kBufferGuard) return false;
            return true;
        };
        auto terminated = [](const std::vector<WCHAR>& buffer) {
            for (std::size_t i = 0; i < kNameChars; ++i)
                if (buffer[i] == 0) return true;
            return false;
        };
        if (result == OK) {
            if (!terminated(interfaceName) || !terminated(deviceDesc)) Violate("a name without its NUL in 512 WCHAR");
            const std::u16string first = Terminated(interfaceName), second = Terminated(deviceDesc);
            // Any endpoint present will do here, as this check also runs with faults armed.
            // CheckDiscovery compares with the endpoint at the index.
            for (const EndpointModel& model : endpoints_)
                if (model.present && IsCutName(first, model.interfaceName, model.interfaceForm) &&
                    IsCutName(second, model.deviceDesc, model.descForm))
                    return;
            Violate("names that no endpoint present carries");
        }
        // A failure may come after the interface name was read, never after the description.
        if (!untouched(deviceDesc)) Violate("wrote the device description while failing");
        if (!untouched(interfaceName)) {
            if (result != FAILED || !terminated(interfaceName))
                Violate("wrote the interface name while refusing");
            const std::u16string first = Terminated(interfaceName);
            for (const EndpointModel& model : endpoints_)
                if (model.present && IsCutName(first, model.interfaceName, model.interfaceForm)) return;
            Violate("an interface name that no endpoint present carries");
        }
    }

    // --- the state between calls ----------------------------------------------------------

    // While deliveries hold callbacks, a sink that was unregistered lives until the last of
    // them lets go; the checks below count what the library holds once they have.
    void AwaitHeldDeliveries() {
        const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
        while (sim::DeliveriesHoldingCallbacks() != 0) {
            if (std::chrono::steady_clock::now() > limit) Violate("deliveries kept holding callbacks for 10 s");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Runs after every step that raised no violation. It compares the context, the registrations
    // and the live counts with each other, so that a leak is reported at the step that caused it
    // and not at the end of the run.
    void CheckState(std::uint8_t kind) {
        if (held_) AwaitHeldDeliveries();
        const ContextView view = ViewContext();
        if (view.bindingFields != 0 && view.bindingFields != 7)
            Violate(std::to_string(view.bindingFields) + " of the seven binding fields set");
        const bool bound = view.bindingFields == 7;
        if (!bound) {
            // Forgotten here and not earlier, because the checks in CallExport still need the
            // endpoint that the call has just unbound.
            boundEndpoint_.clear();
        }

        // What a host sees of the binding, without a platform call.
        const INT mainProbe = GetMainMute(nullptr), appProbe = GetAppMute(nullptr);
        const INT expectedProbe = bound ? BAD_ARGUMENT : NOT_READY;
        if (mainProbe != expectedProbe || appProbe != expectedProbe)
            Violate("GetMainMute and GetAppMute with null answer " + Hex(static_cast<std::uint32_t>(mainProbe)) +
                    " and " + Hex(static_cast<std::uint32_t>(appProbe)) + (bound ? " while bound" : " while unbound"));

        // The endpoint watch registered exactly while the host watches, the only client.
        if (view.watch != watching_ || view.watch != view.watchEnumerator)
            Violate(std::string(view.watch ? "an endpoint watch" : "no endpoint watch") + " where the host " +
                    (watching_ ? "watches" : "does not watch") + " the endpoints");
        std::vector<sim::RegistrationInfo> registrations = sim::Registrations();
        std::size_t clients = 0;
        for (const sim::RegistrationInfo& r : registrations)
            if (r.notificationClient && (r.callback != view.watchCallback || !r.objectAlive || ++clients > 1))
                Violate("an endpoint notification client that is not the library's one watch: " + sim::DescribeLive());
        if (clients != (view.watch ? 1u : 0u)) Violate("the endpoint watch is not registered: " + sim::DescribeLive());
        // The watch has been dealt with and is taken out, so that what remains belongs to the
        // binding alone.
        registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                           [](const sim::RegistrationInfo& r) { return r.notificationClient; }),
                            registrations.end());

        // Both sinks registered exactly while bound, on live objects of the bound endpoint.
        if (!bound && !registrations.empty())
            Violate(std::to_string(registrations.size()) + " callback(s) registered with no endpoint bound: " +
                    sim::DescribeLive());
        if (bound) {
            bool master = false, app = false;
            for (const sim::RegistrationInfo& r : registrations) {
                if (!r.objectAlive || r.endpointId != boundEndpoint_) Violate("a registration off the binding: " + sim::DescribeLive());
                // The flags also catch a double registration: the same sink a second time matches
                // neither branch and ends in the violation.
                if (r.endpointCallback && r.callback == view.masterSink && !master) master = true;
                else if (!r.endpointCallback && r.callback == view.appSink && !app) app = true;
                else Violate("a registration that is not one of the binding's two sinks: " + sim::DescribeLive());
            }
            if (!master || !app) Violate("bound without both sinks registered: " + sim::DescribeLive());
        }

        // Every unregistration named a callback registered on that object.
        if (sim::RefusedUnregistrations() != refusedUnregistrations_)
            Violate("an unregistration of a callback that was not registered there");

        // Objects, strings and allocations: exactly what the context and its sinks hold.
        if (sim::LivePropertyStrings() != 0) Violate("a property string not cleared: " + sim::DescribeLive());
        // One for the context, two for the sinks and one for the watch: bound and watching gives
        // 4.
        const std::size_t allocations = (view.exists ? 1 : 0) + (bound ? 2 : 0) + (view.watch ? 1 : 0);
        if (sim::LiveAllocations() != allocations)
            Violate(std::to_string(sim::LiveAllocations()) + " allocation(s) where the library holds " +
                    std::to_string(allocations) + ": " + sim::DescribeLive());
        const std::size_t held = (view.enumerator ? 1 : 0) + (view.collection ? 1 : 0) + (view.watchEnumerator ? 1 : 0);
        const std::size_t objects = sim::LiveObjects();
        // Bound: the context's five binding objects, and up to six of each sink's own (the
        // session sink's six, the endpoint sink's five).
        if (!bound && objects != held)
            Violate(std::to_string(objects) + " object(s) alive where the library holds " + std::to_string(held) +
                    ": " + sim::DescribeLive());
        // A range, since a sink may have failed to open some of its own objects without the
        // binding failing. With an enumerator and a collection held, a binding allows from 2 + 5 =
        // 7 to 2 + 5 + 11 = 18.
        if (bound && (objects < held + 5 || objects > held + 5 + 11))
            Violate(std::to_string(objects) + " object(s) alive for one binding: " + sim::DescribeLive());
        if (kind == kUninitialize && view.exists) Violate("a context after Uninitialize");
    }

    // References, not copies: the steps and options must outlive the object. In Run they are the
    // caller's, and the object is gone when Run returns.
    const std::vector<Step>& steps_;
    const Options& options_;
    std::size_t index_ = 0;
    std::string current_ = "set-up";
    std::string violation_;
    std::thread::id host_;

    EndpointModel endpoints_[kEndpointIds];
    std::vector<std::uint32_t> order_;  // present endpoints in the order added, as collections list them
    // The endpoint the system was told to use, even if it is absent or disabled; PredictDefault
    // asks about that when it needs to know.
    std::optional<std::uint32_t> default_;
    // The endpoints (id, generation) the library's collection listed when it was taken.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> snapshot_;
    // Compared as an address only, to notice that the library holds another collection than
    // before.
    const void* snapshotOf_ = nullptr;
    GUID context_ = {};  // the library's event context, as the host knows it
    // The endpoint watch as the host set it, and the windows it was given.
    bool watching_ = false;
    SinkSettingsModel watch_;
    std::set<HWND> watchWindows_;
    Oracle oracle_;
    // The upper bound for counts and default indexes; see CountActive.
    std::size_t maxActive_ = 0;
    // Faults and success codes wait here for the next export and are cleared after it, whether or
    // not they struck.
    std::vector<sim::Fault> faults_;
    std::vector<sim::SuccessCode> successCodes_;
    INT mode_ = SORBEL_APP_VOLUME_LINKED;
    GUID own_ = {};
    GUID oldOwn_ = {};
    // The id taken from the last successful endpoint registration; empty once CheckState has found
    // nothing bound.
    std::string boundEndpoint_;
    std::set<std::string> everBound_;  // every endpoint bound in the run
    // Windows and message numbers are added and never removed within a run, as a post on its way
    // may still carry a target that was replaced. The default number is allowed from the start.
    std::set<HWND> windows_;
    std::set<UINT> messages_ = {SORBEL_DEFAULT_NOTIFY_MESSAGE};

    std::size_t refusedUnregistrations_ = 0;
    // True while the delivery mode holds callbacks. It makes Absorb accept late writes to
    // endpoints bound earlier and CheckState wait before counting.
    bool held_ = false;
    // Writes by callbacks, and the changes that may have set them off, since the last Settle,
    // which compares the two and clears them.
    std::size_t callbackWrites_ = 0;
    std::size_t causes_ = 0;
    std::optional<float> lastMasterRead_, lastSessionRead_, lastMasterWrite_, lastSessionWrite_;
};

}  // namespace

// A new Run_ for each call, so the model starts empty. The library and the simulated platform are
// shared by the whole process, which is why Begin resets the platform and looks for leftovers.
Verdict Run(const std::vector<Step>& steps, const Options& options) { return Run_(steps, options).Go(); }

}  // namespace sorbel_fuzz
