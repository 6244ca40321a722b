// Sorbel.dll driven through its exports, as a host links it (import library), against the
// system's Core Audio; every answer is compared with what this process reads from Core Audio
// directly. Under Wine the endpoints are PulseAudio sinks set up by scripts/windows-test.sh,
// among them one with non-ASCII letters and one with a name of more than 511 code units.
//
// Notification delivery is not covered here: Wine accepts the registrations but never calls
// them. The native suite covers it against the simulated platform. The endpoint watch is
// registered and stopped here, and one case (run by scripts/windows-test.sh with
// SORBEL_HOTPLUG_DIR set) reports what Wine tells while a PulseAudio sink is loaded and
// unloaded under it.
#include <initguid.h>

#include "check.h"
#include "library_calls.h"
#include "platform_view.h"

#include "Sorbel.h"

#include <math.h>

namespace {

HWND g_window = nullptr;  // a message-only window, for the window arguments
const UINT kMessage = WM_APP + 7;

const INT kModes[] = {SORBEL_APP_VOLUME_LINKED, SORBEL_APP_VOLUME_SEPARATE};

const char* ModeName(INT mode) { return mode == SORBEL_APP_VOLUME_LINKED ? "linked" : "separate"; }

// Each case starts without library state; Uninitialize is always OK.
bool Fresh() { return CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK); }

// The library's conversions, written out from their definition: a volume becomes the level
// (float)(v / 100.0); a session level reads back as the truncation of level * 100.0, the
// master level as the truncation of level * 100.0 + 0.0001.
float LevelOf(UINT volume) { return static_cast<float>(static_cast<double>(volume) / 100.0); }
UINT SessionVolumeOf(float level) { return static_cast<UINT>(trunc(static_cast<double>(level) * 100.0)); }
UINT MasterVolumeOf(float level) { return static_cast<UINT>(trunc(static_cast<double>(level) * 100.0 + 0.0001)); }

// One export call that takes no endpoint index, for the tables of refusals.
struct Call {
    const char* name;
    INT (*invoke)();
};

BOOL g_bool = FALSE;
UINT g_uint = 0;
const GUID kGuid = {0x5a1e0b2c, 0x41d7, 0x4f0e, {0x9c, 0x21, 0x6b, 0x0d, 0x3e, 0x88, 0x17, 0xa4}};

// Every export that needs the library state and a bound endpoint.
const Call kBoundCalls[] = {
    {"SetNotifyParam", [] { return SetNotifyParam(g_window, kMessage); }},
    {"ResetNotifyParam", [] { return ResetNotifyParam(); }},
    {"SetMainMute", [] { return SetMainMute(TRUE); }},
    {"GetMainMute", [] { return GetMainMute(&g_bool); }},
    {"SetMainVolume", [] { return SetMainVolume(40); }},
    {"GetMainVolume", [] { return GetMainVolume(&g_uint); }},
    {"SetNotifyGUID", [] { return SetNotifyGUID(kGuid); }},
    {"SetAppMute", [] { return SetAppMute(TRUE); }},
    {"GetAppMute", [] { return GetAppMute(&g_bool); }},
    {"SetAppVolume", [] { return SetAppVolume(40); }},
    {"GetAppVolume", [] { return GetAppVolume(&g_uint); }},
    {"SetNotifyParamForApp", [] { return SetNotifyParamForApp(g_window, kMessage); }},
    {"ResetNotifyParamForApp", [] { return ResetNotifyParamForApp(); }},
};

void CheckAllRefuseUnbound() {
    for (const Call& call : kBoundCalls) {
        SCOPE("%s", call.name);
        CHECK_EQ(call.invoke(), SORBEL_RESULT_NOT_READY);
    }
}

bool ContainsNonAscii(const std::wstring& text) {
    for (wchar_t unit : text)
        if (unit >= 0x80) return true;
    return false;
}

bool ContainsSurrogatePair(const std::wstring& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] >= 0xD800 && text[i] < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) return true;
    return false;
}

// The name a host buffer of SORBEL_NAME_CHARS must hold: at most 511 code units, one fewer
// where the cut would leave half a surrogate pair at the end.
std::wstring Cut(const std::wstring& name) {
    std::wstring cut = name.substr(0, SORBEL_NAME_CHARS - 1);
    if (name.size() > cut.size() && !cut.empty() && cut.back() >= 0xD800 && cut.back() < 0xDC00) cut.pop_back();
    return cut;
}

// A host buffer of SORBEL_NAME_CHARS with a guard area behind it, all of it filled with a
// pattern first, so that writes past the end and unwritten buffers both show.
struct GuardedName {
    static const int kGuard = 64;
    static const WCHAR kFill = 0xA5C3;
    WCHAR units[SORBEL_NAME_CHARS + kGuard];

    GuardedName() { Fill(); }
    void Fill() {
        for (WCHAR& unit : units) unit = kFill;
    }
    WCHAR* Buffer() { return units; }
    bool GuardIntact() const {
        for (int i = SORBEL_NAME_CHARS; i < SORBEL_NAME_CHARS + kGuard; ++i)
            if (units[i] != kFill) return false;
        return true;
    }
    bool Untouched() const {
        for (WCHAR unit : units)
            if (unit != kFill) return false;
        return true;
    }
    // The text up to the first NUL within the 512 units; the whole buffer when it has none.
    std::wstring Text() const {
        int length = 0;
        while (length < SORBEL_NAME_CHARS && units[length] != 0) ++length;
        return std::wstring(units, units + length);
    }
    bool Terminated() const {
        for (int i = 0; i < SORBEL_NAME_CHARS; ++i)
            if (units[i] == 0) return true;
        return false;
    }
};

void PrintText(const char* label, const std::wstring& text) {
    printf("    %s ", label);
    check::PrintWide(text.c_str());
    printf(" (%u code units)\n", static_cast<unsigned>(text.size()));
}

// Two names, both shown when they differ.
#define CHECK_TEXT(actual, expected)                   \
    [&]() -> bool {                                    \
        const std::wstring a_ = (actual);              \
        const std::wstring e_ = (expected);            \
        if (CHECK(a_ == e_)) return true;              \
        PrintText("got", a_);                          \
        PrintText("expected", e_);                     \
        return false;                                  \
    }()

}  // namespace

// The endpoints this suite depends on are there, so that the cases below see non-ASCII
// names (one beyond the Basic Multilingual Plane), an over-long name and several endpoints.
SORBEL_CASE(platform_offers_the_test_endpoints) {
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    CHECK(platform.Count() >= 3);
    bool nonAscii = false;
    bool surrogates = false;
    bool overLong = false;
    for (UINT i = 0; i < platform.Count(); ++i) {
        nonAscii = nonAscii || ContainsNonAscii(platform.At(i).interfaceName);
        surrogates = surrogates || ContainsSurrogatePair(platform.At(i).interfaceName);
        overLong = overLong || platform.At(i).interfaceName.size() > SORBEL_NAME_CHARS - 1 ||
                   platform.At(i).deviceDesc.size() > SORBEL_NAME_CHARS - 1;
    }
    CHECK(nonAscii);
    CHECK(surrogates);
    CHECK(overLong);
}

SORBEL_CASE(initialize_and_uninitialize_lifecycle) {
    if (!Fresh()) return;
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);  // nothing to undo is still OK
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);
    CHECK_EQ(Initialize(), SORBEL_RESULT_ALREADY);
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);  // the state went with Uninitialize
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
}

// Without state every export but the four that create it refuses, and refusing creates none.
SORBEL_CASE(exports_refuse_before_initialize) {
    if (!Fresh()) return;
    CheckAllRefuseUnbound();
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_NOT_READY);
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);
    Uninitialize();
}

SORBEL_CASE(discovery_and_binding_create_the_state_on_demand) {
    static WCHAR interfaceName[SORBEL_NAME_CHARS];
    static WCHAR deviceDesc[SORBEL_NAME_CHARS];
    const Call creators[] = {
        {"GetCountEndpoint", [] { return GetCountEndpoint() >= 0 ? 0 : -1; }},
        {"GetDefaultEndpointIndex", [] { return GetDefaultEndpointIndex() >= 0 ? 0 : -1; }},
        {"GetEndPointName", [] { return GetEndPointName(0, interfaceName, deviceDesc); }},
        {"GetEndPointName out of range", [] { return GetEndPointName(0xFFFFFFFFu, interfaceName, deviceDesc) == SORBEL_RESULT_BAD_ARGUMENT ? 0 : -1; }},
        {"InitializeEndPoint", [] { return InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, g_window, kMessage); }},
    };
    for (const Call& call : creators) {
        SCOPE("%s", call.name);
        if (!Fresh()) return;
        CHECK_EQ(call.invoke(), 0);
        CHECK_EQ(Initialize(), SORBEL_RESULT_ALREADY);
    }
    Uninitialize();
}

SORBEL_CASE(exports_refuse_while_no_endpoint_is_bound) {
    if (!Fresh()) return;
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);
    CheckAllRefuseUnbound();
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);  // nothing bound, but the state exists
    CheckAllRefuseUnbound();
    Uninitialize();
}

SORBEL_CASE(endpoint_count_matches_the_platform) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    CHECK_EQ(GetCountEndpoint(), platform.Count());
    CHECK_EQ(GetCountEndpoint(), platform.Count());
    CHECK_EQ(Initialize(), SORBEL_RESULT_ALREADY);
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);
    CHECK_EQ(GetCountEndpoint(), platform.Count());
    Uninitialize();
}

// Both names of every endpoint, against the properties read directly: the same text, cut
// to 511 code units and NUL-terminated, nothing written past the 512 units of the buffer.
SORBEL_CASE(endpoint_names_match_the_platform) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok()) || !CHECK(platform.Count() > 0)) return;
    bool sawCut = false;
    for (UINT i = 0; i < platform.Count(); ++i) {
        SCOPE("endpoint %u", i);
        const view::Endpoint& expected = platform.At(i);
        GuardedName interfaceName;
        GuardedName deviceDesc;
        if (!CHECK_EQ(GetEndPointName(i, interfaceName.Buffer(), deviceDesc.Buffer()), SORBEL_RESULT_OK)) continue;
        const struct {
            const char* which;
            const GuardedName& buffer;
            const std::wstring& name;
        } names[] = {{"interface name", interfaceName, expected.interfaceName},
                     {"device description", deviceDesc, expected.deviceDesc}};
        for (const auto& name : names) {
            SCOPE("%s", name.which);
            CHECK(name.buffer.Terminated());
            CHECK_TEXT(name.buffer.Text(), Cut(name.name));
            CHECK(name.buffer.GuardIntact());
            if (name.name.size() >= SORBEL_NAME_CHARS) {
                sawCut = true;
                CHECK_EQ(name.buffer.units[SORBEL_NAME_CHARS - 1], 0);
                CHECK_EQ(name.buffer.units[SORBEL_NAME_CHARS - 2], name.name[SORBEL_NAME_CHARS - 2]);
            }
        }
    }
    CHECK(sawCut);
    Uninitialize();
}

SORBEL_CASE(endpoint_name_refusals_leave_the_buffers_alone) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    const UINT count = platform.Count();
    GuardedName interfaceName;
    GuardedName deviceDesc;
    const struct {
        const char* what;
        UINT index;
        bool interfaceNull;
        bool deviceDescNull;
    } cases[] = {
        {"index == count", count, false, false},
        {"index == count + 1", count + 1, false, false},
        {"index 0xFFFFFFFF", 0xFFFFFFFFu, false, false},
        {"null interface name", 0, true, false},
        {"null device description", 0, false, true},
        {"both null", 0, true, true},
    };
    for (const auto& entry : cases) {
        SCOPE("%s", entry.what);
        interfaceName.Fill();
        deviceDesc.Fill();
        CHECK_EQ(GetEndPointName(entry.index, entry.interfaceNull ? nullptr : interfaceName.Buffer(),
                                 entry.deviceDescNull ? nullptr : deviceDesc.Buffer()),
                 SORBEL_RESULT_BAD_ARGUMENT);
        CHECK(interfaceName.Untouched());
        CHECK(deviceDesc.Untouched());
    }
    // A refusal leaves the library usable.
    CHECK_EQ(GetEndPointName(count - 1, interfaceName.Buffer(), deviceDesc.Buffer()), SORBEL_RESULT_OK);
    CHECK_TEXT(interfaceName.Text(), Cut(platform.At(count - 1).interfaceName));
    Uninitialize();
}

// The default endpoint's index is the lowest one whose names are the default's names.
SORBEL_CASE(default_endpoint_index_matches_the_platform) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok()) || !CHECK(platform.Count() > 0)) return;
    INT expected = -1;
    for (UINT i = 0; i < platform.Count() && expected < 0; ++i)
        if (Cut(platform.At(i).interfaceName) == Cut(platform.Default().interfaceName) &&
            Cut(platform.At(i).deviceDesc) == Cut(platform.Default().deviceDesc))
            expected = static_cast<INT>(i);
    if (!CHECK(expected >= 0)) return;
    printf("    the default endpoint is index %d of %u\n", expected, platform.Count());
    CHECK(platform.At(expected).id == platform.Default().id);  // the names are unique here
    CHECK_EQ(GetDefaultEndpointIndex(), expected);
    CHECK_EQ(GetDefaultEndpointIndex(), expected);
    Uninitialize();
}

// Every endpoint binds in both modes, a second binding is refused while one is in place,
// and unbinding leaves the state without an endpoint.
SORBEL_CASE(every_endpoint_binds_and_unbinds_in_both_modes) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    for (UINT i = 0; i < platform.Count(); ++i) {
        for (INT mode : kModes) {
            SCOPE("endpoint %u, %s mode", i, ModeName(mode));
            if (!CHECK_EQ(InitializeEndPoint(i, mode, g_window, kMessage), SORBEL_RESULT_OK)) continue;
            BOOL mute = 7;
            UINT volume = 777;
            CHECK_EQ(GetMainMute(&mute), SORBEL_RESULT_OK);
            CHECK(mute == TRUE || mute == FALSE);
            CHECK_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
            CHECK(volume <= 100);
            CHECK_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
            CHECK(volume <= 100);
            CHECK_EQ(InitializeEndPoint(i, mode, g_window, kMessage), SORBEL_RESULT_ALREADY);
            CHECK_EQ(InitializeEndPoint((i + 1) % platform.Count(), mode, nullptr, 0), SORBEL_RESULT_ALREADY);
            CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
            CheckAllRefuseUnbound();
            CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        }
    }
    CHECK_EQ(Initialize(), SORBEL_RESULT_ALREADY);  // unbinding kept the state
    Uninitialize();
}

SORBEL_CASE(binding_refuses_an_index_out_of_range) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    const UINT badIndexes[] = {platform.Count(), platform.Count() + 5, 0xFFFFFFFFu};
    for (UINT index : badIndexes) {
        SCOPE("index %u", index);
        CHECK_EQ(InitializeEndPoint(index, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage),
                 SORBEL_RESULT_BAD_ARGUMENT);
        CheckAllRefuseUnbound();
    }
    CHECK_EQ(InitializeEndPoint(platform.Count() - 1, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage),
             SORBEL_RESULT_OK);
    UINT volume = 777;
    CHECK_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
    Uninitialize();
}

SORBEL_CASE(uninitialize_undoes_a_binding) {
    if (!Fresh()) return;
    CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage), SORBEL_RESULT_OK);
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    CheckAllRefuseUnbound();
    CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_NOT_READY);
    CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage), SORBEL_RESULT_OK);
    Uninitialize();
}

// Which exports each mode accepts while bound; in linked mode the session belongs to the
// library and its setters answer SORBEL_RESULT_APP_MODE_OFF.
SORBEL_CASE(modes_decide_which_session_calls_are_accepted) {
    const struct {
        const char* name;
        INT (*invoke)();
        INT linked;
        INT separate;
    } table[] = {
        {"SetAppVolume", [] { return SetAppVolume(35); }, SORBEL_RESULT_APP_MODE_OFF, SORBEL_RESULT_OK},
        {"SetAppMute", [] { return SetAppMute(TRUE); }, SORBEL_RESULT_APP_MODE_OFF, SORBEL_RESULT_OK},
        {"SetNotifyParamForApp", [] { return SetNotifyParamForApp(g_window, kMessage + 1); },
         SORBEL_RESULT_APP_MODE_OFF, SORBEL_RESULT_OK},
        {"ResetNotifyParamForApp", [] { return ResetNotifyParamForApp(); }, SORBEL_RESULT_APP_MODE_OFF,
         SORBEL_RESULT_OK},
        {"GetAppVolume", [] { return GetAppVolume(&g_uint); }, SORBEL_RESULT_OK, SORBEL_RESULT_OK},
        {"GetAppMute", [] { return GetAppMute(&g_bool); }, SORBEL_RESULT_OK, SORBEL_RESULT_OK},
        {"SetNotifyParam", [] { return SetNotifyParam(g_window, kMessage + 2); }, SORBEL_RESULT_OK, SORBEL_RESULT_OK},
        {"SetNotifyParam zero", [] { return SetNotifyParam(nullptr, 0); }, SORBEL_RESULT_OK, SORBEL_RESULT_OK},
        {"ResetNotifyParam", [] { return ResetNotifyParam(); }, SORBEL_RESULT_OK, SORBEL_RESULT_OK},
        {"SetNotifyGUID", [] { return SetNotifyGUID(kGuid); }, SORBEL_RESULT_OK, SORBEL_RESULT_OK},
        {"SetMainMute", [] { return SetMainMute(FALSE); }, SORBEL_RESULT_OK, SORBEL_RESULT_OK},
        {"GetMainMute", [] { return GetMainMute(&g_bool); }, SORBEL_RESULT_OK, SORBEL_RESULT_OK},
    };
    for (INT mode : kModes) {
        SCOPE("%s mode", ModeName(mode));
        if (!Fresh()) return;
        if (!CHECK_EQ(InitializeEndPoint(0, mode, g_window, kMessage), SORBEL_RESULT_OK)) continue;
        for (const auto& entry : table) {
            SCOPE("%s", entry.name);
            CHECK_EQ(entry.invoke(), mode == SORBEL_APP_VOLUME_LINKED ? entry.linked : entry.separate);
        }
    }
    Uninitialize();
}

// A second InitializeEndPoint keeps the binding but takes the new mode.
SORBEL_CASE(binding_again_switches_the_mode_of_the_binding_in_place) {
    if (!Fresh()) return;
    CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, g_window, kMessage), SORBEL_RESULT_OK);
    CHECK_EQ(SetAppVolume(20), SORBEL_RESULT_APP_MODE_OFF);
    CHECK_EQ(InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage), SORBEL_RESULT_ALREADY);
    CHECK_EQ(SetAppVolume(20), SORBEL_RESULT_OK);
    UINT volume = 777;
    CHECK_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
    CHECK_EQ(volume, SessionVolumeOf(LevelOf(20)));
    CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, nullptr, 0), SORBEL_RESULT_ALREADY);
    CHECK_EQ(SetAppMute(TRUE), SORBEL_RESULT_APP_MODE_OFF);
    Uninitialize();
}

SORBEL_CASE(null_out_pointers_are_refused_while_bound) {
    const Call table[] = {
        {"GetMainMute", [] { return GetMainMute(nullptr); }},
        {"GetMainVolume", [] { return GetMainVolume(nullptr); }},
        {"GetAppMute", [] { return GetAppMute(nullptr); }},
        {"GetAppVolume", [] { return GetAppVolume(nullptr); }},
    };
    for (INT mode : kModes) {
        SCOPE("%s mode", ModeName(mode));
        if (!Fresh()) return;
        if (!CHECK_EQ(InitializeEndPoint(0, mode, g_window, kMessage), SORBEL_RESULT_OK)) continue;
        for (const Call& call : table) {
            SCOPE("%s", call.name);
            CHECK_EQ(call.invoke(), SORBEL_RESULT_BAD_ARGUMENT);
        }
    }
    Uninitialize();
}

// The master volume, on every endpoint: the library reads what a fresh endpoint volume
// object reads, and a write is answered as the platform answers the same write (Wine does
// not implement it; the level stays where it is).
SORBEL_CASE(master_volume_follows_the_platform) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    const UINT volumes[] = {0, 1, 29, 50, 51, 99, 100};
    for (UINT i = 0; i < platform.Count(); ++i) {
        SCOPE("endpoint %u", i);
        view::Ref<IAudioEndpointVolume> direct;
        if (!CHECK(platform.EndpointVolume(i, direct))) continue;
        if (!CHECK_EQ(InitializeEndPoint(i, SORBEL_APP_VOLUME_LINKED, g_window, kMessage), SORBEL_RESULT_OK)) continue;
        float level = -1.0f;
        CHECK_EQ(direct->GetMasterVolumeLevelScalar(&level), S_OK);
        UINT volume = 777;
        CHECK_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
        CHECK_EQ(volume, MasterVolumeOf(level));
        for (UINT v : volumes) {
            SCOPE("volume %u", v);
            // The platform's own answer to the same write, then the level put back.
            float before = -1.0f;
            direct->GetMasterVolumeLevelScalar(&before);
            const HRESULT platformAnswer = direct->SetMasterVolumeLevelScalar(LevelOf(v), nullptr);
            direct->SetMasterVolumeLevelScalar(before, nullptr);
            CHECK_EQ(SetMainVolume(v), SUCCEEDED(platformAnswer) ? SORBEL_RESULT_OK : SORBEL_RESULT_FAILED);
            float after = -1.0f;
            CHECK_EQ(direct->GetMasterVolumeLevelScalar(&after), S_OK);
            volume = 777;
            CHECK_EQ(GetMainVolume(&volume), SORBEL_RESULT_OK);
            CHECK_EQ(volume, MasterVolumeOf(after));
            if (SUCCEEDED(platformAnswer)) CHECK_EQ(volume, v);
        }
        CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }
    Uninitialize();
}

// The endpoint mute as the library sees it: the platform's state at binding, then what the
// host set.
SORBEL_CASE(master_mute_round_trips) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    const BOOL sequence[] = {TRUE, TRUE, FALSE, TRUE, FALSE, FALSE};
    for (UINT i = 0; i < platform.Count(); ++i) {
        for (INT mode : kModes) {
            SCOPE("endpoint %u, %s mode", i, ModeName(mode));
            view::Ref<IAudioEndpointVolume> direct;
            if (!CHECK(platform.EndpointVolume(i, direct))) continue;
            if (!CHECK_EQ(InitializeEndPoint(i, mode, g_window, kMessage), SORBEL_RESULT_OK)) continue;
            BOOL platformMute = 7;
            BOOL mute = 7;
            CHECK_EQ(direct->GetMute(&platformMute), S_OK);
            CHECK_EQ(GetMainMute(&mute), SORBEL_RESULT_OK);
            CHECK_EQ(mute, platformMute);
            for (BOOL wanted : sequence) {
                SCOPE("set %d", wanted);
                CHECK_EQ(SetMainMute(wanted), SORBEL_RESULT_OK);
                mute = 7;
                CHECK_EQ(GetMainMute(&mute), SORBEL_RESULT_OK);
                CHECK_EQ(mute, wanted);
            }
            CHECK_EQ(SetMainMute(FALSE), SORBEL_RESULT_OK);
            CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        }
    }
    Uninitialize();
}

// Session volume in separate mode over the whole range: each write reads back through the
// level conversions, so some volumes come back one lower (0.29f * 100 is 28.99...).
SORBEL_CASE(session_volume_round_trips_through_the_level_conversions) {
    if (!Fresh()) return;
    if (!CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage), SORBEL_RESULT_OK)) return;
    for (UINT v = 0; v <= 100; ++v) {
        SCOPE("volume %u", v);
        CHECK_EQ(SetAppVolume(v), SORBEL_RESULT_OK);
        UINT volume = 777;
        CHECK_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
        CHECK_EQ(volume, SessionVolumeOf(LevelOf(v)));
    }
    // A few of them written out.
    const struct {
        UINT set;
        UINT read;
    } known[] = {{0, 0}, {1, 0}, {29, 28}, {50, 50}, {51, 50}, {57, 56}, {99, 99}, {100, 100}};
    for (const auto& entry : known) {
        SCOPE("volume %u", entry.set);
        CHECK_EQ(SetAppVolume(entry.set), SORBEL_RESULT_OK);
        UINT volume = 777;
        CHECK_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
        CHECK_EQ(volume, entry.read);
    }
    Uninitialize();
}

// Volumes above 100 give levels above 1.0: the library answers as the platform answers
// such a level, and the session keeps its volume when the platform refuses it.
SORBEL_CASE(session_volume_above_the_range_is_answered_like_the_platform) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    view::Ref<ISimpleAudioVolume> direct;
    if (!CHECK(platform.SessionVolume(0, direct))) return;
    if (!CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage), SORBEL_RESULT_OK)) return;
    const UINT volumes[] = {101, 150, 1000, 0xFFFFFFFFu};
    for (UINT v : volumes) {
        SCOPE("volume %u", v);
        CHECK_EQ(SetAppVolume(40), SORBEL_RESULT_OK);
        float before = -1.0f;
        direct->GetMasterVolume(&before);
        const HRESULT platformAnswer = direct->SetMasterVolume(LevelOf(v), nullptr);
        direct->SetMasterVolume(before, nullptr);
        CHECK_EQ(SetAppVolume(v), SUCCEEDED(platformAnswer) ? SORBEL_RESULT_OK : SORBEL_RESULT_FAILED);
        UINT volume = 777;
        CHECK_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
        if (FAILED(platformAnswer)) CHECK_EQ(volume, SessionVolumeOf(LevelOf(40)));
    }
    Uninitialize();
}

SORBEL_CASE(session_mute_round_trips_in_separate_mode) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    const BOOL sequence[] = {TRUE, TRUE, FALSE, TRUE, FALSE, FALSE};
    for (UINT i = 0; i < platform.Count(); ++i) {
        SCOPE("endpoint %u", i);
        if (!CHECK_EQ(InitializeEndPoint(i, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage), SORBEL_RESULT_OK))
            continue;
        for (BOOL wanted : sequence) {
            SCOPE("set %d", wanted);
            CHECK_EQ(SetAppMute(wanted), SORBEL_RESULT_OK);
            BOOL mute = 7;
            CHECK_EQ(GetAppMute(&mute), SORBEL_RESULT_OK);
            CHECK_EQ(mute, wanted);
        }
        // The session mute is the session's, not the endpoint's.
        BOOL mainBefore = 7;
        BOOL mainAfter = 7;
        CHECK_EQ(GetMainMute(&mainBefore), SORBEL_RESULT_OK);
        CHECK_EQ(SetAppMute(!mainBefore), SORBEL_RESULT_OK);
        CHECK_EQ(GetMainMute(&mainAfter), SORBEL_RESULT_OK);
        CHECK_EQ(mainAfter, mainBefore);
        CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }
    Uninitialize();
}

// In linked mode the host can still read its session: at binding it has the level a fresh
// session has on the platform, and its mute follows the endpoint's.
SORBEL_CASE(session_reads_in_linked_mode) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    for (UINT i = 0; i < platform.Count(); ++i) {
        SCOPE("endpoint %u", i);
        view::Ref<ISimpleAudioVolume> direct;
        view::Ref<IAudioEndpointVolume> endpoint;
        if (!CHECK(platform.SessionVolume(i, direct)) || !CHECK(platform.EndpointVolume(i, endpoint))) continue;
        float level = -1.0f;
        BOOL endpointMute = 7;
        CHECK_EQ(direct->GetMasterVolume(&level), S_OK);
        CHECK_EQ(endpoint->GetMute(&endpointMute), S_OK);
        if (!CHECK_EQ(InitializeEndPoint(i, SORBEL_APP_VOLUME_LINKED, g_window, kMessage), SORBEL_RESULT_OK)) continue;
        UINT volume = 777;
        BOOL mute = 7;
        CHECK_EQ(GetAppVolume(&volume), SORBEL_RESULT_OK);
        CHECK_EQ(volume, SessionVolumeOf(level));
        CHECK_EQ(GetAppMute(&mute), SORBEL_RESULT_OK);
        CHECK_EQ(mute, endpointMute);
        CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }
    Uninitialize();
}

// --- endpoints that come and go ------------------------------------------------------------

namespace {

// An IMMNotificationClient of the test's own, to see what Wine does with a registration: the
// references it holds and the calls it makes.
class CountingClient final : public IMMNotificationClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMMNotificationClient)) {
            AddRef();
            *ppv = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return Heard(); }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return Heard(); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return Heard(); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return Heard(); }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return Heard(); }

    LONG References() const { return refs_; }
    LONG Calls() const { return calls_; }

private:
    HRESULT Heard() {
        InterlockedIncrement(&calls_);
        return S_OK;
    }
    volatile LONG refs_ = 1;
    volatile LONG calls_ = 0;
};

// The endpoint messages that reached the test's window so far, by wParam.
std::vector<WPARAM> EndpointMessagesReceived() {
    std::vector<WPARAM> received;
    MSG msg;
    while (PeekMessageW(&msg, g_window, 0, 0, PM_REMOVE)) {
        if (msg.message == kMessage) received.push_back(msg.wParam);
        else DispatchMessageW(&msg);
    }
    return received;
}

bool SameText(const WCHAR* a, const std::wstring& b) { return b == a; }

}  // namespace

// The ids are the platform's own, the bound index follows the binding by its id, and a fresh
// listing finds it again.
SORBEL_CASE(endpoint_ids_and_the_bound_index_match_the_platform) {
    if (!Fresh()) return;
    view::Platform platform;
    if (!CHECK(platform.Ok())) return;
    static WCHAR id[SORBEL_NAME_CHARS + 4];
    for (UINT i = 0; i < platform.Count(); ++i) {
        SCOPE("endpoint %u", i);
        for (WCHAR& unit : id) unit = 0x5A5A;
        if (!CHECK_EQ(GetEndPointId(i, id), SORBEL_RESULT_OK)) continue;
        CHECK(SameText(id, platform.At(i).id));
        for (UINT guard = SORBEL_NAME_CHARS; guard < SORBEL_NAME_CHARS + 4; ++guard) CHECK_EQ(id[guard], 0x5A5A);
    }
    CHECK_EQ(GetEndPointId(platform.Count(), id), SORBEL_RESULT_BAD_ARGUMENT);
    CHECK_EQ(GetEndPointId(0, nullptr), SORBEL_RESULT_BAD_ARGUMENT);
    CHECK_EQ(GetBoundEndpointIndex(), -1);
    for (UINT i = 0; i < platform.Count(); ++i) {
        SCOPE("bound to endpoint %u", i);
        if (!CHECK_EQ(InitializeEndPoint(i, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage), SORBEL_RESULT_OK)) continue;
        CHECK_EQ(GetBoundEndpointIndex(), static_cast<INT>(i));
        CHECK_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
        view::Platform now;
        INT expected = -1;
        for (UINT j = 0; now.Ok() && j < now.Count(); ++j)
            if (now.At(j).id == platform.At(i).id) expected = static_cast<INT>(j);
        CHECK(expected >= 0);
        CHECK_EQ(GetBoundEndpointIndex(), expected);
        CHECK_EQ(GetCountEndpoint(), static_cast<INT>(now.Count()));
        CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
    }
    Uninitialize();
}

// Wine accepts an endpoint notification client and gives its reference back on unregistering
// (seen with a client of the test's own); the library's watch starts, is retargeted, stops,
// starts again and goes with Uninitialize, and nothing is told while nothing changes.
SORBEL_CASE(the_endpoint_watch_is_accepted_by_wine_and_stops_cleanly) {
    if (!Fresh()) return;
    {
        view::Ref<IMMDeviceEnumerator> enumerator;
        if (!CHECK_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       enumerator.ReceiveVoid()),
                      S_OK))
            return;
        CountingClient client;
        CHECK_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
        const LONG held = client.References();
        CHECK_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
        CHECK_EQ(client.References(), 1);
        printf("    Wine held %ld reference(s) on a registered client and gave them back\n", held - 1);
    }
    CHECK_EQ(SetNotifyParamForEndpoints(g_window, kMessage), SORBEL_RESULT_NOT_READY);
    if (!CHECK_EQ(Initialize(), SORBEL_RESULT_OK)) return;
    CHECK_EQ(SetNotifyParamForEndpoints(g_window, kMessage), SORBEL_RESULT_OK);
    CHECK_EQ(SetNotifyParamForEndpoints(g_window, 0), SORBEL_RESULT_OK);
    CHECK_EQ(SetNotifyParamForEndpoints(nullptr, 0), SORBEL_RESULT_OK);
    CHECK_EQ(SetNotifyParamForEndpoints(nullptr, 0), SORBEL_RESULT_OK);
    CHECK_EQ(SetNotifyParamForEndpoints(g_window, kMessage), SORBEL_RESULT_OK);
    CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, g_window, kMessage), SORBEL_RESULT_OK);
    CHECK_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    CHECK_EQ(SetNotifyParamForEndpoints(g_window, kMessage), SORBEL_RESULT_NOT_READY);
    CHECK(EndpointMessagesReceived().empty());
    CHECK_EQ(Initialize(), SORBEL_RESULT_OK);  // and the library starts afresh
    Uninitialize();
}

namespace {

// A callback of the test's own that counts the references the platform takes on it, and
// never frees anything (it lives on the test's stack).
template <class Interface>
class CountedCallback : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface))) {
            AddRef();
            *ppv = static_cast<Interface*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }
    LONG References() const { return refs_; }

private:
    volatile LONG refs_ = 1;  // the test's own
};

class CountedVolumeCallback final : public CountedCallback<IAudioEndpointVolumeCallback> {
public:
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override { return S_OK; }
};

class CountedSessionEvents final : public CountedCallback<IAudioSessionEvents> {
public:
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float*, DWORD, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override { return S_OK; }
};

}  // namespace

// The two registrations of a binding, made with callbacks of the test's own: whatever
// references the platform takes for them it gives back on unregistering (how many it takes
// is reported: Wine 8 takes none, as its registrations keep nothing), so a sink that the
// library alone keeps alive is the library's to let go.
SORBEL_CASE(the_platform_gives_back_what_the_sink_registrations_take) {
    view::Platform platform;
    if (!CHECK(platform.Ok()) || !CHECK(platform.Count() > 0)) return;
    view::Ref<IAudioEndpointVolume> volume;
    if (CHECK(platform.EndpointVolume(0, volume))) {
        CountedVolumeCallback callback;
        CHECK_EQ(volume->RegisterControlChangeNotify(&callback), S_OK);
        const LONG held = callback.References() - 1;
        CHECK_EQ(volume->UnregisterControlChangeNotify(&callback), S_OK);
        CHECK_EQ(callback.References(), 1);
        printf("    the endpoint volume's registration held %ld reference(s) on its callback\n", held);
    }
    view::Ref<IAudioSessionControl> session;
    if (CHECK(platform.SessionControl(0, session))) {
        CountedSessionEvents events;
        CHECK_EQ(session->RegisterAudioSessionNotification(&events), S_OK);
        const LONG held = events.References() - 1;
        CHECK_EQ(session->UnregisterAudioSessionNotification(&events), S_OK);
        CHECK_EQ(events.References(), 1);
        printf("    the session's registration held %ld reference(s) on its callback\n", held);
    }
}

// Unbinding waits only for what the platform still holds: where it holds nothing once the
// sinks are unregistered (Wine's Core Audio), UninitializeEndPoint and Uninitialize while
// bound return without a wait, both sinks freed (and with them the platform objects they
// opened for themselves). The library's own waits and blocks are counted at its imports.
SORBEL_CASE(unbinding_waits_for_nothing_the_platform_does_not_hold) {
    if (!Fresh()) return;
    if (!CHECK(library_calls::Install())) return;
    if (!CHECK_EQ(library_calls::Now().liveBlocks, 0)) return;
    for (INT mode : kModes) {
        for (bool uninitialize : {false, true}) {
            SCOPE("%s mode, %s", ModeName(mode), uninitialize ? "Uninitialize while bound" : "UninitializeEndPoint");
            if (!CHECK_EQ(Initialize(), SORBEL_RESULT_OK)) continue;
            const LONG context = library_calls::Now().liveBlocks;
            if (!CHECK_EQ(InitializeEndPoint(0, mode, g_window, kMessage), SORBEL_RESULT_OK)) continue;
            CHECK_EQ(library_calls::Now().liveBlocks, context + 2);  // the two sinks
            const library_calls::Counts before = library_calls::Now();
            CHECK_EQ(uninitialize ? Uninitialize() : UninitializeEndPoint(), SORBEL_RESULT_OK);
            const library_calls::Counts after = library_calls::Now();
            CHECK_EQ(after.sleeps - before.sleeps, 0);
            CHECK_EQ(after.liveBlocks, uninitialize ? 0 : context);
            Uninitialize();
            CHECK_EQ(library_calls::Now().liveBlocks, 0);
        }
    }
}

namespace {

// The library's messages that reached the test's window within `milliseconds`, by number.
std::vector<UINT> MessagesWithin(DWORD milliseconds) {
    std::vector<UINT> received;
    const DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageW(&msg, g_window, 0, 0, PM_REMOVE)) {
            if (msg.message >= WM_APP) received.push_back(msg.message);
            else DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    } while (GetTickCount() - start < milliseconds);
    return received;
}

double MillisecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

// What a host meets on this platform's Core Audio, reported for the host guide: the answers
// of the master setters, whether the host's session follows the endpoint's mute in linked
// mode, the change messages that arrive, and how long an unbinding takes. Only what holds on
// every platform is required: a mute that is set reads back, and a master volume that is
// refused leaves the volume as it was.
SORBEL_CASE(what_this_core_audio_does_for_a_host) {
    if (!Fresh()) return;
    if (!CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, g_window, kMessage), SORBEL_RESULT_OK)) return;
    UINT before = 0, after = 0;
    BOOL mute = FALSE, sessionMute = FALSE;
    CHECK_EQ(GetMainVolume(&before), SORBEL_RESULT_OK);
    const INT volumeAnswer = SetMainVolume(before >= 50 ? 30 : 70);
    CHECK_EQ(GetMainVolume(&after), SORBEL_RESULT_OK);
    if (volumeAnswer != SORBEL_RESULT_OK) CHECK_EQ(after, before);
    printf("    SetMainVolume answers %d; the master volume reads %u, was %u\n", volumeAnswer, after, before);
    CHECK_EQ(GetAppMute(&sessionMute), SORBEL_RESULT_OK);
    const BOOL sessionBefore = sessionMute;
    CHECK_EQ(SetMainMute(sessionBefore ? FALSE : TRUE), SORBEL_RESULT_OK);
    CHECK_EQ(GetMainMute(&mute), SORBEL_RESULT_OK);
    CHECK_EQ(mute, sessionBefore ? FALSE : TRUE);
    const std::vector<UINT> messages = MessagesWithin(500);
    CHECK_EQ(GetAppMute(&sessionMute), SORBEL_RESULT_OK);
    printf("    SetMainMute works; %u change message(s) in half a second; in linked mode the session mute %s\n",
           static_cast<unsigned>(messages.size()), sessionMute == mute ? "followed" : "did not follow");
    CHECK_EQ(SetMainMute(FALSE), SORBEL_RESULT_OK);
    MessagesWithin(100);
    for (INT mode : kModes) {
        LARGE_INTEGER start;
        CHECK_EQ(InitializeEndPoint(0, mode, g_window, kMessage), mode == SORBEL_APP_VOLUME_LINKED
                                                                      ? SORBEL_RESULT_ALREADY
                                                                      : SORBEL_RESULT_OK);
        QueryPerformanceCounter(&start);
        CHECK_EQ(UninitializeEndPoint(), SORBEL_RESULT_OK);
        printf("    UninitializeEndPoint (%s mode) took %.2f ms\n", ModeName(mode), MillisecondsSince(start));
    }
    CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage), SORBEL_RESULT_OK);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    printf("    Uninitialize while bound took %.2f ms\n", MillisecondsSince(start));
}

const UINT kCaptureMessage = WM_APP + 8;

// The microphone the scripts' PulseAudio set-up makes (a null source): Wine lists it among its
// capture endpoints under this description.
const wchar_t kSourceDescription[] = L"Mikrofon S\u00fcd";

// Wine's capture endpoints are PulseAudio's sources: the library lists them as this process
// reads them from Core Audio (count, both names cut as for render, ids), the scripts' null
// source among them, and finds the defaults of both roles of both flows where the platform's
// own answer is listed. Which default Wine reports is printed.
SORBEL_CASE(capture_endpoints_and_the_defaults_of_both_roles_match_the_platform) {
    if (!Fresh()) return;
    view::Platform capture(eCapture);
    view::Platform render;
    if (!CHECK(capture.Ok()) || !CHECK(render.Ok())) return;
    CHECK_EQ(GetCountCaptureEndpoint(), static_cast<INT>(capture.Count()));
    CHECK_EQ(GetCountEndpoint(), static_cast<INT>(render.Count()));
    bool sawSource = false;
    static WCHAR id[SORBEL_NAME_CHARS];
    for (UINT i = 0; i < capture.Count(); ++i) {
        SCOPE("capture endpoint %u", i);
        const view::Endpoint& expected = capture.At(i);
        GuardedName interfaceName;
        GuardedName deviceDesc;
        if (!CHECK_EQ(GetCaptureEndPointName(i, interfaceName.Buffer(), deviceDesc.Buffer()), SORBEL_RESULT_OK)) continue;
        CHECK_TEXT(interfaceName.Text(), Cut(expected.interfaceName));
        CHECK_TEXT(deviceDesc.Text(), Cut(expected.deviceDesc));
        CHECK(interfaceName.GuardIntact() && deviceDesc.GuardIntact());
        if (CHECK_EQ(GetCaptureEndPointId(i, id), SORBEL_RESULT_OK)) CHECK(SameText(id, expected.id));
        sawSource = sawSource || expected.deviceDesc.find(kSourceDescription) != std::wstring::npos ||
                    expected.interfaceName.find(kSourceDescription) != std::wstring::npos;
        printf("    capture endpoint %u: ", i);
        check::PrintWide(expected.deviceDesc.c_str());
        printf(" / ");
        check::PrintWide(expected.interfaceName.c_str());
        printf("\n");
    }
    CHECK(sawSource);
    CHECK_EQ(GetCaptureEndPointName(capture.Count(), id, id), SORBEL_RESULT_BAD_ARGUMENT);
    CHECK_EQ(GetCaptureEndPointId(capture.Count(), id), SORBEL_RESULT_BAD_ARGUMENT);
    CHECK_EQ(GetDefaultCaptureEndpointIndex(), capture.IndexOf(capture.Default().id));
    CHECK_EQ(GetDefaultCommunicationsCaptureEndpointIndex(), capture.IndexOf(capture.CommunicationsDefault().id));
    CHECK_EQ(GetDefaultCommunicationsEndpointIndex(), render.IndexOf(render.CommunicationsDefault().id));
    printf("    Wine's default capture endpoint (console %d, communications %d): ", GetDefaultCaptureEndpointIndex(),
           GetDefaultCommunicationsCaptureEndpointIndex());
    check::PrintWide(capture.Default().deviceDesc.c_str());
    printf("; the render communications default is %d\n", GetDefaultCommunicationsEndpointIndex());
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
}

// Every capture endpoint binds beside the speakers' binding: its volume and mute read as
// this process reads them, a write answers as the platform answers the same write and reads
// back as the platform then has it, and undoing the capture binding leaves the render
// binding bound. Whether Wine takes the writes and tells of them is printed.
SORBEL_CASE(every_capture_endpoint_binds_and_its_volume_and_mute_follow_the_platform) {
    if (!Fresh()) return;
    view::Platform capture(eCapture);
    if (!CHECK(capture.Ok()) || !CHECK(capture.Count() > 0)) return;
    if (!CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_SEPARATE, g_window, kMessage), SORBEL_RESULT_OK)) return;
    MessagesWithin(100);
    for (UINT i = 0; i < capture.Count(); ++i) {
        SCOPE("capture endpoint %u", i);
        view::Ref<IAudioEndpointVolume> direct;
        if (!CHECK(capture.EndpointVolume(i, direct))) continue;
        if (!CHECK_EQ(InitializeCaptureEndPoint(i, g_window, kCaptureMessage), SORBEL_RESULT_OK)) continue;
        CHECK_EQ(InitializeCaptureEndPoint(i, g_window, kCaptureMessage), SORBEL_RESULT_ALREADY);
        CHECK_EQ(GetBoundCaptureEndpointIndex(), static_cast<INT>(i));
        float level = -1.0f;
        BOOL platformMute = 0x5A;
        CHECK_EQ(direct->GetMasterVolumeLevelScalar(&level), S_OK);
        CHECK_EQ(direct->GetMute(&platformMute), S_OK);
        UINT volume = 777;
        BOOL mute = 0x5A;
        CHECK_EQ(GetCaptureVolume(&volume), SORBEL_RESULT_OK);
        CHECK_EQ(volume, MasterVolumeOf(level));
        CHECK_EQ(GetCaptureMute(&mute), SORBEL_RESULT_OK);
        CHECK_EQ(mute, platformMute);

        const UINT wanted = volume >= 50 ? 30 : 70;
        const HRESULT platformAnswer = direct->SetMasterVolumeLevelScalar(LevelOf(wanted), nullptr);
        direct->SetMasterVolumeLevelScalar(level, nullptr);
        MessagesWithin(100);
        const INT volumeAnswer = SetCaptureVolume(wanted);
        CHECK_EQ(volumeAnswer, SUCCEEDED(platformAnswer) ? SORBEL_RESULT_OK : SORBEL_RESULT_FAILED);
        float after = -1.0f;
        CHECK_EQ(direct->GetMasterVolumeLevelScalar(&after), S_OK);
        CHECK_EQ(GetCaptureVolume(&volume), SORBEL_RESULT_OK);
        CHECK_EQ(volume, MasterVolumeOf(after));
        if (volumeAnswer == SORBEL_RESULT_OK) CHECK_EQ(volume, wanted);
        const std::vector<UINT> volumeMessages = MessagesWithin(500);

        // The library reads its own write back; whether another object of the same endpoint
        // sees it is the platform's matter (Wine keeps the mute in each object).
        const BOOL wantedMute = platformMute ? FALSE : TRUE;
        const INT muteAnswer = SetCaptureMute(wantedMute);
        CHECK_EQ(GetCaptureMute(&mute), SORBEL_RESULT_OK);
        CHECK_EQ(mute, muteAnswer == SORBEL_RESULT_OK ? wantedMute : platformMute);
        BOOL seenElsewhere = 0x5A;
        CHECK_EQ(direct->GetMute(&seenElsewhere), S_OK);
        const std::vector<UINT> muteMessages = MessagesWithin(500);
        for (UINT message : volumeMessages) CHECK_EQ(message, kCaptureMessage);
        for (UINT message : muteMessages) CHECK_EQ(message, kCaptureMessage);
        printf("    SetCaptureVolume(%u) answers %d, the level reads %u; SetCaptureMute answers %d, %s; %u and %u "
               "capture message(s) within half a second\n",
               wanted, volumeAnswer, volume, muteAnswer,
               seenElsewhere == wantedMute ? "seen by another object of the endpoint"
                                           : "not seen by another object of the endpoint",
               static_cast<unsigned>(volumeMessages.size()), static_cast<unsigned>(muteMessages.size()));

        direct->SetMasterVolumeLevelScalar(level, nullptr);
        direct->SetMute(platformMute, nullptr);
        MessagesWithin(100);
        CHECK_EQ(UninitializeCaptureEndPoint(), SORBEL_RESULT_OK);
        CHECK_EQ(GetBoundCaptureEndpointIndex(), -1);
        CHECK_EQ(GetCaptureVolume(&volume), SORBEL_RESULT_NOT_READY);
        CHECK_EQ(GetBoundEndpointIndex(), 0);
    }
    CHECK_EQ(InitializeCaptureEndPoint(0, g_window, kCaptureMessage), SORBEL_RESULT_OK);
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);  // both bindings
    CHECK_EQ(GetBoundCaptureEndpointIndex(), -1);
    CHECK_EQ(GetBoundEndpointIndex(), -1);
}

namespace {

// The probe's folder, from the Unix path in SORBEL_HOTPLUG_DIR; empty without it.
std::wstring ProbeFolder() {
    WCHAR unixPath[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"SORBEL_HOTPLUG_DIR", unixPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    std::wstring folder = L"Z:";
    for (const WCHAR* unit = unixPath; *unit != 0; ++unit) folder += *unit == L'/' ? L'\\' : *unit;
    return folder + L"\\";
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void Touch(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Pumps the test's window until `path` exists, for at most `steps` rounds of 50 ms.
bool PumpUntil(const std::wstring& path, int steps, std::vector<WPARAM>& received) {
    for (int step = 0; step < steps; ++step) {
        const std::vector<WPARAM> now = EndpointMessagesReceived();
        received.insert(received.end(), now.begin(), now.end());
        if (Exists(path)) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return false;
}

void PrintTold(const char* when, const std::vector<WPARAM>& received, LONG clientCalls) {
    printf("    %s: the library posted %u endpoint message(s)", when, static_cast<unsigned>(received.size()));
    for (WPARAM what : received) printf(" %lu", static_cast<unsigned long>(what));
    printf("; Wine called the test's own client %ld time(s)\n", clientCalls);
}

}  // namespace

// What Wine tells while the host runs and a PulseAudio sink is loaded and then unloaded (the
// script does that between the files it and this case leave for each other). Without the
// script the case only checks that the watch is accepted. Wine's answer is reported, not
// required: whether it tells at all is what the case finds out.
SORBEL_CASE(wine_tells_of_a_pulseaudio_sink_loaded_and_unloaded) {
    if (!Fresh()) return;
    if (!CHECK_EQ(Initialize(), SORBEL_RESULT_OK)) return;
    if (!CHECK_EQ(InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, g_window, kMessage), SORBEL_RESULT_OK)) return;
    if (!CHECK_EQ(SetNotifyParamForEndpoints(g_window, kMessage), SORBEL_RESULT_OK)) return;
    view::Ref<IMMDeviceEnumerator> enumerator;
    CountingClient client;
    const bool own = SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                                enumerator.ReceiveVoid())) &&
                     CHECK_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    const INT countBefore = GetCountEndpoint();
    const std::wstring folder = ProbeFolder();
    if (!folder.empty()) {
        std::vector<WPARAM> afterLoad, afterUnload;
        Touch(folder + L"ready");
        CHECK(PumpUntil(folder + L"loaded", 1200, afterLoad));
        PumpUntil(folder + L"never", 60, afterLoad);  // three seconds for Wine to tell
        CHECK_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
        const INT countLoaded = GetCountEndpoint();
        PrintTold("after the sink was loaded", afterLoad, client.Calls());
        Touch(folder + L"seen-loaded");
        CHECK(PumpUntil(folder + L"unloaded", 1200, afterUnload));
        PumpUntil(folder + L"never", 60, afterUnload);
        CHECK_EQ(RefreshEndpoints(), SORBEL_RESULT_OK);
        printf("    endpoints listed: %d before, %d with the sink loaded, %d after it was unloaded\n", countBefore,
               countLoaded, GetCountEndpoint());
        PrintTold("after it was unloaded", afterUnload, client.Calls());
        Touch(folder + L"done");
    }
    if (own) CHECK_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
}

int main(int argc, char** argv) {
    // The host initialises COM; the library never does.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) {
        printf("CoInitializeEx failed: 0x%08lX\n0 passed, 1 failed\n", static_cast<unsigned long>(com));
        return 1;
    }
    g_window = CreateWindowExW(0, L"STATIC", L"sorbel test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    const int result = check::RunAll(argc > 1 ? argv[1] : nullptr);
    Uninitialize();
    if (g_window != nullptr) DestroyWindow(g_window);
    CoUninitialize();
    return result;
}
