/*
 * Turns a command's words into an Options record and a list of positional words, reporting a usage
 * error with one message. A single pass checks each known option against the bits of `allowed`
 * before its value is read, and keeps the -e text as given for Tool::ResolveEndpoint to look up
 * later. Rules that join two options wait until the pass is over, so their order on the command
 * line does not matter. On false both outputs may be partly filled.
 */
#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX
#endif

#include "sorbelctl_options.h"

#include <cstdint>
#include <cstdlib>

#include "cli.h"

namespace sorbelctl {

using cli::Error;

bool ParseOptions(const std::vector<std::string>& words, unsigned allowed, Options& options,
                  std::vector<std::string>& positional) {
    const std::string& command = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!cli::LooksLikeOption(word)) {
            positional.push_back(word);
            continue;
        }
        auto refuse = [&]() {
            Error(command + ": option " + word + " does not apply (see sorbelctl help)");
            return false;
        };
        // Takes the next word whatever it looks like: `-e --json` gives the text "--json". Moving
        // `i` keeps that word out of the loop, while `word` still refers to the option for later
        // errors.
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
        } else if (word == "--capture") {
            if (!(allowed & kOptCapture)) return refuse();
            options.capture = true;
        } else if (word == "--seconds" || word == "-s") {
            if (!(allowed & kOptSeconds)) return refuse();
            if (!value(text)) return false;
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            // strtod stops at the first character it cannot use, so `5s` fails on *end; an empty
            // text needs its own test. !(seconds >= 0) refuses NaN too, which seconds < 0 would
            // let through. The upper bound refuses infinity and keeps the clock duration in
            // MicWatch in range: 1e9 s is 1e18 ns, under the 9.2e18 of a signed 64-bit count.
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
    // Defaults count here: --message 32770 alone is refused, as it equals kDefaultAppMessage.
    // Tool::PrintMessage tests the master number first and would never reach the session one.
    if (options.message == options.appMessage) {
        Error(command + ": the master and the session change messages need different numbers");
        return false;
    }
    // PrintMessage takes kEndpointMessage before either change message, so a shared number would
    // hide the changes.
    for (const UINT taken : {kEndpointMessage, kCaptureMessage}) {
        if (options.message == taken || options.appMessage == taken) {
            Error(command + ": message " + cli::Hex(taken) + " is the " +
                  (taken == kEndpointMessage ? "endpoint" : "capture change") + " messages' own");
            return false;
        }
    }
    // A command may admit both, as `mic get` does; MicGet would print the JSON and drop --value.
    if (options.json && options.value) {
        Error(command + ": --json and --value exclude each other");
        return false;
    }
    return true;
}

}  // namespace sorbelctl
