#include "discovery/discovery.h"

#include <cstring>

#include "core/com_ref.h"
#include "core/result.h"
#include "notify/binding_loss.h"
#include "notify/endpoint_watch.h"

namespace sorbel {

namespace {

// Owns a property value and always clears it, whatever its type.
class PropVariantHolder {
public:
    PropVariantHolder() noexcept { std::memset(&value_, 0, sizeof(value_)); }
    ~PropVariantHolder() { PropVariantClear(&value_); }
    PropVariantHolder(const PropVariantHolder&) = delete;
    PropVariantHolder& operator=(const PropVariantHolder&) = delete;

    PROPVARIANT* Receive() noexcept { return &value_; }
    // The string, when the value is one; anything else reads as no text.
    LPCWSTR String() const noexcept { return value_.vt == VT_LPWSTR ? value_.pwszVal : nullptr; }

private:
    PROPVARIANT value_;
};

bool IsHighSurrogate(WCHAR unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// A name cut at the buffer keeps whole characters: when the cut would leave the first half
// of a surrogate pair as the last unit, the name ends one unit earlier. `copied` is the
// count of units wsprintfW stored, the NUL not counted. Only a name that filled the buffer
// can have been cut; then the text has at least that many units before its NUL, so the
// unit after the last one copied is still the text's own (its NUL when nothing was cut).
// A shorter name is left alone: the units behind its NUL are the host's, not the name's.
void KeepWholeCharacters(LPCWSTR text, WCHAR* destination, int copied) {
    constexpr int limit = static_cast<int>(kNameChars) - 1;
    if (copied != limit) return;
    if (IsHighSurrogate(destination[limit - 1]) && text[limit] != 0) destination[limit - 1] = 0;
}

// Copies a text into a buffer of kNameChars, cut at kNameChars - 1 code units (or one
// fewer, to keep a character whole).
void CopyCut(LPCWSTR text, WCHAR* destination) {
    const int copied = wsprintfW(destination, SORBEL_WIDE("%.511s"), text);
    KeepWholeCharacters(text, destination, copied);
}
static_assert(kNameChars == 512, "the precision in CopyCut's format is the name limit");

// Copies one name into a buffer of kNameChars, cut as CopyCut cuts. A value that is not a
// string, or a null string, gives the empty name.
HRESULT ReadName(IPropertyStore* store, REFPROPERTYKEY key, WCHAR* destination) {
    PropVariantHolder value;
    const HRESULT hr = store->GetValue(key, value.Receive());
    if (FAILED(hr)) return hr;
    CopyCut(value.String() != nullptr ? value.String() : SORBEL_WIDE(""), destination);
    return hr;
}

// Reads the interface name, then the device description, from one property store.
HRESULT ReadNames(IPropertyStore* store, WCHAR* interfaceName, WCHAR* deviceDesc) {
    const HRESULT hr = ReadName(store, PKEY_DeviceInterface_FriendlyName, interfaceName);
    return FAILED(hr) ? hr : ReadName(store, PKEY_Device_DeviceDesc, deviceDesc);
}

// Opens the device's property store and reads both names; the store is released again.
// `opened` tells whether the store could be opened at all.
HRESULT ReadDeviceNames(IMMDevice* device, WCHAR* interfaceName, WCHAR* deviceDesc, HRESULT& opened) {
    IPropertyStore* store = nullptr;
    opened = device->OpenPropertyStore(STGM_READ, &store);
    const HRESULT hr = FAILED(opened) ? opened : ReadNames(store, interfaceName, deviceDesc);
    ReleaseAndClear(store);
    return hr;
}

INT EnsureDeviceCollection(CVolumeControl& context, EDataFlow flow = eRender) {
    if (context.deviceEnumerator != nullptr && HeldCollection(context, flow) != nullptr) return RESULT_OK;
    return AcquireDeviceCollection(context, flow);
}

// Opens the endpoint at `index` of the held collection of `flow`, obtained first when it is
// missing: RESULT_OK with `device` set, or the code of the step that failed with nothing held.
INT OpenHeldEndpoint(CVolumeControl& context, UINT index, IMMDevice*& device, EDataFlow flow = eRender) {
    device = nullptr;
    const INT acquired = EnsureDeviceCollection(context, flow);
    if (acquired != RESULT_OK) return acquired;

    UINT count = 0;
    if (FAILED(CountHeldEndpoints(context, count, flow))) return RESULT_ENUM_FAILED;
    if (index >= count) return RESULT_BAD_ARGUMENT;
    if (FAILED(HeldCollection(context, flow)->Item(index, &device))) {
        ReleaseAndClear(device);
        return RESULT_NO_DEVICE;
    }
    return RESULT_OK;
}

bool SameName(const WCHAR* a, const WCHAR* b) { return lstrcmpW(a, b) == 0; }

}  // namespace

INT CountEndpoints(CVolumeControl& context, EDataFlow flow) {
    if (EnsureDeviceCollection(context, flow) != RESULT_OK) return -1;
    UINT count = 0;
    if (FAILED(CountHeldEndpoints(context, count, flow))) return -1;
    return static_cast<INT>(count);
}

INT ReadEndpointNames(CVolumeControl& context, UINT index, WCHAR* interfaceName, WCHAR* deviceDesc, EDataFlow flow) {
    if (interfaceName == nullptr || deviceDesc == nullptr) return RESULT_BAD_ARGUMENT;
    IMMDevice* device = nullptr;
    const INT found = OpenHeldEndpoint(context, index, device, flow);
    if (found != RESULT_OK) return found;
    HRESULT opened = S_OK;
    const HRESULT hr = ReadDeviceNames(device, interfaceName, deviceDesc, opened);
    ReleaseAndClear(device);
    return SUCCEEDED(hr) ? RESULT_OK : RESULT_FAILED;
}

INT FindDefaultEndpointIndex(CVolumeControl& context) {
    WCHAR defaultInterfaceName[kNameChars] = {};
    WCHAR defaultDeviceDesc[kNameChars] = {};
    WCHAR interfaceName[kNameChars] = {};
    WCHAR deviceDesc[kNameChars] = {};

    if (EnsureDeviceCollection(context) != RESULT_OK) return -1;
    UINT count = 0;
    if (FAILED(CountHeldEndpoints(context, count))) return -1;
    if (count == 0) return 0;

    IMMDevice* device = nullptr;
    if (FAILED(context.deviceEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) {
        ReleaseAndClear(device);
        ReleaseDeviceCollection(context);
        return -1;
    }
    HRESULT opened = S_OK;
    const HRESULT hr = ReadDeviceNames(device, defaultInterfaceName, defaultDeviceDesc, opened);
    ReleaseAndClear(device);
    // A default endpoint whose store cannot be opened drops the collection too; one whose
    // names cannot be read does not.
    if (FAILED(opened)) ReleaseDeviceCollection(context);
    if (FAILED(hr)) return -1;

    // The lowest index whose endpoint carries both names of the default one.
    for (UINT index = 0; index < count; ++index) {
        if (ReadEndpointNames(context, index, interfaceName, deviceDesc) != RESULT_OK) return -1;
        if (SameName(defaultInterfaceName, interfaceName) && SameName(defaultDeviceDesc, deviceDesc))
            return static_cast<INT>(index);
        std::memset(interfaceName, 0, sizeof(interfaceName));
        std::memset(deviceDesc, 0, sizeof(deviceDesc));
    }
    return -1;
}

LPWSTR ReadDeviceId(IMMDevice* device) noexcept {
    LPWSTR id = nullptr;
    if (SUCCEEDED(device->GetId(&id)) && id != nullptr) return id;
    FreeDeviceId(id);  // what a failing call left
    return nullptr;
}

void FreeDeviceId(LPWSTR id) noexcept {
    if (id != nullptr) CoTaskMemFree(id);
}

bool SameDeviceId(LPCWSTR a, LPCWSTR b) noexcept {
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == 0) return true;
    }
}

namespace {

// The position among the first `count` endpoints of `collection` of the one whose id is
// `id`; -1 when none has it or a call fails. Every id read is freed.
INT FindEndpointById(IMMDeviceCollection* collection, UINT count, LPCWSTR id) {
    for (UINT index = 0; index < count; ++index) {
        IMMDevice* device = nullptr;
        const HRESULT hr = collection->Item(index, &device);
        const LPWSTR candidate = SUCCEEDED(hr) ? ReadDeviceId(device) : nullptr;
        ReleaseAndClear(device);
        if (candidate == nullptr) return -1;
        const bool found = SameDeviceId(candidate, id);
        FreeDeviceId(candidate);
        if (found) return static_cast<INT>(index);
    }
    return -1;
}

// Whether the binding is lost: the platform said so since it was made (the session was
// disconnected, the watch saw the endpoint leave, a call answered that its objects are
// gone), or a read now answers so. A read that fails otherwise may pass: the endpoint is
// then still looked for by its id.
bool BindingLost(CVolumeControl& context, EDataFlow flow, IAudioEndpointVolume* volume) {
    if (BindingIsLost(context, flow)) return true;
    BOOL mute = FALSE;
    NoteBindingAnswer(context, volume->GetMute(&mute), flow);
    return BindingIsLost(context, flow);
}

// The index in the held list of `flow` of the endpoint `device` (obtained again when the
// list is missing), by its id; -1 when it is not there or a call fails.
INT IndexInHeldList(CVolumeControl& context, IMMDevice* device, EDataFlow flow) {
    if (EnsureDeviceCollection(context, flow) != RESULT_OK) return -1;
    UINT count = 0;
    if (FAILED(CountHeldEndpoints(context, count, flow))) return -1;
    const LPWSTR id = ReadDeviceId(device);
    if (id == nullptr) return -1;
    const INT index = FindEndpointById(HeldCollection(context, flow), count, id);
    FreeDeviceId(id);
    return index;
}

// The bound endpoint of `flow`'s index, or -1 (none bound, lost, or not listed).
INT BoundIndex(EDataFlow flow) {
    CVolumeControl* context = g_volumeControl;
    if (context == nullptr) return -1;
    IAudioEndpointVolume* volume = flow == eCapture ? context->captureVolume : context->endpointVolume;
    if (volume == nullptr || BindingLost(*context, flow, volume)) return -1;
    // A server gone during the look above took the binding's objects' worth with it, but
    // the binding's device is still held.
    return IndexInHeldList(*context, flow == eCapture ? context->captureDevice : context->device, flow);
}

// The id of the endpoint at `index` of the held list of `flow`, cut like a name.
INT ReadEndpointId(UINT index, WCHAR* id, EDataFlow flow) {
    const INT created = EnsureContext();
    if (created != RESULT_OK) return created;
    if (id == nullptr) return RESULT_BAD_ARGUMENT;
    IMMDevice* device = nullptr;
    const INT opened = OpenHeldEndpoint(*g_volumeControl, index, device, flow);
    if (opened != RESULT_OK) return opened;
    const LPWSTR text = ReadDeviceId(device);
    ReleaseAndClear(device);
    if (text == nullptr) return RESULT_FAILED;
    CopyCut(text, id);
    FreeDeviceId(text);
    return RESULT_OK;
}

// The index of the default endpoint of `flow` and `role` in the held list, by its id; -1
// when there is none or a call fails.
INT DefaultIndexById(EDataFlow flow, ERole role) {
    if (EnsureContext() != RESULT_OK) return -1;
    CVolumeControl& context = *g_volumeControl;
    if (EnsureDeviceCollection(context, flow) != RESULT_OK) return -1;
    IMMDevice* device = nullptr;
    const HRESULT hr = context.deviceEnumerator->GetDefaultAudioEndpoint(flow, role, &device);
    const INT index = SUCCEEDED(hr) ? IndexInHeldList(context, device, flow) : -1;
    ReleaseAndClear(device);  // also what a failing call left
    if (IsServerGone(hr)) RenewAfterServerGone(context);
    return index;
}

}  // namespace

INT RefreshEndpoints() {
    CVolumeControl* context = g_volumeControl;
    if (context == nullptr) return RESULT_NOT_READY;
    // The binding holds its own device and objects; only the listing is renewed.
    ReleaseAndClear(context->deviceCollection);
    // A failure has released what it acquired, the enumerator too; whatever failed, the
    // listing did.
    // The capture list is listed again as well when one was held; a host that never asked
    // for the capture endpoints has its capture list made when it first asks.
    const bool captureHeld = context->captureCollection != nullptr;
    ReleaseAndClear(context->captureCollection);
    const INT listed = AcquireDeviceCollection(*context, eRender);
    const INT capture = listed == RESULT_OK && captureHeld ? AcquireDeviceCollection(*context, eCapture) : listed;
    // A watch that could not be registered again while the service was away is, now.
    EnsureEndpointWatch(*context);
    return listed == RESULT_OK && capture == RESULT_OK ? RESULT_OK : RESULT_ENUM_FAILED;
}

// A list dropped by a failed call is read again, as the other discovery calls do.
INT GetBoundEndpointIndex() { return BoundIndex(eRender); }
INT GetBoundCaptureEndpointIndex() { return BoundIndex(eCapture); }

INT GetEndPointId(UINT index, WCHAR* id) { return ReadEndpointId(index, id, eRender); }
INT GetCaptureEndPointId(UINT index, WCHAR* id) { return ReadEndpointId(index, id, eCapture); }

INT GetCountEndpoint() { return GetCountOf(eRender); }
INT GetCountCaptureEndpoint() { return GetCountOf(eCapture); }

INT GetCountOf(EDataFlow flow) {
    if (EnsureContext() != RESULT_OK) return -1;
    return CountEndpoints(*g_volumeControl, flow);
}

INT GetDefaultCaptureEndpointIndex() { return DefaultIndexById(eCapture, eConsole); }
INT GetDefaultCommunicationsEndpointIndex() { return DefaultIndexById(eRender, eCommunications); }
INT GetDefaultCommunicationsCaptureEndpointIndex() { return DefaultIndexById(eCapture, eCommunications); }

INT GetCaptureEndPointName(UINT index, WCHAR* interfaceName, WCHAR* deviceDesc) {
    const INT created = EnsureContext();
    if (created != RESULT_OK) return created;
    return ReadEndpointNames(*g_volumeControl, index, interfaceName, deviceDesc, eCapture);
}

INT GetDefaultEndpointIndex() {
    if (EnsureContext() != RESULT_OK) return -1;
    return FindDefaultEndpointIndex(*g_volumeControl);
}

INT GetEndPointName(UINT index, WCHAR* interfaceName, WCHAR* deviceDesc) {
    const INT created = EnsureContext();
    if (created != RESULT_OK) return created;
    const INT result = ReadEndpointNames(*g_volumeControl, index, interfaceName, deviceDesc);
    // Any failure leaves no endpoint bound.
    if (result != RESULT_OK && g_volumeControl != nullptr) ReleaseEndpointBinding(*g_volumeControl);
    return result;
}

}  // namespace sorbel
