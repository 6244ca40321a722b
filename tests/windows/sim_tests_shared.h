// What the stories of sorbel_sim_tests.exe share: the message numbers, who made a change,
// the lines a window's messages are compared as, binding with the library's event context
// fixed, and the end of a story with nothing left in the simulator.
#ifndef SORBEL_TESTS_WINDOWS_SIM_TESTS_SHARED_H
#define SORBEL_TESTS_WINDOWS_SIM_TESTS_SHARED_H

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "../sink_rows.h"
#include "sim_support.h"

namespace simtest {
namespace {

const UINT kMasterMessage = WM_APP + 1;
const UINT kAppMessage = WM_APP + 2;

// Who made a change: the event context it carries (the rows both runners take).
using sink_rows::By;
using sink_rows::Name;
const By kEveryone[] = {By::Own, By::Sync, By::Other, By::GuidNull, By::Nobody};

inline const GUID* ContextOf(By by) {
    switch (by) {
    case By::Own: return &kOwn;
    case By::Sync: return &kSync;
    case By::Other: return &kOther;
    case By::GuidNull: return &kNull;
    case By::Nobody: return nullptr;
    }
    return nullptr;
}

inline bool ByOthers(By by) { return by != By::Own && by != By::Sync; }

inline std::string MessageLine(const char* window, UINT message) {
    char line[64];
    snprintf(line, sizeof line, "%s 0x%X", window, message);
    return line;
}
inline std::vector<std::string> None() { return std::vector<std::string>(); }
inline std::vector<std::string> One(const std::string& line) { return std::vector<std::string>(1, line); }

// Binds the speakers with the library's event context fixed to kOwn, and clears the records
// of what binding did.
inline bool Bind(INT mode, HWND window, UINT message) {
    const bool ok = CHECK_EQ(InitializeEndPoint(0, mode, window, message), SORBEL_RESULT_OK) &&
                    CHECK_EQ(SetNotifyGUID(kOwn), SORBEL_RESULT_OK);
    Settle();
    ClearRecords();
    return ok;
}

// The host's session before a change, set so that neither sink answers it.
inline void SessionBefore(float level, BOOL muted) {
    CHECK_EQ(sim.SorbelSimOtherSetSession("speakers", level, muted, &kSync), S_OK);
    Settle();
    ClearRecords();
}

// Every call in the journal but the notifications, by operation name.
inline std::vector<std::string> CallsBesidesNotifications() {
    static const int notify = Op("Notify");
    std::vector<std::string> calls;
    for (const SorbelSimJournalEntry& entry : Journal())
        if (entry.op != notify) calls.push_back(std::string(sim.SorbelSimOpName(entry.op)) + " " + entry.object);
    return calls;
}

inline bool Finish() {
    CHECK_EQ(Uninitialize(), SORBEL_RESULT_OK);
    Settle();
    return CHECK_NOTHING_LEFT();
}

const INT kNoIndex = -1;
const INT OK = SORBEL_RESULT_OK;
const INT FAILED_ = SORBEL_RESULT_FAILED;

const UINT kEndpointMessage = WM_APP + 3;

// The endpoint watch's messages as the host's window records them.
inline std::string EndpointLine(const char* window, UINT message, int what) {
    char line[96];
    snprintf(line, sizeof line, "%s 0x%X with parameters %d, 0", window, message, what);
    return line;
}
inline std::vector<std::string> Told(std::initializer_list<int> whats) {
    std::vector<std::string> lines;
    for (int what : whats) lines.push_back(EndpointLine("app", kEndpointMessage, what));
    return lines;
}

}  // namespace

// The name buffers a story reads into.
inline WCHAR g_name[SORBEL_NAME_CHARS];
inline WCHAR g_description[SORBEL_NAME_CHARS];

}  // namespace simtest

#endif
