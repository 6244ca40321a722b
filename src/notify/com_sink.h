// What the two notification sinks share: a hand-written IUnknown with an atomic count
// that destroys the sink on the last Release, the library's own reference on it, the sink's
// own platform objects, its settings, and the count of sinks on their way out.
#ifndef SORBEL_NOTIFY_COM_SINK_H
#define SORBEL_NOTIFY_COM_SINK_H

#include <atomic>
#include <cstdint>

#include "core/com_ref.h"
#include "notify/binding_loss.h"
#include "notify/endpoint_objects.h"
#include "notify/event_context.h"
#include "notify/sink_settings.h"
#include "platform/platform.h"

namespace sorbel {

// Callbacks (the sinks, the endpoint watch) of the whole process that the library has
// unregistered and that are not destroyed yet. The platform may still be inside such a sink after Unregister has returned (in a
// callback it had begun, or in the Release that drops its last reference), so the call that
// unregistered it waits, for a bounded time, until it is destroyed (core/context.h).
//
// One word holds the count of such sinks (low half) and the round of waiting they belong
// to (high half). A wait that runs out starts a new round: the sinks of the old round are
// not waited for again, and their destruction, whenever it comes, leaves the new round's
// count alone. Only the host's thread unregisters and starts rounds; a sink is destroyed on
// whichever thread drops its last reference.
inline std::atomic<std::uint64_t> g_sinksLeaving{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the count of leaving sinks is lock-free");

// Leaving sinks of the current round.
inline long SinksLeaving() noexcept {
    return static_cast<long>(g_sinksLeaving.load(std::memory_order_acquire) & 0xFFFFFFFFu);
}

inline std::uint32_t CurrentLeavingRound() noexcept {
    return static_cast<std::uint32_t>(g_sinksLeaving.load(std::memory_order_relaxed) >> 32);
}

// The sinks leaving now are given up on: from here on they are not counted.
inline void StartLeavingRound() noexcept {
    const std::uint64_t next = static_cast<std::uint64_t>(CurrentLeavingRound() + 1u) << 32;
    g_sinksLeaving.store(next, std::memory_order_release);
}

// Set by an unregistration whose Release did not destroy the callback: another thread will,
// and may still be in the epilogue of that Release when the count says it is gone, so the
// wait takes one step more. The host's thread alone reads and writes it.
inline bool g_sinkGoesElsewhere = false;

// One sink of `round` is gone; nothing when its round has been given up on.
inline void LeaveRound(std::uint32_t round) noexcept {
    std::uint64_t word = g_sinksLeaving.load(std::memory_order_relaxed);
    while (static_cast<std::uint32_t>(word >> 32) == round &&
           !g_sinksLeaving.compare_exchange_weak(word, word - 1, std::memory_order_release,
                                                 std::memory_order_relaxed)) {
    }
}

// What every callback of the library is to the platform: a hand-written IUnknown with an
// atomic count that destroys the callback on the last Release, and its place among the
// callbacks on their way out. `Callback` derives from ComCallback<Callback, Interface> and
// provides `static const IID& InterfaceId()`.
//
// The library holds one reference of its own on each callback, from Create until the
// unregistration has succeeded. A platform need not take one for a registration (Wine 8's
// endpoint-volume and session registrations are stubs that take none): without the
// library's reference a callback that nothing referenced would never be destroyed, and the
// call that unregistered it would wait in vain. With it, the callback goes in the
// unregistering call's own Release where the platform holds nothing, and only what the
// platform still holds is waited for.
template <class Callback, class Interface>
class ComCallback : public Interface {
public:
    // A new callback holding the library's reference; null when there is no memory for it.
    static Callback* Create() noexcept {
        Callback* callback = CreateObject<Callback>();
        if (callback != nullptr) callback->AddRef();
        return callback;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        if (SameGuid(riid, IID_IUnknown) || SameGuid(riid, Callback::InterfaceId())) {
            *ppvObject = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) Destroy(static_cast<Callback*>(this));
        return remaining;
    }

    // Drops the library's reference on a callback that was never registered: it goes at
    // once, unless a failed registration kept a reference (then with that one).
    static void ReleaseUnregistered(Callback* callback) noexcept { callback->Release(); }

    // Hands the platform's registration back by `unregister`, the platform call (it returns
    // the call's HRESULT), and then drops the library's reference. From just before the call
    // until the callback is destroyed, it counts as leaving. A callback whose unregistration
    // fails is still registered: it keeps the library's reference, for the platform that
    // may still call it, and is not waited for. A registration that died with the audio
    // service (its unregistration answers that the server is gone) will never be called
    // again: it counts as unregistered. True when the callback is no longer registered.
    template <class UnregisterCall>
    static bool Unregister(Callback* callback, UnregisterCall unregister) noexcept {
        const std::uint32_t round = CurrentLeavingRound();
        callback->leavingRound_ = round;
        callback->leaving_.store(true, std::memory_order_release);  // the round goes with it
        g_sinksLeaving.fetch_add(1, std::memory_order_relaxed);
        const HRESULT hr = unregister();
        if (SUCCEEDED(hr) || IsServerGone(hr)) {
            if (callback->Release() != 0) g_sinkGoesElsewhere = true;
            return true;
        }
        if (callback->leaving_.exchange(false, std::memory_order_acq_rel)) LeaveRound(round);
        return false;
    }

protected:
    ComCallback() = default;
    ComCallback(const ComCallback&) = delete;
    ComCallback& operator=(const ComCallback&) = delete;
    ~ComCallback() = default;

private:
    // The count goes down only once the callback's memory is back, the last of its work.
    static void Destroy(Callback* callback) noexcept {
        const bool leaving = callback->leaving_.exchange(false, std::memory_order_acq_rel);
        const std::uint32_t round = leaving ? callback->leavingRound_ : 0;
        DestroyObject(callback);
        if (leaving) LeaveRound(round);
    }

    std::atomic<ULONG> refCount_{0};
    std::atomic<bool> leaving_{false};
    std::uint32_t leavingRound_ = 0;  // written before leaving_ is set, read after it is taken
};

// The two sinks of a binding: a callback with its own platform objects on the bound
// endpoint and its settings. `Sink` derives from ComSink<Sink, Interface>.
template <class Sink, class Interface>
class ComSink : public ComCallback<Sink, Interface> {
public:
    // Written by the exported functions while callbacks may be reading them.
    SharedSinkSettings& Settings() noexcept { return settings_; }
    const SharedSinkSettings& Settings() const noexcept { return settings_; }

protected:
    ComSink() = default;
    // The sink's own references go in the reverse order of acquisition.
    ~ComSink() { objects_.ReleaseAll(); }

    SinkEndpointObjects objects_;
    SharedSinkSettings settings_;
};

}  // namespace sorbel

#endif
