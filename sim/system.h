// Internal state of the simulated audio system, shared by the COM objects, the runtime
// functions and the test-facing API. Not for use outside sim/.
//
// Locking: one mutex (System::mu) guards everything below. It is never held while a call
// goes out to code we do not own (a callback's methods, AddRef/Release of a sink), because
// that code calls straight back into the platform.
#ifndef SORBEL_SIM_SYSTEM_H
#define SORBEL_SIM_SYSTEM_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "simulator.h"

namespace sim::detail {

// The Windows headers have these two as macros of the same values.
#undef E_NOTFOUND
#undef DISP_E_BADVARTYPE
constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::GetDataFlow) + 1;

bool SameGuid(const GUID& a, const GUID& b);
bool ValidLevel(float level);
std::string GuidText(const GUID& g);
std::string Utf8(const std::u16string& text);

// A callback registered on one simulated object. It holds one reference on the callback
// from Register until Unregister.
struct Registration {
    enum class Kind { Endpoint, Session, Client };
    Kind kind = Kind::Endpoint;
    IAudioEndpointVolumeCallback* endpointCallback = nullptr;
    IAudioSessionEvents* sessionEvents = nullptr;
    IMMNotificationClient* client = nullptr;
    const void* owner = nullptr;  // the IAudioEndpointVolume / IAudioSessionControl
    std::string ownerName;
    std::string endpointId;
    bool live = true;        // false once unregistered
    bool ownerAlive = true;  // false once the object it was registered on is destroyed
    int inDelivery = 0;      // a notification is being delivered to it right now
    bool referenced = true;  // it holds a reference on the callback (clientsUnreferenced: not)
    bool outlivesOwner = false;  // still delivered to once its owner is gone (clientsOutliveEnumerator)
    // The endpoint's device and session epochs when it was registered (see Endpoint).
    std::uint64_t deviceEpoch = 0;
    std::uint64_t sessionEpoch = 0;

    bool Delivered() const { return live && (ownerAlive || outlivesOwner); }
    const void* Callback() const { return Unknown(); }
    IUnknown* Unknown() const {
        switch (kind) {
        case Kind::Endpoint: return endpointCallback;
        case Kind::Session: return sessionEvents;
        case Kind::Client: return client;
        }
        return nullptr;
    }
};
using RegistrationPtr = std::shared_ptr<Registration>;

// One render endpoint and the host's default session on it. Objects handed out for the
// endpoint keep it alive; Reset() marks it gone rather than freeing it under them.
struct Endpoint {
    EndpointConfig config;
    bool active = true;
    bool gone = false;
    float level = 1.0f;
    BOOL mute = FALSE;
    float sessionLevel = 1.0f;
    BOOL sessionMute = FALSE;
    std::vector<RegistrationPtr> endpointSinks;
    std::vector<RegistrationPtr> sessionSinks;
    // Counted up each time the endpoint goes (deactivated or removed), and each time its
    // session is disconnected: objects and registrations of an older epoch are stale.
    std::uint64_t deviceEpoch = 0;
    std::uint64_t sessionEpoch = 0;

    bool Usable() const { return active && !gone; }
};
using EndpointPtr = std::shared_ptr<Endpoint>;

// A change waiting for the notification thread, with the recipients as they were when the
// change happened.
struct Pending {
    Registration::Kind kind = Registration::Kind::Endpoint;
    std::string endpointId;
    float level = 0.0f;
    BOOL mute = FALSE;
    std::optional<GUID> context;
    std::vector<RegistrationPtr> recipients;
    // Kind::Client: which method, and its arguments (a default changed to none has no id).
    enum class Event { DeviceAdded, DeviceRemoved, DeviceStateChanged, DefaultDeviceChanged, PropertyValueChanged };
    Event event = Event::DeviceAdded;
    bool hasId = true;
    DWORD state = 0;
    EDataFlow flow = eRender;
    ERole role = eConsole;
    PROPERTYKEY key = {};
    // Kind::Session: OnSessionDisconnected with this reason, in place of a volume change.
    std::optional<AudioSessionDisconnectReason> disconnected;
};

// The default endpoint of each flow and role, by id (empty for none).
using Defaults = std::map<std::pair<int, int>, std::string>;

class ObjectBase;
class System;

// The memory of property strings: the C heap natively; on Windows the COM task allocator,
// since the platform's own PropVariantClear frees them there (lock held).
void* NewStringBlockLocked(System& system, std::size_t bytes);
void FreeStringBlock(void* block);

// What an armed fault or success code makes of one call: a failure (result < 0) or a
// success in place of the call's own.
// What the platform side does around deliveries, defined by each build (runtime.cpp natively,
// sim/windows/server.cpp on Windows): once on the notification thread before its first
// delivery, and after each delivery on the thread that made it, without the lock.
void NotificationThreadStarting();
void DeliveryEnded();

struct FaultHit {
    HRESULT result;
    bool leaveObject;
    bool Fails() const { return result < 0; }
};

class System {
public:
    struct StringInfo {
        std::string store;        // the property store that handed it out
        std::string description;  // key and text, for DescribeLive
    };

    static System& Get();

    // --- with mu held -------------------------------------------------------------------
    std::optional<FaultHit> TakeFaultLocked(Op op);
    std::uint64_t RecordLocked(JournalEntry entry);
    void SetResultLocked(std::uint64_t sequence, HRESULT result);
    EndpointPtr FindLocked(const std::string& id) const;
    // The active endpoint that is the default of `flow` for `role`; null when there is none.
    EndpointPtr DefaultLocked(EDataFlow flow, ERole role) const;
    void ChangeEndpointLocked(Endpoint& ep, float level, BOOL mute, const GUID* context);
    void ChangeSessionLocked(Endpoint& ep, float level, BOOL mute, const GUID* context);
    // Tells every registered client of an endpoint event (see Pending::Event).
    void NotifyClientsLocked(Pending pending);
    Defaults DefaultsLocked() const;
    // OnDefaultDeviceChanged for each flow and role whose default is not what it was.
    void NotifyDefaultChangesLocked(const Defaults& before);
    void AdoptLocked(ObjectBase* object, const char* interfaceName);
    void ForgetLocked(ObjectBase* object);
    WCHAR* NewStringLocked(const std::u16string& text, StringInfo info);
    // What a call on `object` answers when the audio service is stopped or was restarted
    // since the object was made; S_OK when it lives.
    HRESULT DeadResultLocked(const ObjectBase& object) const;
    // OnSessionDisconnected for the endpoint's current session; its objects go stale.
    void DisconnectSessionLocked(Endpoint& ep, AudioSessionDisconnectReason reason);
    void StopAudioService(bool announced);
    bool IsNotificationThreadLocked() const { return running && std::this_thread::get_id() == workerId; }
    // The delivery mode's slow object release, on the notification thread (lock not held).
    void DelayObjectRelease();

    // --- taking mu themselves -----------------------------------------------------------
    void Reset();
    void Shutdown();
    void ShutdownAtExit();
    void WaitForNotifications();
    // Delivers what changes made on this thread queued in synchronous mode; called by every
    // write once it has let go of mu.
    void DeliverSynchronous();
    std::string DescribeLive();
    void* Allocate(std::size_t size) noexcept;
    void Free(void* block) noexcept;

    std::mutex mu;
    std::condition_variable workCv;   // the notification thread waits for work
    std::condition_variable stateCv;  // deliveries finished, queue drained, thread stopped

    // Configuration.
    std::vector<EndpointPtr> endpoints;  // in the order added
    std::optional<std::string> defaultId;
    std::map<std::pair<int, int>, std::string> roleDefaults;  // by (flow, role), ahead of defaultId

    // Accounting.
    std::map<std::uint64_t, ObjectBase*> objects;  // by serial
    std::uint64_t nextSerial = 1;
    std::unordered_map<const WCHAR*, StringInfo> strings;
    std::vector<RegistrationPtr> registrations;  // registered and not unregistered
    std::vector<RegistrationPtr> clients;        // the notification clients among them
    std::unordered_map<const void*, std::size_t> blocks;
    std::size_t refusedUnregistrations = 0;  // never restarted
    // The audio service: stopped, and how many times it stopped (objects of an older
    // service are dead). Registrations that died with it, until unregistered.
    bool serviceStopped = false;
    std::uint64_t serviceEpoch = 0;
    std::vector<RegistrationPtr> died;

    // Failure injection.
    struct ArmedFault {
        Fault fault;
        std::uint64_t base;  // calls of the op already made when it was armed
    };
    std::array<std::uint64_t, kOpCount> calls{};
    std::vector<ArmedFault> faults;
    std::optional<GUID> nextGuid;
    // Actions of AtCall, each with the calls of its op still to come before it runs.
    struct CallAction {
        Op op;
        int remaining;
        std::function<void()> action;
    };
    std::vector<CallAction> callActions;
    // The actions that the coming call of `op` sets off, in the order they were given,
    // taken from the list; takes the lock itself, so that the caller runs them without it.
    std::vector<std::function<void()>> TakeCallActions(Op op);

    // Records.
    std::vector<JournalEntry> journal;
    std::uint64_t journalBase = 0;  // sequence number of journal[0]
    std::vector<Post> posts;

    // Delivery mode, and deliveries holding a reference on a callback (heldByDelivery).
    DeliveryMode deliveryMode;
    std::size_t heldDeliveries = 0;

    // Notification thread.
    std::deque<Pending> queue;
    bool delivering = false;
    bool running = false;
    bool stopping = false;
    bool shutDown = false;  // Shutdown() was called; no restart until Reset()
    bool exiting = false;   // the process is exiting; never restart
    std::thread worker;
    std::thread::id workerId;

private:
    System() = default;
    void QueueLocked(Pending pending);
    void ChangeLocked(Endpoint& ep, Registration::Kind kind, float& storedLevel, BOOL& storedMute, float level,
                      BOOL mute, const GUID* context);
    void EnsureThreadLocked();
    void Loop();
    void Deliver(std::unique_lock<std::mutex>& lock, const Pending& pending);
    HRESULT Call(const Registration& r, const Pending& pending);
};

// Base of every simulated COM object: its name, its references and its place in the
// accounting. Created and named with the lock held (System::AdoptLocked).
class ObjectBase {
public:
    ObjectBase() = default;
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& EndpointId() const { return endpointId_; }
    ULONG References() const { return refs_.load(); }
    std::uint64_t Serial() const { return serial_; }
    // The audio service's epoch when the object was made (see System::serviceEpoch).
    std::uint64_t serviceEpoch_ = 0;
    virtual bool IsEnumerator() const { return false; }
    // A journal entry for a call on this object.
    JournalEntry Entry(Op op) const;

protected:
    virtual ~ObjectBase() = default;
    ULONG AddRefImpl() { return ++refs_; }
    ULONG ReleaseImpl();
    // Runs under the lock on the final Release, before the object is deleted.
    virtual void DetachLocked() {}

    std::string endpointId_;

private:
    friend class System;
    std::atomic<ULONG> refs_{1};
    std::string name_;
    std::uint64_t serial_ = 0;
};

template <class Interface>
struct InterfaceId;
#define SORBEL_SIM_IID(I) \
    template <>           \
    struct InterfaceId<I> { \
        static const IID& Get() { return IID_##I; } \
    }
SORBEL_SIM_IID(IMMDeviceEnumerator);
SORBEL_SIM_IID(IMMDeviceCollection);
SORBEL_SIM_IID(IMMDevice);
SORBEL_SIM_IID(IMMEndpoint);
SORBEL_SIM_IID(IPropertyStore);
SORBEL_SIM_IID(IAudioEndpointVolume);
SORBEL_SIM_IID(IAudioSessionManager);
SORBEL_SIM_IID(IAudioSessionControl);
SORBEL_SIM_IID(ISimpleAudioVolume);
#undef SORBEL_SIM_IID

// The interface as a simulated object implements it. On Windows the system's interfaces
// have methods beyond those the library calls; sim/windows/interface_extras.h answers them.
template <class Interface>
struct PlatformInterface : Interface {};

template <class Interface>
class ComObject : public PlatformInterface<Interface>, public ObjectBase {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (SameGuid(riid, IID_IUnknown) || SameGuid(riid, InterfaceId<Interface>::Get())) {
            AddRefImpl();
            *ppv = static_cast<Interface*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
};

// Creates the enumerator that CoCreateInstance hands out (lock held).
IMMDeviceEnumerator* NewEnumeratorLocked(System& system);

}  // namespace sim::detail

// The simulator's CoCreateInstance: natively the platform function itself; on Windows the
// platform's CoCreateInstance reaches it through the class factory.
#if defined(_WIN32)
#define SORBEL_SIM_CO_CREATE_INSTANCE SimulatedCoCreateInstance
HRESULT SimulatedCoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
#include "windows/interface_extras.h"
#else
#define SORBEL_SIM_CO_CREATE_INSTANCE CoCreateInstance
#endif

#endif
