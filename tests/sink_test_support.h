// What the sink tests read back from the simulated platform: the writes a sink made, with
// the event context each carried named by who it stands for, and the messages posted.
#ifndef SORBEL_TESTS_SINK_TEST_SUPPORT_H
#define SORBEL_TESTS_SINK_TEST_SUPPORT_H

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "notify/event_context.h"

namespace sorbel_test {

// The library's own event context as the binder would copy it into a sink.
inline const GUID kOwn = {0x0A11CE5E, 0x1D0A, 0x4B0B, {0x9C, 0x0C, 0x1D, 0x2E, 0x3F, 0x40, 0x51, 0x62}};
// What another program (the system's volume flyout, a mixer) passes with its change.
inline const GUID kOther = {0x07E1AB0C, 0x2A2B, 0x4C2D, {0x8E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35}};

inline std::string ContextName(const std::optional<GUID>& context) {
    if (!context) return "none";
    if (*context == kOwn) return "own";
    if (*context == sorbel::GUID_VolumeSync) return "sync";
    if (*context == kOther) return "other";
    if (*context == GUID_NULL) return "GUID_NULL";
    return "unknown";
}

// A volume or mute write as the platform received it.
struct Write {
    sim::Op op;
    float value;  // the level, or the mute flag
    std::string context;
};

inline bool operator==(const Write& a, const Write& b) {
    return a.op == b.op && a.value == b.value && a.context == b.context;
}

inline std::ostream& operator<<(std::ostream& out, const Write& write) {
    return out << sim::OpName(write.op) << "(" << write.value << ", " << write.context << ")";
}

inline std::vector<Write> PlatformWrites() {
    std::vector<Write> writes;
    for (const sim::JournalEntry& entry : sim::Journal()) {
        switch (entry.op) {
            case sim::Op::SessionSetMasterVolume:
            case sim::Op::EndpointSetMasterLevel:
                writes.push_back({entry.op, entry.level.value_or(-1.0f), ContextName(entry.context)});
                break;
            case sim::Op::SessionSetMute:
            case sim::Op::EndpointSetMute:
                writes.push_back({entry.op, static_cast<float>(entry.flag.value_or(-1)), ContextName(entry.context)});
                break;
            default:
                break;
        }
    }
    return writes;
}

// Every platform call in the journal apart from the posts, by name.
inline std::vector<std::string> CallsBesidesPosting() {
    std::vector<std::string> calls;
    for (const sim::JournalEntry& entry : sim::Journal())
        if (entry.op != sim::Op::PostMessage) calls.push_back(std::string(sim::OpName(entry.op)) + " " + entry.object);
    return calls;
}

using Posted = std::tuple<HWND, UINT, WPARAM, LPARAM>;

inline std::vector<Posted> PostsSeen() {
    std::vector<Posted> posts;
    for (const sim::Post& post : sim::Posts()) posts.emplace_back(post.window, post.message, post.wParam, post.lParam);
    return posts;
}

}  // namespace sorbel_test

#endif
