// What the test process reads from Core Audio itself, without Sorbel.dll: the active render
// (or capture) endpoints with their two names and ids, the default one, and fresh endpoint and session
// volume objects. The tests compare the library's answers with these readings.
#ifndef SORBEL_TESTS_WINDOWS_PLATFORM_VIEW_H
#define SORBEL_TESTS_WINDOWS_PLATFORM_VIEW_H

#include <windows.h>
#include <mmdeviceapi.h>
#include <endpointvolume.h>
#include <audiopolicy.h>
#include <functiondiscoverykeys_devpkey.h>

#include <string>
#include <vector>

namespace view {

// Reads the render endpoints once, while a Platform is constructed, and hands out new volume
// objects on request afterwards. Each interface pointer sits in a Ref that releases it at the end
// of its scope, so early returns and failed calls leak no reference. The constructor fills the
// list through ReadEndpoint and ReadString; the volume methods then activate from the collection
// it kept. COM must be initialised on the thread before a Platform is made, and stay so until it
// and the Refs it filled are gone.
template <class Interface>
class Ref {
public:
    Ref() = default;
    ~Ref() { Reset(); }
    // A copy would hold the same pointer without an AddRef, and both destructors would release it.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Releases the reference held so far, because the COM call that receives this address
    // overwrites the pointer without releasing it.
    Interface** Receive() {
        Reset();
        return &pointer_;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    Interface* operator->() const { return pointer_; }
    Interface* Get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    void Reset() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
    }

private:
    Interface* pointer_ = nullptr;
};

struct Endpoint {
    std::wstring id;
    std::wstring interfaceName;  // PKEY_DeviceInterface_FriendlyName
    std::wstring deviceDesc;     // PKEY_Device_DeviceDesc
};

inline std::wstring ReadString(IPropertyStore* store, const PROPERTYKEY& key) {
    PROPVARIANT value;
    PropVariantInit(&value);
    std::wstring text;
    // A property that is absent or of another type leaves the text empty; it does not count as a
    // failure.
    if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_LPWSTR && value.pwszVal != nullptr)
        text = value.pwszVal;
    PropVariantClear(&value);
    return text;
}

inline bool ReadEndpoint(IMMDevice* device, Endpoint& endpoint) {
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id))) return false;
    // GetId allocates the string and leaves it to the caller, so it is copied before
    // CoTaskMemFree.
    endpoint.id = id;
    CoTaskMemFree(id);
    Ref<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.Receive()))) return false;
    endpoint.interfaceName = ReadString(store.Get(), PKEY_DeviceInterface_FriendlyName);
    endpoint.deviceDesc = ReadString(store.Get(), PKEY_Device_DeviceDesc);
    return true;
}

// One reading of the platform, made when constructed: the render endpoints, or those of the
// flow given.
class Platform {
public:
    explicit Platform(EDataFlow flow = eRender) {
        ok_ = SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                         enumerator_.ReceiveVoid())) &&
              SUCCEEDED(enumerator_->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection_.Receive()));
        UINT count = 0;
        if (ok_) ok_ = SUCCEEDED(collection_->GetCount(&count));
        for (UINT index = 0; ok_ && index < count; ++index) {
            Ref<IMMDevice> device;
            Endpoint endpoint;
            ok_ = SUCCEEDED(collection_->Item(index, device.Receive())) && ReadEndpoint(device.Get(), endpoint);
            endpoints_.push_back(endpoint);
        }
        Ref<IMMDevice> device;
        if (ok_ && count > 0)
            ok_ = SUCCEEDED(enumerator_->GetDefaultAudioEndpoint(flow, eConsole, device.Receive())) &&
                  ReadEndpoint(device.Get(), default_);
        Ref<IMMDevice> communications;
        if (ok_ && count > 0 &&
            SUCCEEDED(enumerator_->GetDefaultAudioEndpoint(flow, eCommunications, communications.Receive())))
            ReadEndpoint(communications.Get(), communicationsDefault_);
    }

    bool Ok() const { return ok_; }
    UINT Count() const { return static_cast<UINT>(endpoints_.size()); }
    const Endpoint& At(UINT index) const { return endpoints_[index]; }
    const Endpoint& Default() const { return default_; }
    // The communications role's default; an empty id when the platform has none.
    const Endpoint& CommunicationsDefault() const { return communicationsDefault_; }
    // Where the listing has the endpoint of `id`; -1 when it is not listed.
    INT IndexOf(const std::wstring& id) const {
        for (UINT index = 0; index < Count(); ++index)
            if (endpoints_[index].id == id) return static_cast<INT>(index);
        return -1;
    }

    // A fresh endpoint volume object of the endpoint at the index.
    bool EndpointVolume(UINT index, Ref<IAudioEndpointVolume>& volume) const {
        // Uses the collection from construction, so the index means the same endpoint as in At();
        // call it only when Ok() is true.
        Ref<IMMDevice> device;
        return SUCCEEDED(collection_->Item(index, device.Receive())) &&
               SUCCEEDED(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.ReceiveVoid()));
    }

    // The process's default session volume on the endpoint at the index, as a host reaches it.
    bool SessionVolume(UINT index, Ref<ISimpleAudioVolume>& volume) const {
        Ref<IMMDevice> device;
        Ref<IAudioSessionManager> manager;
        // A null session GUID with the cross-process flag 0 selects the process's default session.
        return SUCCEEDED(collection_->Item(index, device.Receive())) &&
               SUCCEEDED(device->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, manager.ReceiveVoid())) &&
               SUCCEEDED(manager->GetSimpleAudioVolume(nullptr, 0, volume.Receive()));
    }

    // The process's default session on the endpoint at the index, as a host reaches it.
    bool SessionControl(UINT index, Ref<IAudioSessionControl>& control) const {
        Ref<IMMDevice> device;
        Ref<IAudioSessionManager> manager;
        return SUCCEEDED(collection_->Item(index, device.Receive())) &&
               SUCCEEDED(device->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, manager.ReceiveVoid())) &&
               SUCCEEDED(manager->GetAudioSessionControl(nullptr, 0, control.Receive()));
    }

private:
    bool ok_ = false;
    Ref<IMMDeviceEnumerator> enumerator_;
    Ref<IMMDeviceCollection> collection_;
    std::vector<Endpoint> endpoints_;
    Endpoint default_;
    Endpoint communicationsDefault_;
};

}  // namespace view

#endif
