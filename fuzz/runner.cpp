// The runner: set-up and the end of a run, the notifications it waits for and takes in,
// the steps other than the exports, and the state checked between calls.
#include "runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "notify/event_context.h"
#include "text.h"

namespace sorbel_fuzz {

void Run_::Begin() {
    host_ = std::this_thread::get_id();
    sim::Reset();
    if (sim::LiveObjects() + sim::LivePropertyStrings() + sim::LiveRegistrations() + sim::LiveAllocations() != 0)
        Violate("alive before the run began (left over from an earlier one): " + sim::DescribeLive());
    refusedUnregistrations_ = sim::RefusedUnregistrations();
    AddEndpoint(0, 0, 0, true, 0.8f);
    AddEndpoint(1, 1, 0, true, 0.5f);
    sim::SetDefaultEndpoint("e0");
    default_ = 0;
    sim::TakeJournal();
}

void Run_::Finish() {
    Settle();
    current_ = "the final Uninitialize";
    const INT result = Uninitialize();
    Absorb(Take());
    StopTheWatch();  // the watch goes first
    oracle_.Unbound();
    oracle_.CaptureUnbound();
    CheckAllowed("Uninitialize", result);
    CheckState(kUninitialize);
    Settle();
    EndKeptCallbacks();
    if (sim::LiveObjects() + sim::LivePropertyStrings() + sim::LiveRegistrations() + sim::LiveAllocations() != 0)
        Violate("left behind after the final Uninitialize: " + sim::DescribeLive());
    sim::ClearFaults();
}

void Run_::TearDownAfterViolation() {
    sim::ClearFaults();
    if (Waiter().Wait(kSettleLimit)) {
        Uninitialize();
        Waiter().Wait(kSettleLimit);
    }
    // The callbacks kept by a failed unregistration, so that the next run starts clean;
    // not those the library already let go of.
    sim::ForgetOrphanedRegistrations();
    if (!keptReferencesWrong_)
        for (const KeptCallback& kept : kept_) kept.callback->Release();
    kept_.clear();
}

namespace {

bool IsRegistration(sim::Op op) {
    return op == sim::Op::RegisterControlChangeNotify || op == sim::Op::RegisterAudioSessionNotification ||
           op == sim::Op::RegisterEndpointNotificationCallback;
}

bool IsUnregistration(sim::Op op) {
    return op == sim::Op::UnregisterControlChangeNotify || op == sim::Op::UnregisterAudioSessionNotification ||
           op == sim::Op::UnregisterEndpointNotificationCallback;
}

}  // namespace

void Run_::CheckKeptCallbacks() {
    if (kept_.empty() || sim::DeliveriesHoldingCallbacks() != 0) return;
    const std::vector<sim::RegistrationInfo> registrations = sim::Registrations();
    for (const KeptCallback& kept : kept_) {
        const std::string which = std::string(kept.sink ? "the sink" : "the endpoint watch") +
                                  " whose unregistration failed at step " + std::to_string(kept.step + 1);
        bool registered = false;
        for (const sim::RegistrationInfo& r : registrations)
            registered = registered || r.callback == static_cast<const void*>(kept.callback);
        if (!registered && !kept.died) Violate(which + " is registered no more");
        if (registered && kept.died) Violate(which + " is registered still, after the audio service restarted");
        // The platform's view of the callback: its count, read without changing it.
        const ULONG references = kept.callback->AddRef() - 1;
        kept.callback->Release();
        const ULONG expected = kept.referenced ? 2 : 1;
        if (references != expected) {
            keptReferencesWrong_ = references < expected;
            Violate(std::to_string(references) + " reference(s) on " + which + ", where " +
                    (kept.referenced ? "its registration's and the library's own make 2"
                                     : "the library's own makes 1 (the registration took none)"));
        }
    }
}

void Run_::EndKeptCallbacks() {
    if (kept_.empty()) return;
    AwaitHeldDeliveries();
    CheckKeptCallbacks();
    std::size_t registered = 0;
    for (const KeptCallback& callback : kept_) registered += callback.died ? 0 : 1;
    const std::size_t forgotten = sim::ForgetOrphanedRegistrations();
    if (forgotten != registered)
        Violate(std::to_string(forgotten) + " registration(s) left on objects that are gone, where " +
                std::to_string(registered) + " unregistration(s) failed since the audio service last started: " +
                sim::DescribeLive());
    std::vector<KeptCallback> kept;
    kept.swap(kept_);
    for (const KeptCallback& callback : kept) {
        const ULONG left = callback.callback->Release();
        if (left != 0)
            Violate(std::to_string(left) + " reference(s) on the callback whose unregistration failed at step " +
                    std::to_string(callback.step + 1) + " beyond the library's own: " + sim::DescribeLive());
    }
}

[[noreturn]] void Run_::Violate(const std::string& what) {
    violation_ = "step " + std::to_string(index_ + 1) + " (" + current_ + "): " + what;
    if (options_.abortOnViolation) {
        std::fprintf(stderr, "\n== sorbel fuzz: invariant violated at %s\n== the input:\n", violation_.c_str());
        for (std::size_t i = 0; i < steps_.size() && i <= index_ + 2; ++i)
            std::fprintf(stderr, "%s%3zu %s\n", i == index_ ? "=>" : "  ", i + 1, Describe(steps_[i]).c_str());
        std::fflush(stderr);
        std::abort();
    }
    throw Stop{};
}

void Run_::Settle() {
    if (!Waiter().Wait(kSettleLimit))
        Violate("notifications never settled: the callbacks keep changing what they are told of (" +
                std::to_string(callbackWrites_ + sim::Journal().size()) + " calls and counting)");
    Absorb(Take());
    leftUnsettled_.clear();
    if (callbackWrites_ > kWritesPerCause * causes_)
        Violate(std::to_string(callbackWrites_) + " writes by callbacks for " + std::to_string(causes_) +
                " change(s) that could set them off: the sinks answer each other");
    callbackWrites_ = 0;
    causes_ = 0;
    // Every callback has returned: what each did is held to its sink's table.
    if (const std::optional<std::string> difference = oracle_.Judge()) Violate(*difference);
}

std::vector<sim::JournalEntry> Run_::Take(Oracle::Registers registers) {
    std::vector<sim::JournalEntry> entries = sim::TakeJournal();
    SinkSettingsModel initial;
    initial.mode = mode_;
    initial.context = context_;
    if (registers == Oracle::Registers::Watch) initial = watch_;
    oracle_.Add(entries, index_, registers, initial);
    return entries;
}

void Run_::Absorb(const std::vector<sim::JournalEntry>& entries) {
    // A binding made in these calls (one InitializeEndPoint): its sinks may have written
    // already. Everything it and its sinks activated is of the bound endpoint; the items of
    // the listing (whose ids the library hands the endpoint watch) and the watch's lookups of
    // a flow (which a delivery on this thread makes) are of any endpoint. The binding's own
    // item is held to its index elsewhere.
    std::map<std::string, std::string> opened;  // endpoint, the call that opened it
    bool bindingMade = false;
    for (const sim::JournalEntry& entry : entries) {
        if (entry.thread != host_ || entry.result < 0 || entry.created.empty()) continue;
        if (entry.op == sim::Op::GetDevice || entry.op == sim::Op::QueryEndpoint || entry.op == sim::Op::CollectionItem)
            continue;
        if (!entry.endpointId.empty()) opened.emplace(entry.endpointId, sim::OpName(entry.op));
    }
    for (const sim::JournalEntry& entry : entries) {
        // The capture sink's registration is the capture binding's, on a capture endpoint.
        if (entry.thread == host_ && entry.op == sim::Op::RegisterControlChangeNotify && entry.result >= 0 &&
            IsCaptureId(entry.endpointId)) {
            captureBound_ = entry.endpointId;
            captureLeft_ = leftUnsettled_.count(captureBound_) != 0;
            captureLost_ = false;
            captureDead_ = false;
            serverGoneSinceCaptureBound_ = false;
            ++captureBindings_;
            continue;
        }
        if (entry.thread == host_ && entry.op == sim::Op::RegisterControlChangeNotify && entry.result >= 0) {
            boundEndpoint_ = entry.endpointId;
            boundGeneration_ = endpoints_[SlotOf(boundEndpoint_)].generation;
            boundLeft_ = leftUnsettled_.count(boundEndpoint_) != 0;
            lost_ = false;
            deadBinding_ = false;
            serverGoneSinceBound_ = false;
            ++bindings_;
            bindingMade = true;
        }
    }
    if (bindingMade) {
        everBound_.insert(boundEndpoint_);
        for (const auto& [id, op] : opened)
            if (id != boundEndpoint_)
                Violate("the binding on " + boundEndpoint_ + " or its sinks opened objects of endpoint " + id + " (" +
                        op + ")");
    }
    for (const sim::JournalEntry& entry : entries) {
        const bool byCallback = entry.thread != host_;
        if (!byCallback && IsRegistration(entry.op) && entry.result >= 0) {
            registrationReferenced_[entry.callback] = !unreferenced_;
            died_.erase(entry.callback);  // a new callback where one that died was
        }
        if (!byCallback && entry.op == sim::Op::RegisterEndpointNotificationCallback && entry.result >= 0)
            deadWatch_ = false;
        if (entry.op == sim::Op::Notify && entry.event == "OnSessionDisconnected" &&
            entry.callback == ViewContext().appSink)
            lost_ = true;
        // A registration that died with the audio service is gone from the platform: its
        // unregistration says so, and the callback is the library's alone to release.
        if (!byCallback && IsUnregistration(entry.op) && entry.result < 0 && entry.callback != nullptr &&
            !ServerGone(entry.result)) {
            KeptCallback kept;
            kept.callback = static_cast<IUnknown*>(const_cast<void*>(entry.callback));
            const auto referenced = registrationReferenced_.find(entry.callback);
            kept.referenced = referenced == registrationReferenced_.end() || referenced->second;
            kept.sink = entry.op != sim::Op::UnregisterEndpointNotificationCallback;
            kept.step = index_;
            // A fault that answers in place of a registration that died with the service:
            // there is nothing left of it on the platform's side.
            if (died_.count(entry.callback) != 0) {
                kept.died = true;
                kept.referenced = false;
            }
            kept_.push_back(kept);
        }
        // Only a delivery that holds a sink keeps it past its unregistration: otherwise each
        // goes inside the call that unregisters it (with the registration's reference or,
        // where the platform took none, the library's own), and the library has none to
        // wait for.
        // (Told after what is left behind, the likelier cause.)
        if (!byCallback && entry.op == sim::Op::Sleep && !everHeld_) waitedInVain_ = true;
        if (IsWrite(entry.op)) {
            if (!byCallback) {
                if (entry.result >= 0) ++causes_;
            } else {
                ++callbackWrites_;
                // While deliveries hold callbacks, one under way when its sink was
                // unregistered may still answer a change of the binding before.
                const bool earlier = held_ && everBound_.count(entry.endpointId) != 0;
                if (entry.endpointId != boundEndpoint_ && !earlier)
                    Violate(std::string("a callback wrote ") + sim::OpName(entry.op) + " on endpoint " +
                            entry.endpointId + " while the binding is on " +
                            (boundEndpoint_.empty() ? "none" : boundEndpoint_));
            }
        }
        if (entry.op == sim::Op::PostMessage && entry.post) CheckPost(*entry.post);
        // The first of each on the host's thread is the export's own: with synchronous
        // delivery the callbacks' answers follow on the same thread.
        auto first = [&](sim::Op op, std::optional<float>& seen) {
            if (!byCallback && entry.op == op && entry.level && !seen) seen = entry.level;
        };
        first(sim::Op::EndpointGetMasterLevel, lastMasterRead_);
        first(sim::Op::SessionGetMasterVolume, lastSessionRead_);
        first(sim::Op::EndpointSetMasterLevel, lastMasterWrite_);
        first(sim::Op::SessionSetMasterVolume, lastSessionWrite_);
    }
}

void Run_::CheckPost(const sim::Post& post) {
    // The endpoint watch tells what happened in wParam, 1 to 10; the sinks' messages carry 0.
    const bool watchMessage = post.wParam >= SORBEL_ENDPOINTS_CHANGED &&
                              post.wParam <= SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED &&
                              watchWindows_.count(post.window) != 0;
    if ((post.wParam != 0 && !watchMessage) || post.lParam != 0)
        Violate("a message posted with parameters " + Hex(static_cast<std::uint32_t>(post.wParam)) + " and " +
                Hex(static_cast<std::uint32_t>(post.lParam)) + " where they are 0 and 0, or 1 to 10 and 0 to a watch");
    if (post.window != nullptr && windows_.count(post.window) == 0)
        Violate("a message posted to window " + Hex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(
                                                    post.window))) +
                ", which no accepted call gave");
    if (messages_.count(post.message) == 0)
        Violate("a message posted with number " + Hex(post.message) + ", which no accepted call gave");
}

void Run_::Execute(const Step& step) {
    current_ = Describe(step);
    if (IsExport(step.kind)) {
        CallExport(step);
        return;
    }
    switch (step.kind) {
    case kOtherMasterLevel:
    case kOtherMasterMute:
    case kOtherSessionLevel:
    case kOtherSessionMute: OtherChange(step); break;
    case kAddEndpoint: {
        const std::uint32_t id = step.args[0];
        if (!endpoints_[id].present)
            AddEndpoint(id, step.args[1], step.args[2], step.args[3] != 0, BitsFloat(step.args[4]));
        break;
    }
    case kRemoveEndpoint:
        if (endpoints_[step.args[0]].present) {
            sim::RemoveEndpoint(Id(step.args[0]));
            endpoints_[step.args[0]].present = false;
            if (Id(step.args[0]) == boundEndpoint_) boundLeft_ = true;
            leftUnsettled_.insert(Id(step.args[0]));
            order_.erase(std::find(order_.begin(), order_.end(), step.args[0]));
        }
        break;
    case kSetActive:
        if (endpoints_[step.args[0]].present) {
            sim::SetActive(Id(step.args[0]), step.args[1] != 0);
            endpoints_[step.args[0]].active = step.args[1] != 0;
            if (Id(step.args[0]) == boundEndpoint_ && step.args[1] == 0) boundLeft_ = true;
            if (step.args[1] == 0) leftUnsettled_.insert(Id(step.args[0]));
            CountActive();
        }
        break;
    case kRenameEndpoint:
        if (endpoints_[step.args[0]].present) {
            const NamePair& names = NamePairs()[step.args[1]];
            sim::RenameEndpoint(Id(step.args[0]), names.interfaceName, names.deviceDesc);
            endpoints_[step.args[0]].interfaceName = names.interfaceName;
            endpoints_[step.args[0]].deviceDesc = names.deviceDesc;
        }
        break;
    case kDefault:
        if (step.args[0] == 8) sim::ClearDefaultEndpoint();
        else sim::SetDefaultEndpoint(Id(step.args[0]));
        default_ = step.args[0] == 8 ? std::nullopt : std::optional<std::uint32_t>(step.args[0]);
        break;
    case kFault:
        // Armed on the calls of the next export, so that no callback takes it first.
        if (kFaultResults[step.args[3]] >= 0) {
            // A success code; calls that answer no HRESULT take none.
            const sim::Op op = kFaultOps[step.args[0]];
            if (faults_.size() + successCodes_.size() < 4 && op != sim::Op::Allocate && op != sim::Op::PostMessage) {
                sim::SuccessCode code;
                code.op = op;
                code.result = kFaultResults[step.args[3]];
                code.nth = static_cast<int>(step.args[1]);
                successCodes_.push_back(code);
            }
        } else if (faults_.size() + successCodes_.size() < 4) {
            sim::Fault fault;
            fault.op = kFaultOps[step.args[0]];
            fault.nth = static_cast<int>(step.args[1]);
            fault.leaveObject = step.args[2] != 0;
            fault.result = kFaultResults[step.args[3]];
            faults_.push_back(fault);
        }
        break;
    case kWait: Settle(); break;
    case kDisconnectSession: DisconnectSession(step.args[0], step.args[1]); break;
    case kOtherCaptureLevel:
    case kOtherCaptureMute:
    case kAddCaptureEndpoint:
    case kRemoveCaptureEndpoint:
    case kSetCaptureActive:
    case kCaptureDefault: CaptureSystemStep(step); break;
    case kServiceRestart: RestartService(step.args[0] != 0, step.args[1] != 0); break;
    case kDelivery: {
        // Delivered inside the write, on the writer's thread: the host's thread for
        // the host's writes, whose answers then count with them.
        // Held: each delivery holds the callback, and Unregister does not wait for one
        // under way, so that a sink's last Release may come after it (slow: 1 ms
        // before the call, 2 ms before the Release).
        // Unreferenced: the sinks and the watch registered from here on hold no reference
        // of the platform's, so each goes inside the call that unregisters it, or (held)
        // with the last delivery under way.
        Settle();
        sim::DeliveryMode mode;
        mode.synchronous = step.args[0] == 1;
        mode.heldByDelivery = step.args[0] == 2 || step.args[0] == 3 || step.args[0] == 5;
        if (step.args[0] == 3) {
            mode.beforeCall = std::chrono::milliseconds(1);
            mode.beforeRelease = std::chrono::milliseconds(2);
        }
        mode.sinksUnreferenced = mode.clientsUnreferenced = step.args[0] == 4 || step.args[0] == 5;
        mode.staleObjects = step.args[0] == kStaleReads ? sim::StaleObjects::AnswerReads : sim::StaleObjects::RefuseAll;
        unreferenced_ = mode.sinksUnreferenced;
        staleReads_ = step.args[0] == kStaleReads;
        held_ = mode.heldByDelivery;
        everHeld_ = everHeld_ || held_;
        sim::SetDeliveryMode(mode);
        break;
    }
    default: break;
    }
    // Between calls the library's state is what the last export left; the system's
    // changes (and what the callbacks did about them) must not have disturbed it.
    Absorb(Take());
    CheckState(kKindCount);
}

void Run_::AddEndpoint(std::uint32_t id, std::uint32_t names, std::uint32_t forms, bool active, float level) {
    EndpointModel& model = endpoints_[id];
    const NamePair& pair = NamePairs()[names];
    model = EndpointModel{true, active, pair.interfaceName, pair.deviceDesc, kForms[forms & 3],
                          kForms[(forms >> 2) & 3], model.generation + 1};
    order_.push_back(id);
    sim::EndpointConfig config;
    config.id = Id(id);
    config.interfaceName = model.interfaceName;
    config.deviceDesc = model.deviceDesc;
    config.interfaceNameForm = model.interfaceForm;
    config.deviceDescForm = model.descForm;
    config.active = active;
    config.masterLevel = level;
    sim::AddEndpoint(config);
    CountActive();
}

void Run_::CountActive() {
    std::size_t active = 0;
    for (const EndpointModel& model : endpoints_) active += model.present && model.active;
    if (active > maxActive_) maxActive_ = active;
}

std::optional<GUID> Run_::ResolveGuid(std::uint32_t choice, const GUID& literal) {
    const ContextView view = ViewContext();
    if (view.exists && !SameGuid(view.eventContext, own_)) {
        oldOwn_ = own_;
        own_ = view.eventContext;
    }
    switch (choice) {
    case kGuidNull: return GUID_NULL;
    case kGuidSync: return sorbel::GUID_VolumeSync;
    case kGuidOwn: return own_;
    case kGuidOldOwn: return oldOwn_;
    case kGuidOther: return kOther;
    case kGuidOther2: return kOther2;
    case kGuidRaw: return literal;
    default: return std::nullopt;
    }
}

void Run_::OtherChange(const Step& step) {
    const std::string id = Id(step.args[0]);
    const std::optional<GUID> context = ResolveGuid(step.args[2], step.guid);
    const GUID* pointer = context ? &*context : nullptr;
    const float level = BitsFloat(step.args[1]);
    HRESULT hr = S_OK;
    switch (step.kind) {
    case kOtherMasterLevel: hr = sim::OtherSetMasterLevel(id, level, pointer); break;
    case kOtherMasterMute: hr = sim::OtherSetMasterMute(id, static_cast<BOOL>(step.args[1]), pointer); break;
    case kOtherSessionLevel: hr = sim::OtherSetSessionLevel(id, level, pointer); break;
    default: hr = sim::OtherSetSessionMute(id, static_cast<BOOL>(step.args[1]), pointer); break;
    }
    const bool valid = step.kind == kOtherMasterMute || step.kind == kOtherSessionMute ||
                       (!std::isnan(level) && level >= 0.0f && level <= 1.0f);
    const HRESULT expected = !endpoints_[step.args[0]].present ? static_cast<HRESULT>(0x80070490u)
                             : valid                           ? S_OK
                                                               : E_INVALIDARG;
    if (hr != expected) Violate("the simulated platform answered another program's change with " + Hex(hr));
    if (hr == S_OK) ++causes_;
    if (step.args[3] != 0) Settle();
}

// The session sink of a binding on the endpoint hears of it and tells the watch's target,
// once per binding; a session on an endpoint not bound tells nobody.
void Run_::DisconnectSession(std::uint32_t endpoint, std::uint32_t reason) {
    if (!endpoints_[endpoint].present) return;
    Settle();
    if (Id(endpoint) == boundEndpoint_) oracle_.MayBeTold(bindings_);
    oracle_.SetLossTarget(watching_ ? watch_.window : nullptr, watch_.message);
    sim::DisconnectSession(Id(endpoint), static_cast<AudioSessionDisconnectReason>(reason));
    Settle();
}

// Announced, the sessions hear of the stop first; crashed, nobody does. Everything the
// library holds from before is dead afterwards (the enumerators alive work again when they
// survive), and the registrations are gone.
void Run_::RestartService(bool announced, bool enumeratorsSurvive) {
    Settle();
    const ContextView view = ViewContext();
    if (view.bindingFields == 7) oracle_.MayBeTold(bindings_);
    if (view.captureFields != 0) {
        oracle_.CaptureMayBeTold(captureBindings_);
        captureDead_ = true;
    }
    oracle_.SetLossTarget(watching_ ? watch_.window : nullptr, watch_.message);
    for (const sim::RegistrationInfo& r : sim::Registrations()) died_.insert(r.callback);
    sim::StopAudioService(announced);
    sim::StartAudioService(enumeratorsSurvive);
    for (KeptCallback& kept : kept_) {
        kept.died = true;
        kept.referenced = false;
    }
    restarted_ = true;
    deadBinding_ = deadBinding_ || view.bindingFields == 7;
    deadWatch_ = deadWatch_ || view.watch;
    if (view.exists) {
        deadListing_ = true;
        deadCollection_ = view.collection ? view.collectionObject : nullptr;
    }
    Settle();
}

namespace {

// The calls that act on the binding's own objects.
bool IsBindingCall(sim::Op op) {
    return op == sim::Op::EndpointSetMasterLevel || op == sim::Op::EndpointGetMasterLevel ||
           op == sim::Op::EndpointSetMute || op == sim::Op::EndpointGetMute ||
           op == sim::Op::SessionSetMasterVolume || op == sim::Op::SessionGetMasterVolume ||
           op == sim::Op::SessionSetMute || op == sim::Op::SessionGetMute;
}

}  // namespace

void Run_::NoteBindingAnswers(const std::vector<sim::JournalEntry>& entries) {
    for (const sim::JournalEntry& entry : entries) {
        if (entry.thread != host_) continue;
        // A binding from before a restart of the audio service is gone, whichever call found
        // the service gone.
        if ((deadBinding_ && ServerGone(entry.result)) ||
            (IsBindingCall(entry.op) && entry.endpointId == boundEndpoint_ && BindingGone(entry.result)))
            lost_ = true;
    }
}

void Run_::AwaitHeldDeliveries() {
    const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
    while (sim::DeliveriesHoldingCallbacks() != 0) {
        if (std::chrono::steady_clock::now() > limit) Violate("deliveries kept holding callbacks for 10 s");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void Run_::CheckState(std::uint8_t kind) {
    if (held_) AwaitHeldDeliveries();
    const ContextView view = ViewContext();
    if (view.bindingFields != 0 && view.bindingFields != 7)
        Violate(std::to_string(view.bindingFields) + " of the seven binding fields set");
    const bool bound = view.bindingFields == 7;
    if (!bound) {
        boundEndpoint_.clear();
        lost_ = false;
        deadBinding_ = false;
    }
    if (deadListing_ && view.collection && view.collectionObject != deadCollection_) deadListing_ = false;

    // What a host sees of the binding, without a platform call.
    const INT mainProbe = GetMainMute(nullptr), appProbe = GetAppMute(nullptr);
    const INT expectedProbe = bound ? BAD_ARGUMENT : NOT_READY;
    if (mainProbe != expectedProbe || appProbe != expectedProbe)
        Violate("GetMainMute and GetAppMute with null answer " + Hex(static_cast<std::uint32_t>(mainProbe)) +
                " and " + Hex(static_cast<std::uint32_t>(appProbe)) + (bound ? " while bound" : " while unbound"));

    // The endpoint watch registered exactly while the host watches, the only client; a watch
    // whose registration died with the audio service is registered again when the library
    // can (and may be missing until then).
    if ((view.watch != watching_ && !((deadWatch_ || restarted_) && watching_)) || view.watch != view.watchEnumerator)
        Violate(std::string(view.watch ? "an endpoint watch" : "no endpoint watch") + " where the host " +
                (watching_ ? "watches" : "does not watch") + " the endpoints");
    std::vector<sim::RegistrationInfo> registrations = sim::Registrations();
    const std::size_t captureObjects = CheckCaptureRegistration(view, registrations);
    // Those whose unregistration failed are held to what follows from that apart.
    std::size_t keptSinks = 0;
    for (const KeptCallback& kept : kept_) keptSinks += kept.sink ? 1 : 0;
    registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                       [this](const sim::RegistrationInfo& r) {
                                           for (const KeptCallback& kept : kept_)
                                               if (r.callback == static_cast<const void*>(kept.callback))
                                                   return true;
                                           return false;
                                       }),
                        registrations.end());
    std::size_t clients = 0;
    for (const sim::RegistrationInfo& r : registrations)
        if (r.notificationClient && (r.callback != view.watchCallback || !r.objectAlive || ++clients > 1))
            Violate("an endpoint notification client that is not the library's one watch: " + sim::DescribeLive());
    if (clients != (view.watch ? 1u : 0u) && !(deadWatch_ && clients == 0))
        Violate("the endpoint watch is not registered: " + sim::DescribeLive());
    registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                       [](const sim::RegistrationInfo& r) { return r.notificationClient; }),
                        registrations.end());

    // Both sinks registered exactly while bound, on live objects of the bound endpoint.
    if (!bound && !registrations.empty())
        Violate(std::to_string(registrations.size()) + " callback(s) registered with no endpoint bound: " +
                sim::DescribeLive());
    if (bound) {
        bool master = false, app = false;
        for (const sim::RegistrationInfo& r : registrations) {
            if (!r.objectAlive || r.endpointId != boundEndpoint_) Violate("a registration off the binding: " + sim::DescribeLive());
            if (r.endpointCallback && r.callback == view.masterSink && !master) master = true;
            else if (!r.endpointCallback && r.callback == view.appSink && !app) app = true;
            else Violate("a registration that is not one of the binding's two sinks: " + sim::DescribeLive());
        }
        // Unless their registrations died with the audio service.
        if ((!master || !app) && !(deadBinding_ && !master && !app))
            Violate("bound without both sinks registered: " + sim::DescribeLive());
    }

    // Every unregistration named a callback registered on that object.
    if (sim::RefusedUnregistrations() != refusedUnregistrations_)
        Violate("an unregistration of a callback that was not registered there");

    // Objects, strings and allocations: exactly what the context and its sinks hold.
    if (sim::LivePropertyStrings() != 0) Violate("a property string not cleared: " + sim::DescribeLive());
    const std::size_t allocations =
        (view.exists ? 1 : 0) + (bound ? 2 : 0) + (view.watch ? 1 : 0) + (view.captureSink ? 1 : 0) + kept_.size();
    if (sim::LiveAllocations() != allocations) {
        // A callback kept by a failed unregistration may be gone: the runner cannot end it.
        if (!kept_.empty()) keptReferencesWrong_ = true;
        Violate(std::to_string(sim::LiveAllocations()) + " allocation(s) where the library holds " +
                std::to_string(allocations) + ": " + sim::DescribeLive());
    }
    // The watch: the enumerator it is registered with and the one its lookups use.
    const std::size_t held = (view.enumerator ? 1 : 0) + (view.collection ? 1 : 0) + (view.watchEnumerator ? 2 : 0) +
                             captureObjects;
    const std::size_t objects = sim::LiveObjects();
    // Bound: the context's five binding objects, and up to six of each sink's own (the
    // session sink's six, the endpoint sink's five); a sink kept by a failed unregistration
    // keeps its own too, and a watch kept so its lookups' enumerator.
    // A delivery under way may hold the device and endpoint objects of the watch's lookup of
    // a flow; so may a watch kept registered.
    const std::size_t kept = 6 * keptSinks + 3 * (kept_.size() - keptSinks) + (view.watch ? 2 : 0);
    if (!bound && (objects < held || objects > held + kept))
        Violate(std::to_string(objects) + " object(s) alive where the library holds " + std::to_string(held) +
                (kept != 0 ? " and up to " + std::to_string(kept) + " of the callbacks kept registered or under way" : "") + ": " +
                sim::DescribeLive());
    if (bound && (objects < held + 5 || objects > held + 5 + 11 + kept))
        Violate(std::to_string(objects) + " object(s) alive for one binding: " + sim::DescribeLive());
    if (kind == kUninitialize && view.exists) Violate("a context after Uninitialize");
    CheckKeptCallbacks();
    if (waitedInVain_) Violate("the library waited for an unregistered callback that no delivery holds");
}

Verdict Run(const std::vector<Step>& steps, const Options& options) { return Run_(steps, options).Go(); }

}  // namespace sorbel_fuzz
