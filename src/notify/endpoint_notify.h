// CEndpointNotify: the library's watch of the system's endpoints. It tells the host, by a
// window message whose wParam says what happened and of which flow, that render or capture
// endpoints came, went or changed state, that a default of the console or communications
// role moved, that a bound endpoint is no longer active, or that an endpoint's names
// changed. A bound endpoint leaving marks its binding lost (binding_loss.h), told once per
// binding; the render and the capture binding are watched alike, each with its own record.
//
// Telling the flows apart. A callback names an endpoint by its id alone, so the watch
// learns its flow: an id that is one of the two bound ids belongs to that binding's flow,
// without a call; any other is looked up on the watch's own enumerator (GetDevice, then
// QueryInterface for IMMEndpoint and GetDataFlow), as the platform's own documented sample
// client calls the enumerator from inside these callbacks. An endpoint removed outright can
// no longer be found (an unplugged one only changes state and stays findable): for it, and
// for one that left while its lookup failed, the watch asks which list the host last
// listed could hold it. The host's thread publishes, with each listing of either flow and
// when the watch starts, a hash of every id of the list into the watch's settings (up to
// kWatchListedIds a flow; a longer list, or one whose ids could not all be read, may hold
// any id). The change is told for each flow whose list may have held the id, and for none
// when neither did: it changes no list the host holds. An endpoint that came, or whose
// names changed, and whose lookup fails may be of either flow: it is told for both, since
// a host then lists one list again for nothing at worst, where a message withheld would
// leave it without the endpoint. So a render message never stands for a change the watch
// knows to be a capture one, nor the other way round.
//
// Threading: the platform calls the IMMNotificationClient methods, QueryInterface, AddRef
// and Release on threads of its own from the moment the watch is registered, while the
// host's thread may write the settings (the message target and the bound endpoints' ids).
// A callback takes one snapshot of the settings, may look the endpoint up as above and posts
// at most four messages: it never waits, holds no lock, allocates nothing of the library's
// and calls nothing but that lookup and PostMessageW. The watch holds a reference of its
// own to the enumerator its lookups use, taken before the registration and released at its
// destruction, which comes only after its unregistration. That is another enumerator than
// the one it is registered with: a watch whose unregistration fails stays alive for the
// platform that may still call it, and with one enumerator for both it would keep its own
// registration alive as well.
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

// The ids of one list the host last listed, hashed (ListedIdHash); `whole` is 0 when the list
// may hold ids that are not here (longer than kWatchListedIds, or ids that could not be read).
constexpr UINT kWatchListedIds = 16;

struct ListedIds {
    std::uint32_t count;
    std::uint32_t whole;
    std::uint32_t hashes[kWatchListedIds];
};

// FNV-1a over the id's UTF-16 units; a null id hashes as the empty one.
std::uint32_t ListedIdHash(LPCWSTR id) noexcept;

// One binding as the watch sees it.
struct WatchedBinding {
    enum Bound : UINT { kNothingBound, kBoundKnown, kBoundUnknown };

    // What is bound: nothing, an endpoint of the id below, or one whose id could not be read
    // (then every endpoint of the flow that goes counts as the bound one).
    UINT bound = kNothingBound;
    UINT idUnits = 0;   // units of `id` in use; kWatchIdUnits with `idCut` for a longer id
    UINT idCut = 0;
    std::uint32_t bindingSerial = 0;  // of the binding whose endpoint is watched (binding_loss.h)
    WatchedEndpointId id = {};
};

struct EndpointWatchSettings {
    HWND window = nullptr;
    UINT message = DEFAULT_NOTIFY_MESSAGE;
    WatchedBinding render;
    WatchedBinding capture;
    // Nothing listed yet holds nothing.
    ListedIds renderListed = {0, 1, {}};
    ListedIds captureListed = {0, 1, {}};
};

struct WatchedBindingSlot {
    std::atomic<std::uint32_t> bound{0};
    std::atomic<std::uint32_t> idUnits{0};
    std::atomic<std::uint32_t> idCut{0};
    std::atomic<std::uint32_t> bindingSerial{0};
    AtomicWords<WatchedEndpointId> id;
};

struct EndpointWatchLayout {
    using Value = EndpointWatchSettings;
    struct Slot {
        std::atomic<std::uintptr_t> window{0};
        std::atomic<std::uint32_t> message{0};
        WatchedBindingSlot render;
        WatchedBindingSlot capture;
        AtomicWords<ListedIds> renderListed;
        AtomicWords<ListedIds> captureListed;
    };
    static void Store(Slot& slot, const EndpointWatchSettings& settings) noexcept;
    static EndpointWatchSettings Load(const Slot& slot) noexcept;
};

class SharedWatchSettings : public VersionedSettings<EndpointWatchLayout> {
public:
    // Message 0 is the default message.
    void SetTarget(HWND window, UINT message) noexcept;
    // The binding of `flow`. A null id: an endpoint is bound, but its id is not known.
    void SetBoundEndpoint(LPCWSTR id, std::uint32_t bindingSerial, EDataFlow flow = eRender) noexcept;
    void ClearBoundEndpoint(EDataFlow flow = eRender) noexcept;
    // The ids of the list of `flow` the host has just listed.
    void SetListedIds(const ListedIds& listed, EDataFlow flow) noexcept;

private:
    WatchedBinding& Written(EDataFlow flow) noexcept { return flow == eCapture ? written_.capture : written_.render; }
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

    // Takes over the reference to the enumerator its lookups use (before the registration,
    // once).
    void HoldEnumerator(IMMDeviceEnumerator* enumerator) noexcept;

    ~CEndpointNotify();

private:
    // The flows an endpoint of `id` may be of (kRender, kCapture or both).
    unsigned FlowsOf(const EndpointWatchSettings& settings, LPCWSTR id) noexcept;
    // Its flow as the platform tells it; 0 when the lookup fails.
    unsigned AskFlow(LPCWSTR id) noexcept;
    // An endpoint of `id` came, went or changed state: told for its flows (FlowsOf, or for
    // one that `left`, the lists that may have held it), with the loss of a binding whose
    // endpoint it may be when it left the active set.
    void TellChange(LPCWSTR id, bool left) noexcept;

    SharedWatchSettings settings_;
    IMMDeviceEnumerator* enumerator_ = nullptr;
};

}  // namespace sorbel

#endif
