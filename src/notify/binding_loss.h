// Whether a binding is lost, and whether the host has been told, recorded by whichever
// thread learns it first: the session sink and the endpoint watch on the platform's
// threads, the exports on the host's.
//
// Each binding gets a serial (NextBindingSerial, on the host's thread; 0 is no binding).
// The sinks and the watch carry the serial of the binding they serve in their settings. A
// loss raises `lost` to that serial, never lowers it, so a late callback of an older
// binding cannot mark a newer one lost; the host's thread asks whether `lost` is its own
// binding's serial. `told` works alike: the one that raises it to a serial posts
// SORBEL_BOUND_ENDPOINT_LOST for that binding, and nobody else does.
//
// Threading: any thread, at any time. A compare-and-swap on a lock-free word: no lock, no
// wait, no allocation. The record is constant-initialised, as the DLL runs no C runtime
// initialisers. One record per kind of binding: the render endpoint's and the capture
// endpoint's, each telling its own wParam.
#ifndef SORBEL_NOTIFY_BINDING_LOSS_H
#define SORBEL_NOTIFY_BINDING_LOSS_H

#include <atomic>
#include <cstdint>

#include "core/result.h"
#include "platform/platform.h"

namespace sorbel {

struct BindingLossRecord {
    std::uint32_t nextSerial;  // the host's thread alone
    std::atomic<std::uint32_t> lost;
    std::atomic<std::uint32_t> told;
    WPARAM lostMessage = SORBEL_BOUND_ENDPOINT_LOST;  // the wParam that tells this kind's loss
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the loss record is lock-free");

inline BindingLossRecord g_renderBinding{0, {0}, {0}, SORBEL_BOUND_ENDPOINT_LOST};
inline BindingLossRecord g_captureBinding{0, {0}, {0}, SORBEL_BOUND_CAPTURE_ENDPOINT_LOST};

// The record of the binding of one data flow.
inline BindingLossRecord& BindingOf(EDataFlow flow) noexcept {
    return flow == eCapture ? g_captureBinding : g_renderBinding;
}

// Raises `word` to `serial`; true when this call did (it was below).
inline bool RaiseTo(std::atomic<std::uint32_t>& word, std::uint32_t serial) noexcept {
    std::uint32_t seen = word.load(std::memory_order_relaxed);
    while (seen < serial) {
        if (word.compare_exchange_weak(seen, serial, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

inline std::uint32_t NextBindingSerial(BindingLossRecord& record) noexcept { return ++record.nextSerial; }

inline void MarkBindingLost(BindingLossRecord& record, std::uint32_t serial) noexcept {
    if (serial != 0) RaiseTo(record.lost, serial);
}

inline bool IsBindingLost(const BindingLossRecord& record, std::uint32_t serial) noexcept {
    return serial != 0 && record.lost.load(std::memory_order_acquire) == serial;
}

// Posts the record's loss message to the watch's target, once per binding; nothing
// without a target.
inline void TellBindingLost(BindingLossRecord& record, std::uint32_t serial, HWND window, UINT message) noexcept {
    if (serial == 0 || window == nullptr) return;
    if (RaiseTo(record.told, serial)) PostMessageW(window, message, record.lostMessage, 0);
}

// The answers of a platform that has gone: the audio service ended, or its server did.
inline bool IsServerGone(HRESULT hr) noexcept {
    return hr == AUDCLNT_E_SERVICE_NOT_RUNNING || hr == RPC_E_DISCONNECTED ||
           hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == CO_E_OBJNOTCONNECTED;
}

// The answers that say the bound endpoint's objects will never work again.
inline bool IsBindingGone(HRESULT hr) noexcept { return hr == AUDCLNT_E_DEVICE_INVALIDATED || IsServerGone(hr); }

}  // namespace sorbel

#endif
