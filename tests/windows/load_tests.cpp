// Sorbel.dll as a host that loads it at run time sees it: every export found by name and by
// ordinal at the same address, nothing else exported, state shared between the two ways of
// calling, unloading after Uninitialize, and the version resource. This program does not
// link against the import library.
#include "check.h"

#include <objbase.h>

#include "Sorbel.h"

#include <set>

namespace {

const WCHAR kLibrary[] = L"Sorbel.dll";

struct Export {
    WORD ordinal;
    const char* name;
};

const Export kExports[] = {
    {1, "Initialize"},
    {2, "Uninitialize"},
    {3, "GetCountEndpoint"},
    {4, "GetDefaultEndpointIndex"},
    {5, "GetEndPointName"},
    {6, "InitializeEndPoint"},
    {7, "UninitializeEndPoint"},
    {8, "SetNotifyParam"},
    {9, "ResetNotifyParam"},
    {10, "SetMainMute"},
    {11, "GetMainMute"},
    {12, "SetMainVolume"},
    {13, "GetMainVolume"},
    {14, "SetNotifyGUID"},
    {15, "SetAppMute"},
    {16, "GetAppMute"},
    {17, "SetAppVolume"},
    {18, "GetAppVolume"},
    {19, "SetNotifyParamForApp"},
    {20, "ResetNotifyParamForApp"},
    {21, "SetNotifyParamForEndpoints"},
    {22, "RefreshEndpoints"},
    {23, "GetBoundEndpointIndex"},
    {24, "GetEndPointId"},
    {25, "GetCountCaptureEndpoint"},
    {26, "GetCaptureEndPointName"},
    {27, "GetCaptureEndPointId"},
    {28, "GetDefaultCaptureEndpointIndex"},
    {29, "GetDefaultCommunicationsEndpointIndex"},
    {30, "GetDefaultCommunicationsCaptureEndpointIndex"},
    {31, "InitializeCaptureEndPoint"},
    {32, "UninitializeCaptureEndPoint"},
    {33, "SetCaptureMute"},
    {34, "GetCaptureMute"},
    {35, "SetCaptureVolume"},
    {36, "GetCaptureVolume"},
    {37, "SetNotifyParamForCapture"},
    {38, "ResetNotifyParamForCapture"},
    {39, "GetBoundCaptureEndpointIndex"},
};
const int kExportCount = sizeof(kExports) / sizeof(kExports[0]);

typedef INT(WINAPI* NoArguments)();
typedef INT(WINAPI* NameReader)(UINT, WCHAR*, WCHAR*);

// A found export as the function type it has.
template <class Function>
Function As(FARPROC address) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

FARPROC ByOrdinal(HMODULE module, WORD ordinal) {
    return GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
}

// The module's export directory, read from its image in memory.
const IMAGE_EXPORT_DIRECTORY* ExportDirectory(HMODULE module) {
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0) return nullptr;
    return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
}

bool InsideModule(HMODULE module, FARPROC address) {
    MEMORY_BASIC_INFORMATION region;
    return VirtualQuery(reinterpret_cast<LPCVOID>(address), &region, sizeof(region)) == sizeof(region) &&
           region.AllocationBase == module;
}

// Loads the library for one case and frees it at the end.
class Loaded {
public:
    Loaded() : module_(LoadLibraryW(kLibrary)) {}
    ~Loaded() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    HMODULE Get() const { return module_; }

private:
    HMODULE module_;
};

}  // namespace

SORBEL_CASE(every_export_resolves_by_name_and_by_ordinal_to_one_address) {
    Loaded library;
    if (!CHECK(library.Get() != nullptr)) return;
    std::set<FARPROC> distinct;
    for (const Export& entry : kExports) {
        SCOPE("%s @%u", entry.name, entry.ordinal);
        const FARPROC byName = GetProcAddress(library.Get(), entry.name);
        const FARPROC byOrdinal = ByOrdinal(library.Get(), entry.ordinal);
        CHECK(byName != nullptr);
        CHECK(byName == byOrdinal);
        CHECK(InsideModule(library.Get(), byName));
        distinct.insert(byName);
    }
    CHECK_EQ(distinct.size(), kExportCount);
}

SORBEL_CASE(nothing_else_is_exported) {
    Loaded library;
    if (!CHECK(library.Get() != nullptr)) return;
    const IMAGE_EXPORT_DIRECTORY* directory = ExportDirectory(library.Get());
    if (!CHECK(directory != nullptr)) return;
    CHECK_EQ(directory->Base, 1);
    CHECK_EQ(directory->NumberOfFunctions, kExportCount);
    CHECK_EQ(directory->NumberOfNames, kExportCount);

    const WORD missingOrdinals[] = {0, 40, 41, 100};
    for (WORD ordinal : missingOrdinals) {
        SCOPE("ordinal %u", ordinal);
        CHECK(ByOrdinal(library.Get(), ordinal) == nullptr);
    }
    // Decorated, lower-case and internal names are not there.
    const char* missingNames[] = {"DllMain", "DllMain@12", "Initialize@0", "_Initialize@0",
                                  "initialize", "SetNotifyGUID@16", "GetEndPointNameW"};
    for (const char* name : missingNames) {
        SCOPE("%s", name);
        CHECK(GetProcAddress(library.Get(), name) == nullptr);
    }
}

// The same state whichever way a function is found.
SORBEL_CASE(calls_by_ordinal_and_by_name_share_the_library_state) {
    Loaded library;
    if (!CHECK(library.Get() != nullptr)) return;
    const NoArguments initializeByOrdinal = As<NoArguments>(ByOrdinal(library.Get(), 1));
    const NoArguments initializeByName = As<NoArguments>(GetProcAddress(library.Get(), "Initialize"));
    const NoArguments uninitialize = As<NoArguments>(ByOrdinal(library.Get(), 2));
    const NoArguments countByOrdinal = As<NoArguments>(ByOrdinal(library.Get(), 3));
    const NoArguments countByName = As<NoArguments>(GetProcAddress(library.Get(), "GetCountEndpoint"));
    const NameReader names = As<NameReader>(ByOrdinal(library.Get(), 5));
    if (!CHECK(initializeByOrdinal && initializeByName && uninitialize && countByOrdinal && countByName && names))
        return;
    CHECK_EQ(uninitialize(), SORBEL_RESULT_OK);
    CHECK_EQ(initializeByOrdinal(), SORBEL_RESULT_OK);
    CHECK_EQ(initializeByName(), SORBEL_RESULT_ALREADY);
    const INT count = countByName();
    CHECK(count > 0);
    CHECK_EQ(countByOrdinal(), count);
    static WCHAR interfaceName[SORBEL_NAME_CHARS];
    static WCHAR deviceDesc[SORBEL_NAME_CHARS];
    CHECK_EQ(names(static_cast<UINT>(count), interfaceName, deviceDesc), SORBEL_RESULT_BAD_ARGUMENT);
    CHECK_EQ(names(0, interfaceName, deviceDesc), SORBEL_RESULT_OK);
    CHECK(interfaceName[0] != 0);
    CHECK_EQ(uninitialize(), SORBEL_RESULT_OK);
    CHECK_EQ(initializeByName(), SORBEL_RESULT_OK);
    CHECK_EQ(uninitialize(), SORBEL_RESULT_OK);
}

// After Uninitialize the host may unload the library, and a new load starts from nothing.
SORBEL_CASE(library_unloads_after_uninitialize_and_loads_again) {
    for (int round = 0; round < 3; ++round) {
        SCOPE("round %d", round);
        HMODULE module = LoadLibraryW(kLibrary);
        if (!CHECK(module != nullptr)) return;
        const NoArguments initialize = As<NoArguments>(GetProcAddress(module, "Initialize"));
        const NoArguments uninitialize = As<NoArguments>(GetProcAddress(module, "Uninitialize"));
        typedef INT(WINAPI * Binder)(UINT, INT, HWND, UINT);
        const Binder bind = As<Binder>(GetProcAddress(module, "InitializeEndPoint"));
        if (!CHECK(initialize && uninitialize && bind)) return;
        CHECK_EQ(initialize(), SORBEL_RESULT_OK);  // a fresh image has no state
        CHECK_EQ(bind(0, SORBEL_APP_VOLUME_SEPARATE, nullptr, 0), SORBEL_RESULT_OK);
        CHECK_EQ(uninitialize(), SORBEL_RESULT_OK);
        CHECK(FreeLibrary(module));
        CHECK(GetModuleHandleW(kLibrary) == nullptr);
    }
}

SORBEL_CASE(version_resource_names_the_library_and_its_version) {
    Loaded library;
    if (!CHECK(library.Get() != nullptr)) return;
    WCHAR path[MAX_PATH];
    if (!CHECK(GetModuleFileNameW(library.Get(), path, MAX_PATH) > 0)) return;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (!CHECK(size > 0)) return;
    static BYTE data[8192];
    if (!CHECK(size <= sizeof(data)) || !CHECK(GetFileVersionInfoW(path, 0, size, data))) return;

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (CHECK(VerQueryValueW(data, L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr)) {
        CHECK_EQ(fixed->dwSignature, 0xFEEF04BD);
        CHECK_EQ(fixed->dwFileVersionMS, MAKELONG(SORBEL_EXPECTED_VERSION_MINOR, SORBEL_EXPECTED_VERSION_MAJOR));
        CHECK_EQ(HIWORD(fixed->dwFileVersionLS), SORBEL_EXPECTED_VERSION_PATCH);
        CHECK_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        // The shipped header carries the same version as the DLL.
        CHECK_EQ(fixed->dwFileVersionMS, MAKELONG(SORBEL_VERSION_MINOR, SORBEL_VERSION_MAJOR));
        CHECK_EQ(HIWORD(fixed->dwFileVersionLS), SORBEL_VERSION_PATCH);
        CHECK_EQ(fixed->dwFileType, VFT_DLL);
    }
    const struct {
        const WCHAR* key;
        const WCHAR* expected;  // null: present and not empty
    } strings[] = {
        {L"\\StringFileInfo\\040904B0\\OriginalFilename", L"Sorbel.dll"},
        {L"\\StringFileInfo\\040904B0\\ProductName", L"Sorbel"},
        {L"\\StringFileInfo\\040904B0\\FileVersion", SORBEL_EXPECTED_VERSION_TEXT},
        {L"\\StringFileInfo\\040904B0\\ProductVersion", SORBEL_EXPECTED_VERSION_TEXT},
        {L"\\StringFileInfo\\040904B0\\FileDescription", nullptr},
    };
    for (const auto& entry : strings) {
        SCOPE("%ls", entry.key);
        WCHAR* value = nullptr;
        if (!CHECK(VerQueryValueW(data, entry.key, reinterpret_cast<void**>(&value), &length) && value != nullptr))
            continue;
        if (entry.expected != nullptr)
            CHECK_EQ(lstrcmpW(value, entry.expected), 0);
        else
            CHECK(lstrlenW(value) > 0);
    }
}

#if defined(_WIN64)
// The x64 ABI unwinds by tables: every non-leaf function needs its .pdata/.xdata entry, or
// the system cannot walk out of it (structured exceptions, debuggers, crash reports). A
// fault inside the library (a name written to a bad host pointer) is walked here, frame
// by frame with the system's unwinder, from the faulting instruction up to this program,
// which then resumes where GetEndPointName would have returned.
namespace {

const INT kLandedResult = 0x5EB0;

struct UnwindWalk {
    HMODULE library = nullptr;
    HMODULE program = nullptr;
    bool faulted = false;
    bool reachedProgram = false;
    int libraryFrames = 0;  // frames of Sorbel.dll unwound with their table entry
};
UnwindWalk g_walk;

bool InModule(HMODULE module, DWORD64 address) {
    MEMORY_BASIC_INFORMATION region;
    return VirtualQuery(reinterpret_cast<LPCVOID>(address), &region, sizeof(region)) == sizeof(region) &&
           region.AllocationBase == module;
}

LONG CALLBACK UnwindToProgram(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || g_walk.faulted)
        return EXCEPTION_CONTINUE_SEARCH;
    g_walk.faulted = true;
    CONTEXT context = *exception->ContextRecord;
    for (int depth = 0; depth < 64 && !g_walk.reachedProgram; ++depth) {
        if (InModule(g_walk.program, context.Rip)) {
            g_walk.reachedProgram = true;
            break;
        }
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (entry == nullptr) {  // a leaf function: its return address is on top of the stack
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
            continue;
        }
        if (InModule(g_walk.library, context.Rip)) ++g_walk.libraryFrames;
        void* handlerData = nullptr;
        DWORD64 establisherFrame = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, entry, &context, &handlerData,
                         &establisherFrame, nullptr);
    }
    if (!g_walk.reachedProgram) return EXCEPTION_CONTINUE_SEARCH;
    // Back in this program, just after the call into the library, with its registers.
    context.Rax = static_cast<DWORD64>(kLandedResult);
    *exception->ContextRecord = context;
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

SORBEL_CASE(x64_the_system_unwinds_from_a_fault_inside_the_library_to_its_caller) {
    Loaded library;
    if (!CHECK(library.Get() != nullptr)) return;
    const NoArguments initialize = As<NoArguments>(GetProcAddress(library.Get(), "Initialize"));
    const NoArguments uninitialize = As<NoArguments>(GetProcAddress(library.Get(), "Uninitialize"));
    const NameReader names = As<NameReader>(GetProcAddress(library.Get(), "GetEndPointName"));
    if (!CHECK(initialize && uninitialize && names)) return;
    CHECK_EQ(initialize(), SORBEL_RESULT_OK);

    g_walk = UnwindWalk();
    g_walk.library = library.Get();
    g_walk.program = GetModuleHandleW(nullptr);
    static WCHAR deviceDesc[SORBEL_NAME_CHARS];
    PVOID handler = AddVectoredExceptionHandler(1, &UnwindToProgram);
    if (!CHECK(handler != nullptr)) return;
    WCHAR* const badPointer = reinterpret_cast<WCHAR*>(static_cast<ULONG_PTR>(16));
    const INT result = names(0, badPointer, deviceDesc);
    RemoveVectoredExceptionHandler(handler);

    CHECK(g_walk.faulted);
    CHECK(g_walk.reachedProgram);
    CHECK(g_walk.libraryFrames >= 1);
    CHECK_EQ(result, kLandedResult);
    // The interrupted call leaks what it held; the library still answers.
    CHECK(uninitialize() == SORBEL_RESULT_OK);
}
#endif

int main(int argc, char** argv) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) {
        printf("CoInitializeEx failed: 0x%08lX\n0 passed, 1 failed\n", static_cast<unsigned long>(com));
        return 1;
    }
    const int result = check::RunAll(argc > 1 ? argv[1] : nullptr);
    CoUninitialize();
    return result;
}
