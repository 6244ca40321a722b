// The test- and demo-facing side of the simulated audio system: configuration, "another
// program", reading the state and accounting. An unknown endpoint id given to configuration
// or to a state reader throws std::invalid_argument, so that a mistyped id fails the test
// that made it.
#include "simulator.h"

#include <algorithm>

#include <stdexcept>

#include "system.h"

namespace sim {

using detail::EndpointPtr;
using detail::System;

namespace {

// Call with system.mu held. The lookup and the throw both happen under the lock, and the caller's
// lock_guard lets it go as the exception unwinds. The returned pointer shares ownership, so an
// endpoint stays valid even after it is erased from the list.
EndpointPtr Require(System& system, const std::string& id) {
    EndpointPtr ep = system.FindLocked(id);
    if (!ep) throw std::invalid_argument("sim: no endpoint \"" + id + "\"");
    return ep;
}

// Shuts the notification thread down before the process tears down what callbacks use.
struct ShutdownAtExit {
    // Runs when static objects are destroyed at normal process exit, so a test or demo need not
    // call Shutdown itself.
    ~ShutdownAtExit() { System::Get().ShutdownAtExit(); }
} shutdownAtExit;

// Call with system.mu held. Unlike Require, an unknown id is answered with E_NOTFOUND instead of
// an exception, so the Other... functions report it through their HRESULT. In that case the change
// is not run.
template <class Change>
HRESULT OtherChangeLocked(System& system, const std::string& id, Change change) {
    EndpointPtr ep = system.FindLocked(id);
    if (!ep) return detail::E_NOTFOUND;
    return change(system, *ep);
}

// Runs the change under the lock and delivers afterwards. The inner block ends before
// DeliverSynchronous, because a callback that comes back into this file would try to take
// system.mu again, and a std::mutex cannot be locked twice by one thread. Delivery is also called
// when the change was refused.
template <class Change>
HRESULT OtherChange(const std::string& id, Change change) {
    System& system = System::Get();
    HRESULT result;
    {
        std::lock_guard<std::mutex> lock(system.mu);
        result = OtherChangeLocked(system, id, change);
    }
    system.DeliverSynchronous();
    return result;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out an Op added
// without a name. A value outside the listed ones falls through to "?". The returned strings are
// literals and need no freeing.
const char* OpName(Op op) {
    switch (op) {
    case Op::CoCreateInstance: return "CoCreateInstance";
    case Op::CoCreateGuid: return "CoCreateGuid";
    case Op::Allocate: return "Allocate";
    case Op::EnumAudioEndpoints: return "EnumAudioEndpoints";
    case Op::GetDefaultAudioEndpoint: return "GetDefaultAudioEndpoint";
    case Op::CollectionGetCount: return "CollectionGetCount";
    case Op::CollectionItem: return "CollectionItem";
    case Op::ActivateEndpointVolume: return "ActivateEndpointVolume";
    case Op::ActivateSessionManager: return "ActivateSessionManager";
    case Op::OpenPropertyStore: return "OpenPropertyStore";
    case Op::GetValue: return "GetValue";
    case Op::GetAudioSessionControl: return "GetAudioSessionControl";
    case Op::GetSimpleAudioVolume: return "GetSimpleAudioVolume";
    case Op::RegisterControlChangeNotify: return "RegisterControlChangeNotify";
    case Op::UnregisterControlChangeNotify: return "UnregisterControlChangeNotify";
    case Op::RegisterAudioSessionNotification: return "RegisterAudioSessionNotification";
    case Op::UnregisterAudioSessionNotification: return "UnregisterAudioSessionNotification";
    case Op::EndpointSetMasterLevel: return "EndpointSetMasterLevel";
    case Op::EndpointGetMasterLevel: return "EndpointGetMasterLevel";
    case Op::EndpointSetMute: return "EndpointSetMute";
    case Op::EndpointGetMute: return "EndpointGetMute";
    case Op::SessionSetMasterVolume: return "SessionSetMasterVolume";
    case Op::SessionGetMasterVolume: return "SessionGetMasterVolume";
    case Op::SessionSetMute: return "SessionSetMute";
    case Op::SessionGetMute: return "SessionGetMute";
    case Op::PropVariantClear: return "PropVariantClear";
    case Op::PostMessage: return "PostMessage";
    case Op::Release: return "Release";
    case Op::Notify: return "Notify";
    case Op::ActivateOther: return "ActivateOther";
    case Op::Free: return "Free";
    case Op::Sleep: return "Sleep";
    case Op::GetId: return "GetId";
    case Op::GetState: return "GetState";
    case Op::GetDevice: return "GetDevice";
    case Op::RegisterEndpointNotificationCallback: return "RegisterEndpointNotificationCallback";
    case Op::UnregisterEndpointNotificationCallback: return "UnregisterEndpointNotificationCallback";
    case Op::CoTaskMemFree: return "CoTaskMemFree";
    case Op::NotifyClient: return "NotifyClient";
    case Op::QueryEndpoint: return "QueryEndpoint";
    case Op::GetDataFlow: return "GetDataFlow";
    }
    return "?";
}

// --- lifecycle --------------------------------------------------------------------------

void Reset() { System::Get().Reset(); }

void Shutdown() { System::Get().Shutdown(); }

std::thread::id NotificationThread() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    // A default-constructed id stands for no thread, so comparing it with the id of a running
    // thread gives false.
    return system.running ? system.workerId : std::thread::id();
}

// --- configuration ----------------------------------------------------------------------

namespace {

// A configuration change under the lock, then what it tells the notification clients: the
// endpoint's own events and every default that it changed. In synchronous mode they are
// delivered here, once the lock is let go.
template <class Change>
void Configure(Change change) {
    System& system = System::Get();
    {
        std::lock_guard<std::mutex> lock(system.mu);
        // The defaults must be read before the change, because they can move without being set
        // directly: adding, disabling or removing an endpoint goes through here too. The
        // comparison after the change needs the old values.
        const detail::Defaults before = system.DefaultsLocked();
        change(system);
        // Comes after the change, so the endpoint's own events are handed over before those about
        // defaults. If the change throws, this step and the delivery are both skipped and the lock
        // is released, which is why changes check their input before they alter anything.
        system.NotifyDefaultChangesLocked(before);
    }
    system.DeliverSynchronous();
}

// Fills in only what all client events share. A caller whose event carries more sets it
// afterwards: SetActive adds the state, RenameEndpoint the property key.
detail::Pending ClientEvent(detail::Pending::Event event, const std::string& id) {
    detail::Pending pending;
    pending.event = event;
    pending.endpointId = id;
    return pending;
}

}  // namespace

void AddEndpoint(const EndpointConfig& config) {
    // These checks need only the config, so they run before the lock is taken and leave the system
    // untouched when they throw.
    if (!detail::ValidLevel(config.masterLevel) || !detail::ValidLevel(config.sessionLevel))
        throw std::invalid_argument("sim: endpoint \"" + config.id + "\" has a level outside 0..1");
    if (config.flow != eRender && config.flow != eCapture)
        throw std::invalid_argument("sim: endpoint \"" + config.id + "\" neither renders nor captures");
    Configure([&](System& system) {
        // Ids must be unique, since every lookup here goes by id. The check sits inside the change
        // so that no other thread can add the same id between the check and the push_back.
        if (system.FindLocked(config.id)) throw std::invalid_argument("sim: endpoint \"" + config.id + "\" exists");
        auto ep = std::make_shared<detail::Endpoint>();
        ep->config = config;
        // From here on the live values are kept beside the config, which holds what the endpoint
        // started with. Later changes to the active flag go to ep->active and not to ep->config,
        // so a reader has to take the live fields.
        ep->active = config.active;
        ep->level = config.masterLevel;
        ep->mute = config.masterMute ? TRUE : FALSE;
        ep->sessionLevel = config.sessionLevel;
        ep->sessionMute = config.sessionMute ? TRUE : FALSE;
        system.endpoints.push_back(std::move(ep));
        // Uses config.id because ep was moved into the list on the line above and is now empty.
        system.NotifyClientsLocked(ClientEvent(detail::Pending::Event::DeviceAdded, config.id));
    });
}

void SetActive(const std::string& id, bool active) {
    Configure([&](System& system) {
        const EndpointPtr ep = Require(system, id);
        // Setting the state it already has makes no event and leaves the epoch alone. The defaults
        // are still compared afterwards, but this call changed nothing in them.
        if (ep->active == active) return;
        ep->active = active;
        // Only switching off advances the epoch, and switching on again does not turn it back.
        // From epoch 0, off gives 1, on keeps 1 and the next off gives 2, so a number remembered
        // from before a switch-off no longer matches.
        if (!active) ++ep->deviceEpoch;
        detail::Pending pending = ClientEvent(detail::Pending::Event::DeviceStateChanged, id);
        pending.state = active ? DEVICE_STATE_ACTIVE : DEVICE_STATE_DISABLED;
        system.NotifyClientsLocked(std::move(pending));
    });
}

void SetDefaultEndpoint(const std::string& id) {
    // Touches the general default alone. Defaults set for single roles stay in roleDefaults until
    // ClearDefaultEndpoint empties it.
    Configure([&](System& system) { system.defaultId = id; });
}

void SetDefaultEndpointForRole(const std::string& id, ERole role) {
    // Relies on the roles being numbered in a row from eConsole (0) to eCommunications (2). A cast
    // value such as 3 is refused before it can become a key in the map.
    if (role < eConsole || role > eCommunications) throw std::invalid_argument("sim: no such role");
    Configure([&](System& system) {
        const EndpointPtr ep = Require(system, id);
        // The data flow comes from the endpoint, not from the caller, so one role can have a
        // render default and a capture default side by side. A second call for the same flow and
        // role replaces the first.
        system.roleDefaults[{ep->config.flow, role}] = id;
    });
}

void ClearDefaultEndpoint() {
    Configure([](System& system) {
        // Both kinds of default have to go. Clearing only defaultId would leave the per-role
        // entries in place.
        system.defaultId.reset();
        system.roleDefaults.clear();
    });
}

void RemoveEndpoint(const std::string& id) {
    Configure([&](System& system) {
        EndpointPtr ep = Require(system, id);
        // Others may still hold this endpoint through a shared pointer after it leaves the list.
        // The flag and the new epoch mark it for them, since FindLocked can no longer tell them
        // anything about it.
        ep->gone = true;
        ++ep->deviceEpoch;
        for (auto i = system.endpoints.begin(); i != system.endpoints.end(); ++i) {
            if (*i == ep) {
                system.endpoints.erase(i);
                // The erase makes i invalid, so the loop must stop here and not step on.
                break;
            }
        }
        system.NotifyClientsLocked(ClientEvent(detail::Pending::Event::DeviceRemoved, id));
    });
}

void RenameEndpoint(const std::string& id, const std::u16string& interfaceName, const std::u16string& deviceDesc) {
    Configure([&](System& system) {
        EndpointPtr ep = Require(system, id);
        // The struct holds references, so assigning to name.name in the loop writes straight into
        // ep->config. Its const covers the table, not the strings it refers to.
        const struct {
            std::u16string& name;
            const std::u16string& renamed;
            const PROPERTYKEY& key;
        } names[] = {{ep->config.interfaceName, interfaceName, PKEY_DeviceInterface_FriendlyName},
                     {ep->config.deviceDesc, deviceDesc, PKEY_Device_DeviceDesc}};
        for (const auto& name : names) {
            // Each name that really differs makes one event with its own key, and an equal one
            // makes none. If only deviceDesc is new, clients get a single event, with
            // PKEY_Device_DeviceDesc.
            if (name.name == name.renamed) continue;
            name.name = name.renamed;
            detail::Pending pending = ClientEvent(detail::Pending::Event::PropertyValueChanged, id);
            pending.key = name.key;
            system.NotifyClientsLocked(std::move(pending));
        }
    });
}

HRESULT OtherSetMasterLevel(const std::string& id, float level, const GUID* context) {
    return OtherChange(id, [&](System& system, detail::Endpoint& ep) {
        // The id is looked up before this check, so an unknown id together with a bad level gives
        // E_NOTFOUND, not E_INVALIDARG. A refused level changes nothing.
        if (!detail::ValidLevel(level)) return E_INVALIDARG;
        // ChangeEndpointLocked takes level and mute together. The current mute is passed back so
        // that only the level moves, and OtherSetMasterMute does the same the other way round.
        // Both values are read under the same lock that covers the change.
        system.ChangeEndpointLocked(ep, level, ep.mute, context);
        return S_OK;
    });
}

HRESULT OtherSetMasterMute(const std::string& id, BOOL mute, const GUID* context) {
    return OtherChange(id, [&](System& system, detail::Endpoint& ep) {
        system.ChangeEndpointLocked(ep, ep.level, mute, context);
        return S_OK;
    });
}

HRESULT OtherSetSessionLevel(const std::string& id, float level, const GUID* context) {
    return OtherChange(id, [&](System& system, detail::Endpoint& ep) {
        if (!detail::ValidLevel(level)) return E_INVALIDARG;
        // Works on the session's own level and mute, and leaves the endpoint's master values out
        // of the call.
        system.ChangeSessionLocked(ep, level, ep.sessionMute, context);
        return S_OK;
    });
}

HRESULT OtherSetSessionMute(const std::string& id, BOOL mute, const GUID* context) {
    return OtherChange(id, [&](System& system, detail::Endpoint& ep) {
        system.ChangeSessionLocked(ep, ep.sessionLevel, mute, context);
        return S_OK;
    });
}

void DisconnectSession(const std::string& id, AudioSessionDisconnectReason reason) {
    System& system = System::Get();
    {
        std::lock_guard<std::mutex> lock(system.mu);
        // An unknown id throws here, inside the locked block, so the delivery below is not
        // reached.
        system.DisconnectSessionLocked(*Require(system, id), reason);
    }
    system.DeliverSynchronous();
}

void StopAudioService(bool announced) { System::Get().StopAudioService(announced); }

void StartAudioService(bool enumeratorsSurvive) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    system.serviceStopped = false;
    // Without survival, only the stopped flag is reset, and objects made before keep the service
    // epoch they had.
    if (!enumeratorsSurvive) return;
    // Gives each enumerator the current service epoch, as if it had been made after the restart.
    // Other kinds of object are passed over and keep their old number.
    for (const auto& [serial, object] : system.objects)
        if (object->IsEnumerator()) object->serviceEpoch_ = system.serviceEpoch;
}

// --- reading the state ------------------------------------------------------------------

float MasterLevel(const std::string& id) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    // The value is copied out before the lock is released, so the caller gets one consistent
    // reading, which another thread may already have changed by the time it is used.
    return Require(system, id)->level;
}

BOOL MasterMute(const std::string& id) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return Require(system, id)->mute;
}

float SessionLevel(const std::string& id) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return Require(system, id)->sessionLevel;
}

BOOL SessionMute(const std::string& id) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return Require(system, id)->sessionMute;
}

std::vector<EndpointConfig> ActiveRenderEndpoints() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    std::vector<EndpointConfig> active;
    for (const EndpointPtr& ep : system.endpoints) {
        // Tests the live flag, not config.active, which still says how the endpoint was added.
        // Capture endpoints are left out as well. The result keeps the order of system.endpoints.
        if (!ep->active || ep->config.flow != eRender) continue;
        // Starts from the stored config for id and names, where renames are written too, then lays
        // the live levels and mutes over the starting ones. The result is a copy, so editing it
        // does not affect the system.
        EndpointConfig now = ep->config;
        now.active = true;
        now.masterLevel = ep->level;
        now.masterMute = ep->mute;
        now.sessionLevel = ep->sessionLevel;
        now.sessionMute = ep->sessionMute;
        active.push_back(now);
    }
    return active;
}

void WaitForNotifications() { System::Get().WaitForNotifications(); }

std::vector<JournalEntry> Journal() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return system.journal;
}

void ClearJournal() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    // journalBase counts the entries already removed, so base plus index keeps numbering entries
    // without a break. With base 10 and 3 entries, clearing makes the base 13, which is the number
    // of the next entry. It must be raised before clear() sets the size to 0.
    system.journalBase += system.journal.size();
    system.journal.clear();
}

std::vector<JournalEntry> TakeJournal() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    std::vector<JournalEntry> taken;
    // Reading and emptying happen under one lock. Calling Journal and then ClearJournal instead
    // could lose an entry written between the two calls.
    taken.swap(system.journal);
    // The entries are in taken after the swap, so their number has to be read from there.
    system.journalBase += taken.size();
    return taken;
}

std::vector<Post> Posts() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return system.posts;
}

void ClearPosts() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    system.posts.clear();
}

// --- accounting -------------------------------------------------------------------------

std::size_t LiveObjects() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return system.objects.size();
}

std::size_t LivePropertyStrings() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return system.strings.size();
}

std::size_t LiveRegistrations() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return system.registrations.size();
}

std::size_t LiveAllocations() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return system.blocks.size();
}

std::vector<RegistrationInfo> Registrations() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    std::vector<RegistrationInfo> live;
    // Copies the details of each registration into a plain list. Entries whose owner is gone are
    // included with ownerAlive false, and they stay listed until ForgetOrphanedRegistrations
    // removes them.
    for (const detail::RegistrationPtr& r : system.registrations)
        live.push_back({r->kind == detail::Registration::Kind::Endpoint, r->Callback(), r->ownerName, r->endpointId,
                        r->ownerAlive, r->kind == detail::Registration::Kind::Client});
    return live;
}

std::size_t ForgetOrphanedRegistrations() {
    System& system = System::Get();
    std::vector<detail::RegistrationPtr> orphans;
    {
        std::lock_guard<std::mutex> lock(system.mu);
        std::vector<detail::RegistrationPtr>& all = system.registrations;
        for (auto i = all.begin(); i != all.end();) {
            // A registration with a living owner is kept. The iterator moves on by hand because
            // the erase below already returns the next position.
            if ((*i)->ownerAlive) {
                ++i;
                continue;
            }
            (*i)->live = false;
            // Client registrations are listed a second time in system.clients, and both lists must
            // drop them. Otherwise the orphan would stay among the clients after it had left the
            // registrations.
            if ((*i)->kind == detail::Registration::Kind::Client) {
                std::vector<detail::RegistrationPtr>& clients = system.clients;
                clients.erase(std::remove(clients.begin(), clients.end(), *i), clients.end());
            }
            // The copy keeps the registration alive past the erase, since the loop after the lock
            // still needs its callback pointer.
            orphans.push_back(*i);
            i = all.erase(i);
        }
    }
    // Outside the lock: the callback's Release is not our code.
    for (const detail::RegistrationPtr& r : orphans)
        if (r->referenced) r->Unknown()->Release();
    // Counts all that were dropped, including those with no reference to release.
    return orphans.size();
}

std::size_t RefusedUnregistrations() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return system.refusedUnregistrations;
}

std::string DescribeLive() { return System::Get().DescribeLive(); }

// --- delivery modes ---------------------------------------------------------------------

void SetDeliveryMode(const DeliveryMode& mode) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    system.deliveryMode = mode;
}

std::size_t DeliveriesHoldingCallbacks() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    return system.heldDeliveries;
}

// --- failure injection ------------------------------------------------------------------

namespace {

// The calls for which InjectFault refuses a fault. AnswersAnHresult builds on the same list, so an
// Op added here is shut out from success codes as well.
bool JournalOnly(Op op) {
    switch (op) {
    case Op::PropVariantClear:
    case Op::Release:
    case Op::Notify:
    case Op::ActivateOther:
    case Op::Free:
    case Op::Sleep:
    case Op::CoTaskMemFree:
    case Op::NotifyClient:
        return true;
    default:
        return false;
    }
}

// Shared by faults and success codes, which both end up in system.faults. The callers check their
// arguments first, because nothing is checked here.
void Arm(const Fault& fault) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    // Stores how many calls of this Op were made before arming, so that nth can be counted from
    // now and not from the start. With 5 calls already made, the stored number is 5. The Op's
    // value serves as the index into calls.
    system.faults.push_back({fault, system.calls[static_cast<std::size_t>(fault.op)]});
}

}  // namespace

void InjectFault(const Fault& fault) {
    // An HRESULT is a signed number whose top bit means failure, so failures are negative, while
    // S_OK (0) and S_FALSE (1) are refused here.
    if (fault.result >= 0) throw std::invalid_argument("sim: a fault needs a failure HRESULT");
    if (fault.nth < 1) throw std::invalid_argument("sim: a fault's nth counts from 1");
    if (JournalOnly(fault.op))
        throw std::invalid_argument(std::string("sim: ") + OpName(fault.op) + " cannot be made to fail");
    Arm(fault);
}

// Narrower than what InjectFault accepts: Allocate and PostMessage can be made to fail, but they
// have no HRESULT in which a success code could be returned.
bool AnswersAnHresult(Op op) { return !JournalOnly(op) && op != Op::Allocate && op != Op::PostMessage; }

void InjectSuccessCode(const SuccessCode& code) {
    // The mirror of the check in InjectFault: zero and positive codes such as S_FALSE pass,
    // negative ones are refused.
    if (code.result < 0) throw std::invalid_argument("sim: a success code needs a success HRESULT");
    if (code.nth < 1) throw std::invalid_argument("sim: a success code's nth counts from 1");
    if (!AnswersAnHresult(code.op))
        throw std::invalid_argument(std::string("sim: ") + OpName(code.op) + " answers no HRESULT");
    Arm({code.op, code.result, code.nth, code.every, false});
}

void ClearFaults() {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    system.faults.clear();
    // Actions set with AtCall go too, so a test that only wants to drop its faults has to set its
    // actions again.
    system.callActions.clear();
}

void AtCall(Op op, int nth, std::function<void()> action) {
    if (nth < 1) throw std::invalid_argument("sim: an action's nth counts from 1");
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    // The action is moved into the list and kept there, so whatever it captures by reference must
    // outlive its entry.
    system.callActions.push_back({op, nth, std::move(action)});
}

void SetNextGuid(const GUID& guid) {
    System& system = System::Get();
    std::lock_guard<std::mutex> lock(system.mu);
    system.nextGuid = guid;
}

}  // namespace sim
