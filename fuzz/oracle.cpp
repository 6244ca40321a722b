/*
 * Decides whether the calls in the simulated platform's journal are ones that the library's
 * callbacks and the host's own steps may make. Add numbers each batch of entries and ties
 * deliveries to the record of the callback they went to, while Change appends settings versions to
 * a record. Judge splits the pending entries by thread; for each delivery MatchInvocation gets the
 * expected calls from Program, and Walk follows them through the list, with AfterWrite trying
 * deliveries nested in a call. The host's remaining entries go to CheckHost, step by step.
 * Records, versions and told losses outlive a Judge, the pending entries do not.
 */
#include "oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "notify/endpoint_notify.h"
#include "notify/event_context.h"
#include "text.h"

namespace sorbel_fuzz {
namespace {

// Whether the watch takes the endpoint `id` for the bound one of `bound`: the same id, or,
// for a bound id longer than the watch keeps, one that begins with all it keeps.
bool WatchTakesFor(const std::string& bound, const std::string& id) {
    // If 4 units were kept, a bound "abcdef" would take "abcd" and "abcdxy" but not "abc", while a
    // bound "abcd" still fits whole and takes nothing but "abcd".
    const std::size_t kept = sorbel::kWatchIdUnits;
    if (bound.size() <= kept) return id == bound;
    return id.size() >= kept && id.compare(0, kept, bound, 0, kept) == 0;
}

// A GUID is 16 bytes with no padding, so comparing the bytes compares the values.
bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The longest text is "0x", 16 digits and the terminator, 19 characters, which the 24 hold.
std::string Hex(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Calls that are no decision of a callback: references going back, memory freed, strings
// cleared, the unload wait.
bool Incidental(sim::Op op) {
    // Add drops these entries, and Skip and Judge step over them, so an operation added to this
    // list is no longer checked anywhere in the oracle.
    return op == sim::Op::Release || op == sim::Op::Free || op == sim::Op::PropVariantClear || op == sim::Op::Sleep ||
           op == sim::Op::CoTaskMemFree;
}

// A delivery opens an invocation: the entries after it on the same thread are matched against that
// callback's program, and a further delivery among them is taken as a nested invocation or as the
// next one.
bool IsDelivery(sim::Op op) { return op == sim::Op::Notify || op == sim::Op::NotifyClient; }

// These four are the writes that CheckHost holds the host to and that may not directly follow a
// callback on the host's thread.
bool IsWrite(sim::Op op) {
    return op == sim::Op::EndpointSetMasterLevel || op == sim::Op::EndpointSetMute ||
           op == sim::Op::SessionSetMasterVolume || op == sim::Op::SessionSetMute;
}

// Values are printed only when the entry carries them. The context of a write is printed even when
// it is missing, as "no context", because a wrong mark is one of the things that make a write fail
// to match.
std::string EntryText(const sim::JournalEntry& e) {
    std::string text = sim::OpName(e.op);
    // All notifications of the endpoint watch share one operation, so the event's name is shown in
    // place of the operation's.
    if (e.op == sim::Op::NotifyClient) return e.event + (e.endpointId.empty() ? "" : " " + e.endpointId);
    if (e.op == sim::Op::PostMessage && e.post) {
        text += " to window " + Hex(reinterpret_cast<std::uintptr_t>(e.post->window)) + " number " +
                Hex(e.post->message) + " (" + Hex(static_cast<std::uintptr_t>(e.post->wParam)) + ", " +
                Hex(static_cast<std::uintptr_t>(e.post->lParam)) + ")";
        return text;
    }
    if (e.level) text += " " + LevelText(*e.level);
    if (e.flag) text += " " + std::to_string(*e.flag);
    if (IsWrite(e.op)) text += " marked " + ContextName(e.context);
    if (!e.endpointId.empty()) text += " on " + e.endpointId;
    return text;
}

}  // namespace

// A missing context and GUID_NULL get different texts here, although the endpoint sink's table in
// Program treats a missing one as GUID_NULL.
std::string ContextName(const std::optional<GUID>& context) {
    if (!context) return "no context";
    if (Same(*context, sorbel::GUID_VolumeSync)) return "GUID_VolumeSync";
    if (Same(*context, GUID_NULL)) return "GUID_NULL";
    return GuidText(*context);
}

// One call that a decision table asks for.
struct Oracle::Item {
    // Walk compares a Post by window, number and parameters, and a Write by its value, context and
    // endpoint. A Read is compared by operation, by endpoint unless anyEndpoint is set, and by
    // resultSign; what it returned decides later items.
    enum class Kind { Post, Write, Read };
    Item(Kind k, sim::Op o) : kind(k), op(o) {}
    Kind kind;
    sim::Op op;
    // Writes: the value, or the level read last times `factor` (the fold's product).
    std::optional<float> level;
    // The value cannot be fixed when the program is built, because the level read comes from the
    // journal: with a factor of 0.5, a read of 0.5 asks for a write of 0.25.
    bool productOfRead = false;
    float factor = 0.0f;
    std::optional<BOOL> flag;
    GUID context = {};
    // Posts.
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    // The watch's lookups of an endpoint's flow: on any endpoint, succeeding or failing as
    // the program that expects them says (0: either).
    bool anyEndpoint = false;
    int resultSign = 0;
    // Made only when the value read last asks for it.
    // AtMostOnce: a post made once per binding, so the host may have been told already.
    enum class When { Always, LevelReadZero, FlagReadDiffers, AtMostOnce } when = When::Always;

    // Takes the level that Walk read last, so that a product is shown as the number that was
    // expected. A post's second parameter is printed as 0x0 because Walk accepts no other value.
    std::string Text(float lastLevel) const {
        std::string text = sim::OpName(op);
        if (kind == Kind::Post)
            return text + " to window " + Hex(reinterpret_cast<std::uintptr_t>(window)) + " number " + Hex(message) +
                   " (" + Hex(static_cast<std::uintptr_t>(wParam)) + ", 0x0)";
        if (kind == Kind::Read) return text;
        if (productOfRead)
            text += " " + LevelText(static_cast<float>(static_cast<double>(lastLevel) * static_cast<double>(factor)));
        else if (level)
            text += " " + LevelText(*level);
        if (flag) text += " " + std::to_string(*flag);
        return text + " marked " + ContextName(context);
    }
};

// Entries must come in journal order, since a delivery is tied to whatever its callback address
// stands for at that point. `registers` says which registrations of this batch make records, and
// `initial` becomes the first settings version of each record made.
std::size_t Oracle::Add(const std::vector<sim::JournalEntry>& entries, std::size_t step, Registers registers,
                        const SinkSettingsModel& initial) {
    // Raised before the entries are read, so a Change that follows this call carries the number of
    // this batch. MatchInvocation and Walk compare these numbers to find which settings can have
    // been in force.
    ++batch_;
    for (const sim::JournalEntry& entry : entries) {
        if (Incidental(entry.op)) continue;  // no decision of anybody's: not kept
        Tagged tagged{entry, batch_, step, -1};
        const bool sinkRegistration = entry.op == sim::Op::RegisterControlChangeNotify ||
                                      entry.op == sim::Op::RegisterAudioSessionNotification;
        const bool watchRegistration = entry.op == sim::Op::RegisterEndpointNotificationCallback;
        const bool captureRegistration = entry.op == sim::Op::RegisterControlChangeNotify;
        // Only a successful registration on the host's thread makes a record. Endpoint and capture
        // sinks both register through RegisterControlChangeNotify, so `registers` is what tells
        // them apart.
        if (entry.thread == host_ && entry.result >= 0 &&
            ((registers == Registers::Sinks && sinkRegistration) || (registers == Registers::Watch && watchRegistration) ||
             (registers == Registers::Capture && captureRegistration))) {
            Record record;
            record.kind = watchRegistration                                         ? Record::Kind::Watch
                          : registers == Registers::Capture                  ? Record::Kind::Capture
                          : entry.op == sim::Op::RegisterControlChangeNotify ? Record::Kind::Master
                                                                             : Record::Kind::App;
            record.master = record.kind == Record::Kind::Master;
            record.endpointId = entry.endpointId;
            record.versions.push_back(Version{initial, batch_});
            records_.push_back(record);
            const int index = static_cast<int>(records_.size()) - 1;
            // A new registration at an address used before takes the address over. Deliveries
            // tagged earlier keep the old record, because they hold its index and not the address.
            byCallback_[entry.callback] = index;
            (record.kind == Record::Kind::Watch     ? currentWatch_
             : record.kind == Record::Kind::Capture ? currentCapture_
             : record.master                        ? currentMaster_
                                                    : currentApp_) = index;
        } else if (entry.thread == host_ && entry.result >= 0 && (sinkRegistration || watchRegistration)) {
            // A callback the model is not told of (the library's watch registered again after
            // the audio service went), perhaps where a freed one of the model's was.
            byCallback_.erase(entry.callback);
        }
        // Looked up now and not in Judge, by which time the address may belong to another
        // callback. An address with no record leaves -1, which MatchInvocation treats as somebody
        // else's callback.
        if (IsDelivery(entry.op)) {
            const auto found = byCallback_.find(entry.callback);
            if (found != byCallback_.end()) tagged.record = found->second;
        }
        // Entries gather here over any number of Add calls until Judge, so an invocation on the
        // notification thread may span several batches.
        pending_.push_back(std::move(tagged));
    }
    return batch_;
}

// Appends a copy of the latest settings with the change applied and leaves the older versions in
// place. After batch 5 the new version starts at 5: a notification journaled in batch 5 may be
// judged by the old or the new settings, one in batch 6 no longer by the old. A negative record
// means there is nothing to change.
void Oracle::Change(int record, const std::function<void(SinkSettingsModel&)>& change) {
    if (record < 0) return;
    Version next = records_[record].versions.back();
    change(next.settings);
    next.from = batch_;
    records_[record].versions.push_back(next);
}

// Records which volume objects the sink got. Until this is called for a sink, MatchInvocation
// accepts both the behaviour with objects and the one without; an unknown callback is ignored.
void Oracle::SinkObjects(const void* callback, bool endpointVolume, bool sessionVolume) {
    const auto found = byCallback_.find(callback);
    if (found == byCallback_.end()) return;
    records_[found->second].endpointVolume = endpointVolume;
    records_[found->second].sessionVolume = sessionVolume;
}

// Whether the watch looks the endpoint of a notification up (to learn its flow) the way
// `lookup` says: only for an endpoint that came, went, changed state or was renamed, and
// never for the id it knows whole as the render binding's.
bool Oracle::LookupApplies(const SinkSettingsModel& s, const sim::JournalEntry& notify, Lookup lookup) {
    // MatchInvocation tries every Lookup for a watch and uses this to drop the ones that cannot
    // belong to the notification, so a wrong true here would let wrong calls pass.
    const std::string& event = notify.event;
    const bool flowEvent = event == "OnDeviceAdded" || event == "OnDeviceRemoved" || event == "OnDeviceStateChanged" ||
                           event == "OnPropertyValueChanged PKEY_DeviceInterface_FriendlyName" ||
                           event == "OnPropertyValueChanged PKEY_Device_DeviceDesc";
    if (!flowEvent) return lookup == Lookup::None;
    // A lookup that succeeds finds the endpoint's own flow.
    const bool capture = IsCaptureId(notify.endpointId);
    if ((lookup == Lookup::Render && capture) || (lookup == Lookup::Capture && !capture)) return false;
    // An id longer than the watch keeps is not known whole, so it is looked up even when it is the
    // bound one. The same holds while the bound endpoint is unknown.
    const bool boundId = s.bound == SinkSettingsModel::Bound::Id && s.boundId == notify.endpointId &&
                         s.boundId.size() <= sorbel::kWatchIdUnits;
    const bool captureBoundId = s.captureBound == SinkSettingsModel::Bound::Id &&
                                s.captureBoundId == notify.endpointId &&
                                s.captureBoundId.size() <= sorbel::kWatchIdUnits;
    // With "e0" bound, a removal of "e0" allows Lookup::None and nothing else, while a removal of
    // "e1" allows the lookups and refuses None.
    return (lookup == Lookup::None) == (boundId || captureBoundId);
}

// The decision tables of the two sinks, for one notification.
std::vector<Oracle::Item> Oracle::Program(const Record& record, const SinkSettingsModel& s, bool withObjects,
                                          const sim::JournalEntry& notify, Lookup lookup) const {
    using Kind = Item::Kind;
    using When = Item::When;
    // The items are in the order in which the calls must appear. Conditions that depend on a value
    // read go into `when`, because that value is not known until Walk meets the read in the
    // journal.
    std::vector<Item> items;
    const float level = notify.level.value_or(0.0f);
    const BOOL mute = notify.flag.value_or(FALSE);
    auto write = [&](sim::Op op, std::optional<float> value, std::optional<BOOL> flag, const GUID& context,
                     When when = When::Always) {
        Item item(Kind::Write, op);
        item.level = value;
        item.flag = flag;
        item.context = context;
        item.when = when;
        items.push_back(item);
    };
    auto read = [&](sim::Op op) { items.push_back(Item(Kind::Read, op)); };
    auto post = [&](HWND window, UINT message) {
        Item item(Kind::Post, sim::Op::PostMessage);
        item.window = window;
        item.message = message;
        items.push_back(item);
    };
    const GUID& sync = sorbel::GUID_VolumeSync;

    // The watch's program is its lookups, if any, followed by its posts; the order of the blocks
    // below is the order in which the messages must come.
    if (record.kind == Record::Kind::Watch) {
        // What the host hears of an endpoint that comes, goes, changes state, names or the
        // default: the first word of the event, then its arguments.
        auto tell = [&](WPARAM what) {
            if (s.window == nullptr) return;  // a watch being stopped tells nothing
            Item item(Kind::Post, sim::Op::PostMessage);
            item.window = s.window;
            item.message = s.message;
            item.wParam = what;
            items.push_back(item);
        };
        // The loss is a required post until the binding is in lostTold_ or mayBeTold_, and
        // optional from then on. The last item is checked first because tell adds nothing without
        // a window, and another item must not be made optional instead.
        auto tellLost = [&] {
            tell(3);
            const bool told = lostTold_.count(s.binding) != 0 || mayBeTold_.count(s.binding) != 0;
            if (told && !items.empty() && items.back().wParam == 3) items.back().when = Item::When::AtMostOnce;
        };
        const std::string& event = notify.event;
        // An unknown binding counts as possibly this endpoint. IdOrUnknown does not reach this
        // point, since MatchInvocation splits it into its two cases.
        const bool mayBeBound = s.bound == SinkSettingsModel::Bound::Unknown ||
                                (s.bound == SinkSettingsModel::Bound::Id && WatchTakesFor(s.boundId, notify.endpointId));
        const bool captureMayBeBound =
            s.captureBound == SinkSettingsModel::Bound::Unknown ||
            (s.captureBound == SinkSettingsModel::Bound::Id && WatchTakesFor(s.captureBoundId, notify.endpointId));
        auto tellCaptureLost = [&] {
            tell(SORBEL_BOUND_CAPTURE_ENDPOINT_LOST);
            // The added key keeps a capture binding apart from a render binding of the same
            // number, as both kinds share the sets of told losses.
            const std::uint32_t key = s.captureBinding | kCaptureBindingKey;
            const bool told = lostTold_.count(key) != 0 || mayBeTold_.count(key) != 0;
            if (told && !items.empty() && items.back().wParam == SORBEL_BOUND_CAPTURE_ENDPOINT_LOST)
                items.back().when = Item::When::AtMostOnce;
        };
        // A change of the default for any role other than eConsole and eCommunications must
        // produce no post. The two messages of a role differ only by the flow.
        if (event == "OnDefaultDeviceChanged") {
            if (notify.role == eConsole)
                tell(notify.dataFlow == eRender ? SORBEL_DEFAULT_CHANGED : SORBEL_CAPTURE_DEFAULT_CHANGED);
            if (notify.role == eCommunications)
                tell(notify.dataFlow == eRender ? SORBEL_COMMUNICATIONS_DEFAULT_CHANGED
                                                : SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED);
            return items;
        }
        const bool names = event == "OnPropertyValueChanged PKEY_DeviceInterface_FriendlyName" ||
                           event == "OnPropertyValueChanged PKEY_Device_DeviceDesc";
        // A state change counts as leaving unless the new state is exactly DEVICE_STATE_ACTIVE: an
        // unplugged endpoint has left, one that becomes active has come. A missing state counts as
        // 0 and so as leaving.
        const bool left = event == "OnDeviceRemoved" ||
                          (event == "OnDeviceStateChanged" && notify.stateMask.value_or(0) != DEVICE_STATE_ACTIVE);
        if (!names && event != "OnDeviceAdded" && event != "OnDeviceRemoved" && event != "OnDeviceStateChanged")
            return items;
        // The endpoint's flow (LookupApplies): the bound endpoint's own id is the render
        // binding's; any other the watch looks up (every endpoint of these systems renders). Lookups that fail
        // leave the flow unknown: an endpoint that came (or was renamed) is told for both
        // lists, one that left for the lists the host's last listings may have held it in,
        // which the model does not follow: there either message may come.
        auto lookupRead = [&](sim::Op op, int sign) {
            Item item(Kind::Read, op);
            item.anyEndpoint = true;
            item.resultSign = sign;
            items.push_back(item);
        };
        // The lookup is up to three calls and stops at the first that fails. DeviceFails expects a
        // failing GetDevice alone; EndpointFails a good GetDevice and a failing QueryEndpoint;
        // FlowFails all three with the last failing; Render and Capture all three succeeding.
        if (lookup != Lookup::None) lookupRead(sim::Op::GetDevice, lookup == Lookup::DeviceFails ? -1 : 1);
        const bool found = lookup == Lookup::Render || lookup == Lookup::Capture;
        if (lookup == Lookup::EndpointFails || lookup == Lookup::FlowFails || found)
            lookupRead(sim::Op::QueryEndpoint, lookup == Lookup::EndpointFails ? -1 : 1);
        if (lookup == Lookup::FlowFails || found)
            lookupRead(sim::Op::GetDataFlow, lookup == Lookup::FlowFails ? -1 : 1);
        // Known: the flow the lookup found, or the bound endpoint's of that flow (the ids of
        // the two flows never meet in these systems).
        const bool known = lookup == Lookup::None || found;
        const bool capture = IsCaptureId(notify.endpointId);
        const bool renderTold = !known || !capture;
        const bool captureTold = !known || capture;
        // Makes the post just added optional. The kind is checked because tell may have added
        // nothing, which would leave a lookup's read as the last item.
        auto maybe = [&] {
            if (!items.empty() && items.back().kind == Kind::Post) items.back().when = Item::When::AtMostOnce;
        };
        if (names) {
            if (renderTold) tell(SORBEL_NAMES_CHANGED);
            if (captureTold) tell(SORBEL_CAPTURE_NAMES_CHANGED);
            return items;
        }
        // Removing the bound render endpoint, known by its id, asks for SORBEL_ENDPOINTS_CHANGED
        // and then the loss. If instead GetDevice failed for an endpoint that left, the posts for
        // both flows are listed and each of them may be absent.
        if (renderTold) {
            tell(SORBEL_ENDPOINTS_CHANGED);
            if (!known && left) maybe();
            if (left && mayBeBound) {
                tellLost();
                if (!known) maybe();
            }
        }
        if (captureTold) {
            tell(SORBEL_CAPTURE_ENDPOINTS_CHANGED);
            if (!known && left) maybe();
            if (left && captureMayBeBound) {
                tellCaptureLost();
                if (!known) maybe();
            }
        }
        return items;
    }
    if (record.kind == Record::Kind::Capture) {
        // Every change of the bound capture endpoint, whoever made it, to the capture target.
        if (s.window != nullptr) post(s.window, s.message);
        return items;
    }
    if (!record.master && notify.event == "OnSessionDisconnected") {
        // The session is gone, and so is the binding: the watch's target hears it, unless
        // it has been told already, and nothing else is done.
        if (lossWindow_ != nullptr) {
            // The loss goes to lossWindow_ and not to the sink's own window. Without that window
            // nothing is expected at all.
            Item lost(Kind::Post, sim::Op::PostMessage);
            lost.window = lossWindow_;
            lost.message = lossMessage_;
            lost.wParam = SORBEL_BOUND_ENDPOINT_LOST;
            lost.when = When::AtMostOnce;
            items.push_back(lost);
        }
        return items;
    }
    if (record.master) {
        // Without a window the host asked for nothing, mirroring included.
        if (s.window == nullptr) return items;
        post(s.window, s.message);
        // The post above is owed for every change, but the mirroring below needs the session's
        // volume object and mode 0.
        if (!withObjects || s.mode != 0) return items;
        const GUID changedBy = notify.context.value_or(GUID_NULL);
        // The mirroring writes below carry this same mark, so a change bearing it must not be
        // mirrored again, or each write would set off the next.
        if (Same(changedBy, sync)) return items;
        // For a foreign change to 0.5 the sink sets the session to 1, reads it, and sets it to 1
        // again only if the read gave 0. For a foreign change to 0 it writes 1 and then 0. A
        // change marked with the library's own context skips the first write.
        if (!Same(changedBy, s.context)) write(sim::Op::SessionSetMasterVolume, 1.0f, std::nullopt, sync);
        if (level == 0.0f) {
            write(sim::Op::SessionSetMasterVolume, 0.0f, std::nullopt, sync);
        } else {
            read(sim::Op::SessionGetMasterVolume);
            write(sim::Op::SessionSetMasterVolume, 1.0f, std::nullopt, sync, When::LevelReadZero);
        }
        read(sim::Op::SessionGetMute);
        // A failed read counts as not muted, so after one the write is expected only when the
        // endpoint is muted.
        write(sim::Op::SessionSetMute, std::nullopt, mute, sync, When::FlagReadDiffers);
        return items;
    }
    // Both marks stop the fold, whose own writes carry s.context, while the mode 1 post at the end
    // is stopped by the sync mark alone.
    const bool bySync = notify.context && Same(*notify.context, sync);
    const bool byLibrary = notify.context && Same(*notify.context, s.context);
    if (s.mode == 0 && !bySync && !byLibrary && withObjects) {
        // The fold: the master level times the session's, the session back to full scale.
        if (level != 1.0f) {
            // With the master at 0.5 and the session set to 0.5, the master must become 0.25 and
            // the session 1. The read has to come first, because Walk takes the product from the
            // last level read.
            read(sim::Op::EndpointGetMasterLevel);
            Item product(Kind::Write, sim::Op::EndpointSetMasterLevel);
            product.productOfRead = true;
            product.factor = level;
            product.context = s.context;
            items.push_back(product);
            write(sim::Op::SessionSetMasterVolume, 1.0f, std::nullopt, s.context);
        }
        // The mute is compared even when the level was 1 and nothing was folded, since one
        // notification carries both values.
        read(sim::Op::EndpointGetMute);
        write(sim::Op::EndpointSetMute, std::nullopt, mute, s.context, When::FlagReadDiffers);
    }
    if (s.mode == 1 && !bySync) post(s.window, s.message);
    return items;
}

// Steps are counted from 0 inside and printed from 1. The notify passed in must have a record,
// because its index is used unchecked.
std::string Oracle::Who(const Tagged& notify) const {
    const Record& record = records_[notify.record];
    if (record.kind == Record::Kind::Watch)
        return "the endpoint watch, told at step " + std::to_string(notify.step + 1) + " (" + describeStep_(notify.step) +
               ") of " + EntryText(notify.entry);
    std::string text = record.kind == Record::Kind::Capture ? "the capture sink"
                       : record.master                      ? "the endpoint sink"
                                                            : "the session sink";
    text += " of the binding on " + record.endpointId + ", told at step " + std::to_string(notify.step + 1) + " (" +
            describeStep_(notify.step) + ") of a change to " + LevelText(notify.entry.level.value_or(0.0f)) +
            " mute " + std::to_string(notify.entry.flag.value_or(0)) + " marked " + ContextName(notify.entry.context);
    return text;
}

// The next entry that can be a callback's on this thread, past what no callback decides:
// on the host's thread, only within the step of the notification.
std::size_t Oracle::Skip(const List& list, std::size_t at, const Tagged& notify) const {
    while (at < list.size() && Incidental(list[at]->entry.op)) ++at;
    if (at < list.size() && notify.entry.thread == host_ && list[at]->step != notify.step) return list.size() + 1;
    return at;
}

// Returns each position in the list at which the invocation that starts at `at` can have ended, or
// none if no allowed behaviour fits. It tries every combination of settings version, objects and
// lookup that is possible, and leaves in `failure` the text of the attempt that got furthest.
std::vector<std::size_t> Oracle::MatchInvocation(const List& list, std::size_t at, Failure& failure) const {
    const Tagged& notify = *list[at];
    if (notify.record < 0) {
        // Somebody else's callback: whatever it does until the next notification.
        std::size_t end = at + 1;
        while (end < list.size() && !IsDelivery(list[end]->entry.op)) ++end;
        return {end};
    }
    const Record& record = records_[notify.record];
    std::vector<bool> objectChoices;
    // Watches and capture sinks do not depend on volume objects, so one choice is enough for them.
    // An endpoint sink needs the session's volume, a session sink needs both.
    const bool known = record.kind == Record::Kind::Watch || record.kind == Record::Kind::Capture ||
                       (record.master ? record.sessionVolume.has_value()
                                      : record.sessionVolume.has_value() && record.endpointVolume.has_value());
    if (record.kind == Record::Kind::Watch || record.kind == Record::Kind::Capture)
        objectChoices.push_back(true);
    else if (known)
        objectChoices.push_back(record.master ? *record.sessionVolume
                                              : *record.sessionVolume && *record.endpointVolume);
    else
        objectChoices = {true, false};
    // Different settings often lead to the same end, and the set keeps such an end once, in
    // ascending order.
    std::set<std::size_t> ends;
    for (std::size_t v = 0; v < record.versions.size(); ++v) {
        // A version that ended before the notification was journaled was not in force.
        if (v + 1 < record.versions.size() && record.versions[v + 1].from < notify.batch) continue;
        // Each IdOrUnknown becomes two candidates, so one such field gives two settings to try and
        // both fields give four.
        std::vector<SinkSettingsModel> settings = {record.versions[v].settings};
        if (settings[0].bound == SinkSettingsModel::Bound::IdOrUnknown) {
            settings[0].bound = SinkSettingsModel::Bound::Id;
            settings.push_back(settings[0]);
            settings[1].bound = SinkSettingsModel::Bound::Unknown;
        }
        if (settings[0].captureBound == SinkSettingsModel::Bound::IdOrUnknown) {
            // The count is taken before the loop because the loop appends to the same vector; the
            // new entries are already split.
            const std::size_t n = settings.size();
            for (std::size_t i = 0; i < n; ++i) {
                settings[i].captureBound = SinkSettingsModel::Bound::Id;
                settings.push_back(settings[i]);
                settings.back().captureBound = SinkSettingsModel::Bound::Unknown;
            }
        }
        const std::vector<Lookup> lookups =
            record.kind == Record::Kind::Watch
                ? std::vector<Lookup>{Lookup::None,     Lookup::DeviceFails, Lookup::EndpointFails,
                                      Lookup::FlowFails, Lookup::Render,     Lookup::Capture}
                : std::vector<Lookup>{Lookup::None};
        for (const SinkSettingsModel& told : settings)
            for (bool withObjects : objectChoices)
                for (Lookup lookup : lookups) {
                    if (record.kind == Record::Kind::Watch && !LookupApplies(told, notify.entry, lookup)) continue;
                    const std::vector<Item> items = Program(record, told, withObjects, notify.entry, lookup);
                    // Starts after the delivery itself, with a last level of 0 and not muted, the
                    // values that a failed read also leaves.
                    for (std::size_t end : Walk(list, items, 0, at + 1, 0.0f, FALSE, record, &record.versions[v],
                                                false, notify, failure))
                        ends.insert(end);
                }
    }
    return std::vector<std::size_t>(ends.begin(), ends.end());
}

// Follows the items from `k` on through the entries from `at` on and returns the possible ends,
// empty on a mismatch. `acted` says whether this invocation has already made a call; lastLevel and
// lastFlag carry what it read last.
std::vector<std::size_t> Oracle::Walk(const List& list, const std::vector<Item>& items, std::size_t k,
                                      std::size_t at, float lastLevel, BOOL lastFlag, const Record& record,
                                      const Version* version, bool acted, const Tagged& notify,
                                      Failure& failure) const {
    auto fail = [&](std::size_t position, const std::string& text) {
        const std::size_t depth = position;
        // Keeps the failure that lies furthest along the list, since the attempt that explained
        // most entries gives the most useful message. At equal depth the later one replaces the
        // earlier.
        if (failure.text.empty() || depth >= failure.depth) failure = Failure{depth, text};
        return std::vector<std::size_t>{};
    };
    while (k < items.size()) {
        const Item& item = items[k];
        // A conditional write whose condition does not hold is passed over without consuming an
        // entry, so if the callback makes it anyway, it fails against the next item or is left
        // over for Judge.
        if ((item.when == Item::When::LevelReadZero && lastLevel != 0.0f) ||
            (item.when == Item::When::FlagReadDiffers && lastFlag == *item.flag)) {
            ++k;
            continue;
        }
        at = Skip(list, at, notify);
        const std::string expected = item.Text(lastLevel);
        // The optional post is skipped when the next entry is not a post with this wParam. When it
        // is one, it must then match in full, window and number included.
        if (item.when == Item::When::AtMostOnce &&
            (at >= list.size() || list[at]->entry.op != item.op || !list[at]->entry.post ||
             list[at]->entry.post->wParam != item.wParam)) {
            ++k;
            continue;
        }
        if (at >= list.size()) return fail(at, Who(notify) + ": expected " + expected + ", and it made no more calls");
        const Tagged& tagged = *list[at];
        const sim::JournalEntry& e = tagged.entry;
        // The first call shows the settings it had read: they must have been in force then.
        if (!acted && version->from > tagged.batch)
            return fail(at, Who(notify) + ": acted before the settings it would need were given");
        bool match = e.op == item.op;
        if (match && item.kind == Item::Kind::Post)
            match = e.post && e.post->window == item.window && e.post->message == item.message &&
                    e.post->wParam == item.wParam && e.post->lParam == 0;
        if (match && item.kind == Item::Kind::Write) {
            // The comparison is exact, so the product must be rounded as the sink rounds it:
            // multiplied as double, then converted once to float.
            if (item.productOfRead)
                match = e.level && *e.level == static_cast<float>(static_cast<double>(lastLevel) *
                                                                   static_cast<double>(item.factor));
            else if (item.level)
                match = e.level && *e.level == *item.level;
            if (item.flag) match = match && e.flag && *e.flag == *item.flag;
            match = match && e.context && Same(*e.context, item.context);
        }
        // Reads and writes of a sink must go to the endpoint it was registered on. Posts name no
        // endpoint, and the watch's lookups may ask about any.
        if (match && item.kind != Item::Kind::Post && !item.anyEndpoint && e.endpointId != record.endpointId)
            match = false;
        if (match && item.resultSign != 0) match = item.resultSign > 0 ? e.result >= 0 : e.result < 0;
        if (!match) return fail(at, Who(notify) + ": expected " + expected + ", got " + EntryText(e));
        if (item.kind == Item::Kind::Read) {
            // A failed read leaves the value the sink starts with: silence, not muted.
            const bool ok = e.result >= 0;
            if (item.op == sim::Op::EndpointGetMute || item.op == sim::Op::SessionGetMute)
                lastFlag = ok && e.flag ? *e.flag : FALSE;
            else
                lastLevel = ok && e.level ? *e.level : 0.0f;
        }
        acted = true;
        ++at;
        ++k;
        // A write, or the watch's lookup of an endpoint, may have delivered what was pending
        // within it (synchronous delivery).
        if (item.kind == Item::Kind::Write || item.anyEndpoint)
            return AfterWrite(list, items, k, at, lastLevel, lastFlag, record, version, notify, failure);
    }
    return {at};
}

// After a write (or a lookup), the notifications it caused, or that were pending, may be
// delivered within it (synchronous delivery), before the callback goes on.
std::vector<std::size_t> Oracle::AfterWrite(const List& list, const std::vector<Item>& items, std::size_t k,
                                            std::size_t at, float lastLevel, BOOL lastFlag, const Record& record,
                                            const Version* version, const Tagged& notify,
                                            Failure& failure) const {
    // First the plain case: nothing was delivered inside the call, and the callback went straight
    // on. A delivery that follows may equally be the next notification, so both readings are
    // tried.
    std::vector<std::size_t> ends = Walk(list, items, k, at, lastLevel, lastFlag, record, version, true, notify, failure);
    const std::size_t next = Skip(list, at, notify);
    if (next < list.size() && IsDelivery(list[next]->entry.op) &&
        list[next]->entry.thread == notify.entry.thread) {
        // The nested callback is judged by its own table, and from each of its possible ends the
        // outer callback goes on. Calling AfterWrite again, and not Walk, allows several
        // deliveries within one call.
        for (std::size_t nestedEnd : MatchInvocation(list, next, failure))
            for (std::size_t end :
                 AfterWrite(list, items, k, nestedEnd, lastLevel, lastFlag, record, version, notify, failure))
                ends.push_back(end);
    }
    // Different nestings can reach the same end. Removing duplicates keeps outer levels from
    // walking the same continuation again, and the order lets Judge take the last as the furthest.
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    return ends;
}

// Checks what the host's thread did in one step outside callbacks. The owed writes must all
// appear, in order, before any mute copy, and no other write or post is allowed apart from the
// losses; other calls pass unremarked.
std::optional<std::string> Oracle::CheckHost(std::size_t step, const std::vector<const Tagged*>& entries) const {
    const auto found = hostWrites_.find(step);
    // A step without an entry in hostWrites_ is held to a default HostWrites.
    const HostWrites none;
    const HostWrites& owed = found != hostWrites_.end() ? found->second : none;
    const std::string where = "step " + std::to_string(step + 1) + " (" + describeStep_(step) + ")";
    std::size_t next = 0;
    bool copied = false;
    std::optional<BOOL> muteRead;
    // Each binding's loss at most once: the render binding's, then the capture binding's.
    bool lossTold = false, captureLossTold = false;
    for (const Tagged* tagged : entries) {
        const sim::JournalEntry& e = tagged->entry;
        const bool toLossTarget = e.op == sim::Op::PostMessage && owed.lossWindow != nullptr && e.post &&
                                  e.post->window == owed.lossWindow && e.post->message == owed.lossMessage &&
                                  e.post->lParam == 0;
        // Once the capture loss has been told, or this one already has, the message is no longer
        // accepted and falls through to the post that fails below.
        if (toLossTarget && !lossTold && !captureLossTold && e.post->wParam == SORBEL_BOUND_ENDPOINT_LOST) {
            lossTold = true;
            continue;
        }
        if (toLossTarget && !captureLossTold && e.post->wParam == SORBEL_BOUND_CAPTURE_ENDPOINT_LOST) {
            captureLossTold = true;
            continue;
        }
        if (e.op == sim::Op::PostMessage)
            return where + " posted outside any callback: " + EntryText(e);
        // Keeps the latest read of the endpoint mute for the copy check below; a failed read
        // counts as not muted.
        if (e.op == sim::Op::EndpointGetMute) muteRead = e.result >= 0 && e.flag ? *e.flag : FALSE;
        if (!IsWrite(e.op)) continue;
        const bool onBound = e.endpointId == owed.endpointId;
        const bool marked = e.context && Same(*e.context, owed.context);
        if (next < owed.writes.size()) {
            const HostWrites::Write& w = owed.writes[next];
            // A value that the owed write leaves open is not compared, but the endpoint and the
            // context must match in each case.
            const bool match = e.op == w.op && (!w.level || (e.level && *e.level == *w.level)) &&
                               (!w.flag || (e.flag && *e.flag == *w.flag)) && onBound && marked;
            if (!match)
                return where + ": expected its own write " + sim::OpName(w.op) +
                       (w.level ? " " + LevelText(*w.level) : "") + (w.flag ? " " + std::to_string(*w.flag) : "") +
                       " marked " + ContextName(owed.context) + " on " + owed.endpointId + ", got " + EntryText(e);
            ++next;
            continue;
        }
        // Reached only when all owed writes have been made. The copy must repeat the mute read
        // earlier in the same step: after a read of 1 it has to be SessionSetMute 1, and without a
        // read it fails.
        if (owed.muteCopyAllowed && !copied && e.op == sim::Op::SessionSetMute) {
            const BOOL expected = muteRead.value_or(FALSE);
            if (!muteRead || !e.flag || *e.flag != expected || !onBound || !marked)
                return where + ": expected the binding's mute copy SessionSetMute " + std::to_string(expected) +
                       " marked " + ContextName(owed.context) + " on " + owed.endpointId + ", got " + EntryText(e);
            copied = true;
            continue;
        }
        return where + " made a write outside any callback that it does not make: " + EntryText(e);
    }
    // Checked after the loop, since a write that is missing at the end of the step meets no entry
    // that could reveal it.
    if (next < owed.writes.size())
        return where + ": its own write " + std::string(sim::OpName(owed.writes[next].op)) + " was never made";
    if (owed.muteCopyRequired && !copied)
        return where + ": bound in linked mode without copying the endpoint mute onto the session";
    return std::nullopt;
}

// The LOST messages that a watch's deliveries posted among the calls of one judged
// invocation (nested ones included): those bindings' losses are told.
void Oracle::NoteLossTold(const List& list, std::size_t at, std::size_t end) {
    // A post is put down to the last delivery before it, and counts only if that delivery went to
    // a watch.
    const Tagged* watch = nullptr;
    for (std::size_t i = at; i < end && i < list.size(); ++i) {
        const Tagged& tagged = *list[i];
        if (IsDelivery(tagged.entry.op))
            watch = tagged.record >= 0 && records_[tagged.record].kind == Record::Kind::Watch ? &tagged : nullptr;
        if (watch == nullptr || !tagged.entry.post) continue;
        const WPARAM what = tagged.entry.post->wParam;
        // The versions up to the notification's batch are all considered, so one message can mark
        // more than one binding as told. Binding 0 is left out.
        for (const Version& version : records_[watch->record].versions) {
            if (version.from > watch->batch) continue;
            if (what == SORBEL_BOUND_ENDPOINT_LOST && version.settings.binding != 0)
                lostTold_.insert(version.settings.binding);
            if (what == SORBEL_BOUND_CAPTURE_ENDPOINT_LOST && version.settings.captureBinding != 0)
                lostTold_.insert(version.settings.captureBinding | kCaptureBindingKey);
        }
    }
}

// Returns the first violation, or nothing if all pending entries are accounted for. Invocations
// must be complete when it is called: one cut short would be reported as making no more calls, and
// its remaining entries would later appear without their delivery.
std::optional<std::string> Oracle::Judge() {
    // The lists hold pointers into pending_, which therefore must not change until the clear at
    // the end. Calls of different threads interleave in the journal, but within one thread their
    // order is that of the program.
    std::map<std::thread::id, List> threads;
    for (const Tagged& tagged : pending_) threads[tagged.entry.thread].push_back(&tagged);
    std::optional<std::string> verdict;
    for (const auto& [thread, list] : threads) {
        std::map<std::size_t, std::vector<const Tagged*>> hostEntries;
        std::size_t at = 0;
        while (at < list.size() && !verdict) {
            const Tagged& tagged = *list[at];
            if (Incidental(tagged.entry.op)) {
                ++at;
                continue;
            }
            // On the host's thread such a call belongs to the step itself and is kept for
            // CheckHost. On any other thread only callbacks run, so a call that no invocation
            // consumed is a violation.
            if (!IsDelivery(tagged.entry.op)) {
                if (thread == host_) {
                    hostEntries[tagged.step].push_back(&tagged);
                    ++at;
                    continue;
                }
                verdict = "a call on the notification thread that no callback's decision makes: " +
                          EntryText(tagged.entry) + " (during step " + std::to_string(tagged.step + 1) + ")";
                break;
            }
            Failure failure;
            const std::vector<std::size_t> ends = MatchInvocation(list, at, failure);
            // Of the ways the callback can have decided, the one that accounts for the most
            // of what followed it. What comes next is another notification, or on the host's
            // thread the rest of the step, which posts nothing and writes nothing after a
            // callback, or a later step.
            std::size_t end = 0;
            bool found = false;
            for (std::size_t candidate : ends) {
                std::size_t peek = candidate;
                while (peek < list.size() && Incidental(list[peek]->entry.op)) ++peek;
                // An end is refused if a call remains that nothing would explain. With possible
                // ends 4 and 6 where entry 4 is a post, 4 is refused and 6 is taken if a delivery
                // follows it.
                const bool clean = peek >= list.size() || IsDelivery(list[peek]->entry.op) ||
                                   (thread == host_ && (list[peek]->step != tagged.step ||
                                                        (list[peek]->entry.op != sim::Op::PostMessage &&
                                                         !IsWrite(list[peek]->entry.op))));
                if (clean && (!found || candidate > end)) {
                    end = candidate;
                    found = true;
                }
            }
            // Done before the next invocation is matched, because Program reads lostTold_ to
            // decide whether a further loss message is still owed.
            if (found) NoteLossTold(list, at, end);
            if (!found) {
                // Here the program did fit but calls were left over after every possible end, so
                // no failure text was written; the first call after the furthest end is named.
                if (failure.text.empty() && !ends.empty()) {
                    std::size_t peek = ends.back();
                    while (peek < list.size() && Incidental(list[peek]->entry.op)) ++peek;
                    failure.text = Who(tagged) + ": made " +
                                   (peek < list.size() ? EntryText(list[peek]->entry) : std::string("more")) +
                                   " where it must make nothing more";
                }
                verdict = failure.text.empty() ? Who(tagged) + ": no decision of its table fits what it did"
                                               : failure.text;
                break;
            }
            at = end;
        }
        // The host's own calls are checked only after all callbacks of this thread have matched,
        // as before that it is not certain which calls are the host's.
        if (!verdict)
            for (const auto& [step, entries] : hostEntries)
                if ((verdict = CheckHost(step, entries))) break;
        if (verdict) break;
    }
    // Cleared after a violation too, so the next Judge starts from new entries and does not report
    // the same one twice.
    pending_.clear();
    return verdict;
}

}  // namespace sorbel_fuzz
