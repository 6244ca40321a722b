// What the loaded Sorbel.dll asks of the system, counted from outside: this program writes
// counting functions into the library's import table in place of KERNEL32's Sleep, HeapAlloc
// and HeapFree. A call that waited for its sinks shows as sleeps; a sink or a context that
// was not freed shows as a live block. The library is ours and small; its one allocation
// point (HeapAlloc on the process heap) and its one wait (Sleep) are what is counted.
#ifndef SORBEL_TESTS_WINDOWS_LIBRARY_CALLS_H
#define SORBEL_TESTS_WINDOWS_LIBRARY_CALLS_H

#include <windows.h>

#include <string.h>

namespace library_calls {

struct Counts {
    LONG sleeps;
    LONG liveBlocks;  // blocks the library allocated and has not freed
};

namespace detail {

typedef VOID(WINAPI* SleepFunction)(DWORD);
typedef LPVOID(WINAPI* HeapAllocFunction)(HANDLE, DWORD, SIZE_T);
typedef BOOL(WINAPI* HeapFreeFunction)(HANDLE, DWORD, LPVOID);

inline SleepFunction& OriginalSleep() {
    static SleepFunction function = nullptr;
    return function;
}
inline HeapAllocFunction& OriginalHeapAlloc() {
    static HeapAllocFunction function = nullptr;
    return function;
}
inline HeapFreeFunction& OriginalHeapFree() {
    static HeapFreeFunction function = nullptr;
    return function;
}
inline volatile LONG& SleepCount() {
    static volatile LONG count = 0;
    return count;
}
inline volatile LONG& LiveCount() {
    static volatile LONG count = 0;
    return count;
}

inline VOID WINAPI CountingSleep(DWORD milliseconds) {
    InterlockedIncrement(&SleepCount());
    OriginalSleep()(milliseconds);
}

inline LPVOID WINAPI CountingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    LPVOID block = OriginalHeapAlloc()(heap, flags, size);
    if (block != nullptr) InterlockedIncrement(&LiveCount());
    return block;
}

inline BOOL WINAPI CountingHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    const BOOL freed = OriginalHeapFree()(heap, flags, block);
    if (freed && block != nullptr) InterlockedDecrement(&LiveCount());
    return freed;
}

// Writes `replacement` into the module's import slot of `dll`!`name`; keeps the old entry.
inline bool PatchImport(HMODULE module, const char* dll, const char* name, void* replacement, void** original) {
    BYTE* base = reinterpret_cast<BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return false;
    for (const IMAGE_IMPORT_DESCRIPTOR* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
        const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            DWORD protection = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection))
                return false;
            *original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
            return true;
        }
    }
    return false;
}

}  // namespace detail

// Installs the counting functions in the loaded Sorbel.dll, once; true when all three are.
// Call it while the library holds no block, so that the live count starts from nothing.
inline bool Install() {
    static int installed = -1;
    if (installed >= 0) return installed == 1;
    HMODULE library = GetModuleHandleW(L"Sorbel.dll");
    installed = library != nullptr &&
                        detail::PatchImport(library, "KERNEL32.dll", "Sleep",
                                            reinterpret_cast<void*>(&detail::CountingSleep),
                                            reinterpret_cast<void**>(&detail::OriginalSleep())) &&
                        detail::PatchImport(library, "KERNEL32.dll", "HeapAlloc",
                                            reinterpret_cast<void*>(&detail::CountingHeapAlloc),
                                            reinterpret_cast<void**>(&detail::OriginalHeapAlloc())) &&
                        detail::PatchImport(library, "KERNEL32.dll", "HeapFree",
                                            reinterpret_cast<void*>(&detail::CountingHeapFree),
                                            reinterpret_cast<void**>(&detail::OriginalHeapFree()))
                    ? 1
                    : 0;
    return installed == 1;
}

inline Counts Now() {
    Counts counts;
    counts.sleeps = InterlockedCompareExchange(&detail::SleepCount(), 0, 0);
    counts.liveBlocks = InterlockedCompareExchange(&detail::LiveCount(), 0, 0);
    return counts;
}

}  // namespace library_calls

#endif
