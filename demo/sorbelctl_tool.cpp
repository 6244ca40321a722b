#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX
#endif

#include "sorbelctl_tool.h"

#include <cstdint>
#include <sstream>

#include "cli.h"
#include "demo_system.h"
#include "endpoint_match.h"
#include "sorbelctl_results.h"
#include "sorbelctl_text.h"

namespace sorbelctl {

using cli::Error;
using cli::Out;
using cli::Utf8FromUtf16;
using cli::kExitFailed;
using cli::kExitOk;
using cli::kExitUsage;

int Tool::Run(const std::vector<std::string>& words) {
    const std::string& name = words[0];
    for (const CommandInfo& command : Commands()) {
        if (name != command.name) continue;
        if (command.scriptOnly && !scripted_) {
            Error(name + ": only in a script (sorbelctl --script FILE)");
            return kExitUsage;
        }
        Options options;
        std::vector<std::string> args;
        if (!ParseOptions(words, command.options, options, args)) return kExitUsage;
        if (args.size() < command.minArgs || args.size() > command.maxArgs) {
            Error(std::string("usage: sorbelctl ") + command.synopsis);
            return kExitUsage;
        }
        return (this->*command.run)(args, options);
    }
    for (const demo_system::Command& command : demo_system::Commands())
        if (name == command.name) return command.run(std::vector<std::string>(words.begin() + 1, words.end()));
    Error("unknown command \"" + name + "\" (sorbelctl help lists the commands)");
    return kExitUsage;
}

int Tool::RunScript(std::istream& in, const std::string& name) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
        if (line[0] == '#') {
            Out(line);
            continue;
        }
        Out("> " + line);
        std::string text = line;
        bool mayFail = false;
        if (text.size() >= 2 && text[0] == '-' && (text[1] == ' ' || text[1] == '\t')) {
            mayFail = true;
            text = text.substr(2);
        }
        std::istringstream split(text);
        std::vector<std::string> words;
        for (std::string word; split >> word;) words.push_back(word);
        if (words.empty()) continue;
        int status;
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

void Tool::Finish() {
    if (!bound_) return;
    // Uninitialize undoes the capture binding with the render one.
    Release(script_);
    bound_ = false;
    micBound_ = false;
    micScript_ = MicBinding();
}

// --- binding -----------------------------------------------------------------------------

bool Tool::DefaultIndex(UINT& index) {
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

bool Tool::DefaultCaptureIndex(UINT& index) {
    const INT count = GetCountCaptureEndpoint();
    if (count < 0) {
        Error("GetCountCaptureEndpoint: failed (-1): the capture endpoints cannot be counted");
        return false;
    }
    if (count == 0) {
        Error("there is no active capture endpoint");
        return false;
    }
    const INT found = GetDefaultCaptureEndpointIndex();
    if (found < 0) {
        Error("GetDefaultCaptureEndpointIndex: failed (-1): the default capture endpoint cannot be found");
        return false;
    }
    index = static_cast<UINT>(found);
    return true;
}

int Tool::ResolveEndpoint(Options& options, const Flow& flow) {
    const std::string& text = options.endpointText;
    std::uint64_t number = 0;
    if (cli::ParseUnsigned(text, 0xFFFFFFFFu, number)) {
        options.endpoint = static_cast<UINT>(number);
        return kExitOk;
    }
    const INT count = flow.count();
    if (count < 0) {
        Error(std::string(flow.countName) + ": failed (-1): the " + flow.noun + " endpoints cannot be counted");
        return kExitFailed;
    }
    std::vector<endpoint_match::Endpoint> all;
    for (INT i = 0; i < count; ++i) {
        WCHAR id[SORBEL_NAME_CHARS] = {};
        WCHAR interfaceName[SORBEL_NAME_CHARS] = {};
        WCHAR deviceDesc[SORBEL_NAME_CHARS] = {};
        if (!Ok(flow.idName, flow.id(static_cast<UINT>(i), id)) ||
            !Ok(flow.nameName, flow.name(static_cast<UINT>(i), interfaceName, deviceDesc)))
            return kExitFailed;
        all.push_back({static_cast<UINT>(i), Utf8FromUtf16(id, SORBEL_NAME_CHARS),
                       Utf8FromUtf16(deviceDesc, SORBEL_NAME_CHARS), Utf8FromUtf16(interfaceName, SORBEL_NAME_CHARS)});
    }
    std::string error;
    const std::string listName = &flow == &kRender ? "the endpoints" : std::string("the ") + flow.noun + " endpoints";
    const endpoint_match::Endpoint* found = endpoint_match::Find(text, all, listName, error);
    if (found == nullptr) {
        Error(error);
        return kExitUsage;
    }
    options.endpoint = found->index;
    return kExitOk;
}

// An index given with -e names an endpoint of the list; otherwise the error says which do.
bool Tool::IndexInRange(UINT index, const Flow& flow) {
    const INT count = flow.count();
    if (count < 0 || index < static_cast<UINT>(count)) return true;  // a failed count: the binding says why
    const std::string what = &flow == &kRender ? "endpoint" : std::string(flow.noun) + " endpoint";
    if (count == 0)
        Error("there is no " + what + " " + std::to_string(index) + ": there is no active " + flow.noun + " endpoint");
    else
        Error("there is no " + what + " " + std::to_string(index) + ": the " + what + "s are 0.." +
              std::to_string(count - 1) + (&flow == &kRender ? " (sorbelctl list)" : " (sorbelctl list --capture)"));
    return false;
}

int Tool::Open(const Options& given, bool bindEndpoint, bool withWindow, Binding& binding) {
    Options options = given;
    if (bound_) {
        binding = script_;
        binding.owned = false;
        if (!bindEndpoint) return kExitOk;
        if (options.hasEndpoint) {
            const int resolved = ResolveEndpoint(options);
            if (resolved != kExitOk) return resolved;
        }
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
    binding.owned = true;
    if (!Ok("Initialize", Initialize())) return kExitFailed;
    if (!bindEndpoint) return kExitOk;

    if (options.hasEndpoint) {
        const int resolved = ResolveEndpoint(options);
        if (resolved != kExitOk) return resolved;
    }
    UINT index = options.endpoint;
    if (!options.hasEndpoint && !DefaultIndex(index)) return kExitFailed;
    if (options.hasEndpoint && !IndexInRange(index)) return kExitUsage;
    binding.index = index;
    binding.mode = options.mode;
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
    if (binding.window != nullptr && binding.mode == SORBEL_APP_VOLUME_SEPARATE &&
        !Ok("SetNotifyParamForApp", SetNotifyParamForApp(binding.window, binding.appMessage)))
        return kExitFailed;
    // A window hears of endpoints coming and going too.
    if (binding.window != nullptr &&
        !Ok("SetNotifyParamForEndpoints", SetNotifyParamForEndpoints(binding.window, kEndpointMessage)))
        return kExitFailed;

    return ReadNames(index, binding) ? kExitOk : kExitFailed;
}

// The names of the bound endpoint, and its id (the key to find it again).
bool Tool::ReadNames(UINT index, Binding& binding) {
    WCHAR interfaceName[SORBEL_NAME_CHARS] = {};
    WCHAR deviceDesc[SORBEL_NAME_CHARS] = {};
    if (!Ok("GetEndPointName", GetEndPointName(index, interfaceName, deviceDesc))) return false;
    binding.interfaceName = Utf8FromUtf16(interfaceName, SORBEL_NAME_CHARS);
    binding.deviceDesc = Utf8FromUtf16(deviceDesc, SORBEL_NAME_CHARS);
    WCHAR id[SORBEL_NAME_CHARS] = {};
    binding.id = GetEndPointId(index, id) == SORBEL_RESULT_OK ? std::basic_string<WCHAR>(id) : std::basic_string<WCHAR>();
    return true;
}

// Where the fresh list has the endpoint of `id`; -1 when it is not listed (or nothing lists).
INT Tool::ListedIndexOf(const std::basic_string<WCHAR>& id, const Flow& flow) {
    if (id.empty()) return -1;
    const INT count = flow.count();
    WCHAR listed[SORBEL_NAME_CHARS] = {};
    for (INT index = 0; index < count; ++index)
        if (flow.id(static_cast<UINT>(index), listed) == SORBEL_RESULT_OK && id == listed) return index;
    return -1;
}

// What the host guide asks of a host on an endpoint message: RefreshEndpoints, and the bound
// endpoint looked for by the library (GetBoundEndpointIndex). On -1 the binding is lost: it
// is undone, and the endpoint of the same id is bound again where the fresh list has it (an
// endpoint unplugged and plugged in again, the audio service restarted). While the id is not
// listed the binding stays undone until a later message lists it; while nothing can be
// listed (the audio service is away, and no message comes when it is back) the watch tries
// again every second. Kept: the binding works; Lost: it was lost (and is bound again or
// waits); Failed: it could not be made again.
Tool::Followed Tool::FollowBinding(Binding& binding) {
    const bool listed = RefreshEndpoints() == SORBEL_RESULT_OK;
    if (binding.endpoint) {
        const INT at = GetBoundEndpointIndex();
        if (at >= 0) {
            binding.index = static_cast<UINT>(at);
            return Followed::Kept;
        }
        UninitializeEndPoint();
        binding.endpoint = false;
        binding.lost = true;
        binding.saidWaiting = false;
        Out("the binding is lost: " + Describe(binding) + "; it is undone");
    }
    if (!binding.lost) return Followed::Kept;
    if (!listed) {
        if (!binding.away) Out("the endpoints cannot be listed (is the audio service running?); trying again every second");
        binding.away = true;
        return Followed::Lost;
    }
    const INT index = ListedIndexOf(binding.id);
    if (index < 0) {
        if (!binding.saidWaiting) Out("the bound endpoint is not listed; waiting for its id to come back");
        binding.saidWaiting = true;
        return Followed::Lost;
    }
    const UINT at = static_cast<UINT>(index);
    if (!Ok("InitializeEndPoint", InitializeEndPoint(at, binding.mode, binding.window, binding.message)))
        return Followed::Failed;
    binding.endpoint = true;
    binding.index = at;
    if (binding.mode == SORBEL_APP_VOLUME_SEPARATE &&
        !Ok("SetNotifyParamForApp", SetNotifyParamForApp(binding.window, binding.appMessage)))
        return Followed::Failed;
    if (!ReadNames(at, binding)) return Followed::Failed;
    Out(std::string(binding.away ? "the audio service restarted; " : "") + "bound again by its id: " +
        Describe(binding));
    binding.lost = binding.away = binding.saidWaiting = false;
    return PrintMaster() && PrintApp() ? Followed::Lost : Followed::Failed;
}

// A read that fails on a change message may be the first news of a lost binding (the audio
// service gone): the binding is looked at as on an endpoint message.
bool Tool::TakeMessage(Binding& binding, const host::Message& message) {
    const bool printed = PrintMessage(binding, message);
    if (printed && message.message != kEndpointMessage) return true;
    const Followed followed = FollowBinding(binding);
    return followed != Followed::Failed && (printed || followed == Followed::Lost);
}

void Tool::Release(Binding& binding) {
    // Unbind before the window goes, so that nothing is posted to a closed window.
    UninitializeEndPoint();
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

bool Tool::PrintLevels(const Control& control) {
    UINT volume = 0;
    BOOL mute = FALSE;
    if (!Ok(control.getVolumeName, control.getVolume(&volume)) || !Ok(control.getMuteName, control.getMute(&mute)))
        return false;
    Out(LevelLine(control.label, volume, mute));
    return true;
}

// A change message carries no data: the host reads the values again.
bool Tool::PrintMessage(const Binding& binding, const host::Message& message) {
    if (message.message == kEndpointMessage) {
        Out(EndpointEventLine(message.wParam));
        return true;
    }
    // Posted before a lost binding was undone: nothing to read.
    if (!binding.endpoint && (message.message == binding.message || message.message == binding.appMessage))
        return true;
    if (message.message == binding.message) return PrintMaster();
    if (message.message == binding.appMessage && binding.mode == SORBEL_APP_VOLUME_SEPARATE) return PrintApp();
    Out("message " + cli::Hex(message.message) + " (" + std::to_string(message.message) + ")");
    return true;
}


}  // namespace sorbelctl
