// sorbelctl's mic commands: the capture endpoint's volume and mute through the capture
// exports, with a capture binding of the command's own beside any render binding, and a
// watch of its change messages that binds a lost capture endpoint again by its id.
#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX
#endif

#include "sorbelctl_tool.h"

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

namespace {

// The words after `mic`: what each takes.
struct MicCommand {
    const char* name;
    std::size_t args;  // after the subcommand
    unsigned options;  // beyond -e
    const char* synopsis;
};
const MicCommand kMicCommands[] = {
    {"get", 0, kOptJson | kOptValue, "mic get [-e E] [--json|--value]"},
    {"set", 1, 0, "mic set N|+N|-N [-e E]"},
    {"mute", 1, 0, "mic mute on|off|toggle [-e E]"},
    {"watch", 0, kOptSeconds, "mic watch [-e E] [--seconds S]"},
};

bool PrintMicLevels() {
    UINT volume = 0;
    BOOL mute = FALSE;
    if (!Ok(kMic.getVolumeName, kMic.getVolume(&volume)) || !Ok(kMic.getMuteName, kMic.getMute(&mute))) return false;
    Out(LevelLine(kMic.label, volume, mute));
    return true;
}

}  // namespace

int Tool::Mic(const std::vector<std::string>& args, const Options& options) {
    const MicCommand* command = nullptr;
    for (const MicCommand& candidate : kMicCommands)
        if (args[0] == candidate.name) command = &candidate;
    if (command == nullptr) {
        Error("mic: get, set, mute or watch, not \"" + args[0] + "\"");
        return kExitUsage;
    }
    if (args.size() - 1 != command->args) {
        Error(std::string("usage: sorbelctl ") + command->synopsis);
        return kExitUsage;
    }
    const bool json = options.json, value = options.value, seconds = options.hasSeconds;
    if ((json && !(command->options & kOptJson)) || (value && !(command->options & kOptValue)) ||
        (seconds && !(command->options & kOptSeconds))) {
        Error(std::string("mic ") + command->name + ": option " + (json ? "--json" : value ? "--value" : "--seconds") +
              " does not apply (see sorbelctl help)");
        return kExitUsage;
    }
    const std::string which = command->name;
    if (which == "get") return MicGet(options);
    if (which == "watch") return MicWatch(options);

    // set and mute: the words checked before anything is bound.
    cli::VolumeArgument volume;
    cli::Switch mute = cli::Switch::Off;
    if (which == "set" && !cli::ParseVolumeArgument(args[1], volume)) {
        Error("mic set: the volume must be 0..100, or +N / -N to change it, not \"" + args[1] + "\"");
        return kExitUsage;
    }
    if (which == "mute" && !cli::ParseSwitch(args[1], mute, true)) {
        Error("mic mute: on, off or toggle, not \"" + args[1] + "\"");
        return kExitUsage;
    }
    MicBinding mic;
    int status = MicOpen(options, false, mic);
    if (status == kExitOk && which == "set") {
        UINT current = 0;
        if ((volume.relative && !Ok(kMic.getVolumeName, kMic.getVolume(&current))) ||
            !Ok(kMic.setVolumeName, kMic.setVolume(cli::ApplyVolumeArgument(volume, current))) || !PrintMicLevels())
            status = kExitFailed;
    } else if (status == kExitOk) {
        BOOL on = mute == cli::Switch::On ? TRUE : FALSE;
        BOOL current = FALSE;
        if (mute == cli::Switch::Toggle) {
            if (Ok(kMic.getMuteName, kMic.getMute(&current)))
                on = current ? FALSE : TRUE;
            else
                status = kExitFailed;
        }
        if (status == kExitOk && (!Ok(kMic.setMuteName, kMic.setMute(on)) || !PrintMicLevels())) status = kExitFailed;
    }
    MicClose(mic);
    return status;
}

int Tool::MicGet(const Options& options) {
    MicBinding mic;
    int status = MicOpen(options, false, mic);
    if (status == kExitOk && options.json) {
        UINT volume = 0;
        BOOL mute = FALSE;
        if (Ok(kMic.getVolumeName, kMic.getVolume(&volume)) && Ok(kMic.getMuteName, kMic.getMute(&mute)))
            Out("{\"endpoint\": {\"index\": " + std::to_string(mic.index) + ", \"deviceDesc\": " +
                JsonString(mic.deviceDesc) + ", \"interfaceName\": " + JsonString(mic.interfaceName) +
                "}, \"mic\": " + JsonLevels(volume, mute) + "}");
        else
            status = kExitFailed;
    } else if (status == kExitOk && options.value) {
        UINT volume = 0;
        if (Ok(kMic.getVolumeName, kMic.getVolume(&volume)))
            Out(std::to_string(volume));
        else
            status = kExitFailed;
    } else if (status == kExitOk) {
        Out(DescribeMic(mic));
        if (!PrintMicLevels()) status = kExitFailed;
    }
    MicClose(mic);
    return status;
}

// Binds the capture endpoint that -e names among the capture endpoints (default: the
// console's default capture endpoint). Under a script's `bind` the context and its message
// window are the script's; the render binding is left as it is. MicClose must follow.
int Tool::MicOpen(const Options& given, bool withWindow, MicBinding& mic) {
    Options options = given;
    mic = MicBinding();
    if (micBound_) {
        mic = micScript_;
        mic.owned = false;
        // A watch waits for a lost capture binding to come back; the other commands cannot work.
        if (!micScript_.bound && !withWindow) {
            Error("the capture binding is lost (" + DescribeMic(micScript_) + "); it is bound again once its id is listed");
            return kExitFailed;
        }
        if (!options.hasEndpoint) return kExitOk;
        const int resolved = ResolveEndpoint(options, kCapture);
        if (resolved != kExitOk) return resolved;
        if (options.endpoint != micScript_.index) {
            Error("-e differs from the capture binding in force (" + DescribeMic(micScript_) + "); unbind-mic first");
            return kExitUsage;
        }
        return kExitOk;
    }
    mic.owned = true;
    if (!bound_) {
        if (!Ok("Initialize", Initialize())) return kExitFailed;
        mic.ownContext = true;
    }
    UINT index = 0;
    if (options.hasEndpoint) {
        const int resolved = ResolveEndpoint(options, kCapture);
        if (resolved != kExitOk) return resolved;
        index = options.endpoint;
        if (!IndexInRange(index, kCapture)) return kExitUsage;
    } else if (!DefaultCaptureIndex(index)) {
        return kExitFailed;
    }
    if (withWindow) {
        if (bound_) {
            mic.window = script_.window;
        } else {
            std::string error;
            mic.window = host::OpenMessageWindow(error);
            if (mic.window == nullptr) {
                Error("cannot open a message window: " + error);
                return kExitFailed;
            }
            mic.ownWindow = true;
            // A window hears of endpoints coming and going too.
            if (!Ok("SetNotifyParamForEndpoints", SetNotifyParamForEndpoints(mic.window, kEndpointMessage)))
                return kExitFailed;
        }
        mic.message = kCaptureMessage;
    }
    if (!Ok("InitializeCaptureEndPoint", InitializeCaptureEndPoint(index, mic.window, mic.message))) return kExitFailed;
    mic.bound = true;
    mic.index = index;
    return ReadMicNames(index, mic) ? kExitOk : kExitFailed;
}

void Tool::MicClose(MicBinding& mic) {
    if (!mic.owned) return;
    // Unbind before the window goes, so that nothing is posted to a closed window.
    if (mic.bound) UninitializeCaptureEndPoint();
    if (mic.ownContext) Uninitialize();
    if (mic.ownWindow) host::CloseMessageWindow();
    mic = MicBinding();
}

bool Tool::ReadMicNames(UINT index, MicBinding& mic) {
    WCHAR interfaceName[SORBEL_NAME_CHARS] = {};
    WCHAR deviceDesc[SORBEL_NAME_CHARS] = {};
    if (!Ok("GetCaptureEndPointName", GetCaptureEndPointName(index, interfaceName, deviceDesc))) return false;
    mic.interfaceName = Utf8FromUtf16(interfaceName, SORBEL_NAME_CHARS);
    mic.deviceDesc = Utf8FromUtf16(deviceDesc, SORBEL_NAME_CHARS);
    WCHAR id[SORBEL_NAME_CHARS] = {};
    mic.id = GetCaptureEndPointId(index, id) == SORBEL_RESULT_OK ? std::basic_string<WCHAR>(id)
                                                                 : std::basic_string<WCHAR>();
    return true;
}

std::string Tool::DescribeMic(const MicBinding& mic) {
    return "capture endpoint " + std::to_string(mic.index) + ": " + mic.deviceDesc + " (" + mic.interfaceName + ")";
}

int Tool::MicWatch(const Options& options) {
    MicBinding own;
    int status = MicOpen(options, true, own);
    // Under bind-mic the watch follows the script's capture binding itself, so that a loss
    // it handles stays handled for the commands after it.
    MicBinding& mic = own.owned ? own : micScript_;
    if (status == kExitOk && mic.window == nullptr) {
        Error("mic watch: the binding in force has no message window");
        status = kExitFailed;
    }
    if (status != kExitOk) {
        MicClose(own);
        return status;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options.seconds);
    const std::string until = options.hasSeconds ? std::string("for ") + seconds + " s" : "until Ctrl+C";
    Out("watching " + DescribeMic(mic) + ", " + until);
    if (!PrintMicLevels()) {
        MicClose(own);
        return kExitFailed;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    unsigned long received = 0;
    host::BeginStopHandling();
    for (;;) {
        unsigned timeout = 1000;
        if (options.hasSeconds) {
            const auto left = limit - (Clock::now() - start);
            const long long ms =
                left.count() <= 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            timeout = static_cast<unsigned>(ms < 1000 ? ms : 1000);
        }
        for (const host::Message& message : host::WaitForMessages(timeout)) {
            ++received;
            if (!TakeMicMessage(mic, message)) status = kExitFailed;
        }
        // While nothing lists (the audio service away) no message tells when it is back.
        if (status == kExitOk && mic.lost && mic.away && FollowMic(mic) == Followed::Failed) status = kExitFailed;
        if (status != kExitOk || host::StopRequested()) break;
        if (options.hasSeconds && Clock::now() - start >= limit) break;
    }
    host::EndStopHandling();
    Out("mic watch: " + std::to_string(received) + " change message" + (received == 1 ? "" : "s"));
    MicClose(own);
    return status;
}

// A capture change message is answered with the values read again; an endpoint message is
// told by its name and the capture binding followed. Under a script's binding the render
// messages on the same window go to the render side as `watch` takes them.
bool Tool::TakeMicMessage(MicBinding& mic, const host::Message& message) {
    if (message.message == mic.message) {
        if (!mic.bound) return true;  // posted before a lost binding was undone
        if (PrintMicLevels()) return true;
        // A failed read may be the first news of a lost binding.
        return FollowMic(mic) == Followed::Lost;
    }
    if (message.message != kEndpointMessage) return bound_ ? TakeMessage(script_, message) : true;
    if (bound_) {
        if (!TakeMessage(script_, message)) return false;
    } else {
        Out(EndpointEventLine(message.wParam));
    }
    return FollowMic(mic) != Followed::Failed;
}

// As FollowBinding for the render binding: the capture endpoint looked for by the library
// (GetBoundCaptureEndpointIndex) after RefreshEndpoints; on -1 the capture binding is lost,
// undone, and made again on the capture endpoint of the same id once that is listed.
Tool::Followed Tool::FollowMic(MicBinding& mic) {
    const bool listed = RefreshEndpoints() == SORBEL_RESULT_OK;
    if (mic.bound) {
        const INT at = GetBoundCaptureEndpointIndex();
        if (at >= 0) {
            mic.index = static_cast<UINT>(at);
            return Followed::Kept;
        }
        UninitializeCaptureEndPoint();
        mic.bound = false;
        mic.lost = true;
        mic.saidWaiting = false;
        Out("the capture binding is lost: " + DescribeMic(mic) + "; it is undone");
    }
    if (!mic.lost) return Followed::Kept;
    if (!listed) {
        if (!mic.away) Out("the endpoints cannot be listed (is the audio service running?); trying again every second");
        mic.away = true;
        return Followed::Lost;
    }
    const INT index = ListedIndexOf(mic.id, kCapture);
    if (index < 0) {
        if (!mic.saidWaiting) Out("the bound capture endpoint is not listed; waiting for its id to come back");
        mic.saidWaiting = true;
        return Followed::Lost;
    }
    const UINT at = static_cast<UINT>(index);
    if (!Ok("InitializeCaptureEndPoint", InitializeCaptureEndPoint(at, mic.window, mic.message)))
        return Followed::Failed;
    mic.bound = true;
    mic.index = at;
    if (!ReadMicNames(at, mic)) return Followed::Failed;
    Out(std::string(mic.away ? "the audio service restarted; " : "") + "bound again by its id: " + DescribeMic(mic));
    mic.lost = mic.away = mic.saidWaiting = false;
    return PrintMicLevels() ? Followed::Lost : Followed::Failed;
}

int Tool::BindMic(const std::vector<std::string>&, const Options& options) {
    if (!bound_) {
        Error("bind-mic: bind first (the capture binding shares its context and message window)");
        return kExitFailed;
    }
    if (micBound_) {
        Error("bind-mic: a capture endpoint is bound already (" + DescribeMic(micScript_) + "); unbind-mic first");
        return kExitFailed;
    }
    MicBinding mic;
    const int status = MicOpen(options, true, mic);
    if (status != kExitOk) {
        MicClose(mic);
        return status;
    }
    micScript_ = mic;
    micScript_.owned = false;
    micBound_ = true;
    Out("bound " + DescribeMic(micScript_) + "; capture messages " + cli::Hex(micScript_.message) + " to window " +
        HandleText(micScript_.window));
    return PrintMicLevels() ? kExitOk : kExitFailed;
}

int Tool::UnbindMic(const std::vector<std::string>&, const Options&) {
    if (!micBound_) {
        Error("unbind-mic: no capture endpoint is bound");
        return kExitFailed;
    }
    if (micScript_.bound) UninitializeCaptureEndPoint();
    micBound_ = false;
    micScript_ = MicBinding();
    Out("capture unbound");
    return kExitOk;
}

}  // namespace sorbelctl
