// sorbelctl: a command-line tool for the playback volume, driving Sorbel through its
// exported functions only.
//
//   sorbelctl list | get | set N | mute on|off | app-set N | app-mute on|off | watch ...
//   sorbelctl --script FILE
//
// Each command initialises the library, binds the endpoint it works on (the default one
// unless --endpoint is given) and ends with UninitializeEndPoint and Uninitialize. A script
// runs several commands in one process; there `bind` keeps one binding, with a message
// window, for the commands that follow it until `unbind` or the end of the script.
//
// Portable: the platform's parts are behind host_window.h and demo_system.h.
#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Sorbel.h"
#include "cli.h"
#include "demo_system.h"
#include "endpoint_match.h"
#include "host_window.h"

namespace {

using cli::Error;
using cli::Out;
using cli::Utf8FromUtf16;
using cli::kExitFailed;
using cli::kExitOk;
using cli::kExitUsage;

// The message numbers sorbelctl asks for: WM_APP + 1 and WM_APP + 2.
constexpr UINT kAppMessageBase = 0x8000;
// The numbers of one window have to differ, since PrintMessage tells the messages apart by number
// alone; ParseOptions refuses options that would make two of them equal.
constexpr UINT kDefaultMasterMessage = kAppMessageBase + 1;
constexpr UINT kDefaultAppMessage = kAppMessageBase + 2;
// The endpoint messages of `watch` and `bind` (SetNotifyParamForEndpoints): WM_APP + 3.
constexpr UINT kEndpointMessage = kAppMessageBase + 3;

// What an endpoint message's wParam tells.
struct EndpointEventInfo {
    // Compared for equality with the whole wParam, so each value stands for one event and is not a
    // bit to be combined with others.
    WPARAM what;
    const char* name;
    const char* meaning;
};

const EndpointEventInfo kEndpointEvents[] = {
    {SORBEL_ENDPOINTS_CHANGED, "SORBEL_ENDPOINTS_CHANGED", "a playback endpoint came or went, or was enabled or disabled"},
    {SORBEL_DEFAULT_CHANGED, "SORBEL_DEFAULT_CHANGED", "the default playback endpoint changed"},
    {SORBEL_BOUND_ENDPOINT_LOST, "SORBEL_BOUND_ENDPOINT_LOST", "the bound endpoint is no longer active"},
    {SORBEL_NAMES_CHANGED, "SORBEL_NAMES_CHANGED", "an endpoint's names changed"},
};

// A wParam that is not in the table still gives a line, with its number, so an event this table
// does not know is shown and not dropped.
std::string EndpointEventLine(WPARAM what) {
    for (const EndpointEventInfo& info : kEndpointEvents)
        if (info.what == what) return std::string("endpoints: ") + info.name + " (" + info.meaning + ")";
    return "endpoints: wParam " + std::to_string(what);
}

// --- result codes ------------------------------------------------------------------------

struct ResultInfo {
    INT code;
    const char* name;
    const char* meaning;
};

const ResultInfo kResults[] = {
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

// The table is searched in order for an exact match. A code outside it is reported as a plain
// number and in hexadecimal, so a result added to the library but not here still reads sensibly in
// an error.
std::string DescribeResult(INT code) {
    for (const ResultInfo& info : kResults)
        if (info.code == code)
            return std::string(info.name) + " (" + cli::Hex(static_cast<unsigned long>(info.code), 4) +
                   "): " + info.meaning;
    return "unknown result " + std::to_string(code) + " (" + cli::Hex(static_cast<UINT>(code)) + ")";
}

// Reports a failed call; true when `result` is SORBEL_RESULT_OK.
bool Ok(const char* call, INT result) {
    // Every other code counts as a failure here, SORBEL_RESULT_ALREADY included: an Initialize
    // that finds the library initialised already makes Open fail.
    if (result == SORBEL_RESULT_OK) return true;
    Error(std::string(call) + ": " + DescribeResult(result));
    return false;
}

// --- text --------------------------------------------------------------------------------

// The columns UTF-8 text takes on a terminal, for lining up columns (a wide character such as
// an emoji takes two).
std::size_t Characters(const std::string& text) { return cli::Columns(text); }

// Text at or over the width comes back unchanged, not cut, which also keeps width - n from
// wrapping below zero. PadRight("app", 7) adds four spaces. A caller that needs a firm column cuts
// the text first, as List does.
std::string PadRight(const std::string& text, std::size_t width) {
    const std::size_t n = Characters(text);
    return n >= width ? text : text + std::string(width - n, ' ');
}

// Counts bytes, not columns, which is the same thing for the ASCII numbers it is given; text with
// accents or emoji would be padded too little.
std::string PadLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// "master  40 [########............]  muted: no": one character of the bar per 5 %.
std::string LevelLine(const char* label, UINT volume, BOOL mute) {
    // Integer division rounds down: 40 gives 8 marks and 12 dots, 44 gives 8 as well, and 4 gives
    // none. The clamp to 100 limits filled to 20; without it 20 - filled, being unsigned, would
    // wrap to a huge string length.
    const UINT filled = (volume > 100 ? 100 : volume) / 5;
    return PadRight(label, 7) + PadLeft(std::to_string(volume), 3) + " [" + std::string(filled, '#') +
           std::string(20 - filled, '.') + "]  muted: " + (mute ? "yes" : "no");
}

// For display only. The handle goes through uintptr_t because a pointer cannot be converted
// straight to a narrower integer, and unsigned long has 32 bits on Windows, where window handles
// carry no more than that.
std::string HandleText(HWND window) {
    return cli::Hex(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)));
}

// Whatever is not the linked value is named separate; Options and Binding hold no third mode.
const char* ModeName(INT mode) { return mode == SORBEL_APP_VOLUME_LINKED ? "linked" : "separate"; }

// --- options -----------------------------------------------------------------------------

enum OptionSet : unsigned {
    // Each value is a separate bit. A command's row in Tool::Commands ORs together those it
    // accepts, and ParseOptions tests the bit before it takes the option, so a new option needs a
    // free power of two here.
    kOptEndpoint = 1,
    kOptMode = 2,
    kOptMessages = 4,
    kOptSeconds = 8,
    kOptFull = 16,
    kOptJson = 32,
    kOptValue = 64,
    kOptIds = 128,
};

// The has... flags record that an option was given, which the value alone cannot tell because the
// defaults are valid values too. Open relies on them under a script's binding: an option left out
// agrees with any binding, one given has to match it.
struct Options {
    bool hasEndpoint = false;
    std::string endpointText;  // as given: an index, an id or a name (see ResolveEndpoint)
    UINT endpoint = 0;         // the index, once resolved
    bool hasMode = false;
    INT mode = SORBEL_APP_VOLUME_SEPARATE;
    bool hasMessage = false;
    UINT message = kDefaultMasterMessage;
    bool hasAppMessage = false;
    UINT appMessage = kDefaultAppMessage;
    bool hasSeconds = false;
    double seconds = 0;
    bool full = false;  // list: names as the library gives them, however long
    bool json = false;   // list, get: one JSON object instead of the text
    bool value = false;  // get: the master volume alone
    bool ids = false;    // list: each endpoint's id too
};

// Expects words[0] to be the command's name. Options and positional words may be mixed in any
// order, and a repeated option overwrites the earlier one. Conflicts between options are checked
// after the loop, when all are known. On false the error has been reported and `options` may be
// half filled, so the caller must not use it.
bool ParseOptions(const std::vector<std::string>& words, unsigned allowed, Options& options,
                  std::vector<std::string>& positional) {
    const std::string& command = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Relative volumes such as -5 have to pass here as plain words: this depends on
        // cli::LooksLikeOption not taking them for options, or `set -5` would end below as an
        // unknown option.
        if (!cli::LooksLikeOption(word)) {
            positional.push_back(word);
            continue;
        }
        // Returns false so that a branch can report and leave with one `return refuse()`.
        auto refuse = [&]() {
            Error(command + ": option " + word + " does not apply (see sorbelctl help)");
            return false;
        };
        // Takes the next word whatever it looks like and moves i onto it, so the loop's own
        // increment then steps past it. `word` was bound to the option before that and still names
        // the option in later errors.
        auto value = [&](std::string& out) {
            if (i + 1 >= words.size()) {
                Error(command + ": option " + word + " needs a value");
                return false;
            }
            out = words[++i];
            return true;
        };
        std::string text;
        std::uint64_t number = 0;
        if (word == "--endpoint" || word == "-e") {
            if (!(allowed & kOptEndpoint)) return refuse();
            if (!value(text)) return false;
            if (text.empty()) {
                Error(command + ": -e needs an endpoint's index, id or name");
                return false;
            }
            options.hasEndpoint = true;
            // Kept as text: turning an id or a name into an index needs the library's endpoint
            // list, which can be read only once Open has initialised the library.
            options.endpointText = text;
        } else if (word == "--linked" || word == "--separate") {
            if (!(allowed & kOptMode)) return refuse();
            options.hasMode = true;
            options.mode = word == "--linked" ? SORBEL_APP_VOLUME_LINKED : SORBEL_APP_VOLUME_SEPARATE;
        } else if (word == "--message" || word == "--app-message") {
            if (!(allowed & kOptMessages)) return refuse();
            if (!value(text)) return false;
            if (!cli::ParseUnsigned(text, 0xFFFFFFFFu, number, true) || number == 0) {
                Error(command + ": " + word + " needs a nonzero message number, not \"" + text + "\"");
                return false;
            }
            if (word == "--message") {
                options.hasMessage = true;
                options.message = static_cast<UINT>(number);
            } else {
                options.hasAppMessage = true;
                options.appMessage = static_cast<UINT>(number);
            }
        } else if (word == "--full") {
            if (!(allowed & kOptFull)) return refuse();
            options.full = true;
        } else if (word == "--json") {
            if (!(allowed & kOptJson)) return refuse();
            options.json = true;
        } else if (word == "--value") {
            if (!(allowed & kOptValue)) return refuse();
            options.value = true;
        } else if (word == "--ids") {
            if (!(allowed & kOptIds)) return refuse();
            options.ids = true;
        } else if (word == "--seconds" || word == "-s") {
            if (!(allowed & kOptSeconds)) return refuse();
            if (!value(text)) return false;
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            // The end check refuses trailing text such as \"5x\". The negated comparison refuses
            // NaN as well as negatives, as NaN fails every comparison. The upper limit stops
            // infinity and keeps Watch's conversion to clock ticks in range: 1e9 seconds are 1e18
            // nanoseconds, below the 9.2e18 of a signed 64-bit count.
            if (text.empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e9) {
                Error(command + ": --seconds needs a number of seconds, not \"" + text + "\"");
                return false;
            }
            options.hasSeconds = true;
            options.seconds = seconds;
        } else {
            Error(command + ": unknown option " + word + " (see sorbelctl help)");
            return false;
        }
    }
    // The defaults take part in this: --message with 0x8002 alone is refused, because the session
    // messages still have that number. Giving --app-message another number at the same time makes
    // it valid.
    if (options.message == options.appMessage) {
        Error(command + ": the master and the session change messages need different numbers");
        return false;
    }
    if (options.message == kEndpointMessage || options.appMessage == kEndpointMessage) {
        Error(command + ": message " + cli::Hex(kEndpointMessage) + " is the endpoint messages' own");
        return false;
    }
    // `get` accepts both options one by one, so their conflict can be seen only here; Get would
    // otherwise silently prefer the JSON.
    if (options.json && options.value) {
        Error(command + ": --json and --value exclude each other");
        return false;
    }
    return true;
}

// --- JSON --------------------------------------------------------------------------------

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped, every
// other byte as it is.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // A plain char may be signed; then the bytes of a multi-byte UTF-8 character would be
        // negative, pass the test for < 0x20 and be escaped. As unsigned they are 0x80 or more and
        // go through untouched.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* JsonBool(bool value) { return value ? "true" : "false"; }

std::string JsonLevels(UINT volume, BOOL mute) {
    // BOOL is an int, so it is compared with FALSE and not with TRUE: any nonzero value means
    // muted.
    return "{\"volume\": " + std::to_string(volume) + ", \"muted\": " + JsonBool(mute != FALSE) + "}";
}

// --- the tool ----------------------------------------------------------------------------

// The library state a command works with.
// The two volume controls the tool drives through the exports: the endpoint's master volume
// and this program's own session.
struct Control {
    // Holding each export's name beside its pointer lets SetVolume, SetMute and PrintLevels serve
    // both controls and still name the call that failed. A name and its pointer have to be kept in
    // step by hand.
    const char* label;
    const char* setCommand;
    const char* muteCommand;
    const char* getVolumeName;
    INT(WINAPI* getVolume)(UINT*);
    const char* setVolumeName;
    INT(WINAPI* setVolume)(UINT);
    const char* getMuteName;
    INT(WINAPI* getMute)(BOOL*);
    const char* setMuteName;
    INT(WINAPI* setMute)(BOOL);
};

// Both controls are passed on by reference. SayWhoseSession recognises the session by its address,
// so a copy of kSession would not be taken for it.
const Control kMaster = {"master", "set", "mute", "GetMainVolume", GetMainVolume, "SetMainVolume", SetMainVolume,
                         "GetMainMute", GetMainMute, "SetMainMute", SetMainMute};
const Control kSession = {"app", "app-set", "app-mute", "GetAppVolume", GetAppVolume, "SetAppVolume", SetAppVolume,
                          "GetAppMute", GetAppMute, "SetAppMute", SetAppMute};

// What Open hands to a command and Close takes back. `owned` decides who undoes it: a command's
// own context is released by its Close, while a copy of the script's binding leaves the library
// and the window alone.
struct Binding {
    bool owned = false;    // the command's own, undone when it ends
    bool endpoint = false;  // an endpoint is bound
    UINT index = 0;
    INT mode = SORBEL_APP_VOLUME_SEPARATE;
    HWND window = nullptr;  // the message window, if the binding has one
    // Both numbers stay 0 when the binding has no window, which matches the null window passed to
    // InitializeEndPoint.
    UINT message = 0;
    UINT appMessage = 0;
    // Read once, when the endpoint is bound. Describe prints these copies, so a renaming during a
    // long script binding shows up in `list` but not in the binding's description.
    std::string interfaceName;
    std::string deviceDesc;
};

// Declared ahead because CommandInfo holds a pointer to a member function of Tool, while Tool in
// turn returns a list of CommandInfo.
class Tool;

// One row of the command table. Run checks a command line against it before calling `run`: the
// option bits, the number of positional words (the command's name and the options not counted) and
// whether a script is needed. A handler can therefore read args[0] unchecked when minArgs is 1.
struct CommandInfo {
    const char* name;
    const char* synopsis;
    const char* summary;
    unsigned options;
    std::size_t minArgs;
    std::size_t maxArgs;
    bool scriptOnly;
    int (Tool::*run)(const std::vector<std::string>& args, const Options& options);
};

// Runs commands against the library, whose state is one per process. A handler checks its words,
// calls Open, works through the exports and calls Close on every way out. The exceptions are Bind,
// which keeps what Open made as script_ until Finish, and the commands that need no context.
// Handlers report their own errors and return an exit status.
class Tool {
public:
    explicit Tool(bool scripted) : scripted_(scripted) {}

    // `words` must not be empty; the first is the command. Returns the exit status of the command,
    // or a usage error when it never started.
    int Run(const std::vector<std::string>& words);
    int RunScript(std::istream& in, const std::string& name);
    // Undoes the binding a script left in place.
    void Finish();

    static const std::vector<CommandInfo>& Commands();
    static void Usage(std::FILE* to);

private:
    int List(const std::vector<std::string>& args, const Options& options);
    int Get(const std::vector<std::string>& args, const Options& options);
    int Set(const std::vector<std::string>& args, const Options& options);
    int Mute(const std::vector<std::string>& args, const Options& options);
    int AppSet(const std::vector<std::string>& args, const Options& options);
    int AppMute(const std::vector<std::string>& args, const Options& options);
    int Watch(const std::vector<std::string>& args, const Options& options);
    int Codes(const std::vector<std::string>& args, const Options& options);
    int Help(const std::vector<std::string>& args, const Options& options);
    int Bind(const std::vector<std::string>& args, const Options& options);
    int Unbind(const std::vector<std::string>& args, const Options& options);
    int Events(const std::vector<std::string>& args, const Options& options);
    int Wait(const std::vector<std::string>& args, const Options& options);

    // Gives `binding` the script's binding when one is in force (if the options agree with
    // it), otherwise a context of the command's own, with the endpoint bound when
    // `bindEndpoint` and a message window when `withWindow`. Returns an exit status; Close
    // must follow in every case.
    int Open(const Options& options, bool bindEndpoint, bool withWindow, Binding& binding);
    void Close(Binding& binding);
    static void Release(Binding& binding);
    static bool DefaultIndex(UINT& index);
    // The index that `-e` names: an index, else an endpoint's id or one of its names,
    // exactly, else the unique endpoint whose id or a name starts with it. A usage error
    // that lists the candidates when none or more than one fits.
    static int ResolveEndpoint(Options& options);
    static bool IndexInRange(UINT index);

    // These print functions return false after Ok has reported the failed call, so their callers
    // only set the status.
    bool PrintMaster();
    bool PrintApp();
    bool PrintLevels(const Control& control);
    bool PrintGetJson(const Binding& binding);
    int SetVolume(const Control& control, const std::vector<std::string>& args, const Options& options);
    int SetMute(const Control& control, const std::vector<std::string>& args, const Options& options);
    bool PrintMessage(const Binding& binding, const host::Message& message);
    static std::string Describe(const Binding& binding);

    // Set for a --script run; it admits the commands marked scriptOnly, which would be pointless
    // in a process that ends after one command.
    bool scripted_;
    bool bound_ = false;  // a script's `bind` is in force
    // Meaningful only while bound_ is true. Its `owned` stays false, so that no command's Close
    // releases it; Finish does.
    Binding script_;
};

const std::vector<CommandInfo>& Tool::Commands() {
    // Built at the first call and shared afterwards. The rows' order is also the order of the help
    // text.
    static const std::vector<CommandInfo> commands = {
        {"list", "list [--full] [--ids] [--json]", "the active playback endpoints; * marks the default",
         kOptFull | kOptIds | kOptJson, 0, 0, false, &Tool::List},
        {"get", "get [-e E] [--json|--value]",
         "master and session (app) volume and mute; --value: the master volume alone",
         kOptEndpoint | kOptMode | kOptJson | kOptValue, 0, 0, false, &Tool::Get},
        {"set", "set N|+N|-N [-e E]", "set the master volume (0..100), or change it by N",
         kOptEndpoint | kOptMode, 1, 1, false, &Tool::Set},
        {"mute", "mute on|off|toggle [-e E]", "set the master mute", kOptEndpoint | kOptMode, 1, 1, false,
         &Tool::Mute},
        {"app-set", "app-set N|+N|-N [-e E]",
         "set sorbelctl's own session volume (not another program's; separate mode)", kOptEndpoint | kOptMode, 1,
         1, false, &Tool::AppSet},
        {"app-mute", "app-mute on|off|toggle [-e E]",
         "set sorbelctl's own session mute (not another program's; separate mode)", kOptEndpoint | kOptMode, 1, 1,
         false, &Tool::AppMute},
        {"watch", "watch [-e E] [--seconds S]",
         "a line for every change and endpoint message, until Ctrl+C or S seconds have passed",
         kOptEndpoint | kOptMode | kOptMessages | kOptSeconds, 0, 0, false, &Tool::Watch},
        {"codes", "codes", "the library's result codes and what they mean", 0, 0, 0, false, &Tool::Codes},
        {"help", "help", "this text", 0, 0, 0, false, &Tool::Help},
        {"bind", "bind [-e E] [--linked]",
         "bind an endpoint with a message window; the commands that follow use it",
         kOptEndpoint | kOptMode | kOptMessages, 0, 0, true, &Tool::Bind},
        {"events", "events", "a line for each change message received since bind, events or watch", 0, 0, 0,
         true, &Tool::Events},
        {"wait", "wait", "until the system has delivered the pending change notifications", 0, 0, 0, true,
         &Tool::Wait},
        {"unbind", "unbind", "undo the binding (UninitializeEndPoint, Uninitialize)", 0, 0, 0, true,
         &Tool::Unbind},
    };
    return commands;
}

void Tool::Usage(std::FILE* to) {
    std::string text =
        "usage: sorbelctl COMMAND [OPTIONS]\n"
        "       sorbelctl --script FILE   run the commands in FILE (one a line, '-' for standard input)\n"
        "                                 in one process\n"
        "\ncommands:\n";
    // The synopsis column holds 32 characters. PadRight does not cut, so a synopsis of 32 or more
    // would run straight into its summary.
    auto row = [&text](const char* synopsis, const char* summary) {
        text += "  " + PadRight(synopsis, 32) + summary + "\n";
    };
    for (const CommandInfo& command : Commands())
        if (!command.scriptOnly) row(command.synopsis, command.summary);
    text += "\nin a script also:\n";
    for (const CommandInfo& command : Commands())
        if (command.scriptOnly) row(command.synopsis, command.summary);
    if (!demo_system::Commands().empty()) {
        text += std::string("\n") + demo_system::CommandsTitle() + ":\n";
        for (const demo_system::Command& command : demo_system::Commands()) row(command.synopsis, command.summary);
    }
    text +=
        "\noptions:\n"
        "  -e E, --endpoint E              the endpoint by its index in `list`, its id (`list --ids`) or\n"
        "                                  its name (exactly, or the start of one that only it has);\n"
        "                                  default: the default one\n"
        "  --separate | --linked           bind in separate mode (1, the default) or linked mode (0), in\n"
        "                                  which changes to this program's session in the system's volume\n"
        "                                  mixer are folded into the master volume\n"
        "  -s S, --seconds S               watch: stop after S seconds\n"
        "  --full                          list: the names whole, however long (otherwise they are cut\n"
        "                                  with an ellipsis to the console's width, or 80 columns)\n"
        "  --ids                           list: each endpoint's id, the key to find it by another time\n"
        "  --message M, --app-message M    watch, bind: the numbers of the master and the session change\n"
        "                                  messages (default 0x8001 and 0x8002)\n"
        "\nscripts: one command a line; '#' starts a comment line; a line starting with '- ' may fail\n"
        "without stopping the script. Volumes are 0..100; 'app' is this program's own audio session.\n"
        "Exit status: 0 done, 1 a call failed, 2 a usage error.\n";
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

// The tool's own commands are looked up first and win over a system command of the same name. A
// system command gets its words unparsed, without the name, and does not go through Open.
int Tool::Run(const std::vector<std::string>& words) {
    const std::string& name = words[0];
    for (const CommandInfo& command : Commands()) {
        if (name != command.name) continue;
        if (command.scriptOnly && !scripted_) {
            Error(name + ": only in a script (sorbelctl --script FILE)");
            return kExitUsage;
        }
        // Fresh for each command, so an option on one line of a script does not carry over to the
        // next.
        Options options;
        std::vector<std::string> args;
        if (!ParseOptions(words, command.options, options, args)) return kExitUsage;
        if (args.size() < command.minArgs || args.size() > command.maxArgs) {
            Error(std::string("usage: sorbelctl ") + command.synopsis);
            return kExitUsage;
        }
        // args and options have passed the table's checks at this point; the handler checks only
        // what the values mean.
        return (this->*command.run)(args, options);
    }
    for (const demo_system::Command& command : demo_system::Commands())
        if (name == command.name) return command.run(std::vector<std::string>(words.begin() + 1, words.end()));
    Error("unknown command \"" + name + "\" (sorbelctl help lists the commands)");
    return kExitUsage;
}

// Runs line by line until the end or the first failure that is not excused, whose status becomes
// the script's. Excused failures leave no trace in the result. The binding is left in place either
// way; main undoes it with Finish.
int Tool::RunScript(std::istream& in, const std::string& name) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counts blank and comment lines too, so the number in the final error is the line's
        // number in the file.
        ++number;
        // A script with Windows line endings read where getline strips only the newline keeps a
        // carriage return, which would otherwise become part of the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        // Trims both ends: for \"  get \" the first kept position is 2 and the last is 4, so 4 + 1
        // - 2 = 3 characters remain. The search for the last one cannot fail, as the line is known
        // to hold a character that is not blank.
        line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
        if (line[0] == '#') {
            Out(line);
            continue;
        }
        Out("> " + line);
        std::string text = line;
        bool mayFail = false;
        // The blank after the dash is what marks the prefix; a dash joined to a word, as in
        // \"--script\", stays part of that word.
        if (text.size() >= 2 && text[0] == '-' && (text[1] == ' ' || text[1] == '\t')) {
            mayFail = true;
            text = text.substr(2);
        }
        // Words are split at white space and quotes have no meaning, so an endpoint name with
        // spaces cannot be given whole to -e in a script; its id or an unambiguous beginning can.
        std::istringstream split(text);
        std::vector<std::string> words;
        for (std::string word; split >> word;) words.push_back(word);
        if (words.empty()) continue;
        int status;
        // `--script` is not in the command table, so this test gives a clearer message than Run's
        // unknown command.
        if (words[0] == "--script") {
            Error("--script: scripts do not nest");
            status = kExitUsage;
        } else {
            status = Run(words);
        }
        if (status != kExitOk && !mayFail) {
            Error(name + ":" + std::to_string(number) + ": the script stops here");
            return status;
        }
    }
    return kExitOk;
}

// Does nothing without a binding, so main can call it after every run, and a script that ended
// with `unbind` is not released twice.
void Tool::Finish() {
    if (!bound_) return;
    Release(script_);
    bound_ = false;
}

// --- binding -----------------------------------------------------------------------------

bool Tool::DefaultIndex(UINT& index) {
    // Counted first to tell an empty system from a failed call, which would otherwise both show as
    // a missing default. `index` is written only on success. The library has to be initialised.
    const INT count = GetCountEndpoint();
    if (count < 0) {
        Error("GetCountEndpoint: failed (-1): the playback endpoints cannot be counted");
        return false;
    }
    if (count == 0) {
        Error("there is no active playback endpoint");
        return false;
    }
    const INT found = GetDefaultEndpointIndex();
    if (found < 0) {
        Error("GetDefaultEndpointIndex: failed (-1): the default endpoint cannot be found");
        return false;
    }
    index = static_cast<UINT>(found);
    return true;
}

int Tool::ResolveEndpoint(Options& options) {
    const std::string& text = options.endpointText;
    std::uint64_t number = 0;
    // A number is taken as an index before any name is looked at, so an endpoint named only with
    // digits has to be given by its id. The range is not checked here; Open does that with
    // IndexInRange for a binding of its own.
    if (cli::ParseUnsigned(text, 0xFFFFFFFFu, number)) {
        options.endpoint = static_cast<UINT>(number);
        return kExitOk;
    }
    const INT count = GetCountEndpoint();
    if (count < 0) {
        Error("GetCountEndpoint: failed (-1): the playback endpoints cannot be counted");
        return kExitFailed;
    }
    std::vector<endpoint_match::Endpoint> all;
    // The whole list is read before matching, because a beginning is accepted only if it fits a
    // single endpoint. For the same reason one failed read ends the search: a partial list could
    // make an ambiguous name look unique.
    for (INT i = 0; i < count; ++i) {
        WCHAR id[SORBEL_NAME_CHARS] = {};
        WCHAR interfaceName[SORBEL_NAME_CHARS] = {};
        WCHAR deviceDesc[SORBEL_NAME_CHARS] = {};
        if (!Ok("GetEndPointId", GetEndPointId(static_cast<UINT>(i), id)) ||
            !Ok("GetEndPointName", GetEndPointName(static_cast<UINT>(i), interfaceName, deviceDesc)))
            return kExitFailed;
        // The device description comes before the interface name here, the reverse of
        // GetEndPointName's arguments; swapping them would compile without a warning.
        all.push_back({static_cast<UINT>(i), Utf8FromUtf16(id, SORBEL_NAME_CHARS),
                       Utf8FromUtf16(deviceDesc, SORBEL_NAME_CHARS), Utf8FromUtf16(interfaceName, SORBEL_NAME_CHARS)});
    }
    std::string error;
    const endpoint_match::Endpoint* found = endpoint_match::Find(text, all, "the endpoints", error);
    if (found == nullptr) {
        Error(error);
        return kExitUsage;
    }
    options.endpoint = found->index;
    return kExitOk;
}

// An index given with -e names an endpoint of the list; otherwise the error says which do.
bool Tool::IndexInRange(UINT index) {
    const INT count = GetCountEndpoint();
    if (count < 0 || index < static_cast<UINT>(count)) return true;  // a failed count: the binding says why
    // Handled apart because the general message would name the range 0..-1.
    if (count == 0)
        Error("there is no endpoint " + std::to_string(index) + ": there is no active playback endpoint");
    else
        Error("there is no endpoint " + std::to_string(index) + ": the endpoints are 0.." +
              std::to_string(count - 1) + " (sorbelctl list)");
    return false;
}

int Tool::Open(const Options& given, bool bindEndpoint, bool withWindow, Binding& binding) {
    // A working copy, since ResolveEndpoint writes the index it finds into the options.
    Options options = given;
    if (bound_) {
        // The command works on a copy that it does not own, so its Close leaves the script's
        // binding in force, also after one of the errors below.
        binding = script_;
        binding.owned = false;
        if (!bindEndpoint) return kExitOk;
        if (options.hasEndpoint) {
            const int resolved = ResolveEndpoint(options);
            if (resolved != kExitOk) return resolved;
        }
        // Compares only what was given: with endpoint 0 bound, `get` and `get -e 0` both go on,
        // while `get -e 1` is refused. An endpoint given by name has been resolved above, so it is
        // compared by index as well.
        const bool differs = (options.hasEndpoint && options.endpoint != script_.index) ||
                             (options.hasMode && options.mode != script_.mode) ||
                             (options.hasMessage && options.message != script_.message) ||
                             (options.hasAppMessage && options.appMessage != script_.appMessage);
        if (differs) {
            Error("the options differ from the binding in force (" + Describe(script_) + "); unbind first");
            return kExitUsage;
        }
        return kExitOk;
    }

    binding = Binding();
    // Set before the first library call, so that Close cleans up however far the steps below get.
    binding.owned = true;
    if (!Ok("Initialize", Initialize())) return kExitFailed;
    if (!bindEndpoint) return kExitOk;

    if (options.hasEndpoint) {
        const int resolved = ResolveEndpoint(options);
        if (resolved != kExitOk) return resolved;
    }
    UINT index = options.endpoint;
    // With no -e the index comes from the system's default; the 0 in options.endpoint is then just
    // a placeholder that DefaultIndex overwrites.
    if (!options.hasEndpoint && !DefaultIndex(index)) return kExitFailed;
    if (options.hasEndpoint && !IndexInRange(index)) return kExitUsage;
    binding.index = index;
    binding.mode = options.mode;
    // The window has to exist before InitializeEndPoint, which is given its handle for the master
    // volume's messages.
    if (withWindow) {
        std::string error;
        binding.window = host::OpenMessageWindow(error);
        if (binding.window == nullptr) {
            Error("cannot open a message window: " + error);
            return kExitFailed;
        }
        binding.message = options.message;
        binding.appMessage = options.appMessage;
    }
    if (!Ok("InitializeEndPoint", InitializeEndPoint(index, binding.mode, binding.window, binding.message)))
        return kExitFailed;
    binding.endpoint = true;
    // The session has messages of its own in separate mode only. In linked mode this call is
    // skipped, and PrintMessage ignores appMessage accordingly.
    if (binding.window != nullptr && binding.mode == SORBEL_APP_VOLUME_SEPARATE &&
        !Ok("SetNotifyParamForApp", SetNotifyParamForApp(binding.window, binding.appMessage)))
        return kExitFailed;
    // A window hears of endpoints coming and going too.
    if (binding.window != nullptr &&
        !Ok("SetNotifyParamForEndpoints", SetNotifyParamForEndpoints(binding.window, kEndpointMessage)))
        return kExitFailed;

    WCHAR interfaceName[SORBEL_NAME_CHARS] = {};
    WCHAR deviceDesc[SORBEL_NAME_CHARS] = {};
    if (!Ok("GetEndPointName", GetEndPointName(index, interfaceName, deviceDesc))) return kExitFailed;
    binding.interfaceName = Utf8FromUtf16(interfaceName, SORBEL_NAME_CHARS);
    binding.deviceDesc = Utf8FromUtf16(deviceDesc, SORBEL_NAME_CHARS);
    return kExitOk;
}

void Tool::Release(Binding& binding) {
    // Unbind before the window goes, so that nothing is posted to a closed window.
    UninitializeEndPoint();
    // Runs for partial contexts too, where Open failed before anything was bound or opened; the
    // two results are ignored because nothing is left to do about them. Resetting the binding at
    // the end clears `owned`, so a second Close has no effect.
    Uninitialize();
    if (binding.window != nullptr) host::CloseMessageWindow();
    binding = Binding();
}

void Tool::Close(Binding& binding) {
    if (binding.owned) Release(binding);
}

std::string Tool::Describe(const Binding& binding) {
    // As Windows shows an endpoint: the device description, then the interface it is on.
    return "endpoint " + std::to_string(binding.index) + ": " + binding.deviceDesc + " (" + binding.interfaceName +
           "), " + ModeName(binding.mode) + " mode";
}

// --- values ------------------------------------------------------------------------------

bool Tool::PrintMaster() { return PrintLevels(kMaster); }
bool Tool::PrintApp() { return PrintLevels(kSession); }

// Both values are read before anything is printed, so a failure gives an error and no half-true
// line. The mute is not asked for when reading the volume has failed.
bool Tool::PrintLevels(const Control& control) {
    UINT volume = 0;
    BOOL mute = FALSE;
    if (!Ok(control.getVolumeName, control.getVolume(&volume)) || !Ok(control.getMuteName, control.getMute(&mute)))
        return false;
    Out(LevelLine(control.label, volume, mute));
    return true;
}

// The library reaches only the calling program's own session: say so after the first
// session write of the process, so that nobody takes it for another program's volume.
void SayWhoseSession(const Control& control) {
    // Kept for the whole process: a script with several app-set and app-mute lines shows the note
    // once.
    static bool said = false;
    if (&control != &kSession || said) return;
    said = true;
    Out("(sorbelctl's own audio session on this endpoint; another program's session is not reachable)");
}

// A change message carries no data: the host reads the values again.
bool Tool::PrintMessage(const Binding& binding, const host::Message& message) {
    // Sorted by number alone, the endpoint messages first. A number that fits none of the tests,
    // or a session number in linked mode, is printed raw and does not count as a failure.
    if (message.message == kEndpointMessage) {
        Out(EndpointEventLine(message.wParam));
        return true;
    }
    if (message.message == binding.message) return PrintMaster();
    if (message.message == binding.appMessage && binding.mode == SORBEL_APP_VOLUME_SEPARATE) return PrintApp();
    Out("message " + cli::Hex(message.message) + " (" + std::to_string(message.message) + ")");
    return true;
}

// --- commands ----------------------------------------------------------------------------

// The columns of `list`: " 0 * " + description + "  " + interface name within the console's
// width (80 when the output is not a console). When both names do not fit, a column narrower
// than half the room keeps its width and the other one gets the rest; the names are then cut
// with an ellipsis.
constexpr std::size_t kListColumnsNoConsole = 80;
constexpr std::size_t kListMargin = 7;        // " 0 * " and the two spaces between the names
constexpr std::size_t kListMinimumRoom = 24;  // for the two names on a very narrow console

// Takes the widths the names want and lowers them if they do not fit. At 80 columns the room is 73
// and half of it 36: widths 60 and 20 become 53 and 20, while 50 and 50 become 36 and 37.
void FitListColumns(std::size_t& descWidth, std::size_t& interfaceWidth) {
    const unsigned console = host::ConsoleColumns();
    const std::size_t columns = console != 0 ? console : kListColumnsNoConsole;
    // The comparison comes before the subtraction because the sizes are unsigned: on a console of
    // 5 columns, 5 - 7 would wrap to a huge room. The minimum then applies, so lines may be wider
    // than a very narrow console.
    const std::size_t room = std::max(columns > kListMargin ? columns - kListMargin : 0, kListMinimumRoom);
    if (descWidth + interfaceWidth <= room) return;
    const std::size_t half = room / 2;
    if (descWidth <= half)
        interfaceWidth = room - descWidth;
    else if (interfaceWidth <= half)
        descWidth = room - interfaceWidth;
    else
        descWidth = half, interfaceWidth = room - half;
}

int Tool::List(const std::vector<std::string>&, const Options& options) {
    // Opened without an endpoint, so listing works when nothing can be bound. Under a script's
    // binding it shares that context and leaves the binding in force.
    Binding binding;
    int status = Open(options, false, false, binding);
    if (status != kExitOk) {
        Close(binding);
        return status;
    }
    // Under a script's binding the library's list may be older than the endpoints now.
    if (bound_ && !Ok("RefreshEndpoints", RefreshEndpoints())) {
        Close(binding);
        return kExitFailed;
    }
    const INT count = GetCountEndpoint();
    if (count < 0) {
        Error("GetCountEndpoint: failed (-1): the playback endpoints cannot be counted");
        Close(binding);
        return kExitFailed;
    }
    if (count == 0) {
        Out(options.json ? "{\"default\": null, \"endpoints\": []}" : "no active playback endpoints");
        Close(binding);
        return kExitOk;
    }
    const INT defaultIndex = GetDefaultEndpointIndex();
    // Not fatal: the list is still printed, with no mark or with a null default in JSON, and the
    // command ends with a failure status.
    if (defaultIndex < 0) {
        Error("GetDefaultEndpointIndex: failed (-1): the default endpoint cannot be found");
        status = kExitFailed;
    }

    // All rows are collected before printing, since the column widths depend on every name. `mark`
    // doubles as the default flag: JSON tests whether it is empty.
    struct Row {
        std::string index, mark, interfaceName, deviceDesc, id;
        bool named = true;  // false: the names could not be read
    };
    std::vector<Row> rows;
    bool bindingLost = false;
    for (INT i = 0; i < count; ++i) {
        WCHAR interfaceName[SORBEL_NAME_CHARS] = {};
        WCHAR deviceDesc[SORBEL_NAME_CHARS] = {};
        const INT result = GetEndPointName(static_cast<UINT>(i), interfaceName, deviceDesc);
        if (!Ok("GetEndPointName", result)) {
            status = kExitFailed;
            bindingLost = bound_;  // a failed name read undoes the library's binding
            // The row keeps its place with question marks, so the indexes still match the
            // library's. `named` tells JSON to write null, as a question mark could be a real
            // name.
            rows.push_back({std::to_string(i), i == defaultIndex ? "*" : "", "?", "?", "?", false});
            continue;
        }
        rows.push_back({std::to_string(i), i == defaultIndex ? "*" : "",
                        Utf8FromUtf16(interfaceName, SORBEL_NAME_CHARS), Utf8FromUtf16(deviceDesc, SORBEL_NAME_CHARS),
                        "", true});
        if (options.ids) {
            WCHAR id[SORBEL_NAME_CHARS] = {};
            if (Ok("GetEndPointId", GetEndPointId(static_cast<UINT>(i), id)))
                rows.back().id = Utf8FromUtf16(id, SORBEL_NAME_CHARS);
            else
                rows.back().id = "?", status = kExitFailed;
        }
    }
    if (options.json) {
        // {"default": 0, "endpoints": [{"index": 0, "default": true, "deviceDesc": ..., ...}]}
        std::string json = "{\"default\": " + (defaultIndex >= 0 ? std::to_string(defaultIndex) : "null") +
                           ", \"endpoints\": [";
        for (const Row& row : rows) {
            // The first row is recognised by its address and gets no comma before it; `rows` must
            // not be copied or changed during this loop.
            json += (&row == &rows.front() ? "" : ", ") + std::string("{\"index\": ") + row.index +
                    ", \"default\": " + JsonBool(!row.mark.empty()) + ", \"deviceDesc\": " +
                    (row.named ? JsonString(row.deviceDesc) : "null") +
                    ", \"interfaceName\": " + (row.named ? JsonString(row.interfaceName) : "null") +
                    (options.ids ? ", \"id\": " + JsonString(row.id) : std::string()) + "}";
        }
        Out(json + "]}");
    }
    const std::string descHeading = "device description", interfaceHeading = "interface name";
    // The headings take part in the widths, so a column of short names is still as wide as its
    // title.
    std::size_t width = Characters(descHeading);
    std::size_t interfaceWidth = Characters(interfaceHeading);
    for (const Row& row : rows) {
        width = std::max(width, Characters(row.deviceDesc));
        interfaceWidth = std::max(interfaceWidth, Characters(row.interfaceName));
    }
    if (!options.full) FitListColumns(width, interfaceWidth);
    const auto cut = [&](const std::string& text, std::size_t columns) {
        return options.full ? text : cli::FitColumns(text, columns);
    };
    if (!options.json) {
        // The five characters before the first heading match the rows below: an index of two, a
        // space, the mark and a space.
        Out(" #   " + PadRight(cut(descHeading, width), width) + "  " + cut(interfaceHeading, interfaceWidth));
        for (const Row& row : rows) {
            Out(PadLeft(row.index, 2) + " " + PadRight(row.mark, 1) + " " +
                PadRight(cut(row.deviceDesc, width), width) + "  " + cut(row.interfaceName, interfaceWidth));
            if (options.ids) Out("     id " + row.id);
        }
        if (defaultIndex >= 0) Out("* default endpoint");
    }

    Close(binding);
    // Close has left the script's binding alone, as it is not owned here. Without Finish bound_
    // would stay true while the library has nothing bound, and the following commands would fail
    // in the middle of their work. After this a script can `bind` again.
    if (bindingLost) {
        Error("the failed name read undid the binding; it is released");
        Finish();
    }
    return status;
}

int Tool::Get(const std::vector<std::string>&, const Options& options) {
    Binding binding;
    int status = Open(options, true, false, binding);
    if (status == kExitOk && options.json) {
        status = PrintGetJson(binding) ? kExitOk : kExitFailed;
    } else if (status == kExitOk && options.value) {
        // Only the number is printed, without the endpoint's line, so that another program can
        // read the output directly.
        UINT volume = 0;
        if (Ok(kMaster.getVolumeName, kMaster.getVolume(&volume)))
            Out(std::to_string(volume));
        else
            status = kExitFailed;
    } else if (status == kExitOk) {
        Out(Describe(binding));
        if (!PrintMaster() || !PrintApp()) status = kExitFailed;
    }
    Close(binding);
    return status;
}

// {"endpoint": {"index": 0, "deviceDesc": ..., "interfaceName": ..., "mode": "separate"},
//  "master": {"volume": 80, "muted": false}, "app": {...}} on one line, or nothing when a
// read fails.
bool Tool::PrintGetJson(const Binding& binding) {
    // All four values are read before the single Out, so a reader of the output gets a complete
    // object or none.
    UINT master = 0, app = 0;
    BOOL masterMute = FALSE, appMute = FALSE;
    if (!Ok(kMaster.getVolumeName, kMaster.getVolume(&master)) || !Ok(kMaster.getMuteName, kMaster.getMute(&masterMute)) ||
        !Ok(kSession.getVolumeName, kSession.getVolume(&app)) || !Ok(kSession.getMuteName, kSession.getMute(&appMute)))
        return false;
    Out("{\"endpoint\": {\"index\": " + std::to_string(binding.index) + ", \"deviceDesc\": " +
        JsonString(binding.deviceDesc) + ", \"interfaceName\": " + JsonString(binding.interfaceName) +
        ", \"mode\": " + JsonString(ModeName(binding.mode)) + "}, \"master\": " + JsonLevels(master, masterMute) +
        ", \"app\": " + JsonLevels(app, appMute) + "}");
    return true;
}

int Tool::Set(const std::vector<std::string>& args, const Options& options) {
    return SetVolume(kMaster, args, options);
}
int Tool::AppSet(const std::vector<std::string>& args, const Options& options) {
    return SetVolume(kSession, args, options);
}
int Tool::Mute(const std::vector<std::string>& args, const Options& options) {
    return SetMute(kMaster, args, options);
}
int Tool::AppMute(const std::vector<std::string>& args, const Options& options) {
    return SetMute(kSession, args, options);
}

int Tool::SetVolume(const Control& control, const std::vector<std::string>& args, const Options& options) {
    cli::VolumeArgument argument;
    // Checked before Open, so a mistyped value does not initialise the library or touch the
    // endpoint. args[0] exists because the table asks for exactly one word.
    if (!cli::ParseVolumeArgument(args[0], argument)) {
        Error(std::string(control.setCommand) + ": the volume must be 0..100, or +N / -N to change it, not \"" +
              args[0] + "\"");
        return kExitUsage;
    }
    Binding binding;
    int status = Open(options, true, false, binding);
    if (status == kExitOk) {
        // Read only for a relative change; for an absolute one the 0 is passed along unused as a
        // current value. The order is read, write, print, and PrintLevels asks the library again,
        // so the line shows what is in force and not merely what was requested.
        UINT current = 0;
        if ((argument.relative && !Ok(control.getVolumeName, control.getVolume(&current))) ||
            !Ok(control.setVolumeName, control.setVolume(cli::ApplyVolumeArgument(argument, current))) ||
            !PrintLevels(control))
            status = kExitFailed;
        else
            SayWhoseSession(control);
    }
    Close(binding);
    return status;
}

int Tool::SetMute(const Control& control, const std::vector<std::string>& args, const Options& options) {
    cli::Switch which;
    // The last argument admits `toggle`, which the mixer commands, passing false, do not.
    if (!cli::ParseSwitch(args[0], which, true)) {
        Error(std::string(control.muteCommand) + ": on, off or toggle, not \"" + args[0] + "\"");
        return kExitUsage;
    }
    Binding binding;
    int status = Open(options, true, false, binding);
    if (status == kExitOk) {
        // For a toggle this first value is FALSE and is replaced by the opposite of the current
        // mute. If reading that fails, the status stops the write below, so the endpoint is not
        // unmuted by accident.
        BOOL mute = which == cli::Switch::On ? TRUE : FALSE;
        BOOL current = FALSE;
        if (which == cli::Switch::Toggle) {
            if (Ok(control.getMuteName, control.getMute(&current)))
                mute = current ? FALSE : TRUE;
            else
                status = kExitFailed;
        }
        if (status == kExitOk && (!Ok(control.setMuteName, control.setMute(mute)) || !PrintLevels(control)))
            status = kExitFailed;
        else if (status == kExitOk)
            SayWhoseSession(control);
    }
    Close(binding);
    return status;
}

int Tool::Watch(const std::vector<std::string>&, const Options& options) {
    Binding binding;
    int status = Open(options, true, true, binding);
    if (status != kExitOk) {
        Close(binding);
        return status;
    }
    // Both `bind` and the Open above ask for a window; this guards the loop, which would have no
    // messages to wait for without one.
    if (binding.window == nullptr) {
        Error("watch: the binding in force has no message window");
        Close(binding);
        return kExitFailed;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options.seconds);
    const std::string until = options.hasSeconds ? std::string("for ") + seconds + " s" : "until Ctrl+C";
    Out("watching " + Describe(binding) + ", " + until);
    // The starting values, against which later lines can be read. The window is registered by now,
    // so a change made while they are printed is queued and reported in the loop.
    if (!PrintMaster() || !PrintApp()) {
        Close(binding);
        return kExitFailed;
    }

    using Clock = std::chrono::steady_clock;
    // A steady clock, so setting the system's time does not shorten or lengthen the watch.
    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    unsigned long received = 0;
    // Paired with EndStopHandling after the loop; there is no return between the two, and errors
    // leave through `status` and break.
    host::BeginStopHandling();
    for (;;) {
        // Also the limit with --seconds, so a stop request is looked at about once a second even
        // when no message arrives. For 2.5 seconds on a quiet system the waits are at most 1000,
        // 1000 and 500 ms.
        unsigned timeout = 1000;
        if (options.hasSeconds) {
            const auto left = limit - (Clock::now() - start);
            const long long ms =
                left.count() <= 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            timeout = static_cast<unsigned>(ms < 1000 ? ms : 1000);
        }
        for (const host::Message& message : host::WaitForMessages(timeout)) {
            ++received;
            // A failed read does not cut the batch short: the remaining messages are still printed
            // and counted, then the loop ends.
            if (!PrintMessage(binding, message)) status = kExitFailed;
        }
        if (status != kExitOk || host::StopRequested()) break;
        // Tested after the messages are handled, so `--seconds 0` still makes one pass, with a
        // timeout of 0, and prints what is already waiting.
        if (options.hasSeconds && Clock::now() - start >= limit) break;
    }
    host::EndStopHandling();
    Out("watch: " + std::to_string(received) + " change message" + (received == 1 ? "" : "s"));
    Close(binding);
    return status;
}

int Tool::Codes(const std::vector<std::string>&, const Options&) {
    for (const ResultInfo& info : kResults)
        Out(PadLeft(std::to_string(info.code), 4) + "  " + cli::Hex(static_cast<unsigned long>(info.code), 4) + "  " +
            PadRight(info.name, 34) + info.meaning);
    return kExitOk;
}

int Tool::Help(const std::vector<std::string>&, const Options&) {
    Usage(stdout);
    return kExitOk;
}

int Tool::Bind(const std::vector<std::string>&, const Options& options) {
    // Tested before Open, which under a binding would hand out a copy of script_ and let this look
    // like a new one.
    if (bound_) {
        Error("bind: an endpoint is bound already (" + Describe(script_) + "); unbind first");
        return kExitFailed;
    }
    Binding binding;
    const int status = Open(options, true, true, binding);
    if (status != kExitOk) {
        Close(binding);
        return status;
    }
    // From here the script holds the binding, so Close is not called on this path. `owned` is
    // cleared because every later Open copies script_, and Finish releases it without looking at
    // the flag.
    script_ = binding;
    script_.owned = false;
    bound_ = true;
    std::string messages = "master messages " + cli::Hex(script_.message);
    if (script_.mode == SORBEL_APP_VOLUME_SEPARATE) messages += ", session messages " + cli::Hex(script_.appMessage);
    Out("bound " + Describe(script_) + "; " + messages + " to window " + HandleText(script_.window));
    return kExitOk;
}

int Tool::Unbind(const std::vector<std::string>&, const Options&) {
    if (!bound_) {
        Error("unbind: nothing is bound");
        return kExitFailed;
    }
    Finish();
    Out("unbound");
    return kExitOk;
}

int Tool::Events(const std::vector<std::string>&, const Options&) {
    if (!bound_) {
        Error("events: nothing is bound; bind first");
        return kExitFailed;
    }
    // Each message is printed with the values as they are now, not as they were when it was
    // posted: after three quick volume changes, the three lines show the same final volume.
    const std::vector<host::Message> messages = host::TakeMessages();
    if (messages.empty()) {
        Out("no change messages");
        return kExitOk;
    }
    Out(std::to_string(messages.size()) + " change message" + (messages.size() == 1 ? ":" : "s:"));
    int status = kExitOk;
    // Goes through all messages even after a failure, since they have been taken from the queue
    // and would otherwise be lost.
    for (const host::Message& message : messages)
        if (!PrintMessage(script_, message)) status = kExitFailed;
    return status;
}

int Tool::Wait(const std::vector<std::string>&, const Options&) {
    demo_system::WaitForNotifications();
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        Tool::Usage(stderr);
        return kExitUsage;
    }
    // Answered before demo_system::Start, so the help needs no audio system.
    if (words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
        Tool::Usage(stdout);
        return kExitOk;
    }

    const bool scripted = words[0] == "--script";
    // Declared at this level because `script` may point to it until RunScript has finished.
    std::ifstream file;
    std::istream* script = nullptr;
    if (scripted) {
        if (words.size() != 2) {
            Error("usage: sorbelctl --script FILE");
            return kExitUsage;
        }
        if (words[1] == "-") {
            script = &std::cin;
        } else {
            file.open(words[1].c_str());
            // The file is opened before demo_system::Start, so a wrong name ends the program with
            // nothing to undo.
            if (!file) {
                Error("--script: cannot read " + words[1]);
                return kExitFailed;
            }
            script = &file;
        }
    }

    std::string error;
    if (!demo_system::Start(error)) {
        Error(error);
        return kExitFailed;
    }
    Tool tool(scripted);
    int status = scripted ? tool.RunScript(*script, words[1]) : tool.Run(words);
    // Has to come before Stop, so that a binding left by a script is released while the system it
    // belongs to is still running.
    tool.Finish();
    // Stop comes first in the condition and so runs after failures too. Its own failure turns a
    // success into kExitFailed but does not replace an earlier status, such as a usage error.
    if (!demo_system::Stop() && status == kExitOk) status = kExitFailed;
    return status;
}
