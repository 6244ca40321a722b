// What the library's callbacks share: a hand-written IUnknown with an atomic count that
// starts at zero and destroys the callback on the last Release, and the count of callbacks
// on their way out; the two notification sinks add their own platform objects and settings.
#ifndef SORBEL_NOTIFY_COM_SINK_H
#define SORBEL_NOTIFY_COM_SINK_H

#include <atomic>

#include "core/com_ref.h"
#include "notify/endpoint_objects.h"
#include "notify/event_context.h"
#include "notify/sink_settings.h"
#include "platform/platform.h"

namespace sorbel {

// Callbacks (the sinks, the endpoint watch) of the whole process that the library has
// unregistered and that are not destroyed yet. The platform may still be inside such a sink after Unregister has returned (in a
// callback it had begun, or in the Release that drops its last reference), so Uninitialize
// waits for this count to reach zero before the library may be unloaded.
inline std::atomic<long> g_sinksLeaving{0};

inline long SinksLeaving() noexcept { return g_sinksLeaving.load(std::memory_order_acquire); }

// What every callback of the library is to the platform: a hand-written IUnknown with an
// atomic count that starts at zero and destroys the callback on the last Release, and its
// place among the callbacks on their way out. `Callback` derives from
// ComCallback<Callback, Interface> and provides `static const IID& InterfaceId()`.
template <class Callback, class Interface>
class ComCallback : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        if (SameGuid(riid, IID_IUnknown) || SameGuid(riid, Callback::InterfaceId())) {
            *ppvObject = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) Destroy(static_cast<Callback*>(this));
        return remaining;
    }

    // Destroys a callback that never gained a reference, as its last Release would.
    static void DestroyUnregistered(Callback* callback) noexcept { Destroy(callback); }

    // Hands the platform's registration back by `unregister`, the platform call (it returns
    // the call's HRESULT). From just before the call until the callback is destroyed, it
    // counts as leaving. A callback whose unregistration fails is still registered and is
    // not waited for. True when the unregistration succeeded.
    template <class UnregisterCall>
    static bool Unregister(Callback* callback, UnregisterCall unregister) noexcept {
        callback->leaving_.store(true, std::memory_order_relaxed);
        g_sinksLeaving.fetch_add(1, std::memory_order_relaxed);
        if (SUCCEEDED(unregister())) return true;
        if (callback->leaving_.exchange(false, std::memory_order_acq_rel))
            g_sinksLeaving.fetch_sub(1, std::memory_order_release);
        return false;
    }

protected:
    ComCallback() = default;
    ComCallback(const ComCallback&) = delete;
    ComCallback& operator=(const ComCallback&) = delete;
    ~ComCallback() = default;

private:
    // The count goes down only once the callback's memory is back, the last of its work.
    static void Destroy(Callback* callback) noexcept {
        const bool leaving = callback->leaving_.exchange(false, std::memory_order_acq_rel);
        DestroyObject(callback);
        if (leaving) g_sinksLeaving.fetch_sub(1, std::memory_order_release);
    }

    std::atomic<ULONG> refCount_{0};
    std::atomic<bool> leaving_{false};
};

// The two sinks of a binding: a callback with its own platform objects on the bound
// endpoint and its settings. `Sink` derives from ComSink<Sink, Interface>.
template <class Sink, class Interface>
class ComSink : public ComCallback<Sink, Interface> {
public:
    // Written by the exported functions while callbacks may be reading them.
    SharedSinkSettings& Settings() noexcept { return settings_; }
    const SharedSinkSettings& Settings() const noexcept { return settings_; }

protected:
    ComSink() = default;
    // The sink's own references go in the reverse order of acquisition.
    ~ComSink() { objects_.ReleaseAll(); }

    SinkEndpointObjects objects_;
    SharedSinkSettings settings_;
};

}  // namespace sorbel

#endif
