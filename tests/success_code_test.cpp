// Success codes other than S_OK: the platform may answer any call with another success
// (S_FALSE, say), and the library must take it for the success it is. Each host story is run
// once cleanly, then once for every platform call of that run whose result the library reads,
// with that one call answering S_FALSE; the host and the platform must see exactly what the
// clean run gave them: the exports' results and values, the names, the levels, the writes
// with their event contexts, and the posts.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace sorbel_test {
namespace {

using sim::Op;

const GUID kOtherProgram = {0x07E1AB0C, 0x2A2B, 0x4C2D, {0x8E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35}};
const GUID kVolumeSync = {0xF485F0EB, 0xE9FD, 0x4A83, {0x97, 0x87, 0x6B, 0xB3, 0x3F, 0x83, 0x5B, 0x93}};
const UINT kMasterMessage = 0x8001;
const UINT kAppMessage = 0x8002;

// What a host and the platform saw of one story, line by line.
using Record = std::vector<std::string>;

void Note(Record& record, const char* format, long long value) {
    char line[160];
    std::snprintf(line, sizeof line, format, value);
    record.push_back(line);
}

std::string Narrow(const WCHAR* text) {
    std::string out;
    for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// Who an event context stands for: the library's own (a GUID it was handed by CoCreateGuid
// in this run), the sinks' mirroring mark, another program, or none.
std::string ContextName(const std::optional<GUID>& context, const std::vector<sim::JournalEntry>& journal) {
    if (!context) return "none";
    if (*context == kVolumeSync) return "sync";
    if (*context == kOtherProgram) return "other";
    for (const sim::JournalEntry& entry : journal)
        if (entry.op == Op::CoCreateGuid && entry.context && *entry.context == *context) return "own";
    return GuidText(context);
}

// The platform's side of a story: every write with its context, every post, the levels.
void NotePlatform(Record& record) {
    sim::WaitForNotifications();
    const std::vector<sim::JournalEntry> journal = sim::Journal();
    for (const sim::JournalEntry& entry : journal) {
        char line[160];
        if (entry.op == Op::EndpointSetMasterLevel || entry.op == Op::SessionSetMasterVolume) {
            std::snprintf(line, sizeof line, "write %s %g %s", sim::OpName(entry.op), static_cast<double>(*entry.level),
                          ContextName(entry.context, journal).c_str());
        } else if (entry.op == Op::EndpointSetMute || entry.op == Op::SessionSetMute) {
            std::snprintf(line, sizeof line, "write %s %d %s", sim::OpName(entry.op), static_cast<int>(*entry.flag),
                          ContextName(entry.context, journal).c_str());
        } else if (entry.op == Op::PostMessage && SUCCEEDED(entry.result)) {
            std::snprintf(line, sizeof line, "post to window %p message 0x%X", static_cast<void*>(entry.post->window),
                          entry.post->message);
        } else {
            continue;
        }
        record.push_back(line);
    }
    for (const char* id : {"speakers", "headphones"}) {
        char line[160];
        std::snprintf(line, sizeof line, "%s master %g%s session %g%s", id, static_cast<double>(sim::MasterLevel(id)),
                      sim::MasterMute(id) ? " muted" : "", static_cast<double>(sim::SessionLevel(id)),
                      sim::SessionMute(id) ? " muted" : "");
        record.push_back(line);
    }
}

// Another program's change, delivered before the story goes on.
void Other(HRESULT hr) {
    EXPECT_EQ(hr, S_OK);
    sim::WaitForNotifications();
}

struct Story {
    const char* name;
    void (*run)(Record&);
};

void Discovery(Record& record) {
    Note(record, "Initialize %lld", Initialize());
    const INT count = GetCountEndpoint();
    Note(record, "GetCountEndpoint %lld", count);
    Note(record, "GetDefaultEndpointIndex %lld", GetDefaultEndpointIndex());
    static WCHAR name[SORBEL_NAME_CHARS], description[SORBEL_NAME_CHARS];
    for (INT i = 0; i < count; ++i) {
        name[0] = description[0] = 0;
        Note(record, "GetEndPointName %lld", GetEndPointName(static_cast<UINT>(i), name, description));
        record.push_back("  " + Narrow(name) + " / " + Narrow(description));
    }
    Note(record, "Uninitialize %lld", Uninitialize());
}

// Linked mode with a master window: the host's own commands, then another program's
// session change (the fold) and endpoint changes (the session reset and the mirrors).
void Linked(Record& record) {
    Note(record, "InitializeEndPoint %lld",
         InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, Window(kMasterMessage), kMasterMessage));
    sim::WaitForNotifications();
    UINT volume = 0xA5A5;
    BOOL mute = 0x5A;
    Note(record, "SetMainVolume %lld", SetMainVolume(30));
    sim::WaitForNotifications();
    Note(record, "GetMainVolume %lld", GetMainVolume(&volume));
    Note(record, "  volume %lld", volume);
    Note(record, "SetMainMute %lld", SetMainMute(TRUE));
    sim::WaitForNotifications();
    Note(record, "SetMainMute again %lld", SetMainMute(TRUE));
    Note(record, "GetMainMute %lld", GetMainMute(&mute));
    Note(record, "  mute %lld", mute);
    Note(record, "SetMainMute %lld", SetMainMute(FALSE));
    sim::WaitForNotifications();
    Note(record, "GetAppVolume %lld", GetAppVolume(&volume));
    Note(record, "  volume %lld", volume);
    Note(record, "GetAppMute %lld", GetAppMute(&mute));
    Note(record, "  mute %lld", mute);
    Other(sim::OtherSetSessionLevel("speakers", 0.5f, &kOtherProgram));
    Other(sim::OtherSetSessionMute("speakers", TRUE, &kOtherProgram));
    Other(sim::OtherSetMasterLevel("speakers", 0.0f, &kOtherProgram));
    Other(sim::OtherSetMasterLevel("speakers", 0.6f, &kOtherProgram));
    Other(sim::OtherSetMasterMute("speakers", FALSE, &kOtherProgram));
    Note(record, "UninitializeEndPoint %lld", UninitializeEndPoint());
}

// Separate mode on the headphones: the session commands and the session's messages.
void Separate(Record& record) {
    Note(record, "InitializeEndPoint %lld",
         InitializeEndPoint(1, SORBEL_APP_VOLUME_SEPARATE, Window(kMasterMessage), kMasterMessage));
    Note(record, "SetNotifyParamForApp %lld", SetNotifyParamForApp(Window(kAppMessage), kAppMessage));
    sim::WaitForNotifications();
    UINT volume = 0xA5A5;
    BOOL mute = 0x5A;
    Note(record, "SetAppVolume %lld", SetAppVolume(40));
    sim::WaitForNotifications();
    Note(record, "GetAppVolume %lld", GetAppVolume(&volume));
    Note(record, "  volume %lld", volume);
    Note(record, "SetAppMute %lld", SetAppMute(TRUE));
    sim::WaitForNotifications();
    Note(record, "SetAppMute again %lld", SetAppMute(TRUE));
    Note(record, "GetAppMute %lld", GetAppMute(&mute));
    Note(record, "  mute %lld", mute);
    Other(sim::OtherSetSessionLevel("headphones", 0.7f, &kOtherProgram));
    Other(sim::OtherSetMasterLevel("headphones", 0.2f, &kOtherProgram));
    Note(record, "GetMainVolume %lld", GetMainVolume(&volume));
    Note(record, "  volume %lld", volume);
    Note(record, "UninitializeEndPoint %lld", UninitializeEndPoint());
}

const Story kStories[] = {
    {"discovery", Discovery},
    {"linked mode", Linked},
    {"separate mode", Separate},
};

// One call of a run: the nth call of an operation.
struct CallPoint {
    Op op;
    int nth;
};

std::vector<CallPoint> CallsTheLibraryReads(const std::vector<sim::JournalEntry>& journal) {
    std::map<Op, int> seen;
    std::vector<CallPoint> points;
    for (const sim::JournalEntry& entry : journal) {
        if (!sim::AnswersAnHresult(entry.op)) continue;
        const int nth = ++seen[entry.op];
        // A call that failed in the clean run fails whatever is armed on it.
        if (SUCCEEDED(entry.result)) points.push_back({entry.op, nth});
    }
    return points;
}

class SuccessCodes : public SimulatedSystem {
protected:
    // Runs a story on a fresh system, with `code` armed if given, and records what it gave.
    Record Run(const Story& story, const std::optional<CallPoint>& code, std::vector<sim::JournalEntry>* journal) {
        Uninitialize();
        sim::WaitForNotifications();
        SetUp();
        if (code) sim::InjectSuccessCode({code->op, S_FALSE, code->nth});
        Record record;
        story.run(record);
        NotePlatform(record);
        if (journal != nullptr) *journal = sim::Journal();
        EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        ExpectNothingLeft();
        sim::ClearFaults();
        return record;
    }
};

TEST_F(SuccessCodes, AnyCallAnsweringSFalseChangesNothingAHostOrThePlatformSees) {
    for (const Story& story : kStories) {
        SCOPED_TRACE(story.name);
        std::vector<sim::JournalEntry> journal;
        const Record clean = Run(story, std::nullopt, &journal);
        const std::vector<CallPoint> points = CallsTheLibraryReads(journal);
        ASSERT_FALSE(points.empty());
        for (const CallPoint& point : points) {
            SCOPED_TRACE(std::string("call ") + std::to_string(point.nth) + " of " + sim::OpName(point.op) +
                         " answers S_FALSE");
            std::vector<sim::JournalEntry> answered;
            const Record record = Run(story, point, &answered);
            EXPECT_EQ(record, clean);
            // The call was made and did answer S_FALSE.
            int nth = 0;
            bool found = false;
            for (const sim::JournalEntry& entry : answered) {
                if (entry.op != point.op || ++nth != point.nth) continue;
                found = true;
                EXPECT_EQ(entry.result, S_FALSE);
            }
            EXPECT_TRUE(found);
        }
    }
}

}  // namespace
}  // namespace sorbel_test
