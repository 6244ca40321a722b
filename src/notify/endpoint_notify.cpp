#include "notify/endpoint_notify.h"

#include <initializer_list>

#include "core/com_ref.h"

namespace sorbel {

namespace {

void StoreBinding(WatchedBindingSlot& slot, const WatchedBinding& binding) noexcept {
    slot.bound.store(binding.bound, std::memory_order_release);
    slot.idUnits.store(binding.idUnits, std::memory_order_release);
    slot.idCut.store(binding.idCut, std::memory_order_release);
    slot.bindingSerial.store(binding.bindingSerial, std::memory_order_release);
    slot.id.Store(binding.id);
}

WatchedBinding LoadBinding(const WatchedBindingSlot& slot) noexcept {
    WatchedBinding binding;
    binding.bound = slot.bound.load(std::memory_order_acquire);
    binding.idUnits = slot.idUnits.load(std::memory_order_acquire);
    binding.idCut = slot.idCut.load(std::memory_order_acquire);
    binding.bindingSerial = slot.bindingSerial.load(std::memory_order_acquire);
    binding.id = slot.id.Load();
    return binding;
}

}  // namespace

void EndpointWatchLayout::Store(Slot& slot, const EndpointWatchSettings& settings) noexcept {
    slot.window.store(reinterpret_cast<std::uintptr_t>(settings.window), std::memory_order_release);
    slot.message.store(settings.message, std::memory_order_release);
    StoreBinding(slot.render, settings.render);
    StoreBinding(slot.capture, settings.capture);
    slot.renderListed.Store(settings.renderListed);
    slot.captureListed.Store(settings.captureListed);
}

EndpointWatchSettings EndpointWatchLayout::Load(const Slot& slot) noexcept {
    EndpointWatchSettings settings;
    settings.window = reinterpret_cast<HWND>(slot.window.load(std::memory_order_acquire));
    settings.message = slot.message.load(std::memory_order_acquire);
    settings.render = LoadBinding(slot.render);
    settings.capture = LoadBinding(slot.capture);
    settings.renderListed = slot.renderListed.Load();
    settings.captureListed = slot.captureListed.Load();
    return settings;
}

// The bound endpoint's part of written_ stays as it was, so retargeting does not forget the id.
void SharedWatchSettings::SetTarget(HWND window, UINT message) noexcept {
    written_.window = window;
    written_.message = message != 0 ? message : DEFAULT_NOTIFY_MESSAGE;
    Publish();
}

void SharedWatchSettings::SetBoundEndpoint(LPCWSTR id, std::uint32_t bindingSerial, EDataFlow flow) noexcept {
    WatchedBinding& binding = Written(flow);
    binding.bindingSerial = bindingSerial;
    binding.bound = id != nullptr ? WatchedBinding::kBoundKnown : WatchedBinding::kBoundUnknown;
    UINT units = 0;
    for (; id != nullptr && units < kWatchIdUnits && id[units] != 0; ++units) binding.id.units[units] = id[units];
    binding.idUnits = units;
    binding.idCut = id != nullptr && units == kWatchIdUnits && id[units] != 0 ? 1 : 0;
    Publish();
}

void SharedWatchSettings::ClearBoundEndpoint(EDataFlow flow) noexcept {
    WatchedBinding& binding = Written(flow);
    binding.bound = WatchedBinding::kNothingBound;
    binding.bindingSerial = 0;
    binding.idUnits = 0;
    binding.idCut = 0;
    Publish();
}

void SharedWatchSettings::SetListedIds(const ListedIds& listed, EDataFlow flow) noexcept {
    (flow == eCapture ? written_.captureListed : written_.renderListed) = listed;
    Publish();
}

std::uint32_t ListedIdHash(LPCWSTR id) noexcept {
    std::uint32_t hash = 2166136261u;
    for (; id != nullptr && *id != 0; ++id) hash = (hash ^ static_cast<std::uint32_t>(*id)) * 16777619u;
    return hash;
}

void CEndpointNotify::HoldEnumerator(IMMDeviceEnumerator* enumerator) noexcept { enumerator_ = enumerator; }

// The last reference has gone, so no callback can come any more: the enumerator may go too.
CEndpointNotify::~CEndpointNotify() { ReleaseAndClear(enumerator_); }

namespace {

constexpr unsigned kRender = 1;
constexpr unsigned kCapture = 2;

// Whether `id` may be the bound endpoint's: exactly its id, or, for an id that was cut or
// could not be read, possibly so.
bool MayBeBound(const WatchedBinding& settings, LPCWSTR id) noexcept {
    if (settings.bound == WatchedBinding::kNothingBound) return false;
    if (settings.bound == WatchedBinding::kBoundUnknown) return true;
    if (id == nullptr) return false;
    for (UINT i = 0; i < settings.idUnits; ++i)
        if (id[i] != settings.id.units[i]) return false;
    return settings.idCut != 0 || id[settings.idUnits] == 0;
}

// Exactly the bound endpoint's id, known whole.
bool IsBoundId(const WatchedBinding& settings, LPCWSTR id) noexcept {
    return settings.bound == WatchedBinding::kBoundKnown && settings.idCut == 0 && MayBeBound(settings, id);
}

bool IsNameKey(const PROPERTYKEY& key) noexcept {
    for (const PROPERTYKEY* name : {&PKEY_DeviceInterface_FriendlyName, &PKEY_Device_DeviceDesc})
        if (key.pid == name->pid && SameGuid(key.fmtid, name->fmtid)) return true;
    return false;
}

// Without a window nothing is posted. PostMessageW queues the message and does not wait for the
// host to handle it.
void Tell(const EndpointWatchSettings& settings, WPARAM what) noexcept {
    if (settings.window != nullptr) PostMessageW(settings.window, settings.message, what, 0);
}

// The bound endpoint left the active set: the binding is lost for good, also when an
// endpoint of the same id is back by the time the host looks. Where the id could not be
// read or was cut, an endpoint that goes may be the bound one: the host is told, but the
// binding is not taken for lost on a guess.
void TellBoundEndpointLost(const EndpointWatchSettings& settings, const WatchedBinding& binding,
                           BindingLossRecord& record) noexcept {
    if (binding.bound == WatchedBinding::kBoundKnown && binding.idCut == 0)
        MarkBindingLost(record, binding.bindingSerial);
    TellBindingLost(record, binding.bindingSerial, settings.window, settings.message);
}

bool MayHaveListed(const ListedIds& listed, LPCWSTR id) noexcept {
    if (listed.whole == 0) return true;
    const std::uint32_t hash = ListedIdHash(id);
    for (std::uint32_t i = 0; i < listed.count && i < kWatchListedIds; ++i)
        if (listed.hashes[i] == hash) return true;
    return false;
}

// The flows whose last listing may have held `id`.
unsigned ListsThatMayHold(const EndpointWatchSettings& settings, LPCWSTR id) noexcept {
    return (MayHaveListed(settings.renderListed, id) ? kRender : 0) |
           (MayHaveListed(settings.captureListed, id) ? kCapture : 0);
}

}  // namespace

unsigned CEndpointNotify::AskFlow(LPCWSTR id) noexcept {
    if (enumerator_ == nullptr || id == nullptr) return 0;
    IMMDevice* device = nullptr;
    IMMEndpoint* endpoint = nullptr;
    EDataFlow flow = eAll;
    if (SUCCEEDED(enumerator_->GetDevice(id, &device)) &&
        SUCCEEDED(device->QueryInterface(IID_IMMEndpoint, reinterpret_cast<void**>(&endpoint))) &&
        FAILED(endpoint->GetDataFlow(&flow)))
        flow = eAll;
    ReleaseAndClear(endpoint);  // also what a failing call left
    ReleaseAndClear(device);
    return flow == eRender ? kRender : flow == eCapture ? kCapture : 0;
}

unsigned CEndpointNotify::FlowsOf(const EndpointWatchSettings& settings, LPCWSTR id) noexcept {
    if (IsBoundId(settings.render, id)) return kRender;
    if (IsBoundId(settings.capture, id)) return kCapture;
    return AskFlow(id);
}

void CEndpointNotify::TellChange(LPCWSTR id, bool left) noexcept {
    const EndpointWatchSettings settings = settings_.Snapshot();
    unsigned flows = FlowsOf(settings, id);
    if (flows == 0) flows = left ? ListsThatMayHold(settings, id) : kRender | kCapture;
    if ((flows & kRender) != 0) {
        Tell(settings, SORBEL_ENDPOINTS_CHANGED);
        if (left && MayBeBound(settings.render, id)) TellBoundEndpointLost(settings, settings.render, g_renderBinding);
    }
    if ((flows & kCapture) != 0) {
        Tell(settings, SORBEL_CAPTURE_ENDPOINTS_CHANGED);
        if (left && MayBeBound(settings.capture, id))
            TellBoundEndpointLost(settings, settings.capture, g_captureBinding);
    }
}

HRESULT STDMETHODCALLTYPE CEndpointNotify::OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) {
    TellChange(pwstrDeviceId, dwNewState != DEVICE_STATE_ACTIVE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEndpointNotify::OnDeviceAdded(LPCWSTR pwstrDeviceId) {
    TellChange(pwstrDeviceId, false);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEndpointNotify::OnDeviceRemoved(LPCWSTR pwstrDeviceId) {
    TellChange(pwstrDeviceId, true);
    return S_OK;
}

// The multimedia role's default has no message: hosts follow the console one.
HRESULT STDMETHODCALLTYPE CEndpointNotify::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) {
    WPARAM what = 0;
    if (role == eConsole) what = flow == eRender ? SORBEL_DEFAULT_CHANGED : flow == eCapture ? SORBEL_CAPTURE_DEFAULT_CHANGED : 0;
    if (role == eCommunications)
        what = flow == eRender    ? SORBEL_COMMUNICATIONS_DEFAULT_CHANGED
               : flow == eCapture ? SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED
                                  : 0;
    if (what != 0) Tell(settings_.Snapshot(), what);
    return S_OK;
}

// Other properties change often and name nothing the host shows.
HRESULT STDMETHODCALLTYPE CEndpointNotify::OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) {
    if (!IsNameKey(key)) return S_OK;
    const EndpointWatchSettings settings = settings_.Snapshot();
    unsigned flows = FlowsOf(settings, pwstrDeviceId);
    if (flows == 0) flows = kRender | kCapture;
    if ((flows & kRender) != 0) Tell(settings, SORBEL_NAMES_CHANGED);
    if ((flows & kCapture) != 0) Tell(settings, SORBEL_CAPTURE_NAMES_CHANGED);
    return S_OK;
}

}  // namespace sorbel
