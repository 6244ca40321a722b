// The simulated Core Audio: a process-wide audio system that native tests and the demo host
// configure, and that implements the platform operations declared in platform/native.
//
// It behaves as the platform does: collections are snapshots, out-of-range levels are
// refused, notifications are delivered on a thread of the simulator's own, in order and only
// for a real change. It counts every object, property string, registration and library
// allocation so that a leak fails a test, keeps an ordered journal of platform calls, and
// lets a test fail any single operation.
//
// Threading: the configuration and inspection functions may be called from any thread; the
// notification thread is started by Reset() and stopped by Shutdown().
//
// Details a test may meet:
// - An inactive endpoint refuses Activate and every call on its volume and session objects
//   with AUDCLNT_E_DEVICE_INVALIDATED until it is active again; its property store still
//   reads. Objects left over from before a Reset() fail the same way, property store too.
// - IAudioEndpointVolume::SetMute returns S_FALSE when the state was already so.
// - A callback is unregistered on the object it was registered on; on any other object,
//   or when not registered, Unregister fails with E_INVALIDARG and releases nothing (and
//   RefusedUnregistrations() counts it).
// - A capture endpoint is listed only for eCapture or eAll and is the default only of
//   eCapture; each role can have a default of its own (SetDefaultEndpointForRole).
// - An object released while callbacks are registered on it leaves them as a leak: still
//   counted, still referenced, and they hear nothing more.
// - PropVariantClear of a string that was not handed out or is cleared already, and Free of
//   a block that is not live, are refused (E_INVALIDARG in the journal) and free nothing.
// - A property string's block goes on past its NUL with kStringTailUnits units of
//   kStringTailFiller, as the platform's allocator may leave anything there: a reader that
//   runs past the NUL finds text, not the end of the block (and under AddressSanitizer the
//   filler is poisoned, so the read is reported where it happens).
// - Endpoint notification clients (IMMNotificationClient) are registered on an enumerator
//   and unregistered on the same one, counted like the sinks. Each configuration change
//   below tells every client registered at that moment, on the notification thread:
//   AddEndpoint OnDeviceAdded, RemoveEndpoint OnDeviceRemoved, SetActive OnDeviceStateChanged
//   (DEVICE_STATE_ACTIVE or DEVICE_STATE_DISABLED, only for a real change), RenameEndpoint
//   OnPropertyValueChanged once for each name that changed, and after any of them (and the
//   default setters) OnDefaultDeviceChanged for each flow and role whose default endpoint
//   became another one or none (a null id). An endpoint's id is its configured id in UTF-16;
//   GetId hands it out from the task allocator, counted with the property strings until
//   CoTaskMemFree; GetDevice finds an endpoint of any state by it, a removed one not at all.
//   A device answers QueryInterface for IMMEndpoint with an object of its own ("IMMEndpoint"),
//   counted like every object, whose GetDataFlow tells the endpoint's configured flow, also
//   once the endpoint went (both faultable: Op::QueryEndpoint, Op::GetDataFlow).
// - A fault is checked before the arguments: the n-th call fails whatever it was given.
//   InjectFault throws std::invalid_argument for a success result, an nth below 1, or an op
//   that is journal only. A failing PostMessage returns FALSE and is not in Posts().
// - A success code (InjectSuccessCode) is a call that does all it would do and answers
//   another success than its own, as the platform may (S_FALSE, say); a call that fails
//   anyway (a bad argument, an invalidated endpoint) still fails.
// - Journal names: "<interface>#<serial>", for example "IAudioEndpointVolume#12"; serials
//   are unique for the life of the process (Reset() does not restart them). `created` names
//   what a call handed out. A Notify entry names the object the callback was registered on
//   and carries the writer's context (empty for none) and the callback's result.
// - Stale objects (DeliveryMode::staleObjects): by default an object of an endpoint that
//   went refuses everything, as above. With StaleObjects::AnswerReads the objects of an
//   endpoint that was removed or deactivated keep answering reads (levels, mutes) and refuse
//   writes, registrations and Activate with AUDCLNT_E_DEVICE_INVALIDATED, for good: also
//   once the endpoint is active again or one of the same id is back. Callbacks registered
//   on them hear nothing more (they stay registered until unregistered).
// - DisconnectSession: the session's registered callbacks get OnSessionDisconnected on the
//   notification thread; from then on the session's objects (IAudioSessionControl,
//   ISimpleAudioVolume) handed out before refuse every call but Unregister with
//   AUDCLNT_E_DEVICE_INVALIDATED and their callbacks hear nothing more. The session manager
//   hands out objects of a new session that work.
// - StopAudioService: every object then alive, and every call made while the service is
//   stopped, answers AUDCLNT_E_SERVICE_NOT_RUNNING (CoCreateInstance still hands out an
//   enumerator, as its in-process part stays). Announced, each session's callbacks first
//   get OnSessionDisconnected(DisconnectReasonServerShutdown); crashed, nothing is told.
//   Then every registration dies: it stops counting, releases its reference on the callback
//   and delivers nothing more, and unregistering it answers RPC_E_DISCONNECTED (endpoint
//   notification clients alike). StartAudioService brings the same endpoints back with the
//   same ids: objects handed out before the stop stay dead and answer RPC_E_DISCONNECTED,
//   new ones work. Windows does not promise whether an enumerator survives a restart, so it
//   is the test's choice: by default an old enumerator is dead like the rest; with
//   StartAudioService(true) the enumerators alive work again (their registrations died all
//   the same). Dead objects still count until released, so a leak of them fails a test.
#ifndef SORBEL_SIM_SIMULATOR_H
#define SORBEL_SIM_SIMULATOR_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace sim {

// What follows the NUL of every property string within its block: enough to reach past a
// name buffer of 512 units from any string, and no unit of it NUL or a surrogate.
constexpr std::size_t kStringTailUnits = 512;
constexpr WCHAR kStringTailFiller = 0x7E;  // '~'

// How a name property is stored in an endpoint's property store.
enum class PropertyForm {
    String,      // VT_LPWSTR with the configured text
    Absent,      // GetValue succeeds and leaves VT_EMPTY
    NonString,   // VT_UI4 with a number
    NullString,  // VT_LPWSTR with a null pwszVal
};

struct EndpointConfig {
    std::string id;  // identity, unique within the system
    std::u16string interfaceName;
    std::u16string deviceDesc;
    PropertyForm interfaceNameForm = PropertyForm::String;
    PropertyForm deviceDescForm = PropertyForm::String;
    bool active = true;
    float masterLevel = 1.0f;
    BOOL masterMute = FALSE;
    // The host process's default session on this endpoint.
    float sessionLevel = 1.0f;
    BOOL sessionMute = FALSE;
    // Which collections list it: eRender or eCapture (a microphone, a line in).
    EDataFlow flow = eRender;
};

// Every operation that a test can make fail, and that the journal names.
enum class Op {
    CoCreateInstance,
    CoCreateGuid,
    Allocate,  // the library's allocation point (context, sinks)
    EnumAudioEndpoints,
    GetDefaultAudioEndpoint,
    CollectionGetCount,
    CollectionItem,
    ActivateEndpointVolume,
    ActivateSessionManager,
    OpenPropertyStore,
    GetValue,
    GetAudioSessionControl,
    GetSimpleAudioVolume,
    RegisterControlChangeNotify,
    UnregisterControlChangeNotify,
    RegisterAudioSessionNotification,
    UnregisterAudioSessionNotification,
    EndpointSetMasterLevel,
    EndpointGetMasterLevel,
    EndpointSetMute,
    EndpointGetMute,
    SessionSetMasterVolume,
    SessionGetMasterVolume,
    SessionSetMute,
    SessionGetMute,
    PropVariantClear,  // journal only
    PostMessage,       // journal only
    Release,           // journal only: a reference released on a simulated object
    Notify,            // journal only: a notification delivered to a callback
    ActivateOther,     // journal only: Activate for an interface the simulator does not serve
    Free,              // journal only: a block handed back to the library's allocation point
    Sleep,             // journal only: the library's thread waited (KERNEL32 Sleep)
    GetId,             // IMMDevice::GetId
    GetState,          // IMMDevice::GetState
    GetDevice,         // IMMDeviceEnumerator::GetDevice
    RegisterEndpointNotificationCallback,
    UnregisterEndpointNotificationCallback,
    CoTaskMemFree,     // journal only: an id handed back to the task allocator
    NotifyClient,      // journal only: an endpoint notification delivered to a client
    QueryEndpoint,     // IMMDevice::QueryInterface for IMMEndpoint
    GetDataFlow,       // IMMEndpoint::GetDataFlow
};
const char* OpName(Op op);

struct Post {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// One platform call, in the order made. `object` names the simulated object the call was
// made on (for example "IAudioEndpointVolume#3"); `callback` is the sink pointer for
// registrations, unregistrations and notifications; `level`, `flag` and `context` are the
// arguments of writes and the values of notifications where they apply.
struct JournalEntry {
    Op op;
    std::string object;
    std::string endpointId;
    const void* callback = nullptr;
    std::optional<float> level;
    std::optional<BOOL> flag;
    std::optional<GUID> context;  // empty when the writer passed a null context
    HRESULT result = S_OK;
    // The object a call handed out, also when a failing call left one ("IMMDevice#4").
    std::string created;
    // Release: the references left on `object` afterwards (0 = destroyed).
    std::optional<ULONG> references;
    // PostMessage: what was posted.
    std::optional<Post> post;
    // Allocate / Free: the block (null when an allocation failed).
    const void* block = nullptr;
    // The thread that made the call (the notification thread for Notify).
    std::thread::id thread;
    // The arguments that choose what a call delivers, as passed; empty for the calls that
    // take none of them. `classContext`: CoCreateInstance and both Activates. `dataFlow`:
    // EnumAudioEndpoints and GetDefaultAudioEndpoint; `stateMask` the former, `role` the
    // latter. `storeAccess`: OpenPropertyStore. `streamFlags` and `session`:
    // GetAudioSessionControl and GetSimpleAudioVolume, `session` empty for a null GUID.
    std::optional<DWORD> classContext;
    std::optional<EDataFlow> dataFlow;
    std::optional<DWORD> stateMask;
    std::optional<ERole> role;
    std::optional<DWORD> storeAccess;
    std::optional<GUID> session;
    std::optional<DWORD> streamFlags;
    // NotifyClient: the method called ("OnDeviceAdded", "OnDefaultDeviceChanged", ...; for
    // OnPropertyValueChanged the key follows, "OnPropertyValueChanged PKEY_Device_DeviceDesc"),
    // with the endpoint's id in `endpointId` (empty for no default), the new state in
    // `stateMask` and the flow and role in `dataFlow` and `role` where the method has them.
    // A Notify of OnSessionDisconnected has that name in `event` and the reason in `stateMask`.
    std::string event;
};

// Failure injection: the `nth` call of `op` from now on (1 = the next one) fails with
// `result`; with `every` set every call from the `nth` on fails. With `leaveObject` a failing
// call that delivers an object still stores one (which the caller must release).
struct Fault {
    Op op;
    HRESULT result = E_FAIL;
    int nth = 1;
    bool every = false;
    bool leaveObject = false;
};

// --- lifecycle -------------------------------------------------------------------------
// Drops every endpoint, fault, post and journal entry, starts the notification thread.
// Objects still alive from before are reported by the accounting, not freed.
void Reset();
// Stops the notification thread after delivering what is pending. Does nothing when called
// from a notification callback. Also runs when the process exits.
void Shutdown();
// The simulator's notification thread (a default id while it is not running).
std::thread::id NotificationThread();

// --- configuration (the system, and "another program" acting on it) ---------------------
void AddEndpoint(const EndpointConfig& config);
void SetActive(const std::string& id, bool active);
void SetDefaultEndpoint(const std::string& id);  // render, every role without one of its own
// The default of the endpoint's data flow for one role, ahead of SetDefaultEndpoint's. The
// platform keeps one per role (console, multimedia, communications), and per flow.
void SetDefaultEndpointForRole(const std::string& id, ERole role);
void ClearDefaultEndpoint();  // every default of every role: GetDefaultAudioEndpoint then fails
// The endpoint is unplugged: no collection lists it any more, and the objects handed out
// for it fail as after a Reset() (AUDCLNT_E_DEVICE_INVALIDATED, property store too).
// Registrations on them stay until unregistered; a default naming it reads as none. The
// id may be added again, as a new endpoint.
void RemoveEndpoint(const std::string& id);
// New names for the endpoint (the forms stay); property stores read them from the next
// GetValue on, those handed out before included.
void RenameEndpoint(const std::string& id, const std::u16string& interfaceName, const std::u16string& deviceDesc);
// Changes made by another program, with the event context it passes (null for none).
// Levels outside 0.0..1.0 are refused with E_INVALIDARG, as the platform does.
HRESULT OtherSetMasterLevel(const std::string& id, float level, const GUID* context = nullptr);
HRESULT OtherSetMasterMute(const std::string& id, BOOL mute, const GUID* context = nullptr);
HRESULT OtherSetSessionLevel(const std::string& id, float level, const GUID* context = nullptr);
HRESULT OtherSetSessionMute(const std::string& id, BOOL mute, const GUID* context = nullptr);

// The host's default session on the endpoint is disconnected (see the header comment).
void DisconnectSession(const std::string& id, AudioSessionDisconnectReason reason);
// The audio service stops, telling the sessions first when `announced` (see the header
// comment); returns once what it tells is delivered and the registrations have died.
void StopAudioService(bool announced);
// The audio service runs again; with `enumeratorsSurvive` the enumerators alive work again.
void StartAudioService(bool enumeratorsSurvive = false);

// --- inspection ------------------------------------------------------------------------
float MasterLevel(const std::string& id);
BOOL MasterMute(const std::string& id);
float SessionLevel(const std::string& id);
BOOL SessionMute(const std::string& id);
// The active render endpoints in the order a collection of them lists them, each as it is
// now: its names after any RenameEndpoint, its levels and mutes after any change.
std::vector<EndpointConfig> ActiveRenderEndpoints();

// Blocks until every notification queued so far, and every one that those deliveries
// caused, has been delivered.
void WaitForNotifications();

std::vector<JournalEntry> Journal();
void ClearJournal();
// The journal so far, cleared in the same step, so that no entry falls between a read and
// a clear.
std::vector<JournalEntry> TakeJournal();
std::vector<Post> Posts();
void ClearPosts();

// --- accounting ------------------------------------------------------------------------
std::size_t LiveObjects();        // simulated COM objects with references outstanding
std::size_t LivePropertyStrings();  // strings handed out in PROPVARIANTs, not yet cleared
std::size_t LiveRegistrations();  // callbacks registered and not unregistered
std::size_t LiveAllocations();    // blocks from the library's allocation point not freed
// One callback registered and not unregistered.
struct RegistrationInfo {
    bool endpointCallback;  // IAudioEndpointVolumeCallback (else IAudioSessionEvents or a client)
    const void* callback;
    std::string object;  // the object it was registered on
    std::string endpointId;  // empty for a client
    bool objectAlive;  // false once that object was destroyed with the callback still registered
    bool notificationClient = false;  // IMMNotificationClient, registered on an enumerator
};
std::vector<RegistrationInfo> Registrations();
// Registrations left on objects that are destroyed (a callback whose unregistration failed,
// say) stop counting, and those that hold a reference on their callback release it: for a
// test that has seen such a leak and checks that nothing else is left. Returns how many.
std::size_t ForgetOrphanedRegistrations();
// Unregister calls refused because the callback was not registered on that object (a second
// Unregister, a stale pointer, the wrong object) or was null, since the process started;
// injected faults are not counted. Reset() does not restart it.
std::size_t RefusedUnregistrations();
// A one-line description of whatever is still alive, for test failure messages.
std::string DescribeLive();

// --- delivery modes --------------------------------------------------------------------
// How notifications reach the callbacks. The default is the ordinary way: on the
// notification thread, and an Unregister returns only after a delivery to that callback
// under way has ended, dropping the registration's reference itself. The platform's
// contract allows more than that, and a callback has to be safe with each of these:
// What the objects of an endpoint that went (removed or deactivated) answer.
enum class StaleObjects {
    RefuseAll,    // every call fails with AUDCLNT_E_DEVICE_INVALIDATED while it is gone
    AnswerReads,  // reads still answer, writes fail, for good (see the header comment)
};

struct DeliveryMode {
    // Every change is delivered on the thread that made it, inside the write call, before
    // that call returns (a callback's own writes are delivered inside the callback).
    bool synchronous = false;
    // Each delivery holds a reference of its own on the callback, taken before the call and
    // released after it, and Unregister does not wait for a delivery under way: the call, or
    // the Release that destroys the callback, can come after Unregister has returned.
    bool heldByDelivery = false;
    // A slow delivery: it waits this long between taking the callback and calling it.
    std::chrono::milliseconds beforeCall{0};
    // A late final Release (with heldByDelivery): it waits this long after the call before
    // it releases its reference.
    std::chrono::milliseconds beforeRelease{0};
    // A slow release of a callback's own platform objects: every Release of a simulated
    // object made on the notification thread waits this long before it takes effect. With
    // heldByDelivery that is where a callback is destroyed, by the delivery's late Release,
    // and lets go of the objects it holds.
    std::chrono::milliseconds beforeObjectRelease{0};
    // Endpoint notification clients are registered without a reference of the
    // registration's own, and unregistering releases none (Wine's Core Audio registers them
    // so): whoever made the client keeps it alive. Applies to registrations made from then on.
    bool clientsUnreferenced = false;
    // The same for the endpoint-volume and session callbacks (Wine 8's Core Audio: its
    // RegisterControlChangeNotify and RegisterAudioSessionNotification are stubs that keep
    // nothing). The callbacks are still delivered to, unlike Wine's.
    bool sinksUnreferenced = false;
    // Endpoint notification clients stay registered, and are delivered to, when the
    // enumerator they were registered on is destroyed: the registrations are the process's,
    // as Wine's one enumerator object of the process keeps them. Such a client can no longer
    // be unregistered (ForgetOrphanedRegistrations ends it). Applies to registrations made
    // from then on.
    bool clientsOutliveEnumerator = false;
    StaleObjects staleObjects = StaleObjects::RefuseAll;
};
// Applies from the next delivery on; Reset() restores the default.
void SetDeliveryMode(const DeliveryMode& mode);
// Deliveries that hold a reference on a callback right now (heldByDelivery).
std::size_t DeliveriesHoldingCallbacks();

// A success code: the `nth` call of `op` from now on (with `every`, each from the `nth` on)
// succeeds with `result` in place of the success it would answer.
struct SuccessCode {
    Op op;
    HRESULT result = S_FALSE;
    int nth = 1;
    bool every = false;
};

// --- failure injection -----------------------------------------------------------------
void InjectFault(const Fault& fault);
// Throws std::invalid_argument for a failure result, an nth below 1, or an op that answers
// no HRESULT (Allocate, PostMessage) or is journal only. Armed beside the faults, counted
// on the same calls; where both name one call, the one armed first applies. ClearFaults
// and Reset clear both.
void InjectSuccessCode(const SuccessCode& code);
// Whether a call of `op` answers an HRESULT the caller reads (all but the allocation, the
// post and the journal's own entries), so that a success code can be given to it.
bool AnswersAnHresult(Op op);
// ClearFaults also drops the actions of AtCall.
void ClearFaults();
// Another program acting at a chosen moment: `action` runs when the `nth` call of `op`
// from now on (1 = the next one) begins, on the calling thread and before the call does
// anything, so that the call meets what the action changed. Only the methods of the
// simulated objects count, made on any thread; the action may use the configuration
// functions above. Reset drops it too.
void AtCall(Op op, int nth, std::function<void()> action);
// The value CoCreateGuid hands out next (otherwise a fresh random one each call).
void SetNextGuid(const GUID& guid);

}  // namespace sim

#endif
