// The fuzz input as text: one step a line, in the words that Encode reads back.
#include "harness.h"

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "steps.h"
#include "text.h"

namespace sorbel_fuzz {
namespace {

// --- rendering and reading the description -------------------------------------------------


std::string FormsText(std::uint32_t forms) {
    // The low two bits name the form before the slash and the next two the form after it: 6 gives
    // kFormNames[2], then kFormNames[1].
    return std::string(kFormNames[forms & 3]) + "/" + kFormNames[(forms >> 2) & 3];
}

// Expects values as DecodeArg makes them. The name tables are indexed without a range test, so a
// step built by other means must keep to the same ranges.
std::string RenderArg(Arg arg, std::uint32_t value, const GUID& guid) {
    switch (arg) {
    case Arg::Index:
    // 65535 is printed in decimal, 65536 and above through Hex.
    case Arg::Volume: return value < 0x10000 ? std::to_string(value) : Hex(value);
    case Arg::Mode:
    // Printed as signed, so 0xFFFFFFFF reads "-1"; ParseNumber turns that back into the same bits.
    case Arg::Bool: return std::to_string(static_cast<std::int32_t>(value));
    case Arg::Window:
    case Arg::Message: return value == 0 ? "0" : Hex(value);
    case Arg::Out: return kOutNames[value];
    case Arg::Buffers: return kBufferNames[value];
    case Arg::Guid:
    // Only the raw choice prints the GUID itself. For the others the step's guid holds nothing
    // that was decoded, so the name stands alone.
    case Arg::Context: return value == kGuidRaw ? GuidText(guid) : kGuidNames[value];
    case Arg::Endpoint: return "e" + std::to_string(value);
    case Arg::Default: return value == 8 ? "none" : "e" + std::to_string(value);
    case Arg::Level:
    case Arg::Share: return LevelText(BitsFloat(value));
    case Arg::Names: return NamePairs()[value].key;
    case Arg::Forms: return FormsText(value);
    case Arg::Active: return kActiveNames[value];
    case Arg::When: return kWhenNames[value];
    case Arg::FaultOp: return sim::OpName(kFaultOps[value]);
    case Arg::Nth: return std::to_string(value);
    case Arg::Leave: return kLeaveNames[value];
    case Arg::Result: return kResultNames[value];
    case Arg::Delivery: return kDeliveryNames[value];
    case Arg::Reason: return kReasonNames[value];
    case Arg::Announce: return kAnnounceNames[value];
    case Arg::Survive: return kSurviveNames[value];
    case Arg::Mic: return MicId(value);
    case Arg::Role: return kRoleNames[value];
    }
    return "?";
}

// Lowest byte first, as Reader::U32 takes them: 0x12345678 goes out as 78 56 34 12.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads decimal, 0x hexadecimal and, by base 0, octal after a leading zero, so "010" is 8. The
// whole token must be used up, and value is set only on success.
bool ParseNumber(const std::string& token, std::uint32_t& value) {
    if (token.empty()) return false;
    char* end = nullptr;
    // The library functions set errno on overflow but never clear it, so an old error would
    // otherwise fail a good number.
    errno = 0;
    // Negative numbers take a path of their own because strtoull would accept and wrap them. "-1"
    // becomes 0xFFFFFFFF; anything below INT32_MIN is refused.
    const bool negative = token[0] == '-';
    if (negative) {
        const long long parsed = std::strtoll(token.c_str(), &end, 0);
        if (*end != 0 || errno != 0 || parsed < INT32_MIN) return false;
        value = static_cast<std::uint32_t>(static_cast<std::int32_t>(parsed));
        return true;
    }
    const unsigned long long parsed = std::strtoull(token.c_str(), &end, 0);
    if (*end != 0 || errno != 0 || parsed > 0xFFFFFFFFull) return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

// The reverse of FromTable. A value in the table costs one byte, any other costs the selector of
// the kRaw entry plus four bytes.
template <std::size_t N>
bool PutFromTable(std::vector<std::uint8_t>& out, const std::uint32_t (&table)[N], const std::string& token) {
    std::uint32_t value;
    if (!ParseNumber(token, value)) return false;
    // N stands for "no raw entry seen". Without one, a value missing from the table cannot be
    // encoded and the token is refused.
    std::size_t raw = N;
    for (std::size_t i = 0; i < N; ++i) {
        // Tested before the comparison, so a number that happens to equal kRaw is not taken for
        // the entry: it goes out as a raw value and decodes to itself.
        if (table[i] == kRaw) {
            if (raw == N) raw = i;
        } else if (table[i] == value) {
            out.push_back(static_cast<std::uint8_t>(i));
            return true;
        }
    }
    if (raw == N) return false;
    out.push_back(static_cast<std::uint8_t>(raw));
    PutU32(out, value);
    return true;
}

// The position in the table is the byte written. A count below N leaves the last names out for
// arguments that may not use them.
template <std::size_t N>
bool PutName(std::vector<std::uint8_t>& out, const char* const (&names)[N], const std::string& token,
             std::size_t count = N) {
    for (std::size_t i = 0; i < count; ++i) {
        if (token == names[i]) {
            out.push_back(static_cast<std::uint8_t>(i));
            return true;
        }
    }
    return false;
}

bool ParseGuid(const std::string& token, GUID& guid) {
    unsigned d1, d2, d3, b[8];
    // All 11 fields must convert before guid is touched. They are read into unsigned variables,
    // which %x requires, and the widths keep each within its member's size.
    if (std::sscanf(token.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    guid.Data1 = d1;
    guid.Data2 = static_cast<std::uint16_t>(d2);
    guid.Data3 = static_cast<std::uint16_t>(d3);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(b[i]);
    return true;
}

bool ParseEndpoint(const std::string& token, std::uint32_t& index) {
    // Exactly two characters, e0 to e7, so "e8" and "e07" are refused.
    if (token.size() != 2 || token[0] != 'e' || token[1] < '0' || token[1] > '7') return false;
    index = static_cast<std::uint32_t>(token[1] - '0');
    return true;
}

bool ParseLevel(const std::string& token, std::uint32_t& bits) {
    // Handled apart so that the word gives one fixed bit pattern.
    if (token == "nan") {
        bits = FloatBits(std::nanf(""));
        return true;
    }
    char* end = nullptr;
    const float level = std::strtof(token.c_str(), &end);
    // Refuses both a token with no number in it and one with something after the number.
    if (end == token.c_str() || *end != 0) return false;
    bits = FloatBits(level);
    return true;
}

bool PutLevel(std::vector<std::uint8_t>& out, const std::string& token, bool validOnly) {
    std::uint32_t bits;
    if (!ParseLevel(token, bits)) return false;
    const float level = BitsFloat(bits);
    for (int s = 0; s <= 200; ++s) {
        // Compares bits rather than values, so that -0.0 does not pass for 0.0 and lose its sign.
        if (FloatBits(static_cast<float>(s) / 200.0f) == bits) {
            out.push_back(static_cast<std::uint8_t>(s));
            return true;
        }
    }
    // A share has neither special nor raw forms in DecodeArg, so a level off the 1/200 grid cannot
    // be written.
    if (validOnly) return false;
    for (int i = 0; i < 6; ++i) {
        const float special = kLevelSpecials[i];
        // NaN never equals itself and may come in several bit patterns, so any NaN is matched with
        // the special one.
        if (FloatBits(special) == bits || (std::isnan(special) && std::isnan(level))) {
            out.push_back(static_cast<std::uint8_t>(201 + i));
            return true;
        }
    }
    // Lies in the range 207 to 255, which DecodeArg reads as raw bits.
    out.push_back(255);
    PutU32(out, bits);
    return true;
}

// The reverse of DecodeArg, reading the words that RenderArg prints. Bytes are appended only when
// the token is accepted, so a false result leaves out unchanged.
bool PutArg(Arg arg, const std::string& token, std::vector<std::uint8_t>& out) {
    switch (arg) {
    case Arg::Index: return PutFromTable(out, kIndexValues, token);
    case Arg::Mode: return PutFromTable(out, kModeValues, token);
    case Arg::Window: return PutFromTable(out, kWindowValues, token);
    case Arg::Message: return PutFromTable(out, kMessageValues, token);
    case Arg::Bool: return PutFromTable(out, kBoolValues, token);
    case Arg::Volume: {
        std::uint32_t value;
        if (!ParseNumber(token, value)) return false;
        // The shortest form wins here too: the literal byte, then one of the four special values,
        // then a marker with four raw bytes.
        if (value <= kVolumeLiteral) {
            out.push_back(static_cast<std::uint8_t>(value));
            return true;
        }
        for (std::uint32_t i = 0; i < 4; ++i) {
            if (kVolumeSpecials[i] == value) {
                out.push_back(static_cast<std::uint8_t>(kVolumeLiteral + 1 + i));
                return true;
            }
        }
        out.push_back(255);
        PutU32(out, value);
        return true;
    }
    case Arg::Out: return PutName(out, kOutNames, token);
    case Arg::Buffers: return PutName(out, kBufferNames, token);
    case Arg::Guid:
    case Arg::Context: {
        GUID guid;
        // A written-out GUID is tried first. Its marker is followed by 16 bytes, each field lowest
        // byte first as Reader takes them.
        if (ParseGuid(token, guid)) {
            out.push_back(kGuidRaw);
            PutU32(out, guid.Data1);
            out.push_back(static_cast<std::uint8_t>(guid.Data2));
            out.push_back(static_cast<std::uint8_t>(guid.Data2 >> 8));
            out.push_back(static_cast<std::uint8_t>(guid.Data3));
            out.push_back(static_cast<std::uint8_t>(guid.Data3 >> 8));
            for (auto b : guid.Data4) out.push_back(b);
            return true;
        }
        // The bare word carries no GUID; its selector alone would make DecodeArg take the next 16
        // bytes of the input for one.
        if (token == "raw") return false;
        // The same limits as in DecodeArg, so the one name reserved for a Context is refused for a
        // Guid.
        return PutName(out, kGuidNames, token, arg == Arg::Guid ? 7 : 8);
    }
    case Arg::Endpoint: {
        std::uint32_t index;
        if (!ParseEndpoint(token, index)) return false;
        out.push_back(static_cast<std::uint8_t>(index));
        return true;
    }
    case Arg::Default: {
        // 8 stays in place for "none", one past the last endpoint e7.
        std::uint32_t index = 8;
        if (token != "none" && !ParseEndpoint(token, index)) return false;
        out.push_back(static_cast<std::uint8_t>(index));
        return true;
    }
    case Arg::Level: return PutLevel(out, token, false);
    case Arg::Share: return PutLevel(out, token, true);
    case Arg::Names:
        for (std::size_t i = 0; i < NamePairs().size(); ++i) {
            if (token == NamePairs()[i].key) {
                out.push_back(static_cast<std::uint8_t>(i));
                return true;
            }
        }
        return false;
    case Arg::Forms:
        // Renders all 16 combinations and compares, so FormsText alone defines the spelling.
        for (std::uint32_t forms = 0; forms < 16; ++forms) {
            if (token == FormsText(forms)) {
                out.push_back(static_cast<std::uint8_t>(forms));
                return true;
            }
        }
        return false;
    case Arg::Active: return PutName(out, kActiveNames, token);
    case Arg::When: return PutName(out, kWhenNames, token);
    case Arg::FaultOp:
        for (std::uint32_t i = 0; i < kFaultOpCount; ++i) {
            if (token == sim::OpName(kFaultOps[i])) {
                out.push_back(static_cast<std::uint8_t>(i));
                return true;
            }
        }
        return false;
    case Arg::Nth: {
        std::uint32_t nth;
        if (!ParseNumber(token, nth) || nth < 1 || nth > 3) return false;
        // DecodeArg adds the 1 back: "3" is written as 2 and read as 3.
        out.push_back(static_cast<std::uint8_t>(nth - 1));
        return true;
    }
    case Arg::Leave: return PutName(out, kLeaveNames, token);
    case Arg::Result: return PutName(out, kResultNames, token);
    case Arg::Delivery: return PutName(out, kDeliveryNames, token);
    case Arg::Reason: return PutName(out, kReasonNames, token);
    case Arg::Announce: return PutName(out, kAnnounceNames, token);
    case Arg::Survive: return PutName(out, kSurviveNames, token);
    case Arg::Mic:
        for (std::uint32_t mic = 0; mic < kMics; ++mic)
            if (token == MicId(mic)) {
                out.push_back(static_cast<std::uint8_t>(mic));
                return true;
            }
        return false;
    case Arg::Role: return PutName(out, kRoleNames, token);
    }
    return false;
}

}  // namespace

// One line without its line end. A step holds a single guid, shared by all its arguments.
std::string Describe(const Step& step) {
    const StepShape& shape = Shapes()[step.kind];
    std::string line = shape.name;
    for (std::size_t i = 0; i < shape.args.size(); ++i) line += " " + RenderArg(shape.args[i], step.args[i], step.guid);
    return line;
}

std::string Describe(const std::vector<Step>& steps) {
    std::string text;
    for (const Step& step : steps) text += Describe(step) + "\n";
    return text;
}

// Turns the text of Describe back into bytes for Decode. On failure error names the line, and
// input keeps the bytes written up to that point, so it is of use only after true.
bool Encode(const std::string& text, std::vector<std::uint8_t>& input, std::string& error) {
    input.clear();
    std::istringstream lines(text);
    std::string line;
    // Blank and comment lines are counted too, so the number in an error matches the text.
    for (int number = 1; std::getline(lines, line); ++number) {
        // Everything from '#' on is a comment. Without one, find gives npos and substr keeps the
        // whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string token; words >> token;) tokens.push_back(token);
        if (tokens.empty()) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        std::size_t kind = 0;
        while (kind < Shapes().size() && Shapes()[kind].name != tokens[0]) ++kind;
        if (kind == Shapes().size()) {
            error = where + "no step \"" + tokens[0] + "\"";
            return false;
        }
        const StepShape& shape = Shapes()[kind];
        // The count must be exact, since the bytes carry no lengths and a missing argument would
        // be read from the next step.
        if (tokens.size() != shape.args.size() + 1) {
            error = where + shape.name + " takes " + std::to_string(shape.args.size()) + " argument(s)";
            return false;
        }
        input.push_back(static_cast<std::uint8_t>(kind));
        for (std::size_t i = 0; i < shape.args.size(); ++i) {
            if (!PutArg(shape.args[i], tokens[i + 1], input)) {
                error = where + "cannot read \"" + tokens[i + 1] + "\" as argument " + std::to_string(i + 1) +
                        " of " + shape.name;
                return false;
            }
        }
    }
    // Text with no steps succeeds with an empty input. The number of steps is not limited here,
    // but Decode stops after kMaxSteps of them.
    return true;
}

}  // namespace sorbel_fuzz
