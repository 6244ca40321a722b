// What the Wine tests against the simulated Core Audio share: the simulator's control
// functions, loaded from the one copy that COM loads for the library; a simulated system set
// up in a few lines; two message-only windows that count what they receive; and readings
// of the journal (the writes made, with the event context of each named by who it stands
// for, and the notifications delivered).
#ifndef SORBEL_TESTS_WINDOWS_SIM_SUPPORT_H
#define SORBEL_TESTS_WINDOWS_SIM_SUPPORT_H

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "Sorbel.h"
#include "check.h"
#include "sorbelsim.h"

namespace simtest {

extern SorbelSimApi sim;
extern HMODULE simModule;  // sorbelsim.dll, loaded by the path the prefix registered

// Loads the simulator by the registered path, fills `sim` and opens the two windows; false
// (with the reason printed) when the prefix's Core Audio is not the simulator.
bool StartUp();

// The library's fixed mark of its mirroring writes, {F485F0EB-E9FD-4A83-9787-6BB33F835B93}.
const GUID kSync = {0xF485F0EB, 0xE9FD, 0x4A83, {0x97, 0x87, 0x6B, 0xB3, 0x3F, 0x83, 0x5B, 0x93}};
// The library's own event context, as the tests set it with SetNotifyGUID.
const GUID kOwn = {0x0A11CE5E, 0x1D0A, 0x4B0B, {0x9C, 0x0C, 0x1D, 0x2E, 0x3F, 0x40, 0x51, 0x62}};
// What another program (the system's volume flyout, a mixer) passes with its change.
const GUID kOther = {0x07E1AB0C, 0x2A2B, 0x4C2D, {0x8E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35}};
const GUID kNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline bool SameGuid(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof a) == 0; }

inline std::string GuidText(const GUID& g) {
    char text[40];
    snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
             g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Who an event context stands for.
inline std::string ContextName(BOOL present, const GUID& context) {
    if (!present) return "none";
    if (SameGuid(context, kOwn)) return "own";
    if (SameGuid(context, kSync)) return "sync";
    if (SameGuid(context, kOther)) return "other";
    if (SameGuid(context, kNull)) return "GUID_NULL";
    return GuidText(context);
}

// The operation number of a name; the numbers are the simulator's, not fixed.
int Op(const char* name);

// --- the simulated system ----------------------------------------------------------------

// Speakers (index 0, the default: master 0.8) and headphones (index 1: 0.5), and a disabled
// line out that no collection lists; the host's session on each at 1.0, nothing muted.
// Unbinds and uninitialises the library first, and clears the windows' counts.
bool StandardSystem(float speakersMaster = 0.8f, BOOL speakersMuted = FALSE, float speakersSession = 1.0f,
                    BOOL speakersSessionMuted = FALSE);

// Endpoints that share names, in this order: "headphones" (Headphones / USB Audio Device),
// "front" (Speakers / Realtek High Definition Audio), "usb-speakers" (Speakers / USB Audio
// Device: the interface name alone alike), "rear" (the twin of "front", both names alike);
// `defaultId` the default. Unbinds and uninitialises the library first.
bool TwinNamedSystem(const char* defaultId);

SorbelSimLevels Levels(const char* id = "speakers");

// Every notification queued so far and those they caused delivered, then the windows'
// queues read. A loop between the sinks would never let this return: the wait gives up
// after 20 seconds and ends the program with a failure.
bool Settle();

// The journal from its start (or the last Clear).
std::vector<SorbelSimJournalEntry> Journal();
void ClearRecords();  // the journal and the windows' counts

// The level and mute writes as the platform received them: "EndpointSetMasterLevel 0.4 own".
std::vector<std::string> Writes();
// The notifications delivered: "endpoint 0.4 muted own", "session 1 sync".
std::vector<std::string> Notifications();
// Every call of one operation in the journal.
std::vector<SorbelSimJournalEntry> CallsOf(const char* op);
// Whether a call of the operation can be made to fail (not one the journal alone records).
bool Injectable(const char* op);
// Whether a call of the operation hands out an object, which a failing call may leave too.
bool DeliversObject(const char* op);

std::string Describe(const std::vector<std::string>& lines);
// Compares two lists of lines and prints both when they differ.
bool SameLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected, const char* file,
               int line);
#define CHECK_LINES(actual, expected) simtest::SameLines((actual), (expected), __FILE__, __LINE__)

// Nothing of the library's alive in the simulator: objects, property strings, registrations.
bool NothingLeft(const char* file, int line);
#define CHECK_NOTHING_LEFT() simtest::NothingLeft(__FILE__, __LINE__)
SorbelSimCounts Counts();
std::string LiveText();

// --- the host's windows --------------------------------------------------------------------

extern HWND masterWindow;
extern HWND appWindow;
// Every message received by either window since the last ClearRecords, in order, by number:
// "master 0x8001", "app 0x3D1" ("... with parameters 3, 0": wParam and lParam, when either is
// not 0); and
// every post to no window, wherever it was made (this thread's queue, or those of the threads
// the simulator delivers on): "no window 0x3D1". A post to window 0 reaches no host window,
// so a test that expects no message expects none of these either.
std::vector<std::string> Messages();

}  // namespace simtest

#endif
