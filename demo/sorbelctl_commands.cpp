/*
 * Turns command words into library calls and printed results, for every command except those that
 * control a capture endpoint. A table gives each command its options, argument counts and handler,
 * and the usage text is built from that same table. A handler that works on an endpoint opens a
 * Binding, passes the library's results through Ok, prints, and closes the binding on the way out,
 * even when Open failed. Bind is the exception: on success its binding goes into script_ and
 * bound_ is set, so later script commands work on it until Unbind. Master and session share one
 * body through a Control, playback and capture lists through a Flow.
 */
#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX
#endif

#include "sorbelctl_tool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli.h"
#include "demo_system.h"
#include "sorbelctl_results.h"
#include "sorbelctl_text.h"

namespace sorbelctl {

using cli::Error;
using cli::Out;
using cli::Utf8FromUtf16;
using cli::kExitFailed;
using cli::kExitOk;
using cli::kExitUsage;

// The two numbers after the option mask are the fewest and the most arguments: mic has 1 and 2,
// for `mic get` and `mic set N`. SetVolume and SetMute read args[0] without looking at the size,
// so their four rows must keep a minimum of 1. The flag before the handler marks commands for
// scripts only, which Usage lists under a heading of their own. The table is built at the first
// call and lives to the end of the process, so references into it stay valid.
const std::vector<CommandInfo>& Tool::Commands() {
    static const std::vector<CommandInfo> commands = {
        {"list", "list [--capture] [--full] [--ids] [--json]",
         "the active playback endpoints, or with --capture the microphones; * marks the default",
         kOptFull | kOptIds | kOptJson | kOptCapture, 0, 0, false, &Tool::List},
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
        {"mic", "mic get [-e E] [--json|--value]",
         "capture (microphone) volume and mute; -e among the capture endpoints", kOptEndpoint | kOptJson | kOptValue |
         kOptSeconds, 1, 2, false, &Tool::Mic},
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
        {"bind-mic", "bind-mic [-e E]",
         "after bind: bind a capture endpoint too, its messages to the same window; mic commands use it",
         kOptEndpoint, 0, 0, true, &Tool::BindMic},
        {"unbind-mic", "unbind-mic", "undo the capture binding (UninitializeCaptureEndPoint)", 0, 0, 0, true,
         &Tool::UnbindMic},
    };
    return commands;
}

// Collects the whole text in one string and writes it once, to standard error when main got no
// command and to standard output when help was asked for. A new entry in Commands() appears here
// by itself; a new option has to be added to the literal text below as well.
void Tool::Usage(std::FILE* to) {
    std::string text =
        "usage: sorbelctl COMMAND [OPTIONS]\n"
        "       sorbelctl --script FILE   run the commands in FILE (one a line, '-' for standard input)\n"
        "                                 in one process\n"
        "\ncommands:\n";
    // The 34 spaces are the two of the indent plus the 32 of the column, so a summary starts at
    // the same place in both layouts. `mute on|off|toggle [-e E]` has 25 characters and is padded
    // to 32; the synopsis of list has 42 and pushes its summary to the next line.
    auto row = [&text](const char* synopsis, const char* summary) {
        // A synopsis too long for its column has the summary on a line of its own.
        if (Characters(synopsis) >= 32)
            text += "  " + std::string(synopsis) + "\n" + std::string(34, ' ') + summary + "\n";
        else
            text += "  " + PadRight(synopsis, 32) + summary + "\n";
    };
    for (const CommandInfo& command : Commands()) {
        if (command.scriptOnly) continue;
        row(command.synopsis, command.summary);
        // The table has a single entry for mic, with room for one synopsis, so its other three
        // forms are written out here. They have to be kept in step by hand with what the mic
        // command accepts.
        if (std::string(command.name) == "mic") {
            row("mic set N|+N|-N [-e E]", "set the capture volume (0..100), or change it by N");
            row("mic mute on|off|toggle [-e E]", "set the capture mute");
            row("mic watch [-e E] [--seconds S]", "a line for every capture change and endpoint message");
        }
    }
    text += "\nin a script also:\n";
    for (const CommandInfo& command : Commands())
        if (command.scriptOnly) row(command.synopsis, command.summary);
    // The heading and its rows appear only when the system behind demo_system offers commands of
    // its own; otherwise the section is left out whole.
    if (!demo_system::Commands().empty()) {
        text += std::string("\n") + demo_system::CommandsTitle() + ":\n";
        for (const demo_system::Command& command : demo_system::Commands()) row(command.synopsis, command.summary);
    }
    text +=
        "\noptions:\n"
        "  -e E, --endpoint E              the endpoint by its index in `list`, its id (`list --ids`) or\n"
        "                                  its name (exactly, or the start of one that only it has);\n"
        "                                  default: the default one; for mic, among the capture\n"
        "                                  endpoints (`list --capture`), default: the default microphone\n"
        "  --separate | --linked           bind in separate mode (1, the default) or linked mode (0), in\n"
        "                                  which changes to this program's session in the system's volume\n"
        "                                  mixer are folded into the master volume\n"
        "  -s S, --seconds S               watch: stop after S seconds\n"
        "  --full                          list: the names whole, however long (otherwise they are cut\n"
        "                                  with an ellipsis to the console's width, or 80 columns)\n"
        "  --ids                           list: each endpoint's id, the key to find it by another time\n"
        "  --capture                       list: the capture endpoints (microphones) instead\n"
        "  --message M, --app-message M    watch, bind: the numbers of the master and the session change\n"
        "                                  messages (default 0x8001 and 0x8002)\n"
        "\nscripts: one command a line; '#' starts a comment line; a line starting with '- ' may fail\n"
        "without stopping the script. Volumes are 0..100; 'app' is this program's own audio session.\n"
        "Exit status: 0 done, 1 a call failed, 2 a usage error.\n";
    std::fputs(text.c_str(), to);
    std::fflush(to);
}


// --- commands ----------------------------------------------------------------------------

namespace {

// The library reaches only the calling program's own session: say so after the first
// session write of the process, so that nobody takes it for another program's volume.
void SayWhoseSession(const Control& control) {
    // The flag lasts as long as the process, so a script with several app-set and app-mute lines
    // prints the remark once. The control is recognised by its address: callers have to pass
    // kSession itself, since a copy of it would not match.
    static bool said = false;
    if (&control != &kSession || said) return;
    said = true;
    Out("(sorbelctl's own audio session on this endpoint; another program's session is not reachable)");
}



// The columns of `list`: " 0 * " + description + "  " + interface name within the console's
// width (80 when the output is not a console). When both names do not fit, a column narrower
// than half the room keeps its width and the other one gets the rest; the names are then cut
// with an ellipsis.
constexpr std::size_t kListColumnsNoConsole = 80;
constexpr std::size_t kListMargin = 7;        // " 0 * " and the two spaces between the names
constexpr std::size_t kListMinimumRoom = 24;  // for the two names on a very narrow console

// Takes the widths the names would like and shrinks them in place. At 80 columns the room is 73
// and half of it 36: widths 20 and 60 become 20 and 53, while 50 and 50 become 36 and 37, the odd
// column going to the interface name. A console of 20 columns would leave 13, so the minimum of 24
// applies and the rows run wider than the console.
void FitListColumns(std::size_t& descWidth, std::size_t& interfaceWidth) {
    const unsigned console = host::ConsoleColumns();
    // Zero columns means there is no console to measure. The comparison with the margin in the
    // next step comes before the subtraction because the type is unsigned: 5 - 7 would wrap round
    // to a huge room.
    const std::size_t columns = console != 0 ? console : kListColumnsNoConsole;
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

}  // namespace

// Gathers every row before printing, because the column widths depend on the longest name. A
// failure on one endpoint sets the exit status but does not stop the listing; only a failed Open,
// refresh or count ends it early.
int Tool::List(const std::vector<std::string>&, const Options& options) {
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
    // From here on the Flow supplies both the functions to call and their names for error
    // messages. It must stay a reference to kRender or kCapture, because the checks further down
    // compare addresses.
    const Flow& flow = options.capture ? kCapture : kRender;
    const INT count = flow.count();
    if (count < 0) {
        Error(std::string(flow.countName) + ": failed (-1): the " + flow.noun + " endpoints cannot be counted");
        Close(binding);
        return kExitFailed;
    }
    // No endpoints is an answer and not a failure: the exit status is 0, and with --json the
    // output is still a complete object.
    if (count == 0) {
        Out(options.json ? "{\"default\": null, \"endpoints\": []}"
                         : std::string("no active ") + flow.noun + " endpoints");
        Close(binding);
        return kExitOk;
    }
    // The capture default is -1 when there is none; the render one reads 0 then.
    const INT defaultIndex = flow.defaultIndex();
    // The rows are still listed after this error, just without a mark, and the JSON has null as
    // its default; only the exit status tells of the failure.
    if (defaultIndex < 0 && &flow == &kRender) {
        Error("GetDefaultEndpointIndex: failed (-1): the default endpoint cannot be found");
        status = kExitFailed;
    }

    struct Row {
        std::string index, mark, interfaceName, deviceDesc, id;
        bool named = true;  // false: the names could not be read
    };
    std::vector<Row> rows;
    bool bindingLost = false;
    for (INT i = 0; i < count; ++i) {
        WCHAR interfaceName[SORBEL_NAME_CHARS] = {};
        WCHAR deviceDesc[SORBEL_NAME_CHARS] = {};
        const INT result = flow.name(static_cast<UINT>(i), interfaceName, deviceDesc);
        if (!Ok(flow.nameName, result)) {
            status = kExitFailed;
            // Set only when a script's binding is in force. For a single command bound_ is false,
            // and the Close at the end is enough.
            bindingLost = bound_;  // a failed name read undoes the library's binding
            // A placeholder keeps the row, so the list still has one row for each index counted.
            // named = false makes the JSON give null for the names, where the table shows the
            // question marks.
            rows.push_back({std::to_string(i), i == defaultIndex ? "*" : "", "?", "?", "?", false});
            continue;
        }
        rows.push_back({std::to_string(i), i == defaultIndex ? "*" : "",
                        Utf8FromUtf16(interfaceName, SORBEL_NAME_CHARS), Utf8FromUtf16(deviceDesc, SORBEL_NAME_CHARS),
                        "", true});
        if (options.ids) {
            WCHAR id[SORBEL_NAME_CHARS] = {};
            if (Ok(flow.idName, flow.id(static_cast<UINT>(i), id)))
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
            // The comma is decided by comparing addresses, which works because the loop variable
            // is a reference into rows; with a copy, the first row would get a comma too.
            json += (&row == &rows.front() ? "" : ", ") + std::string("{\"index\": ") + row.index +
                    ", \"default\": " + JsonBool(!row.mark.empty()) + ", \"deviceDesc\": " +
                    (row.named ? JsonString(row.deviceDesc) : "null") +
                    ", \"interfaceName\": " + (row.named ? JsonString(row.interfaceName) : "null") +
                    (options.ids ? ", \"id\": " + JsonString(row.id) : std::string()) + "}";
        }
        Out(json + "]}");
    }
    const std::string descHeading = "device description", interfaceHeading = "interface name";
    // The widths start from the headings, so short names cannot make a column narrower than its
    // title. FitListColumns may still shrink them below that, which is why the headings go through
    // cut as well.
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
        Out(" #   " + PadRight(cut(descHeading, width), width) + "  " + cut(interfaceHeading, interfaceWidth));
        for (const Row& row : rows) {
            Out(PadLeft(row.index, 2) + " " + PadRight(row.mark, 1) + " " +
                PadRight(cut(row.deviceDesc, width), width) + "  " + cut(row.interfaceName, interfaceWidth));
            if (options.ids) Out("     id " + row.id);
        }
        if (defaultIndex >= 0) Out(&flow == &kRender ? "* default endpoint" : "* default capture endpoint");
    }

    Close(binding);
    // status is already kExitFailed here, since bindingLost is set only together with it. Finish
    // is the same release that Unbind makes, so commands later in the script do not go on with a
    // binding the library has dropped.
    if (bindingLost) {
        Error("the failed name read undid the binding; it is released");
        Finish();
    }
    return status;
}

// --json is tested before --value and so wins if both get this far. Whichever form is printed,
// control reaches the one Close at the end.
int Tool::Get(const std::vector<std::string>&, const Options& options) {
    Binding binding;
    int status = Open(options, true, false, binding);
    if (status == kExitOk && options.json) {
        status = PrintGetJson(binding) ? kExitOk : kExitFailed;
    } else if (status == kExitOk && options.value) {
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
    // All four values are read before anything is printed, and the first failed read ends the
    // chain, so a reader of the output never gets half an object.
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

// Set, AppSet, Mute and AppMute differ only in the Control they pass on: it carries the library
// functions to call, their names for Ok and the command's name for usage errors.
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

// The argument is parsed before Open, so a bad number ends as a usage error without the library or
// the endpoint being touched.
int Tool::SetVolume(const Control& control, const std::vector<std::string>& args, const Options& options) {
    cli::VolumeArgument argument;
    if (!cli::ParseVolumeArgument(args[0], argument)) {
        Error(std::string(control.setCommand) + ": the volume must be 0..100, or +N / -N to change it, not \"" +
              args[0] + "\"");
        return kExitUsage;
    }
    Binding binding;
    int status = Open(options, true, false, binding);
    if (status == kExitOk) {
        // The steps run in order and the first failure skips the rest. `set +5` reads the volume
        // first, and a reading of 40 is what the change is applied to; `set 30` makes no read and
        // current stays 0. PrintLevels comes after the write, and the remark on the session only
        // after both have succeeded.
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

// Like SetVolume, rejects a bad word before anything is opened.
int Tool::SetMute(const Control& control, const std::vector<std::string>& args, const Options& options) {
    cli::Switch which;
    if (!cli::ParseSwitch(args[0], which, true)) {
        Error(std::string(control.muteCommand) + ": on, off or toggle, not \"" + args[0] + "\"");
        return kExitUsage;
    }
    Binding binding;
    int status = Open(options, true, false, binding);
    if (status == kExitOk) {
        BOOL mute = which == cli::Switch::On ? TRUE : FALSE;
        BOOL current = FALSE;
        // Only toggle needs the present state: with current FALSE it writes TRUE. If the read
        // fails, status keeps both branches below from running, so no mute is written on a guess.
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

// Prints the present levels, then handles messages in a loop until Ctrl+C, the time limit or a
// failure. The wait is cut into slices of at most a second, so a stop request or a lost endpoint
// is looked at again even when no message arrives.
int Tool::Watch(const std::vector<std::string>&, const Options& options) {
    Binding binding;
    int status = Open(options, true, true, binding);
    if (status != kExitOk) {
        Close(binding);
        return status;
    }
    // Open may have handed over a script's binding instead of making a new one, so the window is
    // checked here and not taken for granted.
    if (binding.window == nullptr) {
        Error("watch: the binding in force has no message window");
        Close(binding);
        return kExitFailed;
    }
    char seconds[32];
    // %g prints 10 as "10" and 2.5 as "2.5", where std::to_string would add zeros up to six
    // decimals.
    std::snprintf(seconds, sizeof seconds, "%g", options.seconds);
    const std::string until = options.hasSeconds ? std::string("for ") + seconds + " s" : "until Ctrl+C";
    Out("watching " + Describe(binding) + ", " + until);
    if (!PrintMaster() || !PrintApp()) {
        Close(binding);
        return kExitFailed;
    }

    using Clock = std::chrono::steady_clock;
    // A steady clock, so that setting the system's time during the watch neither shortens nor
    // lengthens it.
    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    unsigned long received = 0;
    // Must be paired with EndStopHandling. The loop is therefore left by break alone; a return
    // inside it would skip both that call and Close.
    host::BeginStopHandling();
    for (;;) {
        unsigned timeout = 1000;
        if (options.hasSeconds) {
            // With --seconds 2.5 and no messages the timeouts are about 1000, 1000 and 500 ms. A
            // limit already passed gives 0 instead of a negative number, which would turn into a
            // huge unsigned timeout.
            const auto left = limit - (Clock::now() - start);
            const long long ms =
                left.count() <= 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            timeout = static_cast<unsigned>(ms < 1000 ? ms : 1000);
        }
        for (const host::Message& message : host::WaitForMessages(timeout)) {
            ++received;
            // Under a script's bind-mic the capture binding's messages share the window.
            bool taken = micBound_ && message.message == micScript_.message ? TakeMicMessage(micScript_, message)
                                                                             : TakeMessage(binding, message);
            // An endpoint message can concern either binding, so after the main binding has dealt
            // with it the capture binding is followed too. If the first step failed, the second is
            // skipped.
            if (taken && micBound_ && message.message == kEndpointMessage)
                taken = FollowMic(micScript_) != Followed::Failed;
            // The rest of the batch is still handled and counted after a failure; the loop ends
            // once the batch is done.
            if (!taken) status = kExitFailed;
        }
        // Tried on every pass, with or without messages, so a binding whose endpoint is away is
        // looked for about once a second. Only Followed::Failed ends the watch; any other outcome
        // lets it go on waiting.
        if (status == kExitOk && binding.lost && binding.away && FollowBinding(binding) == Followed::Failed)
            status = kExitFailed;
        if (status != kExitOk || host::StopRequested()) break;
        if (options.hasSeconds && Clock::now() - start >= limit) break;
    }
    host::EndStopHandling();
    Out("watch: " + std::to_string(received) + " change message" + (received == 1 ? "" : "s"));
    Close(binding);
    return status;
}

// Works from the tool's own tables alone and opens no binding, so it can be used where the library
// cannot be initialised or no endpoint exists.
int Tool::Codes(const std::vector<std::string>&, const Options&) {
    for (const ResultInfo& info : kResults)
        Out(PadLeft(std::to_string(info.code), 4) + "  " + cli::Hex(static_cast<unsigned long>(info.code), 4) + "  " +
            PadRight(info.name, 34) + info.meaning);
    Out("");
    Out("endpoint messages (their wParam):");
    for (const EndpointEventInfo& info : EndpointEvents())
        Out(PadLeft(std::to_string(info.what), 4) + "  " + PadRight(info.name, 47) + info.meaning);
    return kExitOk;
}

int Tool::Help(const std::vector<std::string>&, const Options&) {
    Usage(stdout);
    return kExitOk;
}

// Only one binding can be kept at a time, so a second bind fails and leaves the first as it was.
int Tool::Bind(const std::vector<std::string>&, const Options& options) {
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
    // There is no Close on this path, because the binding has to outlive the command. The kept
    // copy is marked as not owned: later commands work under it and call Close when they are done,
    // and it must survive that until Finish releases it, through unbind or at the end of the run.
    script_ = binding;
    script_.owned = false;
    bound_ = true;
    std::string messages = "master messages " + cli::Hex(script_.message);
    // Session messages are named only in separate mode; in linked mode session changes are folded
    // into the master volume.
    if (script_.mode == SORBEL_APP_VOLUME_SEPARATE) messages += ", session messages " + cli::Hex(script_.appMessage);
    Out("bound " + Describe(script_) + "; " + messages + " to window " + HandleText(script_.window));
    return kExitOk;
}

// Unbinding with nothing bound counts as a failure, which stops a script unless its line starts
// with '- '.
int Tool::Unbind(const std::vector<std::string>&, const Options&) {
    if (!bound_) {
        Error("unbind: nothing is bound");
        return kExitFailed;
    }
    Finish();
    Out("unbound");
    return kExitOk;
}

// Reports what has already arrived and does not wait for more. In a script, `set 30`, `wait`,
// `events` is the order that shows the change; without the wait its message may not be there yet.
// The messages are taken out of the queue, so the next events starts from what comes after.
int Tool::Events(const std::vector<std::string>&, const Options&) {
    if (!bound_) {
        Error("events: nothing is bound; bind first");
        return kExitFailed;
    }
    const std::vector<host::Message> messages = host::TakeMessages();
    if (messages.empty()) {
        Out("no change messages");
        return kExitOk;
    }
    Out(std::to_string(messages.size()) + " change message" + (messages.size() == 1 ? ":" : "s:"));
    int status = kExitOk;
    // One message that fails sets the exit status, but the ones after it are still taken and
    // printed.
    for (const host::Message& message : messages)
        if (!(micBound_ ? TakeMicMessage(micScript_, message) : TakeMessage(script_, message))) status = kExitFailed;
    // Still lost while nothing could be listed: one more look now.
    if (script_.lost && script_.away && FollowBinding(script_) == Followed::Failed) status = kExitFailed;
    if (micBound_ && micScript_.lost && micScript_.away && FollowMic(micScript_) == Followed::Failed)
        status = kExitFailed;
    return status;
}

// Blocks until the pending notifications are delivered but prints nothing and leaves the messages
// for events to take.
int Tool::Wait(const std::vector<std::string>&, const Options&) {
    demo_system::WaitForNotifications();
    return kExitOk;
}


}  // namespace sorbelctl
