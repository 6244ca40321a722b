// What the two notification sinks share: a hand-written IUnknown with an atomic count
// that starts at zero and destroys the sink on the last Release, the sink's own platform
// objects, and its settings.
#ifndef SORBEL_NOTIFY_COM_SINK_H
#define SORBEL_NOTIFY_COM_SINK_H

#include <atomic>

#include "core/com_ref.h"
#include "notify/endpoint_objects.h"
#include "notify/event_context.h"
#include "notify/sink_settings.h"
#include "platform/platform.h"

namespace sorbel {

// `Sink` derives from ComSink<Sink, Interface> and provides `static const IID& InterfaceId()`.
template <class Sink, class Interface>
class ComSink : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        if (SameGuid(riid, IID_IUnknown) || SameGuid(riid, Sink::InterfaceId())) {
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
        if (remaining == 0) DestroyObject(static_cast<Sink*>(this));
        return remaining;
    }

    // Written by the exported functions while callbacks may be reading them.
    SharedSinkSettings& Settings() noexcept { return settings_; }
    const SharedSinkSettings& Settings() const noexcept { return settings_; }

    // Destroys a sink that never gained a reference, as its last Release would.
    static void DestroyUnregistered(Sink* sink) noexcept { DestroyObject(sink); }

protected:
    ComSink() = default;
    ComSink(const ComSink&) = delete;
    ComSink& operator=(const ComSink&) = delete;
    // The sink's own references go in the reverse order of acquisition.
    ~ComSink() { objects_.ReleaseAll(); }

    SinkEndpointObjects objects_;
    SharedSinkSettings settings_;

private:
    std::atomic<ULONG> refCount_{0};
};

}  // namespace sorbel

#endif
