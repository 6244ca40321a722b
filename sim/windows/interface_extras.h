// The methods of the system's Core Audio interfaces that the library never calls, for the
// Windows build of the simulated objects: each answers E_NOTIMPL and clears what it would
// have handed out, so that a caller that tries one learns it plainly instead of crashing.
// Included by system.h, after the primary PlatformInterface template.
#ifndef SORBEL_SIM_WINDOWS_INTERFACE_EXTRAS_H
#define SORBEL_SIM_WINDOWS_INTERFACE_EXTRAS_H

namespace sim::detail {

// T is deduced from the out parameter, and T() gives zero for a number, null for a string pointer
// and a zeroed structure for a GUID or PROPERTYKEY. A null out is accepted, and the answer is the
// same.
template <class T>
HRESULT NotServed(T* out) {
    if (out != nullptr) *out = T();
    return E_NOTIMPL;
}
// For methods that have nothing to hand out.
inline HRESULT NotServed() { return E_NOTIMPL; }

// GetValue is left unimplemented here, so this class stays abstract and the simulated store has to
// supply it.
template <>
struct PlatformInterface<IPropertyStore> : IPropertyStore {
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override { return NotServed(count); }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY* key) override { return NotServed(key); }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return NotServed(); }
    HRESULT STDMETHODCALLTYPE Commit() override { return NotServed(); }
};

// The scalar master level, the mute state and the registration of callbacks are missing here on
// purpose: the simulated object implements them. Levels in decibels, single channels and volume
// steps are not served.
template <>
struct PlatformInterface<IAudioEndpointVolume> : IAudioEndpointVolume {
    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* count) override { return NotServed(count); }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override { return NotServed(); }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* level) override { return NotServed(level); }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override { return NotServed(); }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override { return NotServed(); }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, float* level) override { return NotServed(level); }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float* level) override { return NotServed(level); }
    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* step, UINT* count) override {
        // With several out parameters each is cleared by a call of its own; the result of the last
        // one is returned, and all of them are E_NOTIMPL.
        NotServed(count);
        return NotServed(step);
    }
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return NotServed(); }
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return NotServed(); }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) override { return NotServed(mask); }
    HRESULT STDMETHODCALLTYPE GetVolumeRange(float* minimum, float* maximum, float* increment) override {
        NotServed(maximum);
        NotServed(increment);
        return NotServed(minimum);
    }
};

// Registering and unregistering session notifications is left to the simulated object.
template <>
struct PlatformInterface<IAudioSessionControl> : IAudioSessionControl {
    HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* state) override {
        // Names the state outright instead of going through NotServed, so the value a caller finds
        // is readable here.
        if (state != nullptr) *state = AudioSessionStateInactive;
        return E_NOTIMPL;
    }
    // The caller would own this string and free it; null makes that harmless, since CoTaskMemFree
    // ignores it.
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) override { return NotServed(name); }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return NotServed(); }
    HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* path) override { return NotServed(path); }
    HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return NotServed(); }
    HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* grouping) override { return NotServed(grouping); }
    HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return NotServed(); }
};

}  // namespace sim::detail

#endif
