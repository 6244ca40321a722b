// The library context: everything the library holds of the host's audio, in one record
// reached through one global pointer.
//
// Threading: only the exported functions touch the context, on the host's thread, one call
// at a time. The sinks never read it.
#ifndef SORBEL_CORE_CONTEXT_H
#define SORBEL_CORE_CONTEXT_H

#include <cstdint>

#include "platform/platform.h"

namespace sorbel {

class CMasterNotify;
class CApplicationNotify;
class CEndpointNotify;
class CCaptureNotify;

// Each interface field owns one reference; whoever releases it clears it at once. Each sink
// pointer owns the library's reference on its sink (com_sink.h), which the sink's
// unregistration drops.
struct CVolumeControl {
    CMasterNotify* masterNotify;
    IMMDeviceEnumerator* deviceEnumerator;
    IMMDeviceCollection* deviceCollection;
    IMMDevice* device;
    IAudioEndpointVolume* endpointVolume;  // present exactly while an endpoint is bound
    GUID eventContext;
    INT appVolumeMode;
    ISimpleAudioVolume* simpleVolume;
    CApplicationNotify* appNotify;
    IAudioSessionManager* sessionManager;
    IAudioSessionControl* sessionControl;
    // The endpoint watch, present while the host watches the endpoints, registered with an
    // enumerator of its own.
    CEndpointNotify* endpointNotify;
    IMMDeviceEnumerator* watchEnumerator;
    // The target the host gave the watch (null: no watch wanted). It stays while the watch
    // cannot be registered, as while the audio service is stopped, so that the watch is
    // registered again once it can be.
    HWND watchWindow;
    UINT watchMessage;
    // The serial of the binding in place, or of the last one (binding_loss.h).
    std::uint32_t bindingSerial;
    // The capture side: its own held collection (acquired on demand, from the enumerator
    // above) and its own binding, independent of the render one.
    IMMDeviceCollection* captureCollection;
    IMMDevice* captureDevice;
    IAudioEndpointVolume* captureVolume;  // present exactly while a capture endpoint is bound
    CCaptureNotify* captureNotify;
    std::uint32_t captureSerial;  // g_captureBinding's serial of the capture binding
    // How many times the library found the audio server gone and renewed what it held, and
    // at which of those times each binding was made: an object of a server found gone
    // before says nothing of the bindings made since.
    std::uint32_t serverGeneration;
    std::uint32_t bindingGeneration;
    std::uint32_t captureGeneration;
};

// The held collection of one data flow (eRender or eCapture).
inline IMMDeviceCollection*& HeldCollection(CVolumeControl& context, EDataFlow flow) {
    return flow == eCapture ? context.captureCollection : context.deviceCollection;
}

// Null while the library is not initialised.
extern CVolumeControl* g_volumeControl;

INT Initialize();
// Releases everything; like every call that unregisters sinks, it returns only once they
// are destroyed (WaitForUnregisteredSinks), so that the host may unload the library as soon
// as it returns.
INT Uninitialize();

constexpr int kSinkWaitSteps = 100;
constexpr DWORD kSinkWaitStepMilliseconds = 10;

// Waits, for at most kSinkWaitSteps sleeps of kSinkWaitStepMilliseconds, until the sinks
// unregistered since the last wait are destroyed; sinks that outlive the wait are not
// waited for again. Returns at once, without a sleep, when none is left.
void WaitForUnregisteredSinks();

// Makes sure the enumerator and the collection of active endpoints of `flow` are held.
// RESULT_ALREADY when both were; on failure releases what it acquired.
INT AcquireDeviceCollection(CVolumeControl& context, EDataFlow flow = eRender);

// Unregisters both sinks, releases the binding's objects and waits for the sinks it
// unregistered (WaitForUnregisteredSinks); keeps the enumerator and the collection, and
// tells a running endpoint watch that nothing is bound.
void ReleaseEndpointBinding(CVolumeControl& context);

// Releases every reference the context holds and clears the sink and watch pointers.
void ReleaseContextObjects(CVolumeControl& context);

// Unregister a sink and drop the library's reference on it; from then on it counts as
// leaving until it is destroyed, at once unless the platform still holds it.
void UnregisterMasterNotify(IAudioEndpointVolume* endpointVolume, CMasterNotify* sink);
void UnregisterAppNotify(IAudioSessionControl* sessionControl, CApplicationNotify* sink);

// Drops both collections and then the enumerator they came from, after a failed call on them.
void ReleaseDeviceCollection(CVolumeControl& context);

// The count of the held collection of `flow`, which must be there. A failure drops the
// collections and the enumerator; when it says the server is gone, the library renews what
// the server's end took with it (RenewAfterServerGone) and counts once more.
HRESULT CountHeldEndpoints(CVolumeControl& context, UINT& count, EDataFlow flow = eRender);

// Unregisters the capture sink, releases the capture binding's objects and waits for the
// sink (WaitForUnregisteredSinks); tells a running watch that no capture endpoint is bound.
void ReleaseCaptureBinding(CVolumeControl& context);
void UnregisterCaptureNotify(IAudioEndpointVolume* endpointVolume, CCaptureNotify* sink);

// What a call on a binding of `flow` answered: an answer that says its objects will never
// work again marks that binding lost, and one that says the server went tells the host
// (once per binding, each binding) and renews the enumerator and the watch. The answer,
// passed on.
HRESULT NoteBindingAnswer(CVolumeControl& context, HRESULT hr, EDataFlow flow = eRender);

// The server that handed out the enumerator, the collection and the watch's registration
// has gone: they are dropped and the watch is registered again, with its target, on a
// fresh enumerator (when it can be; otherwise at the next try).
void RenewAfterServerGone(CVolumeControl& context);

// Whether the binding of `flow` in place is lost: the platform said so since it was made.
bool BindingIsLost(const CVolumeControl& context, EDataFlow flow = eRender);

// Creates the context when it does not exist. RESULT_OK when a context is there afterwards.
INT EnsureContext();

}  // namespace sorbel

#endif
