// How the harness and its model write GUIDs and levels in what they print, so that a
// violation's expected and observed sides read alike.
#ifndef SORBEL_FUZZ_TEXT_H
#define SORBEL_FUZZ_TEXT_H

#include <cmath>
#include <cstdio>
#include <string>

#include "simulator.h"

namespace sorbel_fuzz {

inline std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

inline std::string LevelText(float level) {
    if (std::isnan(level)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(level));
    return text;
}

}  // namespace sorbel_fuzz

#endif  // SORBEL_FUZZ_TEXT_H
