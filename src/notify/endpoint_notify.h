// CEndpointNotify: the library's watch of the system's endpoints. It tells the host, by a
// window message whose wParam says what happened, that render endpoints came, went or
// changed state, that the console default moved, that the bound endpoint is no longer
// active, or that an endpoint's names changed. The bound endpoint leaving marks the
// binding lost (binding_loss.h), and its loss is told once per binding.
//
// Threading: the platform calls the IMMNotificationClient methods, QueryInterface, AddRef
// and Release on threads of its own from the moment the watch is registered, while the
// host's thread may write the settings (the message target and the bound endpoint's id). A
// callback takes one snapshot of the settings and posts at most two messages: it never
// waits, holds no lock, allocates nothing and calls nothing but PostMessageW.
#ifndef SORBEL_NOTIFY_ENDPOINT_NOTIFY_H
#define SORBEL_NOTIFY_ENDPOINT_NOTIFY_H

#include "notify/com_sink.h"

namespace sorbel {

// How much of the bound endpoint's id the callbacks compare. Ids are far shorter in
// practice; a longer one is compared on this many units, so a stranger sharing them could
// only bring a message too many, never take one away.
constexpr UINT kWatchIdUnits = 128;

struct WatchedEndpointId {
    WCHAR units[kWatchIdUnits];
};

struct EndpointWatchSettings {
    enum Bound : UINT { kNothingBound, kBoundKnown, kBoundUnknown };

    HWND window = nullptr;
    UINT message = DEFAULT_NOTIFY_MESSAGE;
    // What is bound: nothing, an endpoint of the id below, or one whose id could not be read
    // (then every endpoint that goes counts as the bound one).
    UINT bound = kNothingBound;
    UINT idUnits = 0;   // units of `id` in use; kWatchIdUnits with `idCut` for a longer id
    UINT idCut = 0;
    std::uint32_t bindingSerial = 0;  // of the binding whose endpoint is watched (binding_loss.h)
    WatchedEndpointId id = {};
};

struct EndpointWatchLayout {
    using Value = EndpointWatchSettings;
    struct Slot {
        std::atomic<std::uintptr_t> window{0};
        std::atomic<std::uint32_t> message{0};
        std::atomic<std::uint32_t> bound{0};
        std::atomic<std::uint32_t> idUnits{0};
        std::atomic<std::uint32_t> idCut{0};
        std::atomic<std::uint32_t> bindingSerial{0};
        AtomicWords<WatchedEndpointId> id;
    };
    static void Store(Slot& slot, const EndpointWatchSettings& settings) noexcept;
    static EndpointWatchSettings Load(const Slot& slot) noexcept;
};

class SharedWatchSettings : public VersionedSettings<EndpointWatchLayout> {
public:
    // Message 0 is the default message.
    void SetTarget(HWND window, UINT message) noexcept;
    // A null id: an endpoint is bound, but its id is not known.
    void SetBoundEndpoint(LPCWSTR id, std::uint32_t bindingSerial) noexcept;
    void ClearBoundEndpoint() noexcept;
};

class CEndpointNotify final : public ComCallback<CEndpointNotify, IMMNotificationClient> {
public:
    static const IID& InterfaceId() noexcept { return IID_IMMNotificationClient; }

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) override;
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR pwstrDeviceId) override;
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR pwstrDeviceId) override;
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR pwstrDefaultDeviceId) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) override;

    SharedWatchSettings& Settings() noexcept { return settings_; }

private:
    SharedWatchSettings settings_;
};

}  // namespace sorbel

#endif
