// The simulated COM objects: the device enumerator and everything reached from it, plus
// CoCreateInstance and PropVariantClear, which hand out and take back what they own.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "system.h"

namespace sim::detail {
namespace {

// Runs the actions of AtCall that the coming call of `op` sets off, before the call takes
// the lock; hands out the lock for the call.
std::mutex& ActBeforeCall(System& system, Op op) {
    // The actions run while system.mu is free, because they may change the simulated system and so
    // need the lock themselves; std::mutex is not recursive, so running them under it would
    // deadlock. What an action changes is therefore already in place when the coming call looks at
    // the system.
    for (const std::function<void()>& action : system.TakeCallActions(op)) action();
    return system.mu;
}

// One platform call on an object: holds the lock for its duration, consumes the fault
// slot for the op, and records the call when it is done. An armed failure is `fault`; an
// armed success code replaces whatever success the call answers.
struct Call {
    System& system;
    std::unique_lock<std::mutex> lock;
    JournalEntry entry;
    std::optional<FaultHit> fault;
    std::optional<HRESULT> successCode;
    // The object died with the audio service: `fault` holds what it answers.
    bool deadObject = false;

    // Members initialise in declaration order, and the code relies on it: system first, then lock,
    // whose initialiser runs the actions and takes the mutex, and last entry, so that
    // object.Entry(op) is read under the lock. Moving the members about would break this.
    Call(const ObjectBase& object, Op op, bool injectable = true)
        : system(System::Get()), lock(ActBeforeCall(system, op)), entry(object.Entry(op)) {
        // A call that is not injectable takes no fault slot and skips the check for a dead object.
        // RegisterSink uses this for its second half, and Activate for interfaces it does not
        // serve.
        if (!injectable) return;
        // The slot is consumed first, so an armed failure wins over the answer of a dead object,
        // and deadObject then stays false. A dead object still uses up the slot: an armed success
        // code is taken here and has no effect, since Done applies it to successes only.
        Take(op);
        const HRESULT dead = system.DeadResultLocked(object);
        if (!fault && dead != S_OK) {
            fault = FaultHit{dead, false};
            deadObject = true;
        }
    }
    // For a call that is made on no object, as CoCreateInstance is: the entry gets its op by hand,
    // and there is no owner that could be dead.
    Call(Op op) : system(System::Get()), lock(ActBeforeCall(system, op)) {
        entry.op = op;
        Take(op);
    }
    void Take(Op op) {
        // One hit ends up in one of the two fields. A failing code goes to fault, which the
        // methods test before they do any work; a code such as S_FALSE goes to successCode and
        // waits there until Done.
        const std::optional<FaultHit> hit = system.TakeFaultLocked(op);
        if (hit && hit->Fails())
            fault = hit;
        else if (hit)
            successCode = hit->result;
    }
    // Changes that the call made are delivered now in synchronous mode, without the lock.
    ~Call() {
        // UnregisterSink has given up the lock by the time it returns, and unlocking a unique_lock
        // that owns nothing throws, hence the test. Delivery calls into sinks, which may call the
        // simulator again, so it has to come after the unlock.
        if (lock.owns_lock()) lock.unlock();
        system.DeliverSynchronous();
    }
    // Ends the call's record: the entry is moved into the journal, so every field has to be filled
    // in before, and Done is to be called once per Call. With S_FALSE armed, a result of S_OK is
    // returned and journaled as S_FALSE, while E_POINTER passes through unchanged.
    HRESULT Done(HRESULT result) {
        if (successCode && SUCCEEDED(result)) result = *successCode;
        entry.result = result;
        system.RecordLocked(std::move(entry));
        return result;
    }
    template <class T>
    T* Hand(T* object) {
        // Notes in the journal which object the call gave out, so it must come before Done. The
        // object has to be adopted already, which is why callers wrap MakeLocked in Hand.
        entry.created = object->Name();
        return object;
    }
};

// Creates an object and enters it in the system's accounting under its interface name. The caller
// holds system.mu. The object must reach an out pointer, or nobody could release it; the methods
// therefore call this only once they know that pointer is not null.
template <class T, class... Args>
T* MakeLocked(System& system, const char* interfaceName, Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    system.AdoptLocked(object, interfaceName);
    return object;
}

// Objects bound to one endpoint.
template <class Interface>
class EndpointObject : public ComObject<Interface> {
public:
    // ep has been moved from when deviceEpoch_ is initialised, so the epoch is read through ep_.
    // That works because ep_ is declared before deviceEpoch_; the two declarations must keep their
    // order.
    explicit EndpointObject(EndpointPtr ep) : ep_(std::move(ep)), deviceEpoch_(ep_->deviceEpoch) {
        this->endpointId_ = ep_->config.id;
    }

protected:
    // Of the session that was current when the object was made (the session's own objects).
    void BelongToSession() { sessionEpoch_ = ep_->sessionEpoch; }
    // Without BelongToSession the epoch is empty and the answer is false: the endpoint's volume,
    // its properties and the session manager are not tied to a session and survive its end.
    bool SessionDisconnected() const { return sessionEpoch_ && *sessionEpoch_ != ep_->sessionEpoch; }
    bool AnswersReadsWhenStale() const {
        return System::Get().deliveryMode.staleObjects == StaleObjects::AnswerReads;
    }
    // Writes, registrations and Activate (lock held).
    bool RefusesWrites() const {
        // A session object whose session has ended and an unusable endpoint refuse in either mode.
        // The epoch counts under AnswerReads only: an object made at device epoch 3 then refuses
        // writes once the endpoint is at 4, even if the endpoint is usable again, whereas in the
        // other mode the same object works again.
        if (SessionDisconnected() || !ep_->Usable()) return true;
        return AnswersReadsWhenStale() && deviceEpoch_ != ep_->deviceEpoch;
    }
    // Under AnswerReads an object still reads the stored values of an endpoint that is no longer
    // usable, though RefusesWrites turns its writes away. The end of the session refuses reads in
    // both modes.
    bool RefusesReads() const { return SessionDisconnected() || (!ep_->Usable() && !AnswersReadsWhenStale()); }

    // A level or mute write, journaled with its arguments: a fault first, then the
    // platform's refusals, then `apply` makes the change under the lock. `done` is what a
    // successful write answers.
    template <class Apply>
    HRESULT Write(Call& call, LPCGUID context, bool valid, HRESULT done, Apply apply) {
        // The context is noted before any check, so that a refused write is journaled with its
        // arguments too. The order of checks decides which code wins: an invalid level on a lost
        // endpoint answers E_INVALIDARG, not AUDCLNT_E_DEVICE_INVALIDATED.
        if (context != nullptr) call.entry.context = *context;
        if (call.fault) return call.Done(call.fault->result);
        if (!valid) return call.Done(E_INVALIDARG);
        if (RefusesWrites()) return call.Done(AUDCLNT_E_DEVICE_INVALIDATED);
        // The write is journaled before apply changes anything, so whatever the change records
        // comes after its cause. The lock is held across both steps, and no other call can see the
        // entry without the change. The caller owns the Call, so synchronous delivery starts only
        // when the caller returns.
        const HRESULT result = call.Done(done);
        apply(call.system);
        return result;
    }

    // A read of one field of the endpoint's state, journaled with the value read.
    template <class Value>
    HRESULT Read(Op op, Value* out, Value Endpoint::*field, std::optional<Value> JournalEntry::*recorded) {
        // The two member pointers choose what is read and where it is journaled: GetMute of the
        // endpoint passes &Endpoint::mute and &JournalEntry::flag. On every failure *out is left
        // as the caller had it, and the entry carries no value read.
        Call call(*this, op);
        if (call.fault) return call.Done(call.fault->result);
        if (out == nullptr) return call.Done(E_POINTER);
        if (RefusesReads()) return call.Done(AUDCLNT_E_DEVICE_INVALIDATED);
        *out = (*ep_).*field;
        call.entry.*recorded = *out;
        return call.Done(S_OK);
    }

    EndpointPtr ep_;
    const std::uint64_t deviceEpoch_;
    // Empty for objects that do not depend on the session; the constructors of SessionControl and
    // SimpleVolume set it through BelongToSession.
    std::optional<std::uint64_t> sessionEpoch_;
};

// --- registrations shared by both kinds of sink -----------------------------------------

template <class Sink>
void SetSink(Registration& r, Sink* sink);
// SetSink has no general body, so a sink type needs a specialisation like these to be registered
// at all. Each one sets the kind together with the one pointer that belongs to it; ListOf later
// picks the delivery list by that kind.
template <>
void SetSink(Registration& r, IAudioEndpointVolumeCallback* sink) {
    r.kind = Registration::Kind::Endpoint;
    r.endpointCallback = sink;
}
template <>
void SetSink(Registration& r, IAudioSessionEvents* sink) {
    r.kind = Registration::Kind::Session;
    r.sessionEvents = sink;
}
template <>
void SetSink(Registration& r, IMMNotificationClient* sink) {
    r.kind = Registration::Kind::Client;
    r.client = sink;
}

// Knows two kinds only: whatever is not Endpoint falls to the session sinks. A Client must not get
// here, and ListOf sees to that, as clients are registered with a null endpoint.
std::vector<RegistrationPtr>& SinksOf(Endpoint& ep, Registration::Kind kind) {
    return kind == Registration::Kind::Endpoint ? ep.endpointSinks : ep.sessionSinks;
}

// Where a registration on `owner` is listed for delivery: the endpoint's sinks, or, for an
// enumerator's clients (no endpoint), the system's clients.
std::vector<RegistrationPtr>& ListOf(System& system, Endpoint* ep, Registration::Kind kind) {
    return ep != nullptr ? SinksOf(*ep, kind) : system.clients;
}

// Removes one entry and returns at once, since erase invalidates the iterator. A registration that
// is not in the list is no error; nothing happens then.
void Unlist(std::vector<RegistrationPtr>& list, const RegistrationPtr& r) {
    for (auto i = list.begin(); i != list.end(); ++i) {
        if (*i == r) {
            list.erase(i);
            return;
        }
    }
}

// `ep` is the endpoint whose objects the sink is registered on; null for a client. `refuses`
// tells (lock held) whether the owner refuses registrations; `sessionEpoch` is the owner's
// session.
template <class Sink, class Refuses>
HRESULT RegisterSink(ObjectBase& owner, Endpoint* ep, Op op, Sink* sink, Refuses refuses,
                     std::uint64_t sessionEpoch = 0) {
    // Registration takes two Calls, because the sink's AddRef has to run between them without the
    // lock. The first takes the fault slot and makes the checks; if it passes, it ends without
    // Done, so the journal gets a single entry, written by the second.
    std::optional<HRESULT> successCode;
    bool referenced = true;
    {
        Call call(owner, op);
        call.entry.callback = sink;
        if (call.fault) return call.Done(call.fault->result);
        if (sink == nullptr) return call.Done(E_POINTER);
        if (refuses()) return call.Done(AUDCLNT_E_DEVICE_INVALIDATED);
        // The second Call takes no slot, so an armed success code would be lost unless it were
        // carried across, as is the setting whether sinks are referenced.
        successCode = call.successCode;
        referenced = ep != nullptr ? !call.system.deliveryMode.sinksUnreferenced
                                   : !call.system.deliveryMode.clientsUnreferenced;
    }
    // The reference is taken before the registration exists, and outside the lock: the
    // sink's AddRef is not our code.
    if (referenced) sink->AddRef();
    Call call(owner, op, false);
    call.successCode = successCode;
    call.entry.callback = sink;
    auto r = std::make_shared<Registration>();
    SetSink(*r, sink);
    // Remembered per registration, so that UnregisterSink releases exactly what was taken here,
    // even if deliveryMode changes in between.
    r->referenced = referenced;
    // Only an enumerator's client can outlive its owner; for sinks on an endpoint's objects ep is
    // not null and this stays false.
    r->outlivesOwner = ep == nullptr && call.system.deliveryMode.clientsOutliveEnumerator;
    r->owner = &owner;
    r->ownerName = owner.Name();
    if (ep != nullptr) {
        r->endpointId = ep->config.id;
        r->deviceEpoch = ep->deviceEpoch;
        r->sessionEpoch = sessionEpoch;
    }
    // Each registration stands in two lists: the one that delivery goes by, and
    // system.registrations, which UnregisterSink searches and where a leaked one stays counted.
    // Registering the same sink twice makes two registrations, and each successful unregistering
    // takes away one.
    ListOf(call.system, ep, r->kind).push_back(r);
    call.system.registrations.push_back(r);
    return call.Done(S_OK);
}

template <class Sink>
HRESULT UnregisterSink(ObjectBase& owner, Endpoint* ep, Op op, Sink* sink) {
    Call call(owner, op);
    call.entry.callback = sink;
    // A registration that died with the audio service is gone from the server: unregistering
    // it says so, also on an object that lives again.
    std::vector<RegistrationPtr>& died = call.system.died;
    for (auto i = died.begin(); i != died.end(); ++i) {
        // An armed failure takes precedence and leaves the entry in died, so that a later attempt
        // still gets RPC_E_DISCONNECTED. The fault that merely says the object is dead does not
        // count as armed, hence the second half of the condition.
        if ((*i)->owner == &owner && (*i)->Callback() == static_cast<const void*>(sink) &&
            (!call.fault || call.deadObject)) {
            died.erase(i);
            return call.Done(RPC_E_DISCONNECTED);
        }
    }
    // A dead object gives this answer for a sink it never knew as well, instead of the code that
    // its other calls return.
    if (call.deadObject) return call.Done(RPC_E_DISCONNECTED);
    // An armed failure returns before anything is touched: the registration stays live and listed,
    // and keeps its reference on the sink.
    if (call.fault) return call.Done(call.fault->result);
    if (sink == nullptr) {
        // Counts the caller's own mistakes, here a null sink and below a sink not registered on
        // this object. Armed failures and dead objects are not counted.
        ++call.system.refusedUnregistrations;
        return call.Done(E_POINTER);
    }
    std::vector<RegistrationPtr>& all = call.system.registrations;
    auto found = all.begin();
    for (; found != all.end(); ++found) {
        const Registration& r = **found;
        // Both owner and sink must match: a sink registered on one volume object cannot be
        // unregistered through another one, even if both belong to the same endpoint.
        if (r.owner == &owner && r.Callback() == static_cast<const void*>(sink)) break;
    }
    if (found == all.end()) {
        ++call.system.refusedUnregistrations;
        return call.Done(E_INVALIDARG);
    }
    // This copy keeps the registration alive after erase has dropped the list's own, and the wait
    // below reads its inDelivery. The wait gives up the lock meanwhile, so the delivery can
    // finish; as r is unlisted by then, the lists offer it to no new one.
    RegistrationPtr r = *found;
    r->live = false;
    all.erase(found);
    Unlist(ListOf(call.system, ep, r->kind), r);
    // After we return the sink hears nothing more, so a delivery to it that is under way
    // has to end first. On the notification thread that delivery may be our caller.
    if (!call.system.IsNotificationThreadLocked())
        call.system.stateCv.wait(call.lock, [&r] { return r->inDelivery == 0; });
    // The result is journaled under the lock, which is then dropped before Release: the last
    // Release may run the sink's destructor, which is the host's code and may call the simulator.
    // The destructor of Call copes with the lock being gone.
    HRESULT result = call.Done(S_OK);
    call.lock.unlock();
    if (r->referenced) sink->Release();
    return result;
}

// Registrations made on an object outlive it only as a leak: they stay counted, keep
// their reference on the sink, and hear nothing more (unless they outlive their owner).
void OrphanRegistrationsLocked(System& system, const ObjectBase& owner, Endpoint* ep) {
    // Entries in died serve only to answer an unregistering on this very owner. Once the owner
    // goes, nobody can ask for them any more, and they are dropped.
    std::vector<RegistrationPtr>& died = system.died;
    died.erase(std::remove_if(died.begin(), died.end(), [&](const RegistrationPtr& r) { return r->owner == &owner; }),
               died.end());
    for (const RegistrationPtr& r : system.registrations) {
        if (r->owner != &owner) continue;
        // The registration is marked and taken out of the delivery list but not out of
        // system.registrations, so the leak stays visible. For the same reason the loop's
        // iterators stay valid: Unlist erases from another vector than the one walked here.
        r->ownerAlive = false;
        if (!r->outlivesOwner) Unlist(ListOf(system, ep, r->kind), r);
    }
}

// --- IAudioEndpointVolume -----------------------------------------------------------

class EndpointVolume final : public EndpointObject<IAudioEndpointVolume> {
public:
    using EndpointObject::EndpointObject;

    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* sink) override {
        // The lambda is called inside RegisterSink, under its first Call's lock, as RefusesWrites
        // requires; testing it here, before the call, would read the endpoint unlocked.
        return RegisterSink(*this, ep_.get(), Op::RegisterControlChangeNotify, sink,
                            [this] { return RefusesWrites(); });
    }
    HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* sink) override {
        return UnregisterSink(*this, ep_.get(), Op::UnregisterControlChangeNotify, sink);
    }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float level, LPCGUID context) override {
        Call call(*this, Op::EndpointSetMasterLevel);
        // Noted ahead of the validity check, so that the journal also shows a level that was
        // refused. The change hands on the present mute, because ChangeEndpointLocked sets level
        // and mute together.
        call.entry.level = level;
        return Write(call, context, ValidLevel(level), S_OK,
                     [&](System& system) { system.ChangeEndpointLocked(*ep_, level, ep_->mute, context); });
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* level) override {
        return Read(Op::EndpointGetMasterLevel, level, &Endpoint::level, &JournalEntry::level);
    }
    HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, LPCGUID context) override {
        Call call(*this, Op::EndpointSetMute);
        // The journal keeps the value as passed, while the state holds TRUE or FALSE only.
        // SetMute(5) on a muted endpoint journals 5, compares 1 with 1 and answers S_FALSE. The
        // comparison is made before Write applies the change, with the lock already held by call.
        call.entry.flag = mute;
        // As the platform does, S_FALSE tells that the state was already so.
        const BOOL normalised = mute ? TRUE : FALSE;
        return Write(call, context, true, normalised == ep_->mute ? S_FALSE : S_OK,
                     [&](System& system) { system.ChangeEndpointLocked(*ep_, ep_->level, normalised, context); });
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override {
        return Read(Op::EndpointGetMute, mute, &Endpoint::mute, &JournalEntry::flag);
    }

private:
    void DetachLocked() override { OrphanRegistrationsLocked(System::Get(), *this, ep_.get()); }
};

// --- the host's default session ------------------------------------------------------

class SessionControl final : public EndpointObject<IAudioSessionControl> {
public:
    // The object belongs to the session current at its creation. When the endpoint's sessionEpoch
    // moves on, this object answers AUDCLNT_E_DEVICE_INVALIDATED, and the host has to get a new
    // one from a session manager. It also makes the dereference of sessionEpoch_ in the
    // registration below valid.
    explicit SessionControl(EndpointPtr ep) : EndpointObject(std::move(ep)) { BelongToSession(); }

    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* sink) override {
        return RegisterSink(*this, ep_.get(), Op::RegisterAudioSessionNotification, sink,
                            [this] { return RefusesWrites(); }, *sessionEpoch_);
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents* sink) override {
        return UnregisterSink(*this, ep_.get(), Op::UnregisterAudioSessionNotification, sink);
    }

private:
    void DetachLocked() override { OrphanRegistrationsLocked(System::Get(), *this, ep_.get()); }
};

// Works on the session's level and mute, which the Endpoint holds beside its master values; the
// master values are not touched. It takes no sinks, so it has no registrations to orphan.
class SimpleVolume final : public EndpointObject<ISimpleAudioVolume> {
public:
    explicit SimpleVolume(EndpointPtr ep) : EndpointObject(std::move(ep)) { BelongToSession(); }

    HRESULT STDMETHODCALLTYPE SetMasterVolume(float level, LPCGUID context) override {
        Call call(*this, Op::SessionSetMasterVolume);
        call.entry.level = level;
        return Write(call, context, ValidLevel(level), S_OK, [&](System& system) {
            system.ChangeSessionLocked(*ep_, level, ep_->sessionMute, context);
        });
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolume(float* level) override {
        return Read(Op::SessionGetMasterVolume, level, &Endpoint::sessionLevel, &JournalEntry::level);
    }
    HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, LPCGUID context) override {
        Call call(*this, Op::SessionSetMute);
        call.entry.flag = mute;
        // Answers S_OK even if the session's mute was already so, unlike SetMute of the endpoint
        // volume with its S_FALSE.
        return Write(call, context, true, S_OK, [&](System& system) {
            system.ChangeSessionLocked(*ep_, ep_->sessionLevel, mute ? TRUE : FALSE, context);
        });
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override {
        return Read(Op::SessionGetMute, mute, &Endpoint::sessionMute, &JournalEntry::flag);
    }
};

class SessionManager final : public EndpointObject<IAudioSessionManager> {
public:
    using EndpointObject::EndpointObject;

    HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID session, DWORD flags,
                                                     IAudioSessionControl** control) override {
        return Get<SessionControl>(Op::GetAudioSessionControl, "IAudioSessionControl", session, flags, control);
    }
    HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID session, DWORD flags,
                                                   ISimpleAudioVolume** volume) override {
        return Get<SimpleVolume>(Op::GetSimpleAudioVolume, "ISimpleAudioVolume", session, flags, volume);
    }

private:
    // Serves both getters, which differ only in the class made and the op. The new object takes
    // the endpoint's epochs as they are now, so a manager obtained earlier still gives out an
    // object of the current session.
    template <class T, class Interface>
    HRESULT Get(Op op, const char* interfaceName, LPCGUID session, DWORD flags, Interface** out) {
        Call call(*this, op);
        if (session != nullptr) call.entry.session = *session;
        call.entry.streamFlags = flags;
        if (out != nullptr) *out = nullptr;
        if (call.fault) {
            // An armed failure can ask for an object to be left in *out all the same. It is a real
            // one, named in the journal and in the accounting, so it stays on the books until
            // someone releases it.
            if (call.fault->leaveObject && out != nullptr)
                *out = call.Hand(MakeLocked<T>(call.system, interfaceName, ep_));
            return call.Done(call.fault->result);
        }
        if (out == nullptr) return call.Done(E_POINTER);
        // Only the process's default session is simulated.
        if ((session != nullptr && !SameGuid(*session, GUID_NULL)) || flags != 0) return call.Done(E_INVALIDARG);
        if (RefusesWrites()) return call.Done(AUDCLNT_E_DEVICE_INVALIDATED);
        *out = call.Hand(MakeLocked<T>(call.system, interfaceName, ep_));
        return call.Done(S_OK);
    }
};

// --- IPropertyStore ------------------------------------------------------------------

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.pid == b.pid && SameGuid(a.fmtid, b.fmtid); }

// The number a name stored as VT_UI4 reads as.
constexpr ULONG kNonStringValue = 0x5EB;

class PropertyStore final : public EndpointObject<IPropertyStore> {
public:
    using EndpointObject::EndpointObject;

    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        Call call(*this, Op::GetValue);
        // Zeroing makes the value VT_EMPTY before anything can fail, so a caller may pass it to
        // PropVariantClear after every outcome.
        if (value != nullptr) std::memset(value, 0, sizeof *value);
        if (call.fault) {
            if (call.fault->leaveObject && value != nullptr) Fill(call, key, *value);
            return call.Done(call.fault->result);
        }
        if (value == nullptr) return call.Done(E_POINTER);
        // Only a removed endpoint refuses its names; a disabled one still tells them. That is why
        // RefusesReads, which asks whether the endpoint is usable, is not used here.
        if (ep_->gone) return call.Done(AUDCLNT_E_DEVICE_INVALIDATED);
        return call.Done(Fill(call, key, *value));
    }

private:
    // Expects value to be zeroed, since several paths leave it untouched: an unknown key and the
    // form Absent both answer S_OK with VT_EMPTY. The lock must be held for NewStringLocked.
    HRESULT Fill(Call& call, REFPROPERTYKEY key, PROPVARIANT& value) {
        const EndpointConfig& config = ep_->config;
        const std::u16string* text;
        PropertyForm form;
        const char* keyName;
        if (SameKey(key, PKEY_DeviceInterface_FriendlyName)) {
            text = &config.interfaceName;
            form = config.interfaceNameForm;
            keyName = "PKEY_DeviceInterface_FriendlyName";
        } else if (SameKey(key, PKEY_Device_DeviceDesc)) {
            text = &config.deviceDesc;
            form = config.deviceDescForm;
            keyName = "PKEY_Device_DeviceDesc";
        } else {
            return S_OK;  // unknown keys read as empty, as on the platform
        }
        switch (form) {
        case PropertyForm::String: {
            // The first part names this store. CoTaskMemFree and PropVariantClear look the string
            // up by its address and journal that name, which ties each release to the object the
            // string came from.
            System::StringInfo info{Name(), std::string(keyName) + " \"" + Utf8(*text) + "\""};
            WCHAR* copy = call.system.NewStringLocked(*text, std::move(info));
            // Checked before vt is set: on failure the value remains VT_EMPTY and never claims to
            // hold a string.
            if (copy == nullptr) return E_OUTOFMEMORY;
            value.vt = VT_LPWSTR;
            value.pwszVal = copy;
            break;
        }
        case PropertyForm::Absent:
            break;
        case PropertyForm::NonString:
            value.vt = VT_UI4;
            value.ulVal = kNonStringValue;
            break;
        // A string type without a string: S_OK and VT_LPWSTR do not guarantee a usable pointer.
        // PropVariantClear accepts this form, as there is nothing to free.
        case PropertyForm::NullString:
            value.vt = VT_LPWSTR;
            value.pwszVal = nullptr;
            break;
        }
        return S_OK;
    }
};

// --- IMMEndpoint ---------------------------------------------------------------------

// The flow is what the endpoint was made as: it reads whatever became of the endpoint.
class EndpointFlow final : public EndpointObject<IMMEndpoint> {
public:
    using EndpointObject::EndpointObject;

    HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) override {
        Call call(*this, Op::GetDataFlow);
        // A failed call writes eRender whatever the endpoint's real flow, so a capture endpoint
        // then reads as a render one to a caller that looks at the value and not at the result.
        if (flow != nullptr && call.fault) *flow = eRender;
        if (call.fault) return call.Done(call.fault->result);
        if (flow == nullptr) return call.Done(E_POINTER);
        *flow = ep_->config.flow;
        call.entry.dataFlow = *flow;
        return call.Done(S_OK);
    }
};

// --- IMMDevice -----------------------------------------------------------------------

class Device final : public EndpointObject<IMMDevice> {
public:
    using EndpointObject::EndpointObject;

    // IMMEndpoint is an object of its own here, so that the accounting counts it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // Only the request for IMMEndpoint is journaled here and can be made to fail; every other
        // interface goes straight to the base class.
        if (!SameGuid(riid, IID_IMMEndpoint)) return EndpointObject::QueryInterface(riid, ppv);
        Call call(*this, Op::QueryEndpoint);
        if (ppv != nullptr) *ppv = nullptr;
        // The object is made when the lambda is called, not before. Each path calls it only after
        // it knows that ppv is not null, so no object is made that nobody can reach.
        auto make = [&] {
            return static_cast<IMMEndpoint*>(call.Hand(MakeLocked<EndpointFlow>(call.system, "IMMEndpoint", ep_)));
        };
        if (call.fault) {
            if (call.fault->leaveObject && ppv != nullptr) *ppv = make();
            return call.Done(call.fault->result);
        }
        if (ppv == nullptr) return call.Done(E_POINTER);
        *ppv = make();
        return call.Done(S_OK);
    }

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* parameters, void** out) override {
        const bool volume = SameGuid(iid, IID_IAudioEndpointVolume);
        const bool sessions = SameGuid(iid, IID_IAudioSessionManager);
        const Op op = volume ? Op::ActivateEndpointVolume : sessions ? Op::ActivateSessionManager : Op::ActivateOther;
        // Fault slots exist here for the two interfaces the device can activate. Any other request
        // is journaled as ActivateOther and ends in E_POINTER or E_NOINTERFACE.
        Call call(*this, op, volume || sessions);
        call.entry.classContext = context;
        if (out != nullptr) *out = nullptr;
        // The cast to the interface comes before the conversion to void*, because the caller turns
        // the void* straight back into that interface pointer; a pointer to the class itself need
        // not have the same address. Whatever is not a volume becomes a session manager, so make
        // may run only for these two.
        auto make = [&]() -> void* {
            if (volume) return static_cast<IAudioEndpointVolume*>(
                call.Hand(MakeLocked<EndpointVolume>(call.system, "IAudioEndpointVolume", ep_)));
            return static_cast<IAudioSessionManager*>(
                call.Hand(MakeLocked<SessionManager>(call.system, "IAudioSessionManager", ep_)));
        };
        if (call.fault) {
            if (call.fault->leaveObject && out != nullptr) *out = make();
            return call.Done(call.fault->result);
        }
        if (out == nullptr) return call.Done(E_POINTER);
        if (!volume && !sessions) return call.Done(E_NOINTERFACE);
        if ((context & CLSCTX_INPROC_SERVER) == 0 || parameters != nullptr) return call.Done(E_INVALIDARG);
        if (RefusesWrites()) return call.Done(AUDCLNT_E_DEVICE_INVALIDATED);
        *out = make();
        return call.Done(S_OK);
    }

    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override {
        Call call(*this, Op::OpenPropertyStore);
        call.entry.storeAccess = access;
        if (store != nullptr) *store = nullptr;
        if (call.fault) {
            if (call.fault->leaveObject && store != nullptr)
                *store = call.Hand(MakeLocked<PropertyStore>(call.system, "IPropertyStore", ep_));
            return call.Done(call.fault->result);
        }
        if (store == nullptr) return call.Done(E_POINTER);
        // Writing properties needs rights the host does not have; only reading is simulated.
        if (access != STGM_READ) return call.Done(E_INVALIDARG);
        if (ep_->gone) return call.Done(AUDCLNT_E_DEVICE_INVALIDATED);
        *store = call.Hand(MakeLocked<PropertyStore>(call.system, "IPropertyStore", ep_));
        return call.Done(S_OK);
    }

    // The id stays readable whatever became of the endpoint: it is what names it.
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        Call call(*this, Op::GetId);
        if (id != nullptr) *id = nullptr;
        auto make = [&] {
            // Widens the id unit by unit; GetDevice narrows it the same way, so an id read here
            // finds its endpoint again.
            const std::u16string text(ep_->config.id.begin(), ep_->config.id.end());
            return call.system.NewStringLocked(text, {Name(), "id \"" + ep_->config.id + "\""});
        };
        if (call.fault) {
            if (call.fault->leaveObject && id != nullptr) *id = make();
            return call.Done(call.fault->result);
        }
        if (id == nullptr) return call.Done(E_POINTER);
        *id = make();
        return call.Done(*id != nullptr ? S_OK : E_OUTOFMEMORY);
    }

    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
        // A lost endpoint is an answer here and not an error. Removal is tested first, so an
        // endpoint that is gone reads as DEVICE_STATE_NOTPRESENT even if its active flag is still
        // set.
        Call call(*this, Op::GetState);
        if (call.fault) return call.Done(call.fault->result);
        if (state == nullptr) return call.Done(E_POINTER);
        *state = ep_->gone ? DEVICE_STATE_NOTPRESENT : ep_->active ? DEVICE_STATE_ACTIVE : DEVICE_STATE_DISABLED;
        call.entry.stateMask = *state;
        return call.Done(S_OK);
    }
};

// --- IMMDeviceCollection -------------------------------------------------------------

class Collection final : public ComObject<IMMDeviceCollection> {
public:
    // The list is fixed when it is made: count and indices do not move when endpoints come or go
    // later. Item may therefore give out a device whose endpoint has been removed since, and it is
    // that device's own calls which then refuse.
    explicit Collection(std::vector<EndpointPtr> snapshot) : snapshot_(std::move(snapshot)) {}

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        Call call(*this, Op::CollectionGetCount);
        if (call.fault) return call.Done(call.fault->result);
        if (count == nullptr) return call.Done(E_POINTER);
        *count = static_cast<UINT>(snapshot_.size());
        return call.Done(S_OK);
    }

    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
        Call call(*this, Op::CollectionItem);
        if (device != nullptr) *device = nullptr;
        // An index past the end gives a null endpoint, which leads to E_INVALIDARG below. Looking
        // it up before the fault check lets a failed call be journaled with the endpoint it was
        // for.
        const EndpointPtr ep = index < snapshot_.size() ? snapshot_[index] : nullptr;
        if (ep) call.entry.endpointId = ep->config.id;
        if (call.fault) {
            if (call.fault->leaveObject && device != nullptr && ep)
                *device = call.Hand(MakeLocked<Device>(call.system, "IMMDevice", ep));
            return call.Done(call.fault->result);
        }
        if (device == nullptr) return call.Done(E_POINTER);
        if (!ep) return call.Done(E_INVALIDARG);
        *device = call.Hand(MakeLocked<Device>(call.system, "IMMDevice", ep));
        return call.Done(S_OK);
    }

private:
    const std::vector<EndpointPtr> snapshot_;
};

// --- IMMDeviceEnumerator -------------------------------------------------------------

constexpr DWORD kAllStates =
    DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED | DEVICE_STATE_NOTPRESENT | DEVICE_STATE_UNPLUGGED;

class Enumerator final : public ComObject<IMMDeviceEnumerator> {
public:
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD states,
                                                 IMMDeviceCollection** devices) override {
        Call call(*this, Op::EnumAudioEndpoints);
        call.entry.dataFlow = flow;
        call.entry.stateMask = states;
        if (devices != nullptr) *devices = nullptr;
        // Called on the failure path too, before the arguments are validated, so it has to bear
        // any flow: an unknown one yields an empty list.
        auto snapshot = [&] {
            std::vector<EndpointPtr> matching;
            // Each endpoint renders or captures; an inactive one counts as disabled.
            if (flow == eRender || flow == eCapture || flow == eAll) {
                // The system's order is kept, and an index is the position among the matches. Of
                // the demo's render endpoints, DEVICE_STATE_ACTIVE selects speakers, headphones
                // and hdmi as 0, 1 and 2; line-out is disabled and takes no index.
                for (const EndpointPtr& ep : call.system.endpoints) {
                    if (flow != eAll && ep->config.flow != flow) continue;
                    const DWORD state = ep->active ? DEVICE_STATE_ACTIVE : DEVICE_STATE_DISABLED;
                    if ((state & states) != 0) matching.push_back(ep);
                }
            }
            return matching;
        };
        if (call.fault) {
            if (call.fault->leaveObject && devices != nullptr)
                *devices = call.Hand(MakeLocked<Collection>(call.system, "IMMDeviceCollection", snapshot()));
            return call.Done(call.fault->result);
        }
        if (devices == nullptr) return call.Done(E_POINTER);
        if (flow < eRender || flow > eAll || (states & ~kAllStates) != 0) return call.Done(E_INVALIDARG);
        *devices = call.Hand(MakeLocked<Collection>(call.system, "IMMDeviceCollection", snapshot()));
        return call.Done(S_OK);
    }

    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
        Call call(*this, Op::GetDefaultAudioEndpoint);
        call.entry.dataFlow = flow;
        call.entry.role = role;
        if (endpoint != nullptr) *endpoint = nullptr;
        // eAll is no valid flow here, as a default belongs to one direction. DefaultLocked is
        // asked only for pairs that pass; the others leave ep null and are refused with
        // E_INVALIDARG further down, ahead of the E_NOTFOUND for a role without a default.
        const bool known = (flow == eRender || flow == eCapture) && role >= eConsole && role <= eCommunications;
        EndpointPtr ep = known ? call.system.DefaultLocked(flow, role) : nullptr;
        if (ep) call.entry.endpointId = ep->config.id;
        if (call.fault) {
            if (call.fault->leaveObject && endpoint != nullptr && ep)
                *endpoint = call.Hand(MakeLocked<Device>(call.system, "IMMDevice", ep));
            return call.Done(call.fault->result);
        }
        if (endpoint == nullptr) return call.Done(E_POINTER);
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications)
            return call.Done(E_INVALIDARG);
        if (!ep) return call.Done(E_NOTFOUND);
        *endpoint = call.Hand(MakeLocked<Device>(call.system, "IMMDevice", ep));
        return call.Done(S_OK);
    }

    // Any endpoint still present, whatever its state or flow; a removed one is not found.
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
        Call call(*this, Op::GetDevice);
        if (device != nullptr) *device = nullptr;
        // A null id skips the loop and the lookup, so it is told apart from an id that matches
        // nothing: the first answers E_POINTER, the second E_NOTFOUND.
        std::string key;
        for (LPCWSTR unit = id; unit != nullptr && *unit != 0; ++unit) key += static_cast<char>(*unit);
        const EndpointPtr ep = id != nullptr ? call.system.FindLocked(key) : nullptr;
        if (ep) call.entry.endpointId = ep->config.id;
        if (call.fault) {
            if (call.fault->leaveObject && device != nullptr && ep)
                *device = call.Hand(MakeLocked<Device>(call.system, "IMMDevice", ep));
            return call.Done(call.fault->result);
        }
        if (device == nullptr || id == nullptr) return call.Done(E_POINTER);
        if (!ep) return call.Done(E_NOTFOUND);
        *device = call.Hand(MakeLocked<Device>(call.system, "IMMDevice", ep));
        return call.Done(S_OK);
    }

    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        // The null endpoint makes this a client registration, listed in system.clients. An
        // enumerator depends on no endpoint, so the refusal test is constant; faults and a dead
        // audio service are still dealt with inside RegisterSink.
        return RegisterSink(*this, nullptr, Op::RegisterEndpointNotificationCallback, client,
                            [] { return false; });
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        return UnregisterSink(*this, nullptr, Op::UnregisterEndpointNotificationCallback, client);
    }

    bool IsEnumerator() const override { return true; }

private:
    // The null endpoint selects system.clients as the list to clear. Clients registered while
    // clientsOutliveEnumerator was set stay listed and go on hearing.
    void DetachLocked() override { OrphanRegistrationsLocked(System::Get(), *this, nullptr); }
};

}  // namespace

IMMDeviceEnumerator* NewEnumeratorLocked(System& system) {
    return MakeLocked<Enumerator>(system, "IMMDeviceEnumerator");
}

}  // namespace sim::detail

using sim::detail::System;

HRESULT SORBEL_SIM_CO_CREATE_INSTANCE(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                      void** ppv) {
    using namespace sim::detail;
    Call call(sim::Op::CoCreateInstance);
    call.entry.classContext = dwClsContext;
    if (ppv != nullptr) *ppv = nullptr;
    auto make = [&]() -> void* {
        IMMDeviceEnumerator* enumerator = NewEnumeratorLocked(call.system);
        // The interface has no Name, so the pointer is cast back to the ComObject it is known to
        // be. This holds because NewEnumeratorLocked makes nothing but an Enumerator; Call::Hand
        // cannot be used on the bare interface.
        const ObjectBase& object = *static_cast<ComObject<IMMDeviceEnumerator>*>(enumerator);
        call.entry.created = object.Name();
        return enumerator;
    };
    if (call.fault) {
        if (call.fault->leaveObject && ppv != nullptr) *ppv = make();
        return call.Done(call.fault->result);
    }
    if (ppv == nullptr) return call.Done(E_POINTER);
    // The class is checked before aggregation and the requested interface, so a call wrong in
    // several ways answers REGDB_E_CLASSNOTREG.
    if (!SameGuid(rclsid, CLSID_MMDeviceEnumerator) || (dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return call.Done(REGDB_E_CLASSNOTREG);
    if (pUnkOuter != nullptr) return call.Done(CLASS_E_NOAGGREGATION);
    if (!SameGuid(riid, IID_IMMDeviceEnumerator) && !SameGuid(riid, IID_IUnknown)) return call.Done(E_NOINTERFACE);
    // The enumerator is its own IUnknown: one pointer serves both interfaces.
    *ppv = make();
    return call.Done(S_OK);
}

// On Windows the platform's own PropVariantClear and CoTaskMemFree free the strings
// (sim/windows/).
#if !defined(_WIN32)
void CoTaskMemFree(void* pv) {
    // Freeing null is allowed and leaves no journal entry, unlike PropVariantClear, which records
    // a null argument.
    if (pv == nullptr) return;
    System& system = System::Get();
    // A plain lock in place of a Call: freeing takes no fault slot, sets off no actions and
    // delivers nothing.
    std::lock_guard<std::mutex> lock(system.mu);
    sim::JournalEntry entry;
    entry.op = sim::Op::CoTaskMemFree;
    auto found = system.strings.find(static_cast<const WCHAR*>(pv));
    if (found == system.strings.end()) {
        // Freed before, or never ours: freeing it would corrupt the heap.
        entry.result = E_INVALIDARG;
    } else {
        // The name is copied out before erase destroys the map entry that holds it.
        entry.object = found->second.store;
        sim::detail::FreeStringBlock(pv);
        system.strings.erase(found);
    }
    system.RecordLocked(std::move(entry));
}

HRESULT PropVariantClear(PROPVARIANT* pvar) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    sim::JournalEntry entry;
    entry.op = sim::Op::PropVariantClear;
    if (pvar == nullptr) {
        system.RecordLocked(std::move(entry));
        return S_OK;
    }
    switch (pvar->vt) {
    case VT_EMPTY:
    case VT_UI4:
        break;
    case VT_LPWSTR:
        // A null string owns nothing and needs no lookup; the value is simply emptied below.
        if (pvar->pwszVal != nullptr) {
            auto found = system.strings.find(pvar->pwszVal);
            if (found == system.strings.end()) {
                // Cleared before, or never ours: freeing it would corrupt the heap.
                entry.result = E_INVALIDARG;
                system.RecordLocked(std::move(entry));
                return E_INVALIDARG;
            }
            entry.object = found->second.store;
            sim::detail::FreeStringBlock(pvar->pwszVal);
            system.strings.erase(found);
        }
        break;
    // Types that the simulator's property store does not produce are refused, and the value is
    // left as it was.
    default:
        entry.result = sim::detail::DISP_E_BADVARTYPE;
        system.RecordLocked(std::move(entry));
        return sim::detail::DISP_E_BADVARTYPE;
    }
    // Leaves VT_EMPTY behind, so clearing the same value again answers S_OK. A copy taken earlier
    // still holds the old pointer, and clearing that one finds no string and answers E_INVALIDARG.
    std::memset(pvar, 0, sizeof *pvar);
    system.RecordLocked(std::move(entry));
    return S_OK;
}
#endif
