// Fitting a name into a width with an ellipsis, cutting only between whole characters: never
// inside a surrogate pair, never between a character and the combining marks that follow it.
// Sorbel Mixer fits UTF-16 names into pixels with it, sorbelctl (cli.h) UTF-8 names into
// columns with its notion of a combining mark. Portable (no platform headers), so that the
// native build tests it.
#ifndef SORBEL_MIXER_TEXT_FIT_H
#define SORBEL_MIXER_TEXT_FIT_H

#include <cstddef>
#include <cstdint>

namespace textfit {

// U+2026 HORIZONTAL ELLIPSIS.
constexpr char16_t kEllipsis = 0x2026;

inline bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
inline bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Marks that belong to the character before them: combining diacritics, variation selectors,
// the zero-width joiner and the combining marks for symbols (all in the Basic Multilingual
// Plane, so a UTF-16 unit or a code point may be asked).
inline bool IsCombiningMark(std::uint32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           c == 0x200D;
}

// Whether a cut after the first `n` units of the UTF-16 `text` (`length` units) keeps every
// character whole.
template <class Char>
bool IsCharacterBoundary(const Char* text, std::size_t length, std::size_t n) {
    if (n == 0 || n >= length) return true;
    const auto before = static_cast<std::uint16_t>(text[n - 1]);
    const auto at = static_cast<std::uint16_t>(text[n]);
    if (IsHighSurrogate(before) && IsLowSurrogate(at)) return false;
    return !IsCombiningMark(at);
}

struct Fit {
    std::size_t keep;  // units of the text to show
    bool ellipsis;     // whether an ellipsis follows them
};

// How much of `text` to show in `maxWidth`: all of it when it fits, otherwise the longest
// prefix that ends on a character boundary, without trailing spaces, with the ellipsis after
// it. `width(n)` gives the width of the first n units and must not shrink as n grows.
template <class Char, class Width>
Fit FitToWidth(const Char* text, std::size_t length, long maxWidth, long ellipsisWidth, Width width) {
    if (width(length) <= maxWidth) return {length, false};
    std::size_t n = length;
    while (n > 0) {
        --n;
        if (!IsCharacterBoundary(text, length, n)) continue;
        if (width(n) + ellipsisWidth <= maxWidth) break;
    }
    while (n > 0 && text[n - 1] == static_cast<Char>(' ')) --n;
    return {n, true};
}

}  // namespace textfit

#endif
