// The fuzz input's bytes as steps: every byte string is an input, bytes run out as zeros
// and selectors wrap.
#include "harness.h"

#include <cstdint>
#include <vector>

#include "steps.h"

namespace sorbel_fuzz {
namespace {

// --- decoding ------------------------------------------------------------------------------

class Reader {
public:
    // Borrows the bytes without copying them, so they must outlive the reader.
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Little-endian, one byte after the other (never two reads in one expression, whose
    // order the language leaves open).
    std::uint16_t U16() {
        // Bytes 34 12 give 0x1234.
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::uint32_t U32() {
        std::uint32_t value = 0;
        // Bytes 78 56 34 12 give 0x12345678. The cast comes before the shift so that the top byte
        // is not shifted into the sign of an int.
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One byte picks an entry, wrapping at N. The entry kRaw is an escape: the value itself follows in
// four more bytes.
template <std::size_t N>
std::uint32_t FromTable(Reader& in, const std::uint32_t (&table)[N]) {
    const std::uint32_t value = table[in.Byte() % N];
    return value == kRaw ? in.U32() : value;
}

// PutArg in step_text.cpp writes the bytes read here, so both must change together; a differing
// byte count would shift every argument after it.
std::uint32_t DecodeArg(Arg arg, Reader& in, GUID& guid) {
    switch (arg) {
    case Arg::Index: return FromTable(in, kIndexValues);
    case Arg::Mode: return FromTable(in, kModeValues);
    case Arg::Window: return FromTable(in, kWindowValues);
    case Arg::Message: return FromTable(in, kMessageValues);
    case Arg::Bool: return FromTable(in, kBoolValues);
    case Arg::Volume: {
        // Small bytes are the volume itself, the next four pick a special value, and those above
        // announce four raw bytes.
        const std::uint8_t s = in.Byte();
        if (s <= kVolumeLiteral) return s;
        if (s <= kVolumeLiteral + 4) return kVolumeSpecials[s - kVolumeLiteral - 1];
        return in.U32();
    }
    case Arg::Out: return in.Byte() % 2;
    case Arg::Buffers: return in.Byte() % 4;
    case Arg::Guid:
    case Arg::Context: {
        // A Context has one choice more than a Guid. Only the raw choice reads further and fills
        // the step's guid.
        const std::uint32_t choice = in.Byte() % (arg == Arg::Guid ? 7 : 8);
        if (choice == kGuidRaw) {
            guid.Data1 = in.U32();
            guid.Data2 = in.U16();
            guid.Data3 = in.U16();
            for (auto& b : guid.Data4) b = in.Byte();
        }
        return choice;
    }
    case Arg::Endpoint: return in.Byte() % 8;
    case Arg::Default: return in.Byte() % 9;
    case Arg::Level: {
        const std::uint8_t s = in.Byte();
        // Byte 150 gives 0.75, 201 to 206 pick a special level, and 207 to 255 announce raw float
        // bits.
        if (s <= 200) return FloatBits(static_cast<float>(s) / 200.0f);
        if (s <= 206) return FloatBits(kLevelSpecials[s - 201]);
        return in.U32();
    }
    case Arg::Share: {
        const std::uint8_t s = in.Byte();
        // Bytes above 200 become 1.0 and read nothing further, so a share stays within 0 to 1.
        return FloatBits(s <= 200 ? static_cast<float>(s) / 200.0f : 1.0f);
    }
    case Arg::Names: return in.Byte() % NamePairs().size();
    case Arg::Forms: return in.Byte() % 16;
    case Arg::Active: return in.Byte() % 2;
    case Arg::When: return in.Byte() % 2;
    case Arg::FaultOp: return in.Byte() % kFaultOpCount;
    // Counts from 1, so byte 5 gives 3.
    case Arg::Nth: return in.Byte() % 3 + 1;
    case Arg::Leave: return in.Byte() % 2;
    case Arg::Result: return in.Byte() % 4;
    case Arg::Delivery: return in.Byte() % kDeliveryCount;
    case Arg::Reason: return in.Byte() % kReasonCount;
    case Arg::Announce: return in.Byte() % 2;
    case Arg::Survive: return in.Byte() % 2;
    case Arg::Mic: return in.Byte() % kMics;
    case Arg::Role: return in.Byte() % 3;
    }
    return 0;
}

// Inputs longer than this many steps are cut: a host run, not an endurance test.
constexpr std::size_t kMaxSteps = 400;

}  // namespace

std::vector<Step> Decode(const std::uint8_t* data, std::size_t size) {
    std::vector<Step> steps;
    Reader in(data, size);
    // Only the start of a step needs a byte left. An input cut in mid-step still gives a whole
    // step, its missing arguments decoded from zeros; an empty input gives none.
    while (in.More() && steps.size() < kMaxSteps) {
        Step step;
        step.kind = static_cast<std::uint8_t>(in.Byte() % kKindCount);
        const StepShape& shape = Shapes()[step.kind];
        // The shape fixes the number and order of arguments, and with them how many bytes the step
        // takes.
        for (std::size_t i = 0; i < shape.args.size(); ++i) step.args[i] = DecodeArg(shape.args[i], in, step.guid);
        steps.push_back(step);
    }
    return steps;
}

}  // namespace sorbel_fuzz
