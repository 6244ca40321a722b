// sorbelctl's text: columns padded by what a terminal shows, the level line with its bar,
// window handles, mode names, and the JSON of --json.
#ifndef SORBEL_DEMO_SORBELCTL_TEXT_H
#define SORBEL_DEMO_SORBELCTL_TEXT_H

#include <cstddef>
#include <string>

#include "Sorbel.h"

namespace sorbelctl {

// The columns UTF-8 text takes on a terminal, for lining up columns (a wide character such as
// an emoji takes two).
std::size_t Characters(const std::string& text);
std::string PadRight(const std::string& text, std::size_t width);
std::string PadLeft(const std::string& text, std::size_t width);
// "master  40 [########............]  muted: no": one character of the bar per 5 %.
std::string LevelLine(const char* label, UINT volume, BOOL mute);
std::string HandleText(HWND window);
const char* ModeName(INT mode);

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped, every
// other byte as it is.
std::string JsonString(const std::string& text);
const char* JsonBool(bool value);
std::string JsonLevels(UINT volume, BOOL mute);

}  // namespace sorbelctl

#endif
