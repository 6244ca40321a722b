// The settings that the exported functions write into a live sink while the platform's
// notification threads read them.
//
// Threading: any thread may call any member at any time. Each call holds a tiny spin lock
// only while it copies the few bytes of the settings, so a callback always sees every
// setting whole (the 16-byte event context above all) and never waits for more than a
// copy. std::atomic is all that the Windows thread model offers for this.
#ifndef SORBEL_NOTIFY_SINK_SETTINGS_H
#define SORBEL_NOTIFY_SINK_SETTINGS_H

#include <atomic>

#include "core/result.h"
#include "platform/platform.h"

namespace sorbel {

struct SinkSettings {
    HWND notifyWindow = nullptr;  // none
    UINT notifyMessage = DEFAULT_NOTIFY_MESSAGE;
    INT appVolumeMode = APP_VOLUME_LINKED;
    GUID eventContext = {};
};

class SharedSinkSettings {
public:
    SinkSettings Snapshot() const noexcept {
        Lock();
        const SinkSettings copy = settings_;
        Unlock();
        return copy;
    }

    // A zero window or message keeps the value in place.
    void SetNotifyTarget(HWND window, UINT message) noexcept {
        Lock();
        if (window != nullptr) settings_.notifyWindow = window;
        if (message != 0) settings_.notifyMessage = message;
        Unlock();
    }

    void ResetNotifyTarget() noexcept {
        Lock();
        settings_.notifyWindow = nullptr;
        settings_.notifyMessage = DEFAULT_NOTIFY_MESSAGE;
        Unlock();
    }

    void SetAppVolumeMode(INT mode) noexcept {
        Lock();
        settings_.appVolumeMode = mode;
        Unlock();
    }

    void SetEventContext(const GUID& context) noexcept {
        Lock();
        settings_.eventContext = context;
        Unlock();
    }

private:
    void Lock() const noexcept {
        while (busy_.exchange(true, std::memory_order_acquire)) {
            while (busy_.load(std::memory_order_relaxed)) {
            }
        }
    }
    void Unlock() const noexcept { busy_.store(false, std::memory_order_release); }

    mutable std::atomic<bool> busy_{false};
    SinkSettings settings_;
};

}  // namespace sorbel

#endif
