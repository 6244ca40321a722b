// The settings that the exported functions write into a live sink while the platform's
// notification threads read them.
//
// Threading: one writer at a time (the binder before registration, then the host's thread,
// which calls the exports one at a time); readers on any threads, any number, at any time.
// Neither side ever waits for the other, whatever the scheduler does:
// - The settings live in two slots. A write fills the slot that readers are not directed
//   to and then publishes it, so a reader copies a slot that no write is touching, also
//   while the writer is stopped in the middle of its next write.
// - A read copies again only when, during its copy, the writer published a write and
//   began the next one into the slot being copied: only the writer's progress, never its
//   stalling, makes a reader repeat. A write never looks at readers at all.
// - Every field of a slot is an atomic word and the sequence orders them, so the reads
//   are free of data races, and each snapshot is the whole set of settings that one write
//   left (the 16-byte event context above all, and window and message as set together).
// - The sequence is 64 bits wide and counts two per write, so it cannot wrap: a reader
//   stalled in its copy across 2^32 writes still sees that the writer moved on.
// No allocation, no platform call, no lock: std::atomic of 64-bit, 32-bit and pointer-sized
// words, lock-free on every target (on x86 the 64-bit loads and stores are single SSE
// moves, never a lock or a runtime call), which the Windows thread model supports as well.
#ifndef SORBEL_NOTIFY_SINK_SETTINGS_H
#define SORBEL_NOTIFY_SINK_SETTINGS_H

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/result.h"
#include "platform/platform.h"

namespace sorbel {

// The versioned double buffer itself, for any set of settings. `Layout` gives the value
// (`Layout::Value`, a plain struct the writer keeps its copy in), the slot of atomic words
// (`Layout::Slot`) and the two copies between them, word by word:
//   static void Store(Slot&, const Value&) noexcept   (every word stored with release)
//   static Value Load(const Slot&) noexcept           (every word loaded with acquire)
// Each word is stored with release and loaded with acquire: a reader that loads any word of
// a write therefore sees the odd sequence that began it when it looks again, and looks again
// only after its last load. (Fences would do the same, but the thread sanitizer cannot follow
// fences.)
template <class Layout>
class VersionedSettings {
public:
    using Value = typename Layout::Value;
    // The write sequence: odd while a write is under way, two steps per write.
    using Sequence = std::uint64_t;

    // `first` is where the sequence starts (the library starts at 0; an odd value is taken
    // as the even one below it). Every start behaves the same.
    explicit VersionedSettings(Sequence first = 0) noexcept : sequence_(first & ~Sequence{1}) {
        Layout::Store(slots_[SlotOf(first & ~Sequence{1})], written_);
    }
    VersionedSettings(const VersionedSettings&) = delete;
    VersionedSettings& operator=(const VersionedSettings&) = delete;

    Value Snapshot() const noexcept {
        for (;;) {
            const Sequence begun = sequence_.load(std::memory_order_acquire);
            const Sequence published = begun & ~Sequence{1};  // twice the published version
            const Value copy = Layout::Load(slots_[SlotOf(published)]);
            // The slot copied is next rewritten by the write that begins at published + 3.
            if (sequence_.load(std::memory_order_relaxed) - published < 3) return copy;
        }
    }

protected:
    // The sequence is odd while a write is under way and counts two per write.
    void Publish() noexcept {
        const Sequence published = sequence_.load(std::memory_order_relaxed);
        sequence_.store(published + 1, std::memory_order_release);
        Layout::Store(slots_[SlotOf(published + 2)], written_);
        sequence_.store(published + 2, std::memory_order_release);
    }

    Value written_;  // the writer's own copy of the latest settings

private:
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "32-bit words are lock-free");
    static_assert(std::atomic<std::uintptr_t>::is_always_lock_free, "pointer-sized words are lock-free");
    static_assert(std::atomic<Sequence>::is_always_lock_free, "the 64-bit sequence is lock-free");

    // The slot that holds the version published at sequence value `published` (even).
    static int SlotOf(Sequence published) noexcept { return static_cast<int>((published >> 1) & 1u); }

    std::atomic<Sequence> sequence_;
    typename Layout::Slot slots_[2];
};

// A value copied in and out of 32-bit atomic words, for the settings made of more than one.
template <class Value, int kWords = sizeof(Value) / sizeof(std::uint32_t)>
struct AtomicWords {
    static_assert(sizeof(Value) == kWords * sizeof(std::uint32_t), "the value is whole words");
    std::atomic<std::uint32_t> words[kWords] = {};

    void Store(const Value& value) noexcept {
        std::uint32_t copy[kWords];
        std::memcpy(copy, &value, sizeof copy);
        for (int i = 0; i < kWords; ++i) words[i].store(copy[i], std::memory_order_release);
    }
    Value Load() const noexcept {
        std::uint32_t copy[kWords];
        for (int i = 0; i < kWords; ++i) copy[i] = words[i].load(std::memory_order_acquire);
        Value value;
        std::memcpy(&value, copy, sizeof copy);
        return value;
    }
};

struct SinkSettings {
    HWND notifyWindow = nullptr;  // none
    UINT notifyMessage = DEFAULT_NOTIFY_MESSAGE;
    INT appVolumeMode = APP_VOLUME_LINKED;
    GUID eventContext = {};
    // The binding the sink serves, and where its loss is told (the endpoint watch's target).
    std::uint32_t bindingSerial = 0;
    HWND watchWindow = nullptr;
    UINT watchMessage = DEFAULT_NOTIFY_MESSAGE;
};

struct SinkSettingsLayout {
    using Value = SinkSettings;
    struct Slot {
        std::atomic<std::uintptr_t> notifyWindow{0};
        std::atomic<std::uint32_t> notifyMessage{0};
        std::atomic<std::uint32_t> appVolumeMode{0};
        AtomicWords<GUID> eventContext;
        std::atomic<std::uint32_t> bindingSerial{0};
        std::atomic<std::uintptr_t> watchWindow{0};
        std::atomic<std::uint32_t> watchMessage{0};
    };

    static void Store(Slot& slot, const SinkSettings& settings) noexcept {
        slot.notifyWindow.store(reinterpret_cast<std::uintptr_t>(settings.notifyWindow), std::memory_order_release);
        slot.notifyMessage.store(settings.notifyMessage, std::memory_order_release);
        slot.appVolumeMode.store(static_cast<std::uint32_t>(settings.appVolumeMode), std::memory_order_release);
        slot.eventContext.Store(settings.eventContext);
        slot.bindingSerial.store(settings.bindingSerial, std::memory_order_release);
        slot.watchWindow.store(reinterpret_cast<std::uintptr_t>(settings.watchWindow), std::memory_order_release);
        slot.watchMessage.store(settings.watchMessage, std::memory_order_release);
    }

    static SinkSettings Load(const Slot& slot) noexcept {
        SinkSettings settings;
        settings.notifyWindow = reinterpret_cast<HWND>(slot.notifyWindow.load(std::memory_order_acquire));
        settings.notifyMessage = slot.notifyMessage.load(std::memory_order_acquire);
        settings.appVolumeMode = static_cast<INT>(slot.appVolumeMode.load(std::memory_order_acquire));
        settings.eventContext = slot.eventContext.Load();
        settings.bindingSerial = slot.bindingSerial.load(std::memory_order_acquire);
        settings.watchWindow = reinterpret_cast<HWND>(slot.watchWindow.load(std::memory_order_acquire));
        settings.watchMessage = slot.watchMessage.load(std::memory_order_acquire);
        return settings;
    }
};

class SharedSinkSettings : public VersionedSettings<SinkSettingsLayout> {
public:
    using VersionedSettings::VersionedSettings;

    // A zero window or message keeps the value in place.
    void SetNotifyTarget(HWND window, UINT message) noexcept {
        if (window != nullptr) written_.notifyWindow = window;
        if (message != 0) written_.notifyMessage = message;
        Publish();
    }

    void ResetNotifyTarget() noexcept {
        written_.notifyWindow = nullptr;
        written_.notifyMessage = DEFAULT_NOTIFY_MESSAGE;
        Publish();
    }

    void SetAppVolumeMode(INT mode) noexcept {
        written_.appVolumeMode = mode;
        Publish();
    }

    void SetEventContext(const GUID& context) noexcept {
        written_.eventContext = context;
        Publish();
    }

    void SetBinding(std::uint32_t serial) noexcept {
        written_.bindingSerial = serial;
        Publish();
    }

    // A null window: no watch, so a loss is told to nobody.
    void SetWatchTarget(HWND window, UINT message) noexcept {
        written_.watchWindow = window;
        written_.watchMessage = message;
        Publish();
    }
};

}  // namespace sorbel

#endif
