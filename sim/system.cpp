// The process-wide simulated audio system: accounting, journal, failure injection and the
// notification thread.
#include "system.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "utf8.h"

// Under AddressSanitizer the filler behind a property string's NUL is poisoned, so that a
// read of it is reported where it happens.
#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace sim::detail {

bool SameGuid(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// Both ends count as valid, so 0.0f and 1.0f pass while 1.01f, a negative level and NaN do not.
bool ValidLevel(float level) { return !std::isnan(level) && level >= 0.0f && level <= 1.0f; }

std::string GuidText(const GUID& g) {
    // The text takes 38 characters, braces and hyphens included, and a NUL, so 40 leaves one to
    // spare.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

System& System::Get() {
    // Never destroyed: objects the library leaks may still call into it during exit.
    static System* const system = new System;
    return *system;
}

// --- journal and faults ---------------------------------------------------------------

std::uint64_t System::RecordLocked(JournalEntry entry) {
    // The thread is stamped here, over whatever the caller put there, so an entry names the thread
    // that recorded it.
    entry.thread = std::this_thread::get_id();
    journal.push_back(std::move(entry));
    // Sequence numbers run on across a cleared journal: with journalBase 10 and three entries
    // after the push, the new one gets 12. SetResultLocked turns the number back into an index.
    return journalBase + journal.size() - 1;
}

void System::SetResultLocked(std::uint64_t sequence, HRESULT result) {
    // The journal may have been cleared while the call was out.
    if (sequence < journalBase) return;
    std::uint64_t index = sequence - journalBase;
    if (index < journal.size()) journal[index].result = result;
}

// Counts this call of the op whether or not a fault is armed, so it must run exactly once per
// simulated call. The first armed fault that matches wins, in the order of the list.
std::optional<FaultHit> System::TakeFaultLocked(Op op) {
    const std::size_t slot = static_cast<std::size_t>(op);
    const std::uint64_t call = ++calls[slot];
    for (const ArmedFault& armed : faults) {
        if (armed.fault.op != op) continue;
        // The count is taken from the moment of arming: with base 3 and nth 2 the fault hits call
        // 5, and with `every` set also call 6 and those after it. The shared counter therefore
        // never has to be restarted.
        const std::uint64_t ordinal = call - armed.base;
        const std::uint64_t nth = static_cast<std::uint64_t>(armed.fault.nth);
        if (ordinal == nth || (armed.fault.every && ordinal > nth))
            return FaultHit{armed.fault.result, armed.fault.leaveObject};
    }
    return std::nullopt;
}

std::vector<std::function<void()>> System::TakeCallActions(Op op) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::function<void()>> due;
    for (auto it = callActions.begin(); it != callActions.end();) {
        // The op is tested first, so that a call of one op leaves the countdown of the others
        // alone. An action with remaining 1 is due on this very call; one with 3 sits out two
        // calls first.
        if (it->op == op && --it->remaining == 0) {
            due.push_back(std::move(it->action));
            it = callActions.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

// --- objects and strings --------------------------------------------------------------

void System::AdoptLocked(ObjectBase* object, const char* interfaceName) {
    // Gives the object its identity: a serial that is not reused, the service epoch that
    // DeadResultLocked later compares, and a name such as "IMMDevice#7". The map holds a plain
    // pointer and no reference, so ForgetLocked has to take it out before the object is deleted.
    object->serial_ = nextSerial++;
    object->serviceEpoch_ = serviceEpoch;
    object->name_ = std::string(interfaceName) + "#" + std::to_string(object->serial_);
    objects.emplace(object->serial_, object);
}

void System::ForgetLocked(ObjectBase* object) { objects.erase(object->serial_); }

HRESULT System::DeadResultLocked(const ObjectBase& object) const {
    if (serviceStopped) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    // Reset() clears serviceStopped but leaves serviceEpoch as it is, so an object made before a
    // stop stays disconnected even once the service runs again.
    return object.serviceEpoch_ != serviceEpoch ? RPC_E_DISCONNECTED : S_OK;
}

void System::DelayObjectRelease() {
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(mu);
        // The delay is only read under the lock and slept outside it, so that a slow release holds
        // up no other thread that needs mu.
        if (IsNotificationThreadLocked()) delay = deliveryMode.beforeObjectRelease;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

ULONG ObjectBase::ReleaseImpl() {
    System& system = System::Get();
    system.DelayObjectRelease();
    ULONG left = 0;
    {
        // Counted down under the lock: once another thread's Release has taken the count to
        // zero the object is gone, so none may read it after its own decrement unlocked.
        std::lock_guard<std::mutex> lock(system.mu);
        left = --refs_;
        // The journal entry copies the object's name and endpoint id, so it has to be made while
        // the object still exists; it stays readable after the delete.
        JournalEntry entry = Entry(Op::Release);
        entry.references = left;
        system.RecordLocked(std::move(entry));
        if (left == 0) {
            DetachLocked();
            system.ForgetLocked(this);
        }
    }
    // The object has left the accounting by now, so DescribeLive cannot reach it. The delete comes
    // after the lock's scope, so the destructor runs without mu. The test uses the local count
    // because refs_ may no longer be read here.
    if (left == 0) delete this;
    return left;
}

JournalEntry ObjectBase::Entry(Op op) const {
    JournalEntry entry;
    entry.op = op;
    entry.object = name_;
    entry.endpointId = endpointId_;
    return entry;
}

// Lays out the text, its NUL and then the filler: a text of 3 units has the NUL at index 3 and the
// filler from index 4. The copy is entered in `strings` only once its block exists, so a failed
// allocation returns null and leaves no trace in the accounting.
WCHAR* System::NewStringLocked(const std::u16string& text, StringInfo info) {
    static_assert(sizeof(WCHAR) == sizeof(char16_t), "property strings are UTF-16");
    const std::size_t units = text.size() + 1 + sim::kStringTailUnits;
    WCHAR* copy = static_cast<WCHAR*>(NewStringBlockLocked(*this, units * sizeof(WCHAR)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
    copy[text.size()] = 0;
    WCHAR* const tail = copy + text.size() + 1;
    for (std::size_t i = 0; i < sim::kStringTailUnits; ++i) tail[i] = sim::kStringTailFiller;
    ASAN_POISON_MEMORY_REGION(tail, sim::kStringTailUnits * sizeof(WCHAR));
    strings.emplace(copy, std::move(info));
    return copy;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // A high surrogate is joined with the next unit only if that is a low one: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i steps over the second half. A
        // lone surrogate goes to Append as it is.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        utf8::Append(out, c);
    }
    return out;
}

// --- endpoints and changes ------------------------------------------------------------

EndpointPtr System::FindLocked(const std::string& id) const {
    for (const EndpointPtr& ep : endpoints)
        if (ep->config.id == id) return ep;
    return nullptr;
}

// An entry for the role decides alone: if it names an endpoint that is missing, inactive or of the
// other flow, the answer is null and defaultId is not tried. defaultId stands in for render roles
// without an entry; capture has no such fallback.
EndpointPtr System::DefaultLocked(EDataFlow flow, ERole role) const {
    EndpointPtr ep;
    auto own = roleDefaults.find({flow, role});
    if (own != roleDefaults.end()) ep = FindLocked(own->second);
    else if (flow == eRender && defaultId) ep = FindLocked(*defaultId);
    if (!ep || !ep->active || ep->config.flow != flow) return nullptr;
    return ep;
}

// The result shares ownership of the registrations, so a queued change can still look at one that
// has been unregistered meanwhile. Deliver asks Delivered() again before it calls.
static std::vector<RegistrationPtr> Recipients(const std::vector<RegistrationPtr>& sinks) {
    std::vector<RegistrationPtr> recipients;
    for (const RegistrationPtr& r : sinks)
        if (r->Delivered()) recipients.push_back(r);
    return recipients;
}

// The callbacks of the endpoint's objects that still hear its changes: none of a session
// that was disconnected, and with stale objects that answer reads none of an endpoint
// that went since they were registered.
static std::vector<RegistrationPtr> Recipients(const Endpoint& ep, Registration::Kind kind, StaleObjects stale) {
    std::vector<RegistrationPtr> recipients;
    for (const RegistrationPtr& r : Recipients(kind == Registration::Kind::Endpoint ? ep.endpointSinks : ep.sessionSinks)) {
        // Session epochs matter to session callbacks alone: after a disconnect, the endpoint's own
        // volume callbacks go on hearing changes.
        if (kind == Registration::Kind::Session && r->sessionEpoch != ep.sessionEpoch) continue;
        if (stale == StaleObjects::AnswerReads && r->deviceEpoch != ep.deviceEpoch) continue;
        recipients.push_back(r);
    }
    return recipients;
}

void System::ChangeEndpointLocked(Endpoint& ep, float level, BOOL mute, const GUID* context) {
    ChangeLocked(ep, Registration::Kind::Endpoint, ep.level, ep.mute, level, mute, context);
}

void System::ChangeSessionLocked(Endpoint& ep, float level, BOOL mute, const GUID* context) {
    ChangeLocked(ep, Registration::Kind::Session, ep.sessionLevel, ep.sessionMute, level, mute, context);
}

// The platform reports a change only when the state really changed, to every callback
// registered on the endpoint's (or the session's) objects at that moment.
void System::ChangeLocked(Endpoint& ep, Registration::Kind kind, float& storedLevel, BOOL& storedMute, float level,
                          BOOL mute, const GUID* context) {
    // Any nonzero BOOL becomes TRUE before the comparison; otherwise a mute of 2 over a stored
    // TRUE would pass for a change and be reported.
    mute = mute ? TRUE : FALSE;
    if (storedLevel == level && storedMute == mute) return;
    // The two references are fields of ep, so this is the write itself. The level is stored as it
    // comes, without a range check here.
    storedLevel = level;
    storedMute = mute;
    Pending pending;
    pending.kind = kind;
    pending.endpointId = ep.config.id;
    pending.level = level;
    pending.mute = mute;
    // Without a context the optional stays empty, which Call later tells apart: a session callback
    // gets a null pointer, an endpoint callback GUID_NULL.
    if (context != nullptr) pending.context = *context;
    pending.recipients = Recipients(ep, kind, deliveryMode.staleObjects);
    QueueLocked(std::move(pending));
}

void System::DisconnectSessionLocked(Endpoint& ep, AudioSessionDisconnectReason reason) {
    Pending pending;
    pending.kind = Registration::Kind::Session;
    pending.endpointId = ep.config.id;
    pending.disconnected = reason;
    // The recipients are gathered before the epoch goes up. Afterwards the registrations of this
    // session would count as stale and nobody would hear of the disconnect.
    pending.recipients = Recipients(ep, Registration::Kind::Session, deliveryMode.staleObjects);
    ++ep.sessionEpoch;
    QueueLocked(std::move(pending));
}

// Takes mu itself, so it is called without it. The service is marked as stopped first, then the
// announcements go out, and only then do the registrations die; in another order the callbacks
// would be skipped as no longer live.
void System::StopAudioService(bool announced) {
    {
        std::lock_guard<std::mutex> lock(mu);
        serviceStopped = true;
        ++serviceEpoch;
        if (announced)
            for (const EndpointPtr& ep : endpoints) DisconnectSessionLocked(*ep, DisconnectReasonServerShutdown);
    }
    DeliverSynchronous();
    WaitForNotifications();
    std::vector<RegistrationPtr> dying;
    {
        std::unique_lock<std::mutex> lock(mu);
        // On the notification thread this wait is left out: a callback that stops the service is
        // itself counted in inDelivery, and the count could not fall until it returned.
        if (!IsNotificationThreadLocked()) {
            stateCv.wait(lock, [this] {
                for (const RegistrationPtr& r : registrations)
                    if (r->inDelivery != 0) return false;
                return true;
            });
        }
        // Swapping empties the list under the lock and leaves this call the one holder of the
        // references to give back. With live false, whatever is still queued for these callbacks
        // is passed over; `died` keeps the registrations for a later unregistration.
        dying.swap(registrations);
        for (const RegistrationPtr& r : dying) r->live = false;
        for (const EndpointPtr& ep : endpoints) {
            ep->endpointSinks.clear();
            ep->sessionSinks.clear();
        }
        clients.clear();
        died.insert(died.end(), dying.begin(), dying.end());
    }
    // The references go outside the lock: the callbacks' Release is not our code.
    for (const RegistrationPtr& r : dying)
        if (r->referenced) r->Unknown()->Release();
}

void System::NotifyClientsLocked(Pending pending) {
    // The kind is set here, so a caller fills in just the event and its arguments.
    pending.kind = Registration::Kind::Client;
    pending.recipients = Recipients(clients);
    QueueLocked(std::move(pending));
}

// A snapshot of all six pairs of flow and role, with an empty id where there is no default. Take
// one before changing endpoints or defaults and hand it to NotifyDefaultChangesLocked afterwards.
Defaults System::DefaultsLocked() const {
    Defaults defaults;
    for (EDataFlow flow : {eRender, eCapture}) {
        for (ERole role : {eConsole, eMultimedia, eCommunications}) {
            const EndpointPtr ep = DefaultLocked(flow, role);
            defaults[{flow, role}] = ep ? ep->config.id : std::string();
        }
    }
    return defaults;
}

void System::NotifyDefaultChangesLocked(const Defaults& before) {
    for (const auto& [flowAndRole, id] : DefaultsLocked()) {
        auto was = before.find(flowAndRole);
        // Each pair is compared by itself: if the console default goes from "a" to none while the
        // others stay, one event is queued, with hasId false, and the client gets a null id.
        if (was != before.end() && was->second == id) continue;
        Pending pending;
        pending.event = Pending::Event::DefaultDeviceChanged;
        pending.endpointId = id;
        pending.hasId = !id.empty();
        pending.flow = static_cast<EDataFlow>(flowAndRole.first);
        pending.role = static_cast<ERole>(flowAndRole.second);
        NotifyClientsLocked(std::move(pending));
    }
}

namespace {

const char* EventName(const Pending& pending) {
    switch (pending.event) {
    case Pending::Event::DeviceAdded: return "OnDeviceAdded";
    case Pending::Event::DeviceRemoved: return "OnDeviceRemoved";
    case Pending::Event::DeviceStateChanged: return "OnDeviceStateChanged";
    case Pending::Event::DefaultDeviceChanged: return "OnDefaultDeviceChanged";
    case Pending::Event::PropertyValueChanged: return "OnPropertyValueChanged";
    }
    return "?";
}

std::string KeyName(const PROPERTYKEY& key) {
    auto same = [&](const PROPERTYKEY& other) { return key.pid == other.pid && SameGuid(key.fmtid, other.fmtid); };
    if (same(PKEY_DeviceInterface_FriendlyName)) return "PKEY_DeviceInterface_FriendlyName";
    if (same(PKEY_Device_DeviceDesc)) return "PKEY_Device_DeviceDesc";
    return GuidText(key.fmtid) + " " + std::to_string(key.pid);
}

// What the journal says of a delivery.
void DescribeDelivery(const Pending& pending, JournalEntry& entry) {
    // This test comes first because a disconnect is also of the session kind and would otherwise
    // be journaled as a volume change. The reason travels in stateMask.
    if (pending.disconnected) {
        entry.op = Op::Notify;
        entry.event = "OnSessionDisconnected";
        entry.stateMask = static_cast<DWORD>(*pending.disconnected);
        return;
    }
    if (pending.kind != Registration::Kind::Client) {
        entry.op = Op::Notify;
        entry.level = pending.level;
        entry.flag = pending.mute;
        entry.context = pending.context;
        return;
    }
    entry.op = Op::NotifyClient;
    entry.event = EventName(pending);
    switch (pending.event) {
    case Pending::Event::DeviceStateChanged: entry.stateMask = pending.state; break;
    case Pending::Event::DefaultDeviceChanged:
        entry.dataFlow = pending.flow;
        entry.role = pending.role;
        break;
    case Pending::Event::PropertyValueChanged: entry.event += " " + KeyName(pending.key); break;
    default: break;
    }
}

}  // namespace

// --- notification thread --------------------------------------------------------------

// Changes waiting for synchronous delivery on the thread that made them. Held through a
// plain pointer, made on demand and deleted once drained: a thread_local with a destructor
// crashes the mingw-w64 x64 runtime at the exit of a thread of the Windows build's DLL.
thread_local std::deque<Pending>* synchronousQueue = nullptr;

// A change that nobody hears is dropped here and starts no thread. In synchronous mode it goes to
// this thread's own queue, and nothing is delivered until the same thread lets go of mu and calls
// DeliverSynchronous.
void System::QueueLocked(Pending pending) {
    if (pending.recipients.empty()) return;
    if (deliveryMode.synchronous) {
        if (synchronousQueue == nullptr) synchronousQueue = new std::deque<Pending>;
        synchronousQueue->push_back(std::move(pending));
        return;
    }
    queue.push_back(std::move(pending));
    EnsureThreadLocked();
    workCv.notify_one();
}

void System::EnsureThreadLocked() {
    if (running || shutDown || exiting) return;
    // Set here and not in Loop, so that a second change queued before the new thread gets going
    // does not start another one.
    running = true;
    stopping = false;
    // Assigning over a joinable std::thread would end the process, so worker has to be empty here.
    // It is, since Loop ends only after Shutdown has moved the handle out.
    worker = std::thread([this] { Loop(); });
    workerId = worker.get_id();
}

void System::Loop() {
    NotificationThreadStarting();
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        // A stop does not cut the queue short: the loop goes on while there are entries and leaves
        // once `stopping` finds the queue empty.
        workCv.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) break;  // stopping, and everything has been delivered
        Pending pending = std::move(queue.front());
        queue.pop_front();
        // Set under the same hold of the lock as the pop, so that WaitForNotifications cannot see
        // an empty queue with nothing being delivered while this entry is still on its way.
        delivering = true;
        Deliver(lock, pending);
        // Still delivering: a wait for the notifications ends only once this is done too.
        lock.unlock();
        DeliveryEnded();
        lock.lock();
        delivering = false;
        stateCv.notify_all();
    }
    running = false;
    stateCv.notify_all();
}

// The lock is held on entry and on return but let go around each callback, so registrations and
// settings can change between two recipients. The caller has to own `pending` outright, since its
// recipient list is walked meanwhile.
void System::Deliver(std::unique_lock<std::mutex>& lock, const Pending& pending) {
    for (const RegistrationPtr& r : pending.recipients) {
        // Unregistered (or orphaned) since the change: skipped.
        if (!r->Delivered()) continue;
        ++r->inDelivery;
        JournalEntry entry;
        DescribeDelivery(pending, entry);
        entry.object = r->ownerName;
        entry.endpointId = pending.endpointId;
        entry.callback = r->Callback();
        // Recorded before the call, so that whatever the callback does itself comes later in the
        // journal. The result is filled in afterwards by its sequence number, which holds even if
        // the journal grew or was cleared.
        const std::uint64_t sequence = RecordLocked(std::move(entry));
        // A copy, because deliveryMode may change once the lock is gone, and taking the reference
        // and releasing it must follow the same setting.
        const DeliveryMode mode = deliveryMode;
        lock.unlock();
        IUnknown* held = nullptr;
        if (mode.heldByDelivery) {
            // The delivery's own reference, taken while Unregister still waits for it; from
            // then on Unregister no longer waits for this delivery.
            held = r->Unknown();
            held->AddRef();
            lock.lock();
            ++heldDeliveries;
            if (--r->inDelivery == 0) stateCv.notify_all();
            lock.unlock();
        }
        if (mode.beforeCall.count() > 0) std::this_thread::sleep_for(mode.beforeCall);
        const HRESULT result = Call(*r, pending);
        // `held` tells which path was taken: with a reference of its own the delivery has already
        // counted inDelivery down, so doing it again below would make the count wrong.
        if (held != nullptr) {
            if (mode.beforeRelease.count() > 0) std::this_thread::sleep_for(mode.beforeRelease);
            held->Release();
        }
        lock.lock();
        SetResultLocked(sequence, result);
        if (held != nullptr) {
            --heldDeliveries;
        } else if (--r->inDelivery == 0) {
            stateCv.notify_all();
        }
    }
}

namespace {

// The callee gets an id of its own in the platform's character type, valid for the call only.
std::vector<WCHAR> WideId(const std::string& id) {
    // Each byte is widened by itself, with no UTF-8 decoding, so only an ASCII id arrives as the
    // same text.
    std::vector<WCHAR> wide(id.begin(), id.end());
    wide.push_back(0);
    return wide;
}

HRESULT CallClient(IMMNotificationClient* client, const Pending& pending) {
    const std::vector<WCHAR> id = WideId(pending.endpointId);
    switch (pending.event) {
    case Pending::Event::DeviceAdded: return client->OnDeviceAdded(id.data());
    case Pending::Event::DeviceRemoved: return client->OnDeviceRemoved(id.data());
    case Pending::Event::DeviceStateChanged: return client->OnDeviceStateChanged(id.data(), pending.state);
    case Pending::Event::DefaultDeviceChanged:
        return client->OnDefaultDeviceChanged(pending.flow, pending.role, pending.hasId ? id.data() : nullptr);
    case Pending::Event::PropertyValueChanged: return client->OnPropertyValueChanged(id.data(), pending.key);
    }
    return E_UNEXPECTED;
}

}  // namespace

// Runs without the lock, since the callback may call back into the platform. The data it passes
// lives on this stack frame, and the callback's HRESULT goes back for the journal.
HRESULT System::Call(const Registration& r, const Pending& pending) {
    if (r.kind == Registration::Kind::Client) return CallClient(r.client, pending);
    if (r.kind == Registration::Kind::Endpoint) {
        AUDIO_VOLUME_NOTIFICATION_DATA data{};
        data.guidEventContext = pending.context.value_or(GUID_NULL);
        data.bMuted = pending.mute;
        data.fMasterVolume = pending.level;
        data.nChannels = 1;
        data.afChannelVolumes[0] = pending.level;
        return r.endpointCallback->OnNotify(&data);
    }
    if (pending.disconnected) return r.sessionEvents->OnSessionDisconnected(*pending.disconnected);
    // The callee gets a copy of its own, valid for the call only.
    GUID copy = pending.context.value_or(GUID_NULL);
    return r.sessionEvents->OnSimpleVolumeChanged(pending.level, pending.mute, pending.context ? &copy : nullptr);
}

void System::DeliverSynchronous() {
    // A callback's own writes deliver theirs inside it; the outermost call lets go of the queue.
    static thread_local int depth = 0;
    if (synchronousQueue == nullptr) return;
    ++depth;
    while (!synchronousQueue->empty()) {
        // Taken off the queue before its delivery, so that a callback that writes, and so drains
        // the queue from inside, does not deliver the same change again. The inner call also takes
        // the entries the outer one had left, and the outer loop then finds the queue empty.
        Pending pending = std::move(synchronousQueue->front());
        synchronousQueue->pop_front();
        {
            std::unique_lock<std::mutex> lock(mu);
            Deliver(lock, pending);
        }
        DeliveryEnded();
    }
    if (--depth == 0) {
        delete synchronousQueue;
        synchronousQueue = nullptr;
    }
}

void System::WaitForNotifications() {
    std::unique_lock<std::mutex> lock(mu);
    // From a callback the wait could never end: the caller is the delivery.
    if (IsNotificationThreadLocked()) return;
    if (!queue.empty()) EnsureThreadLocked();
    // The test of `running` ends the wait when the thread was shut down and may not start again;
    // entries left in the queue would otherwise hold the caller forever. Changes in a thread's
    // synchronous queue are not waited for.
    stateCv.wait(lock, [this] { return (queue.empty() && !delivering) || !running; });
}

void System::Shutdown() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (IsNotificationThreadLocked()) return;  // it cannot join itself
        shutDown = true;
        if (!running) return;
        stopping = true;
        workCv.notify_all();
        // The handle is moved out so that the join can happen without mu, which Loop needs to
        // deliver the rest and to finish.
        thread = std::move(worker);
    }
    thread.join();
    std::lock_guard<std::mutex> lock(mu);
    stopping = false;
    workerId = std::thread::id();
}

void System::ShutdownAtExit() {
    {
        std::lock_guard<std::mutex> lock(mu);
        // Unlike shutDown, this flag is not cleared by Reset(), so no later reset or change can
        // start the thread again.
        exiting = true;
    }
    Shutdown();
}

void System::Reset() {
    std::unique_lock<std::mutex> lock(mu);
    // Notifications not yet begun belong to the previous configuration: dropped. One being
    // delivered finishes first, so that nothing from before reaches a callback afterwards.
    queue.clear();
    if (!IsNotificationThreadLocked()) stateCv.wait(lock, [this] { return !delivering; });
    // Objects still held by the host share these endpoints and see the mark through Usable(). The
    // objects, strings, registrations and allocations themselves stay in the accounting, so what
    // was held before a reset still shows in DescribeLive.
    for (const EndpointPtr& ep : endpoints) ep->gone = true;
    endpoints.clear();
    defaultId.reset();
    roleDefaults.clear();
    faults.clear();
    callActions.clear();
    nextGuid.reset();
    deliveryMode = DeliveryMode{};
    serviceStopped = false;
    died.clear();
    posts.clear();
    // Moves the base past the dropped entries: with base 10 and 5 entries the next number is 15,
    // and a late result for number 12 is ignored by SetResultLocked instead of landing on a new
    // entry.
    journalBase += journal.size();
    journal.clear();
    shutDown = false;
    EnsureThreadLocked();
}

// --- accounting -----------------------------------------------------------------------

std::string System::DescribeLive() {
    std::lock_guard<std::mutex> lock(mu);
    std::ostringstream out;
    // The four counts are always written, while the bracketed details appear only for a list that
    // has entries, as in "1 object(s) [IMMDevice#7 refs=1]; 0 property string(s)".
    out << objects.size() << " object(s)";
    if (!objects.empty()) {
        out << " [";
        const char* separator = "";
        for (const auto& [serial, object] : objects) {
            out << separator << object->Name() << " refs=" << object->References();
            if (!object->EndpointId().empty()) out << " endpoint=" << object->EndpointId();
            separator = ", ";
        }
        out << "]";
    }
    out << "; " << strings.size() << " property string(s)";
    if (!strings.empty()) {
        out << " [";
        const char* separator = "";
        for (const auto& [text, info] : strings) {
            out << separator << info.description << " from " << info.store;
            separator = ", ";
        }
        out << "]";
    }
    out << "; " << registrations.size() << " registration(s)";
    if (!registrations.empty()) {
        out << " [";
        const char* separator = "";
        for (const RegistrationPtr& r : registrations) {
            out << separator << r->Callback() << " on " << r->ownerName;
            if (!r->ownerAlive) out << " (object destroyed)";
            separator = ", ";
        }
        out << "]";
    }
    std::size_t bytes = 0;
    for (const auto& [block, size] : blocks) bytes += size;
    out << "; " << blocks.size() << " allocation(s)";
    if (!blocks.empty()) out << " [" << bytes << " bytes]";
    return out.str();
}

void* System::Allocate(std::size_t size) noexcept {
    std::lock_guard<std::mutex> lock(mu);
    JournalEntry entry;
    entry.op = Op::Allocate;
    // An armed fault is asked for before any memory is taken. A hit gives null whatever its result
    // code, and the block map stays as it was.
    if (std::optional<FaultHit> fault = TakeFaultLocked(Op::Allocate)) {
        entry.result = fault->result;
        RecordLocked(std::move(entry));
        return nullptr;
    }
    // malloc may answer null for size 0, which would look like a failure, so one byte is asked
    // for. The accounting keeps the size requested, here 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        entry.result = E_OUTOFMEMORY;
    } else {
        blocks.emplace(block, size);
        entry.block = block;
    }
    RecordLocked(std::move(entry));
    return block;
}

void System::Free(void* block) noexcept {
    // Freeing null does nothing and leaves no journal entry.
    if (block == nullptr) return;
    std::lock_guard<std::mutex> lock(mu);
    JournalEntry entry;
    entry.op = Op::Free;
    entry.block = block;
    auto found = blocks.find(block);
    if (found == blocks.end()) {
        // Not ours, or freed already: refusing keeps the process alive to report it.
        entry.result = E_INVALIDARG;
    } else {
        // The entry goes before the memory does, and both under one lock, so that another thread's
        // Allocate cannot be given the same address while the old entry is still there.
        blocks.erase(found);
        std::free(block);
    }
    RecordLocked(std::move(entry));
}

}  // namespace sim::detail
