// Small helpers shared by sorbelctl's command files: exit statuses, messages, the parsing of
// command words and names fitted to columns. Portable: no platform headers.
#ifndef SORBELCTL_CLI_H
#define SORBELCTL_CLI_H

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "../sim/utf8.h"
#include "text_fit.h"

namespace cli {

// Exit statuses of sorbelctl.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a library call, a platform call or the tool's own state
constexpr int kExitUsage = 2;   // the command line (or a script line) is wrong

// One line on standard output, flushed at once so that `watch` output reaches a pipe live
// and stays in order with messages on standard error.
inline void Out(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One line on standard error, prefixed with the tool's name.
inline void Error(const std::string& message) {
    std::fflush(stdout);
    std::fputs("sorbelctl: ", stderr);
    std::fputs(message.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// An unsigned number no larger than `max`: decimal, or also 0x-hexadecimal with `allowHex`.
// The whole word must be the number.
inline bool ParseUnsigned(const std::string& word, std::uint64_t max, std::uint64_t& out, bool allowHex = false) {
    std::size_t i = 0;
    int base = 10;
    if (allowHex && word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= word.size()) return false;
    std::uint64_t value = 0;
    for (; i < word.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        if (value > (max - digit) / static_cast<unsigned>(base)) return false;
        value = value * static_cast<unsigned>(base) + digit;
    }
    out = value;
    return true;
}

// A volume on the interface scale, 0..100.
inline bool ParseVolume(const std::string& word, unsigned& out) {
    std::uint64_t value = 0;
    if (!ParseUnsigned(word, 100, value)) return false;
    out = static_cast<unsigned>(value);
    return true;
}

// A volume argument: N sets N; +N and -N change the current volume by N (kept within 0..100).
struct VolumeArgument {
    bool relative = false;
    int amount = 0;  // the volume, or the change
};

inline bool ParseVolumeArgument(const std::string& word, VolumeArgument& out) {
    if (word.empty()) return false;
    const bool plus = word[0] == '+';
    const bool minus = word[0] == '-';
    unsigned value = 0;
    if (!ParseVolume(plus || minus ? word.substr(1) : word, value)) return false;
    out.relative = plus || minus;
    out.amount = minus ? -static_cast<int>(value) : static_cast<int>(value);
    return true;
}

inline unsigned ApplyVolumeArgument(const VolumeArgument& argument, unsigned current) {
    if (!argument.relative) return static_cast<unsigned>(argument.amount);
    const long long target = static_cast<long long>(current) + argument.amount;
    return static_cast<unsigned>(target < 0 ? 0 : target > 100 ? 100 : target);
}

// A mute argument.
enum class Switch { On, Off, Toggle };

inline bool ParseSwitch(const std::string& word, Switch& out, bool allowToggle) {
    if (word == "on" || word == "yes" || word == "1") {
        out = Switch::On;
    } else if (word == "off" || word == "no" || word == "0") {
        out = Switch::Off;
    } else if (allowToggle && word == "toggle") {
        out = Switch::Toggle;
    } else {
        return false;
    }
    return true;
}

inline bool LooksLikeOption(const std::string& word) {
    // "-10" is a volume change, not an option.
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

// 0x-hexadecimal, upper case, at least `digits` digits. unsigned long holds a handle value
// on every target (32 bits on Windows i686, 64 on Linux x86-64).
inline std::string Hex(unsigned long value, int digits = 1) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*lX", digits, value);
    return text;
}

// A NUL-terminated UTF-16 name (at most `capacity` units are read) as UTF-8. A surrogate
// pair becomes one character; an unpaired surrogate becomes U+FFFD.
template <class Char>
std::string Utf8FromUtf16(const Char* text, std::size_t capacity) {
    std::string out;
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF) {
            const std::uint32_t next = i + 1 < capacity ? static_cast<std::uint16_t>(text[i + 1]) : 0;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        utf8::Append(out, c);
    }
    return out;
}

// The code point of the UTF-8 sequence at `i`, and its length in `length`.
inline std::uint32_t DecodeUtf8(const std::string& text, std::size_t i, std::size_t& length) {
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned b0 = byte(i);
    length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (i + length > text.size()) length = text.size() - i;
    switch (length) {
    case 2: return ((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    case 3: return ((b0 & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    case 4: return ((b0 & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
    default: return b0;
    }
}

// The columns a character takes on a terminal: 0 for a combining mark, 2 for the wide East
// Asian scripts and the pictographs (emoji), 1 for the rest.
inline std::size_t CharacterColumns(std::uint32_t c) {
    if (textfit::IsCombiningMark(c)) return 0;  // it belongs to the character before it
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
        (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

// The columns UTF-8 text takes on a terminal.
inline std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) columns += CharacterColumns(DecodeUtf8(text, i, length));
    return columns;
}

// UTF-8 text cut to at most `columns` columns: whole if it fits, otherwise the longest run of
// whole characters (a character keeps its combining marks) that leaves a column for the
// ellipsis, without trailing spaces, then U+2026.
inline std::string FitColumns(const std::string& text, std::size_t columns) {
    if (Columns(text) <= columns) return text;
    if (columns == 0) return std::string();
    std::size_t end = 0;  // bytes of the characters kept
    std::size_t used = 0;
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        const std::uint32_t c = DecodeUtf8(text, i, length);
        used += CharacterColumns(c);
        if (used > columns - 1) break;
        std::size_t next = 0;
        // A cut here must not leave the marks that follow without their character.
        if (i + length >= text.size() || !textfit::IsCombiningMark(DecodeUtf8(text, i + length, next))) end = i + length;
    }
    while (end > 0 && text[end - 1] == ' ') --end;
    return text.substr(0, end) + "\xE2\x80\xA6";
}

}  // namespace cli

#endif
