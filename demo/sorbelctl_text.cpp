/*
 * Shapes values into the fragments that commands print: padded columns, the level line and pieces
 * of JSON. Nothing here prints; callers pass the text on to Out.
 */
#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX
#endif

#include "sorbelctl_text.h"

#include <cstdint>
#include <cstdio>

#include "cli.h"

namespace sorbelctl {

std::size_t Characters(const std::string& text) { return cli::Columns(text); }

std::string PadRight(const std::string& text, std::size_t width) {
    const std::size_t n = Characters(text);
    return n >= width ? text : text + std::string(width - n, ' ');
}

// Counts bytes, not columns, which comes to the same for the ASCII digits LevelLine gives it.
std::string PadLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string LevelLine(const char* label, UINT volume, BOOL mute) {
    // A volume of 43 gives 8 marks and 12 dots. Without the cap, 105 would give 21 and the
    // unsigned 20 - filled would wrap to a huge length.
    const UINT filled = (volume > 100 ? 100 : volume) / 5;
    return PadRight(label, 7) + PadLeft(std::to_string(volume), 3) + " [" + std::string(filled, '#') +
           std::string(20 - filled, '.') + "]  muted: " + (mute ? "yes" : "no");
}

std::string HandleText(HWND window) {
    return cli::Hex(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)));
}

const char* ModeName(INT mode) { return mode == SORBEL_APP_VOLUME_LINKED ? "linked" : "separate"; }

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character; as unsigned it is 195 and is copied unchanged.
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
    return "{\"volume\": " + std::to_string(volume) + ", \"muted\": " + JsonBool(mute != FALSE) + "}";
}

}  // namespace sorbelctl
