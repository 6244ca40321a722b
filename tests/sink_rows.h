// The rows of the sinks' decision tables that both runners take: the native suite
// (tests/master_notify_test.cpp, tests/app_notify_test.cpp, against the simulator in the
// process) and the Windows test program under Wine (tests/windows/sim_sink_tests.cpp,
// against sorbelsim.dll behind the real Sorbel.dll). Plain C++, so that either side turns
// a row into its own calls and records.
#ifndef SORBEL_TESTS_SINK_ROWS_H
#define SORBEL_TESTS_SINK_ROWS_H

#include <vector>

namespace sink_rows {

// Who made a change: the event context it carries. Nobody passed no context at all, which
// only a session change can do.
enum class By { Own, Sync, Other, GuidNull, Nobody };

inline const char* Name(By by) {
    switch (by) {
        case By::Own: return "the library's own context";
        case By::Sync: return "GUID_VolumeSync";
        case By::Other: return "another program's context";
        case By::GuidNull: return "GUID_NULL";
        case By::Nobody: return "no context";
    }
    return "?";
}

// A session write of the endpoint sink: the operation by the simulator's name, and the level
// or the mute flag. The sink marks every one GUID_VolumeSync.
struct SessionWrite {
    const char* op;
    float value;
};

// The endpoint sink in linked mode with a window: the zero-volume and mute mirroring, one
// endpoint change each, with failed session calls that change nothing else.
struct MirrorRow {
    const char* story;
    By by;
    float master;
    bool masterMuted;
    float sessionBefore;
    bool sessionMutedBefore;
    const char* failing;  // the session call that fails, or none
    std::vector<SessionWrite> writes;
    float sessionAfter;
    bool sessionMutedAfter;
};

inline const std::vector<MirrorRow>& MirrorRows() {
    const char* const volume = "SessionSetMasterVolume";
    const char* const mute = "SessionSetMute";
    static const std::vector<MirrorRow> rows = {
        {"another program silences the endpoint: full scale, then silence", By::Other, 0.0f, false, 1.0f, false,
         nullptr, {{volume, 1.0f}, {volume, 0.0f}}, 0.0f, false},
        {"the library's own change to zero silences the session without the reset", By::Own, 0.0f, false, 1.0f,
         false, nullptr, {{volume, 0.0f}}, 0.0f, false},
        {"the library's own change raises the endpoint from zero while the session is silent", By::Own, 0.5f,
         false, 0.0f, false, nullptr, {{volume, 1.0f}}, 1.0f, false},
        {"the library's own change leaves a session at another level alone", By::Own, 0.5f, false, 0.3f, false,
         nullptr, {}, 0.3f, false},
        {"another program's change puts the session back to full scale", By::Other, 0.5f, false, 0.3f, false,
         nullptr, {{volume, 1.0f}}, 1.0f, false},
        {"GUID_VolumeSync at zero: the message only", By::Sync, 0.0f, true, 1.0f, false, nullptr, {}, 1.0f, false},
        {"the endpoint is muted: the session follows", By::Own, 0.5f, true, 1.0f, false, nullptr, {{mute, 1.0f}},
         1.0f, true},
        {"the endpoint is unmuted by another program: the session follows", By::Other, 0.5f, false, 1.0f, true,
         nullptr, {{volume, 1.0f}, {mute, 0.0f}}, 1.0f, false},
        {"the session mute already equal: no SetMute", By::Own, 0.5f, true, 1.0f, true, nullptr, {}, 1.0f, true},
        {"a failed session level read counts as silence", By::Own, 0.5f, false, 0.3f, false,
         "SessionGetMasterVolume", {{volume, 1.0f}}, 1.0f, false},
        {"a failed session mute read counts as unmuted", By::Own, 0.5f, true, 1.0f, true, "SessionGetMute",
         {{mute, 1.0f}}, 1.0f, true},
        {"a failed reset is not retried and the mirroring goes on", By::Other, 0.0f, false, 0.3f, false,
         "SessionSetMasterVolume", {{volume, 1.0f}, {volume, 0.0f}}, 0.0f, false},
    };
    return rows;
}

}  // namespace sink_rows

#endif
