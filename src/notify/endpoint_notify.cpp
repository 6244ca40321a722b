#include "notify/endpoint_notify.h"

#include <initializer_list>

namespace sorbel {

void EndpointWatchLayout::Store(Slot& slot, const EndpointWatchSettings& settings) noexcept {
    slot.window.store(reinterpret_cast<std::uintptr_t>(settings.window), std::memory_order_release);
    slot.message.store(settings.message, std::memory_order_release);
    slot.bound.store(settings.bound, std::memory_order_release);
    slot.idUnits.store(settings.idUnits, std::memory_order_release);
    slot.idCut.store(settings.idCut, std::memory_order_release);
    slot.bindingSerial.store(settings.bindingSerial, std::memory_order_release);
    slot.id.Store(settings.id);
}

EndpointWatchSettings EndpointWatchLayout::Load(const Slot& slot) noexcept {
    EndpointWatchSettings settings;
    settings.window = reinterpret_cast<HWND>(slot.window.load(std::memory_order_acquire));
    settings.message = slot.message.load(std::memory_order_acquire);
    settings.bound = slot.bound.load(std::memory_order_acquire);
    settings.idUnits = slot.idUnits.load(std::memory_order_acquire);
    settings.idCut = slot.idCut.load(std::memory_order_acquire);
    settings.bindingSerial = slot.bindingSerial.load(std::memory_order_acquire);
    settings.id = slot.id.Load();
    return settings;
}

void SharedWatchSettings::SetTarget(HWND window, UINT message) noexcept {
    written_.window = window;
    written_.message = message != 0 ? message : DEFAULT_NOTIFY_MESSAGE;
    Publish();
}

void SharedWatchSettings::SetBoundEndpoint(LPCWSTR id, std::uint32_t bindingSerial) noexcept {
    written_.bindingSerial = bindingSerial;
    written_.bound = id != nullptr ? EndpointWatchSettings::kBoundKnown : EndpointWatchSettings::kBoundUnknown;
    UINT units = 0;
    for (; id != nullptr && units < kWatchIdUnits && id[units] != 0; ++units) written_.id.units[units] = id[units];
    written_.idUnits = units;
    written_.idCut = id != nullptr && units == kWatchIdUnits && id[units] != 0 ? 1 : 0;
    Publish();
}

void SharedWatchSettings::ClearBoundEndpoint() noexcept {
    written_.bound = EndpointWatchSettings::kNothingBound;
    written_.bindingSerial = 0;
    written_.idUnits = 0;
    written_.idCut = 0;
    Publish();
}

namespace {

// Whether `id` may be the bound endpoint's: exactly its id, or, for an id that was cut or
// could not be read, possibly so.
bool MayBeBound(const EndpointWatchSettings& settings, LPCWSTR id) noexcept {
    if (settings.bound == EndpointWatchSettings::kNothingBound) return false;
    if (settings.bound == EndpointWatchSettings::kBoundUnknown) return true;
    if (id == nullptr) return false;
    for (UINT i = 0; i < settings.idUnits; ++i)
        if (id[i] != settings.id.units[i]) return false;
    return settings.idCut != 0 || id[settings.idUnits] == 0;
}

bool IsNameKey(const PROPERTYKEY& key) noexcept {
    for (const PROPERTYKEY* name : {&PKEY_DeviceInterface_FriendlyName, &PKEY_Device_DeviceDesc})
        if (key.pid == name->pid && SameGuid(key.fmtid, name->fmtid)) return true;
    return false;
}

void Tell(const EndpointWatchSettings& settings, WPARAM what) noexcept {
    if (settings.window != nullptr) PostMessageW(settings.window, settings.message, what, 0);
}

// The bound endpoint left the active set: the binding is lost for good, also when an
// endpoint of the same id is back by the time the host looks. Where the id could not be
// read or was cut, an endpoint that goes may be the bound one: the host is told, but the
// binding is not taken for lost on a guess.
void TellBoundEndpointLost(const EndpointWatchSettings& settings) noexcept {
    if (settings.bound == EndpointWatchSettings::kBoundKnown && settings.idCut == 0)
        MarkBindingLost(g_renderBinding, settings.bindingSerial);
    TellBindingLost(g_renderBinding, settings.bindingSerial, settings.window, settings.message);
}

}  // namespace

// A render endpoint or a capture one: telling them apart would take a call on the platform,
// so every endpoint's coming and going is told.
HRESULT STDMETHODCALLTYPE CEndpointNotify::OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) {
    const EndpointWatchSettings settings = settings_.Snapshot();
    Tell(settings, SORBEL_ENDPOINTS_CHANGED);
    if (dwNewState != DEVICE_STATE_ACTIVE && MayBeBound(settings, pwstrDeviceId)) TellBoundEndpointLost(settings);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEndpointNotify::OnDeviceAdded(LPCWSTR) {
    Tell(settings_.Snapshot(), SORBEL_ENDPOINTS_CHANGED);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEndpointNotify::OnDeviceRemoved(LPCWSTR pwstrDeviceId) {
    const EndpointWatchSettings settings = settings_.Snapshot();
    Tell(settings, SORBEL_ENDPOINTS_CHANGED);
    if (MayBeBound(settings, pwstrDeviceId)) TellBoundEndpointLost(settings);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEndpointNotify::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) {
    if (flow == eRender && role == eConsole) Tell(settings_.Snapshot(), SORBEL_DEFAULT_CHANGED);
    return S_OK;
}

// Other properties change often and name nothing the host shows.
HRESULT STDMETHODCALLTYPE CEndpointNotify::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) {
    if (IsNameKey(key)) Tell(settings_.Snapshot(), SORBEL_NAMES_CHANGED);
    return S_OK;
}

}  // namespace sorbel
