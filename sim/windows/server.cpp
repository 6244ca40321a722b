// sorbelsim.dll: the simulated Core Audio served to the platform's COM runtime. The class
// factory of the device enumerator hands out the simulator's enumerator, the C control
// functions of sorbelsim.h reach the same process-wide system, and an IMallocSpy watches the
// task allocator so that property strings freed by the platform's PropVariantClear are
// counted as freed.
//
// Threading: the factory and the control functions may be called from any thread. The
// malloc spy is called by the task allocator with the allocator's own lock held; it only
// notes the block under a lock of its own, which nothing else is taken inside, and the
// strings are reconciled later under the system's lock (the system's lock is held while a
// string is allocated, so the spy must never wait for it).
#define SORBELSIM_BUILDING
#include "sorbelsim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demo_endpoints.h"
#include "simulator.h"
#include "system.h"

using sim::detail::System;

namespace {

// --- property strings and the task allocator ----------------------------------------------

std::mutex g_freedMu;
std::vector<void*> g_freed;  // task-allocator blocks freed since the last reconciliation

void NoteFreed(void* block) {
    std::lock_guard<std::mutex> lock(g_freedMu);
    g_freed.push_back(block);
}

// Forgets the strings that the process has freed since the last time (system lock held).
void ReconcileFreedStringsLocked(System& system) {
    std::vector<void*> freed;
    {
        std::lock_guard<std::mutex> lock(g_freedMu);
        freed.swap(g_freed);
    }
    for (void* block : freed) system.strings.erase(static_cast<const WCHAR*>(block));
}

// The process-lifetime objects of the server (the spy, the class factory): each answers for
// IUnknown and its one interface, and keeps no count, since it is never freed (the DLL
// never unloads: DllCanUnloadNow).
template <class Interface, const IID& kInterfaceId>
class StaticObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kInterfaceId)) {
            *ppv = static_cast<Interface*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

class MallocSpy final : public StaticObject<IMallocSpy, IID_IMallocSpy> {
public:

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override { return actual; }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override {
        if (request != nullptr) NoteFreed(request);
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL) override {
        // A block given up by a reallocation is as good as freed.
        if (request != nullptr) NoteFreed(request);
        *newRequest = request;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}
};

MallocSpy g_spy;
std::atomic<bool> g_spyRegistered{false};

// --- posts to no window --------------------------------------------------------------------

// A post with a null window goes to the posting thread's own queue, where no window of the
// host's sees it. The simulator reads those of the threads it delivers on.
std::mutex g_nullPostsMu;
std::vector<SorbelSimPost> g_nullPosts;

void ClearNullWindowPosts() {
    std::lock_guard<std::mutex> lock(g_nullPostsMu);
    g_nullPosts.clear();
}

// --- the system as a host first meets it ---------------------------------------------------

std::once_flag g_started;

// Without the spy no freed string would be noticed, so a failure is reported by Reset.
HRESULT RegisterSpy() {
    if (g_spyRegistered.load()) return S_OK;
    const HRESULT hr = CoRegisterMallocSpy(&g_spy);
    if (SUCCEEDED(hr)) g_spyRegistered = true;
    return hr;
}

// On first use, not in DllMain: starting the notification thread must not happen under the
// loader lock.
void EnsureStarted() {
    std::call_once(g_started, [] {
        RegisterSpy();
        sim::Reset();
        for (const sim::DemoEndpoint& demo : sim::kDemoEndpoints) sim::AddDemoEndpoint(demo);
        sim::SetDefaultEndpoint(sim::kDemoDefaultId);
        sim::AddDemoMicrophones();
    });
}

std::atomic<bool> g_served{false};
// Enumerators the factory handed out on this thread: SorbelSimEnumeratorIsKit compares it
// before and after a creation of its own, which other threads' creations cannot disturb.
thread_local unsigned long t_servedOnThisThread = 0;
HMODULE g_module = nullptr;

// --- the class factory -----------------------------------------------------------------------

class EnumeratorFactory final : public StaticObject<IClassFactory, IID_IClassFactory> {
public:
    // The simulator's CoCreateInstance, faults included. The COM runtime gives a caller
    // nothing of a failed creation, so what a failing call left is released here rather
    // than leaked.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        EnsureStarted();
        g_served = true;
        ++t_servedOnThisThread;
        void* object = nullptr;
        const HRESULT hr = SimulatedCoCreateInstance(CLSID_MMDeviceEnumerator, outer, CLSCTX_INPROC_SERVER, riid,
                                                     &object);
        if (FAILED(hr)) {
            if (object != nullptr) static_cast<IUnknown*>(object)->Release();
            object = nullptr;
        }
        *ppv = object;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

EnumeratorFactory g_factory;

// --- control helpers -----------------------------------------------------------------------

template <class Action>
HRESULT Guarded(Action action) {
    EnsureStarted();
    try {
        return action();
    } catch (const std::invalid_argument&) {
        return E_INVALIDARG;
    } catch (...) {
        return E_FAIL;
    }
}

// The journal's entry at `index`, copied out by `fill` into a cleared `out` under the
// system lock.
template <class Out, class Fill>
HRESULT CopyJournalEntry(UINT index, Out* out, Fill fill) {
    return Guarded([&] {
        if (out == nullptr) return E_INVALIDARG;
        System& system = System::Get();
        std::lock_guard<std::mutex> lock(system.mu);
        if (index >= system.journal.size()) return E_INVALIDARG;
        *out = Out();
        fill(system, system.journal[index], out);
        return S_OK;
    });
}

void CopyText(char (&to)[SORBELSIM_TEXT_CHARS], const std::string& from) {
    const std::size_t length = std::min(from.size(), sizeof to - 1);
    std::memcpy(to, from.data(), length);
    to[length] = 0;
}

std::u16string Utf16(const WCHAR* text) {
    if (text == nullptr) return std::u16string();
    std::u16string out;
    for (; *text != 0; ++text) out += static_cast<char16_t>(*text);
    return out;
}

sim::PropertyForm FormOf(int form) {
    switch (form) {
    case SORBELSIM_PROPERTY_STRING: return sim::PropertyForm::String;
    case SORBELSIM_PROPERTY_ABSENT: return sim::PropertyForm::Absent;
    case SORBELSIM_PROPERTY_NON_STRING: return sim::PropertyForm::NonString;
    case SORBELSIM_PROPERTY_NULL_STRING: return sim::PropertyForm::NullString;
    }
    throw std::invalid_argument("sorbelsim: unknown property form");
}

constexpr int kOpCount = static_cast<int>(sim::detail::kOpCount);

}  // namespace

// --- the platform's way in ----------------------------------------------------------------------

namespace sim::detail {

// The notification thread gets its message queue before anything can post to it: a post to
// a thread without one is refused, and would go unseen.
void NotificationThreadStarting() {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

void DeliveryEnded() {
    MSG msg;
    // A window of -1 reads only what was posted to the thread itself, that is, to no window;
    // the messages of the thread's windows stay where they are.
    while (PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) {
        std::lock_guard<std::mutex> lock(g_nullPostsMu);
        g_nullPosts.push_back({msg.message, msg.wParam, msg.lParam});
    }
}

void* NewStringBlockLocked(System& system, std::size_t bytes) {
    void* block = CoTaskMemAlloc(bytes);
    // A block freed before may come back at the same address: its old record goes first.
    if (block != nullptr) ReconcileFreedStringsLocked(system);
    return block;
}

void FreeStringBlock(void* block) { CoTaskMemFree(block); }

}  // namespace sim::detail

// The system is started on first use. The DLL pins itself on loading: the notification
// thread and the callbacks it calls live as long as the process, and a FreeLibrary (the COM
// runtime's, at its last CoUninitialize) must not take the code away under them, nor stop
// the thread under the loader lock.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(instance), &pinned);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_MMDeviceEnumerator)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

// Never: the notification thread and the callbacks the library registered live in here.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

// --- the control functions ------------------------------------------------------------------

HRESULT SorbelSimReset(void) {
    return Guarded([] {
        sim::Reset();
        ClearNullWindowPosts();
        return RegisterSpy();
    });
}

void SorbelSimShutdown(void) {
    EnsureStarted();
    sim::Shutdown();
}

HRESULT SorbelSimAddEndpoint(const SorbelSimEndpoint* endpoint) { return SorbelSimAddEndpointOfFlow(endpoint, eRender); }

HRESULT SorbelSimAddEndpointOfFlow(const SorbelSimEndpoint* endpoint, int flow) {
    return Guarded([&] {
        if (endpoint == nullptr || endpoint->id == nullptr) return E_INVALIDARG;
        if (flow != eRender && flow != eCapture) return E_INVALIDARG;
        sim::EndpointConfig config;
        config.id = endpoint->id;
        config.interfaceName = Utf16(endpoint->interfaceName);
        config.deviceDesc = Utf16(endpoint->deviceDesc);
        config.interfaceNameForm = FormOf(endpoint->interfaceNameForm);
        config.deviceDescForm = FormOf(endpoint->deviceDescForm);
        config.active = endpoint->active != FALSE;
        config.masterLevel = endpoint->masterLevel;
        config.masterMute = endpoint->masterMute;
        config.sessionLevel = endpoint->sessionLevel;
        config.sessionMute = endpoint->sessionMute;
        config.flow = static_cast<EDataFlow>(flow);
        sim::AddEndpoint(config);
        return S_OK;
    });
}

HRESULT SorbelSimSetActive(const char* id, BOOL active) {
    return Guarded([&] {
        if (id == nullptr) return E_INVALIDARG;
        sim::SetActive(id, active != FALSE);
        return S_OK;
    });
}

HRESULT SorbelSimRemoveEndpoint(const char* id) {
    return Guarded([&] {
        if (id == nullptr) return E_INVALIDARG;
        sim::RemoveEndpoint(id);
        return S_OK;
    });
}

HRESULT SorbelSimRenameEndpoint(const char* id, const WCHAR* interfaceName, const WCHAR* deviceDesc) {
    return Guarded([&] {
        if (id == nullptr) return E_INVALIDARG;
        sim::RenameEndpoint(id, Utf16(interfaceName), Utf16(deviceDesc));
        return S_OK;
    });
}

HRESULT SorbelSimSetDefaultEndpoint(const char* id) {
    return Guarded([&] {
        if (id == nullptr)
            sim::ClearDefaultEndpoint();
        else
            sim::SetDefaultEndpoint(id);
        return S_OK;
    });
}

HRESULT SorbelSimSetDefaultEndpointForRole(const char* id, int role) {
    return Guarded([&] {
        if (id == nullptr) return E_INVALIDARG;
        sim::SetDefaultEndpointForRole(id, static_cast<ERole>(role));
        return S_OK;
    });
}

#define SORBELSIM_OTHER(name, type)                                                          \
    HRESULT SorbelSimOther##name(const char* id, type value, const GUID* context) {          \
        return Guarded([&] {                                                                 \
            if (id == nullptr) return E_INVALIDARG;                                          \
            const HRESULT hr = sim::Other##name(id, value, context);                         \
            /* An unknown endpoint is the caller's mistake, as for every other function. */  \
            return hr == sim::detail::E_NOTFOUND ? E_INVALIDARG : hr;                        \
        });                                                                                  \
    }
SORBELSIM_OTHER(SetMasterLevel, float)
SORBELSIM_OTHER(SetMasterMute, BOOL)
SORBELSIM_OTHER(SetSessionLevel, float)
SORBELSIM_OTHER(SetSessionMute, BOOL)
#undef SORBELSIM_OTHER

namespace {

template <class Change>
HRESULT OtherChange(const char* id, float level, Change change) {
    return Guarded([&] {
        if (id == nullptr || !sim::detail::ValidLevel(level)) return E_INVALIDARG;
        System& system = System::Get();
        std::lock_guard<std::mutex> lock(system.mu);
        sim::detail::EndpointPtr ep = system.FindLocked(id);
        if (!ep) return E_INVALIDARG;
        change(system, *ep);
        return S_OK;
    });
}

}  // namespace

HRESULT SorbelSimOtherSetMaster(const char* id, float level, BOOL mute, const GUID* context) {
    return OtherChange(id, level, [&](System& system, sim::detail::Endpoint& ep) {
        system.ChangeEndpointLocked(ep, level, mute, context);
    });
}

HRESULT SorbelSimOtherSetSession(const char* id, float level, BOOL mute, const GUID* context) {
    return OtherChange(id, level, [&](System& system, sim::detail::Endpoint& ep) {
        system.ChangeSessionLocked(ep, level, mute, context);
    });
}

HRESULT SorbelSimGetLevels(const char* id, SorbelSimLevels* levels) {
    return Guarded([&] {
        if (id == nullptr || levels == nullptr) return E_INVALIDARG;
        levels->masterLevel = sim::MasterLevel(id);
        levels->masterMute = sim::MasterMute(id);
        levels->sessionLevel = sim::SessionLevel(id);
        levels->sessionMute = sim::SessionMute(id);
        return S_OK;
    });
}

namespace {

HRESULT CopyId(const std::string& id, char* out, UINT size) {
    if (out == nullptr || size == 0) return E_INVALIDARG;
    if (id.size() >= size) return E_INVALIDARG;
    std::memcpy(out, id.c_str(), id.size() + 1);
    return S_OK;
}

}  // namespace

HRESULT SorbelSimActiveEndpointId(UINT index, char* id, UINT size) {
    return Guarded([&] {
        const std::vector<sim::EndpointConfig> active = sim::ActiveRenderEndpoints();
        return index < active.size() ? CopyId(active[index].id, id, size) : E_INVALIDARG;
    });
}

HRESULT SorbelSimDefaultEndpointId(char* id, UINT size) {
    return Guarded([&] {
        System& system = System::Get();
        std::lock_guard<std::mutex> lock(system.mu);
        const sim::detail::EndpointPtr ep = system.DefaultLocked(eRender, eConsole);
        if (!ep) return E_INVALIDARG;
        return CopyId(ep->config.id, id, size);
    });
}

namespace {

// One of the endpoint's names as it is now, cut to size - 1 code units.
HRESULT CopyName(const char* id, std::u16string sim::EndpointConfig::*name, WCHAR* text, UINT size) {
    return Guarded([&] {
        if (id == nullptr || text == nullptr || size == 0) return E_INVALIDARG;
        System& system = System::Get();
        std::lock_guard<std::mutex> lock(system.mu);
        sim::detail::EndpointPtr ep = system.FindLocked(id);
        if (!ep) return E_INVALIDARG;
        const std::u16string& value = ep->config.*name;
        const std::size_t length = std::min<std::size_t>(value.size(), size - 1);
        std::memcpy(text, value.data(), length * sizeof(WCHAR));
        text[length] = 0;
        return S_OK;
    });
}

}  // namespace

HRESULT SorbelSimEndpointDescription(const char* id, WCHAR* text, UINT size) {
    return CopyName(id, &sim::EndpointConfig::deviceDesc, text, size);
}

HRESULT SorbelSimEndpointInterfaceName(const char* id, WCHAR* text, UINT size) {
    return CopyName(id, &sim::EndpointConfig::interfaceName, text, size);
}

void SorbelSimWaitForNotifications(void) {
    EnsureStarted();
    sim::WaitForNotifications();
}

UINT SorbelSimJournalSize(void) {
    EnsureStarted();
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return static_cast<UINT>(system.journal.size());
}

HRESULT SorbelSimJournalAt(UINT index, SorbelSimJournalEntry* out) {
    return CopyJournalEntry(index, out, [](const System& system, const sim::JournalEntry& entry,
                                           SorbelSimJournalEntry* out) {
        out->op = static_cast<int>(entry.op);
        CopyText(out->object, entry.object);
        CopyText(out->endpointId, entry.endpointId);
        CopyText(out->created, entry.created);
        out->callback = entry.callback;
        out->hasLevel = entry.level.has_value();
        out->level = entry.level.value_or(0.0f);
        out->hasFlag = entry.flag.has_value();
        out->flag = entry.flag.value_or(FALSE);
        out->hasContext = entry.context.has_value();
        out->context = entry.context.value_or(GUID_NULL);
        out->result = entry.result;
        out->hasReferences = entry.references.has_value();
        out->references = entry.references.value_or(0);
        out->onNotificationThread = system.running && entry.thread == system.workerId;
        CopyText(out->event, entry.event);
    });
}

HRESULT SorbelSimCallArgumentsAt(UINT index, SorbelSimCallArguments* out) {
    return CopyJournalEntry(index, out, [](const System&, const sim::JournalEntry& entry,
                                           SorbelSimCallArguments* out) {
        out->hasClassContext = entry.classContext.has_value();
        out->classContext = entry.classContext.value_or(0);
        out->hasDataFlow = entry.dataFlow.has_value();
        out->dataFlow = entry.dataFlow.value_or(eRender);
        out->hasStateMask = entry.stateMask.has_value();
        out->stateMask = entry.stateMask.value_or(0);
        out->hasRole = entry.role.has_value();
        out->role = entry.role.value_or(eConsole);
        out->hasStoreAccess = entry.storeAccess.has_value();
        out->storeAccess = entry.storeAccess.value_or(0);
        out->hasSession = entry.session.has_value();
        out->session = entry.session.value_or(GUID_NULL);
        out->hasStreamFlags = entry.streamFlags.has_value();
        out->streamFlags = entry.streamFlags.value_or(0);
    });
}

void SorbelSimClearJournal(void) {
    EnsureStarted();
    sim::ClearJournal();
}

void SorbelSimGetCounts(SorbelSimCounts* counts) {
    EnsureStarted();
    if (counts == nullptr) return;
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    ReconcileFreedStringsLocked(system);
    counts->objects = static_cast<UINT>(system.objects.size());
    counts->propertyStrings = static_cast<UINT>(system.strings.size());
    counts->registrations = static_cast<UINT>(system.registrations.size());
}

UINT SorbelSimRefusedUnregistrations(void) {
    EnsureStarted();
    return static_cast<UINT>(sim::RefusedUnregistrations());
}

UINT SorbelSimDescribeLive(char* buffer, UINT size) {
    EnsureStarted();
    System& system = System::Get();
    {
        std::lock_guard<std::mutex> lock(system.mu);
        ReconcileFreedStringsLocked(system);
    }
    const std::string text = system.DescribeLive();
    if (buffer != nullptr && size > 0) {
        const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), length);
        buffer[length] = 0;
    }
    return static_cast<UINT>(text.size());
}

int SorbelSimOpCount(void) { return kOpCount; }

const char* SorbelSimOpName(int op) {
    if (op < 0 || op >= kOpCount) return "?";
    return sim::OpName(static_cast<sim::Op>(op));
}

int SorbelSimOpByName(const char* name) {
    if (name == nullptr) return -1;
    for (int op = 0; op < kOpCount; ++op)
        if (std::strcmp(name, sim::OpName(static_cast<sim::Op>(op))) == 0) return op;
    return -1;
}

HRESULT SorbelSimInjectFault(const SorbelSimFault* fault) {
    return Guarded([&] {
        if (fault == nullptr || fault->op < 0 || fault->op >= kOpCount) return E_INVALIDARG;
        sim::Fault armed;
        armed.op = static_cast<sim::Op>(fault->op);
        armed.result = fault->result;
        armed.nth = fault->nth;
        armed.every = fault->every != FALSE;
        armed.leaveObject = fault->leaveObject != FALSE;
        sim::InjectFault(armed);
        return S_OK;
    });
}

HRESULT SorbelSimInjectSuccessCode(int op, HRESULT result, int nth, BOOL every) {
    return Guarded([&] {
        if (op < 0 || op >= kOpCount) return E_INVALIDARG;
        sim::InjectSuccessCode({static_cast<sim::Op>(op), result, nth, every != FALSE});
        return S_OK;
    });
}

UINT SorbelSimTakeNullWindowPosts(SorbelSimPost* posts, UINT size) {
    EnsureStarted();
    std::vector<SorbelSimPost> taken;
    {
        std::lock_guard<std::mutex> lock(g_nullPostsMu);
        taken.swap(g_nullPosts);
    }
    for (UINT i = 0; posts != nullptr && i < size && i < taken.size(); ++i) posts[i] = taken[i];
    return static_cast<UINT>(taken.size());
}

void SorbelSimClearFaults(void) {
    EnsureStarted();
    sim::ClearFaults();
}

BOOL SorbelSimServed(void) { return g_served.load() ? TRUE : FALSE; }

HRESULT SorbelSimSetDeliveryMode(const SorbelSimDeliveryMode* mode) {
    return Guarded([&] {
        if (mode == nullptr) return E_INVALIDARG;
        sim::DeliveryMode delivery;
        delivery.synchronous = mode->synchronous != FALSE;
        delivery.heldByDelivery = mode->heldByDelivery != FALSE;
        delivery.beforeCall = std::chrono::milliseconds(mode->beforeCallMs);
        delivery.beforeRelease = std::chrono::milliseconds(mode->beforeReleaseMs);
        delivery.beforeObjectRelease = std::chrono::milliseconds(mode->beforeObjectReleaseMs);
        delivery.sinksUnreferenced = mode->sinksUnreferenced != FALSE;
        delivery.clientsUnreferenced = mode->clientsUnreferenced != FALSE;
        delivery.staleObjects =
            mode->staleObjectsAnswerReads != FALSE ? sim::StaleObjects::AnswerReads : sim::StaleObjects::RefuseAll;
        sim::SetDeliveryMode(delivery);
        return S_OK;
    });
}

UINT SorbelSimDeliveriesHoldingCallbacks(void) {
    EnsureStarted();
    return static_cast<UINT>(sim::DeliveriesHoldingCallbacks());
}

// The context is made from this DLL's own manifest resource, so its assembly folder is the
// folder this DLL was loaded from, and the COM runtime loads this very copy for the class.
// ActivateActCtx takes a reference of its own: the handle goes at once, and the context
// lives until its deactivation.
HRESULT SorbelSimActivate(ULONG_PTR* cookie) {
    if (cookie == nullptr) return E_INVALIDARG;
    *cookie = 0;
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.hModule = g_module;
    request.lpResourceName = MAKEINTRESOURCEW(SORBELSIM_MANIFEST_RESOURCE);
    const HANDLE context = CreateActCtxW(&request);
    if (context == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    ULONG_PTR activated = 0;
    const BOOL ok = ActivateActCtx(context, &activated);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    ReleaseActCtx(context);
    if (!ok) return HRESULT_FROM_WIN32(error);
    *cookie = activated;
    return S_OK;
}

HRESULT SorbelSimDeactivate(ULONG_PTR cookie) {
    if (cookie == 0) return E_INVALIDARG;
    if (!DeactivateActCtx(0, cookie)) return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

// Asks the COM runtime for the device enumerator exactly as the library does, on the
// calling thread, and sees whether this DLL's factory made it. COM is initialised for the
// question alone when the thread has not done so, and left as it was.
HRESULT SorbelSimEnumeratorIsKit(void) {
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const unsigned long before = t_servedOnThisThread;
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                  reinterpret_cast<void**>(&enumerator));
    const bool ours = t_servedOnThisThread != before;
    if (enumerator != nullptr) enumerator->Release();
    if (SUCCEEDED(initialized)) CoUninitialize();
    if (FAILED(hr)) return hr;
    return ours ? S_OK : S_FALSE;
}

HRESULT SorbelSimRemoveEndpointAtCall(int op, int nth, const char* id) {
    return Guarded([&] {
        if (id == nullptr || op < 0 || op >= kOpCount || nth < 1) return E_INVALIDARG;
        const std::string endpoint = id;
        {
            System& system = System::Get();
            std::lock_guard<std::mutex> lock(system.mu);
            if (!system.FindLocked(endpoint)) return E_INVALIDARG;
        }
        // The action runs inside a platform call made by the library: nothing may be thrown
        // out of it, and the notification thread cannot wait for its own deliveries.
        sim::AtCall(static_cast<sim::Op>(op), nth, [endpoint] {
            try {
                sim::RemoveEndpoint(endpoint);
                if (std::this_thread::get_id() != sim::NotificationThread()) sim::WaitForNotifications();
            } catch (...) {
            }
        });
        return S_OK;
    });
}

UINT SorbelSimForgetOrphanedRegistrations(void) {
    EnsureStarted();
    return static_cast<UINT>(sim::ForgetOrphanedRegistrations());
}

HRESULT SorbelSimDisconnectSession(const char* id, int reason) {
    return Guarded([&] {
        if (id == nullptr || reason < DisconnectReasonDeviceRemoval || reason > DisconnectReasonExclusiveModeOverride)
            return E_INVALIDARG;
        {
            System& system = System::Get();
            std::lock_guard<std::mutex> lock(system.mu);
            if (!system.FindLocked(id)) return E_INVALIDARG;
        }
        sim::DisconnectSession(id, static_cast<AudioSessionDisconnectReason>(reason));
        return S_OK;
    });
}

HRESULT SorbelSimStopAudioService(BOOL announced) {
    return Guarded([&] {
        sim::StopAudioService(announced != FALSE);
        return S_OK;
    });
}

HRESULT SorbelSimStartAudioService(BOOL enumeratorsSurvive) {
    return Guarded([&] {
        sim::StartAudioService(enumeratorsSurvive != FALSE);
        return S_OK;
    });
}
