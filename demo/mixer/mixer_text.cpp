// The words of Sorbel Mixer's status bar: result codes by name, calls with their arguments,
// modes, ages and endpoints.
#include "mixer_window.h"

namespace mixer {
namespace {

struct ResultName {
    INT code;
    const wchar_t* name;
};

// ResultText searches this from the top; a code without a row still gets a text, its number in
// hexadecimal.
const ResultName kResultNames[] = {
    {SORBEL_RESULT_OK, L"SORBEL_RESULT_OK"},
    {SORBEL_RESULT_ALREADY, L"SORBEL_RESULT_ALREADY"},
    {SORBEL_RESULT_FAILED, L"SORBEL_RESULT_FAILED"},
    {SORBEL_RESULT_BAD_ARGUMENT, L"SORBEL_RESULT_BAD_ARGUMENT"},
    {SORBEL_RESULT_NO_MEMORY, L"SORBEL_RESULT_NO_MEMORY"},
    {SORBEL_RESULT_NOT_READY, L"SORBEL_RESULT_NOT_READY"},
    {SORBEL_RESULT_NO_ENUMERATOR, L"SORBEL_RESULT_NO_ENUMERATOR"},
    {SORBEL_RESULT_ENUM_FAILED, L"SORBEL_RESULT_ENUM_FAILED"},
    {SORBEL_RESULT_NO_DEVICE, L"SORBEL_RESULT_NO_DEVICE"},
    {SORBEL_RESULT_NO_ENDPOINT_VOLUME, L"SORBEL_RESULT_NO_ENDPOINT_VOLUME"},
    {SORBEL_RESULT_REGISTER_FAILED, L"SORBEL_RESULT_REGISTER_FAILED"},
    {SORBEL_RESULT_APP_MODE_OFF, L"SORBEL_RESULT_APP_MODE_OFF"},
};

}  // namespace

std::wstring ResultText(INT code) {
    for (const ResultName& entry : kResultNames)
        if (entry.code == code) return entry.name;
    // The longest text is 17 characters and the terminator, since the cast prints a negative code
    // as eight digits: -1 gives "result 0xFFFFFFFF".
    wchar_t text[32];
    wsprintfW(text, L"result 0x%X", static_cast<unsigned>(code));
    return text;
}

std::wstring Number(unsigned value) {
    // A 32-bit value has at most ten digits, so 16 characters leave room for the terminator.
    wchar_t text[16];
    wsprintfW(text, L"%u", value);
    return text;
}

// Empty arguments still leave the brackets, as in "Initialize()".
std::wstring CallText(const wchar_t* function, const std::wstring& arguments) {
    return std::wstring(function) + L"(" + arguments + L")";
}

// Any mode other than the linked one reads as separate.
std::wstring ModeText(INT mode) { return mode == SORBEL_APP_VOLUME_LINKED ? L"linked" : L"separate"; }

// Divisions round down, and each unit runs to twice the next one: 119 s stays "119 s ago", 120 s
// becomes "2 min ago", 7200 s "2 h ago". So "1 min ago" and "1 h ago" never appear.
std::wstring AgeText(ULONGLONG milliseconds) {
    const ULONGLONG seconds = milliseconds / 1000;
    if (seconds < 120) return Number(static_cast<unsigned>(seconds)) + L" s ago";
    if (seconds < 7200) return Number(static_cast<unsigned>(seconds / 60)) + L" min ago";
    return Number(static_cast<unsigned>(seconds / 3600)) + L" h ago";
}

// The default mark is the one taken when the endpoint was listed, so a moved default shows only
// after listing again.
std::wstring EndpointText(const Endpoint& endpoint) {
    std::wstring text = endpoint.deviceDesc + L" (" + endpoint.interfaceName + L")";
    if (endpoint.isDefault) text += L", default";
    return text;
}

}  // namespace mixer
