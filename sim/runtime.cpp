// The small runtime services the library uses besides Core Audio: GUID creation, window
// messages, 16-bit string formatting and comparison, waiting, and its allocation point.
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <type_traits>

#include "system.h"

using sim::detail::System;

// Entry points whose calls leave a trace in one shared System object: GUID creation, posting and
// sleeping each take its mutex, and the first two also consult it for an armed fault before doing
// their work. The formatter keeps no shared state. wsprintfW hands its arguments to Format, which
// parses one conversion at a time into a Field and passes it to PutText, PutString or PutNumber,
// and these write through a bounded Output. A journal entry is moved into System, so its fields
// must be complete before RecordLocked.
HRESULT CoCreateGuid(GUID* pguid) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    sim::JournalEntry entry;
    entry.op = sim::Op::CoCreateGuid;
    // The fault is taken before the null check, so an armed failure decides the result even when
    // the pointer is null.
    const std::optional<sim::detail::FaultHit> hit = system.TakeFaultLocked(sim::Op::CoCreateGuid);
    if (hit && hit->Fails()) {
        entry.result = hit->result;
        system.RecordLocked(std::move(entry));
        return hit->result;  // the caller's GUID stays as it was
    }
    if (pguid == nullptr) {
        entry.result = E_INVALIDARG;
        system.RecordLocked(std::move(entry));
        return E_INVALIDARG;
    }
    // A preset GUID serves one successful call and is then cleared. Calls that returned early
    // above leave it in place.
    if (system.nextGuid) {
        *pguid = *system.nextGuid;
        system.nextGuid.reset();
    } else {
        // One generator serves every call and is not thread-safe itself; the lock held above
        // protects it.
        static std::mt19937_64 generator{std::random_device{}()};
        const std::uint64_t high = generator();
        const std::uint64_t low = generator();
        // The top 32 bits of high go here, the next 16 to Data2 and the lowest 12 to Data3, so low
        // bits of 0xABCD give a Data3 of 0x4BCD.
        pguid->Data1 = static_cast<std::uint32_t>(high >> 32);
        pguid->Data2 = static_cast<std::uint16_t>(high >> 16);
        // Version 4 (random) and the RFC 4122 variant, as the platform's GUIDs carry.
        pguid->Data3 = static_cast<std::uint16_t>((high & 0x0FFF) | 0x4000);
        for (int i = 0; i < 8; ++i) pguid->Data4[i] = static_cast<std::uint8_t>(low >> (8 * i));
        // Forces the top two bits to binary 10, so 0xFF becomes 0xBF and 0x00 becomes 0x80.
        pguid->Data4[0] = static_cast<std::uint8_t>((pguid->Data4[0] & 0x3F) | 0x80);
    }
    entry.context = *pguid;
    const HRESULT result = hit ? hit->result : S_OK;  // an armed success code, or S_OK
    entry.result = result;
    system.RecordLocked(std::move(entry));
    return result;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    sim::JournalEntry entry;
    entry.op = sim::Op::PostMessage;
    entry.post = sim::Post{hWnd, Msg, wParam, lParam};
    // Any armed fault stops the post here, even one holding a success code. The journal still
    // shows the message, but posts does not.
    if (std::optional<sim::detail::FaultHit> fault = system.TakeFaultLocked(sim::Op::PostMessage)) {
        entry.result = fault->result;
        system.RecordLocked(std::move(entry));
        return FALSE;
    }
    // Copy the post before the entry is moved away on the next line.
    system.posts.push_back(*entry.post);
    system.RecordLocked(std::move(entry));
    return TRUE;
}

namespace {

// The output side of wsprintfW: never more than 1023 characters plus the terminator.
class Output {
public:
    // The buffer's size is not known here, so the caller must provide room for 1024 characters to
    // be covered for any format.
    explicit Output(LPWSTR buffer) : buffer_(buffer) {}
    void Put(WCHAR c) {
        // Characters beyond the limit are dropped silently, which keeps the last slot free for
        // Finish.
        if (length_ < kLimit - 1) buffer_[length_++] = c;
    }
    void Repeat(WCHAR c, int count) {
        for (int i = 0; i < count; ++i) Put(c);
    }
    int Finish() {
        buffer_[length_] = 0;
        return static_cast<int>(length_);
    }

private:
    static constexpr std::size_t kLimit = 1024;
    LPWSTR buffer_;
    std::size_t length_ = 0;
};

struct Field {
    bool left = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    // -1 means no precision was given, which differs from 0: "%.0s" prints nothing.
    int precision = -1;
};

int ReadNumber(LPCWSTR& p) {
    int value = 0;
    while (*p >= u'0' && *p <= u'9') {
        // Stops growing at six digits to avoid overflow, yet still consumes the rest: "1234567"
        // yields 123456.
        if (value < 100000) value = value * 10 + (*p - u'0');
        ++p;
    }
    return value;
}

// A run of characters padded out to the field width.
template <class Char>
void PutText(Output& out, const Field& field, const Char* text, int length) {
    const int pad = field.width > length ? field.width - length : 0;
    if (!field.left) out.Repeat(u' ', pad);
    // Going through the unsigned type prevents sign extension: a char of 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (int i = 0; i < length; ++i) out.Put(static_cast<WCHAR>(static_cast<std::make_unsigned_t<Char>>(text[i])));
    if (field.left) out.Repeat(u' ', pad);
}

template <class Char>
void PutString(Output& out, const Field& field, const Char* text) {
    // Spelled out character by character so that it works for both widths. Precision applies to it
    // too: "%.3s" with null prints "(nu".
    static const Char nullText[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    if (text == nullptr) text = nullText;
    int length = 0;
    // The precision bounds how far the text is read, not just how much is copied.
    while ((field.precision < 0 || length < field.precision) && text[length] != 0) ++length;
    PutText(out, field, text, length);
}

void PutNumber(Output& out, const Field& field, std::uint64_t magnitude, bool negative, unsigned base, bool upper,
               const char* prefix) {
    // Digits are stored lowest first and written in reverse. 24 places suffice, as a 64-bit value
    // has at most 20 decimal digits.
    char digits[24];
    int count = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[count++] = set[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    const int precisionZeros = field.precision > count ? field.precision - count : 0;
    int prefixLength = negative ? 1 : 0;
    for (const char* p = prefix; *p; ++p) ++prefixLength;
    const int body = prefixLength + precisionZeros + count;
    const int pad = field.width > body ? field.width - body : 0;
    // Zero padding gives way to left alignment and to an explicit precision. For -5, "%06d" gives
    // "-00005", with the zeros after the sign, while "%06.3d" gives "  -005".
    const bool zeroPad = field.zero && !field.left && field.precision < 0;
    if (!field.left && !zeroPad) out.Repeat(u' ', pad);
    if (negative) out.Put(u'-');
    for (const char* p = prefix; *p; ++p) out.Put(static_cast<WCHAR>(*p));
    if (zeroPad) out.Repeat(u'0', pad);
    out.Repeat(u'0', precisionZeros);
    while (count > 0) out.Put(static_cast<WCHAR>(digits[--count]));
    if (field.left) out.Repeat(u' ', pad);
}

int Format(LPWSTR buffer, LPCWSTR format, va_list args) {
    Output out(buffer);
    for (LPCWSTR p = format; *p != 0; ++p) {
        if (*p != u'%') {
            out.Put(*p);
            continue;
        }
        ++p;
        // A lone percent sign at the end of the format prints nothing.
        if (*p == 0) break;
        if (*p == u'%') {
            out.Put(u'%');
            continue;
        }
        Field field;
        for (;; ++p) {
            if (*p == u'-') field.left = true;
            else if (*p == u'#') field.alternate = true;
            else if (*p == u'0') field.zero = true;
            else break;
        }
        field.width = ReadNumber(p);
        if (*p == u'.') {
            ++p;
            field.precision = ReadNumber(p);
        }
        enum class Size { Default, Narrow, Wide, Long64 } size = Size::Default;
        if (*p == u'h') {
            size = Size::Narrow;
            ++p;
        } else if (*p == u'l' || *p == u'w') {
            size = Size::Wide;
            ++p;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            size = Size::Long64;
            p += 3;
        }
        const WCHAR type = *p;
        if (type == 0) break;
        switch (type) {
        case u'c':
        case u'C': {
            // Lower case is the function's own width (16-bit here) unless a size says otherwise.
            const bool narrow = size == Size::Narrow || (type == u'C' && size != Size::Wide);
            // A character passed through the ellipsis arrives promoted to int, so it must be read
            // as one.
            const int value = va_arg(args, int);
            const WCHAR c = narrow ? static_cast<WCHAR>(static_cast<unsigned char>(value)) : static_cast<WCHAR>(value);
            PutText(out, field, &c, 1);
            break;
        }
        case u's':
        case u'S': {
            const bool narrow = size == Size::Narrow || (type == u'S' && size != Size::Wide);
            if (narrow) PutString(out, field, va_arg(args, const char*));
            else PutString(out, field, va_arg(args, const WCHAR*));
            break;
        }
        case u'd':
        case u'i': {
            // Only I64 reads 64 bits; l and w leave integers at 32. Reading the wrong size would
            // misalign every later argument.
            const std::int64_t value = size == Size::Long64 ? va_arg(args, std::int64_t)
                                                            : static_cast<std::int64_t>(va_arg(args, int));
            // With h only the low 16 bits count, so 65535 prints as -1.
            const std::int64_t narrowed = size == Size::Narrow ? static_cast<short>(value) : value;
            const bool negative = narrowed < 0;
            // Negating in unsigned arithmetic also handles the lowest 64-bit value, whose
            // magnitude does not fit the signed type.
            const std::uint64_t magnitude =
                negative ? 0 - static_cast<std::uint64_t>(narrowed) : static_cast<std::uint64_t>(narrowed);
            PutNumber(out, field, magnitude, negative, 10, false, "");
            break;
        }
        case u'u':
        case u'x':
        case u'X': {
            std::uint64_t value = size == Size::Long64 ? va_arg(args, std::uint64_t)
                                                       : static_cast<std::uint64_t>(va_arg(args, unsigned int));
            if (size == Size::Narrow) value &= 0xFFFF;
            const bool hex = type != u'u';
            // The prefix counts towards the width: "%#06x" with 0x1f gives "0x001f". Zero gets a
            // prefix as well.
            const char* prefix = hex && field.alternate ? (type == u'X' ? "0X" : "0x") : "";
            PutNumber(out, field, value, false, hex ? 16 : 10, type == u'X', prefix);
            break;
        }
        case u'p': {
            Field pointer = field;
            // Replaces any given precision, so a pointer prints all its digits with leading zeros,
            // 16 of them when pointers have 8 bytes.
            pointer.precision = static_cast<int>(2 * sizeof(void*));
            PutNumber(out, pointer, reinterpret_cast<std::uintptr_t>(va_arg(args, void*)), false, 16, true, "");
            break;
        }
        default:
            // An unknown type character is copied as it stands.
            out.Put(type);
            break;
        }
    }
    return out.Finish();
}

}  // namespace

// Returns the count without the terminator, or 0 with the buffer untouched if either pointer is
// null.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
    if (buffer == nullptr || format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    const int written = Format(buffer, format, args);
    va_end(args);
    return written;
}

int lstrcmpW(LPCWSTR string1, LPCWSTR string2) {
    // A null string sorts before every other, two nulls are equal.
    if (string1 == nullptr || string2 == nullptr) return (string1 != nullptr) - (string2 != nullptr);
    for (;; ++string1, ++string2) {
        // Compares plain 16-bit values without regard to language, so "B" sorts before "a". A
        // prefix sorts first because its terminator is the lower value.
        if (*string1 != *string2) return *string1 < *string2 ? -1 : 1;
        if (*string1 == 0) return 0;
    }
}

void Sleep(DWORD dwMilliseconds) {
    System& system = System::Get();
    {
        // The lock ends with this block, before the wait; otherwise a sleeping thread would stall
        // every other call that needs System.
        std::lock_guard<std::mutex> lock(system.mu);
        sim::JournalEntry entry;
        entry.op = sim::Op::Sleep;
        system.RecordLocked(std::move(entry));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

namespace sorbel::platform {

void* Allocate(std::size_t size) noexcept { return System::Get().Allocate(size); }

void Free(void* block) noexcept { System::Get().Free(block); }

}  // namespace sorbel::platform

namespace sim::detail {

// Natively every post is in the journal and in Posts(), whatever its window.
void NotificationThreadStarting() {}
void DeliveryEnded() {}

// Comes from malloc, not System's Allocate, so it must be released with FreeStringBlock. The
// result may be null and its contents are uninitialised.
void* NewStringBlockLocked(System&, std::size_t bytes) { return std::malloc(bytes); }

void FreeStringBlock(void* block) { std::free(block); }

}  // namespace sim::detail
