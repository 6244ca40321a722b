// Shared pieces of the simulator's own tests: recording callbacks, a small owning pointer,
// a standard system and lookups into the journal.
#ifndef SORBEL_SIM_TESTS_SIM_TEST_SUPPORT_H
#define SORBEL_SIM_TESTS_SIM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "simulator.h"

namespace simtest {

// Compares member by member. SameGuid and the QueryInterface methods of the three callback classes
// go through this.
inline bool Equal(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

inline std::string Text(const GUID& g) {
    // 32 hex digits, four hyphens and two braces make 38 characters, 39 with the terminator, so 40
    // is enough.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// A 16-bit string for failure messages (code units above ASCII as \uXXXX).
inline std::string Printable(const WCHAR* text) {
    if (text == nullptr) return "(null)";
    std::string out = "\"";
    for (; *text != 0; ++text) {
        // Printable ASCII, 0x20 to 0x7E, is copied as it stands. The cast loses nothing there.
        if (*text >= 0x20 && *text < 0x7F) {
            out += static_cast<char>(*text);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(*text));
            out += escaped;
        }
    }
    return out + "\"";
}

// Returns an AssertionResult so that EXPECT_TRUE(SameGuid(a, b)) prints both values on failure
// instead of just "false".
inline ::testing::AssertionResult SameGuid(const GUID& actual, const GUID& expected) {
    if (Equal(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Text(actual) << " is not " << Text(expected);
}

// The two contexts differ in every member and in every byte of Data4, so a value mixed from both
// equals neither.
inline constexpr GUID kContextA = {0x1A2B3C4D, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
inline constexpr GUID kContextB = {0x9F8E7D6C, 0x7777, 0x4888, {0x99, 0x99, 0xAA, 0xAA, 0xBB, 0xBB, 0xCC, 0xCC}};

// Holds one reference on a COM object and releases it when it goes.
template <class T>
class Ref {
public:
    Ref() = default;
    // Not copyable: a copy would hold the same pointer without an AddRef, and both destructors
    // would release it.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        // Without this check a self-move would release the reference in Reset and leave the Ref
        // empty.
        if (this != &other) {
            Reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }
    ~Ref() { Reset(); }

    // For out parameters that hand over a counted reference. The Ref adds none of its own, and it
    // drops the old reference first because the callee overwrites the pointer.
    T** Out() {
        Reset();
        return &p_;
    }
    // For calls that return their interface through void**. Nothing checks the type, so the IID
    // passed beside it must be the one for T.
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    // The pointer is borrowed: no reference is added, and it is good only while something still
    // holds one.
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void Reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// Reference counting of the test's own callbacks. They live on the stack or in the
// fixture, so the count only tells what the simulator did with them.
class Counted {
public:
    // Reads 1 when every AddRef has been matched by a Release. A successful QueryInterface takes
    // it from 1 to 2, and the Release that follows brings it back to 1.
    ULONG Refs() const { return refs_.load(); }

protected:
    ULONG Up() { return ++refs_; }
    // Returns the new count, as Release has to, and deletes nothing even at zero, because the test
    // owns the object.
    ULONG Down() { return --refs_; }

private:
    // Starts at 1 for the test's own reference. Atomic because AddRef and Release may come from
    // different threads.
    std::atomic<ULONG> refs_{1};
};

// One OnNotify call, copied by value because the notification data belongs to the caller. Of the
// channel levels only the first is kept; `thread` is the thread that made the call.
struct EndpointEvent {
    float level;
    BOOL mute;
    GUID context;
    UINT channels;
    float channel0;
    std::thread::id thread;
};

class EndpointSink final : public IAudioEndpointVolumeCallback, public Counted {
public:
    // Runs on the notification thread after the event is recorded.
    std::function<void(const AUDIO_VOLUME_NOTIFICATION_DATA&)> onNotify;
    // What OnNotify returns; a failing code here does not stop the event from being recorded. Like
    // onNotify it is not guarded by mu_, so set both before notifications can arrive.
    HRESULT result = S_OK;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (Equal(riid, IID_IUnknown) || Equal(riid, IID_IAudioEndpointVolumeCallback)) {
            // COM requires the pointer handed out to carry its own reference, which the caller
            // later releases.
            Up();
            *ppv = static_cast<IAudioEndpointVolumeCallback*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
    ULONG STDMETHODCALLTYPE Release() override { return Down(); }
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
        {
            // The lock covers only the recording. onNotify runs after it is released, so the hook
            // may call Events() or wait on a Gate; under the lock, Events() would lock a
            // non-recursive mutex twice.
            std::lock_guard<std::mutex> lock(mu_);
            events_.push_back({data->fMasterVolume, data->bMuted, data->guidEventContext, data->nChannels,
                               data->afChannelVolumes[0], std::this_thread::get_id()});
        }
        if (onNotify) onNotify(*data);
        return result;
    }

    std::vector<EndpointEvent> Events() const {
        // Returns a copy, so the test can walk the list while further events are being added.
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    std::vector<float> Levels() const {
        std::vector<float> levels;
        for (const EndpointEvent& e : Events()) levels.push_back(e.level);
        return levels;
    }

private:
    mutable std::mutex mu_;
    std::vector<EndpointEvent> events_;
};

struct SessionEvent {
    float level;
    BOOL mute;
    std::optional<GUID> context;  // empty when the pointer was null
    // The pointer as it was passed, for comparing only: what it points to may be gone once the
    // callback has returned. Read the value from `context`.
    const GUID* contextPointer;
    std::thread::id thread;
};

// Records simple volume changes and disconnects. The other session events are answered with S_OK
// and leave no trace.
class SessionSink final : public IAudioSessionEvents, public Counted {
public:
    // Runs after the event is recorded and outside the lock. It receives the caller's own context
    // pointer, which may be null.
    std::function<void(float, BOOL, LPCGUID)> onChange;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (Equal(riid, IID_IUnknown) || Equal(riid, IID_IAudioSessionEvents)) {
            Up();
            *ppv = static_cast<IAudioSessionEvents*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
    ULONG STDMETHODCALLTYPE Release() override { return Down(); }
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float level, BOOL mute, LPCGUID context) override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            SessionEvent e{level, mute, std::nullopt, context, std::this_thread::get_id()};
            // Copied only when present, so a null context stays distinct from a GUID of all zeros.
            if (context != nullptr) e.context = *context;
            events_.push_back(e);
        }
        if (onChange) onChange(level, mute, context);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override {
        std::lock_guard<std::mutex> lock(mu_);
        // Kept apart from the volume events, and onChange is not called for it.
        disconnects_.push_back({reason, std::this_thread::get_id()});
        return S_OK;
    }

    std::vector<SessionEvent> Events() const {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    struct Disconnect {
        AudioSessionDisconnectReason reason;
        std::thread::id thread;
    };
    std::vector<Disconnect> Disconnects() const {
        std::lock_guard<std::mutex> lock(mu_);
        return disconnects_;
    }

private:
    mutable std::mutex mu_;
    std::vector<SessionEvent> events_;
    std::vector<Disconnect> disconnects_;
};

// An endpoint notification client that counts what it hears.
class CountingClient final : public IMMNotificationClient, public Counted {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (Equal(riid, IID_IUnknown) || Equal(riid, IID_IMMNotificationClient)) {
            Up();
            *ppv = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
    ULONG STDMETHODCALLTYPE Release() override { return Down(); }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return Heard(); }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return Heard(); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return Heard(); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return Heard(); }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return Heard(); }
    int Calls() const { return calls_.load(); }

private:
    // All five notifications share this counter, so Calls() tells how many arrived but not which:
    // one added device and one changed default give 2.
    HRESULT Heard() {
        ++calls_;
        return S_OK;
    }
    std::atomic<int> calls_{0};
};

// A one-way latch: callbacks wait on it, the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mu_);
        // Set under the mutex, so a waiter cannot find it false and then miss the wakeup.
        open_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate covers spurious wakeups and lets a Wait that comes after Open return at
        // once. There is no timeout, so a gate that is never opened blocks its callback for good.
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Fields not set here keep the defaults of EndpointConfig; a caller changes them on the returned
// value, as SetUp does with `active`.
inline sim::EndpointConfig Endpoint(const std::string& id, const std::u16string& interfaceName,
                                    const std::u16string& deviceDesc, float level = 1.0f) {
    sim::EndpointConfig config;
    config.id = id;
    config.interfaceName = interfaceName;
    config.deviceDesc = deviceDesc;
    config.masterLevel = level;
    return config;
}

// Journal entries of one op, in order.
inline std::vector<sim::JournalEntry> EntriesOf(sim::Op op) {
    std::vector<sim::JournalEntry> entries;
    for (const sim::JournalEntry& e : sim::Journal())
        if (e.op == op) entries.push_back(e);
    return entries;
}

// The standard system: "speakers" (default, 0.8), "headphones" (0.5) and an inactive
// "line-out" between them in the order added. Every test must leave behind what it found.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        // Taken after Reset, so anything that is still alive from before is not charged to this
        // test.
        Rebaseline();
        sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"Realtek High Definition Audio", 0.8f));
        sim::EndpointConfig lineOut = Endpoint("line-out", u"Line Out", u"Realtek High Definition Audio");
        lineOut.active = false;
        sim::AddEndpoint(lineOut);
        sim::AddEndpoint(Endpoint("headphones", u"Headphones", u"USB Audio Device", 0.5f));
        sim::SetDefaultEndpoint("speakers");
    }

    void TearDown() override {
        // Comes first so that the counts are not taken while callbacks are still running. The
        // locals of the test body are already destroyed by now, so a callback on the stack must be
        // unregistered before the body ends.
        sim::WaitForNotifications();
        sim::ClearFaults();
        // EXPECT rather than ASSERT, so one run reports all four kinds of leak. The counts must
        // match exactly: releasing something that was alive at the baseline fails as well.
        EXPECT_EQ(sim::LiveObjects(), baseObjects_) << sim::DescribeLive();
        EXPECT_EQ(sim::LivePropertyStrings(), baseStrings_) << sim::DescribeLive();
        EXPECT_EQ(sim::LiveRegistrations(), baseRegistrations_) << sim::DescribeLive();
        EXPECT_EQ(sim::LiveAllocations(), baseAllocations_) << sim::DescribeLive();
    }

    // What TearDown expects to find alive: what is alive now. For a test that leaks on purpose.
    void Rebaseline() {
        // Call it after the deliberate leak. If the leaked object is freed later on, the count
        // falls below the new baseline and TearDown fails.
        baseObjects_ = sim::LiveObjects();
        baseStrings_ = sim::LivePropertyStrings();
        baseRegistrations_ = sim::LiveRegistrations();
        baseAllocations_ = sim::LiveAllocations();
    }

    // This and the helpers below expect S_OK, so a fault that hits one of their calls fails the
    // test. EXPECT_EQ does not stop there, and the Ref may then come back empty.
    static Ref<IMMDeviceEnumerator> Enumerator() {
        Ref<IMMDeviceEnumerator> e;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                   e.OutVoid()),
                  S_OK);
        return e;
    }
    // The active endpoint at `index` of a fresh collection (0 speakers, 1 headphones).
    static Ref<IMMDevice> Device(UINT index) {
        Ref<IMMDeviceEnumerator> e = Enumerator();
        Ref<IMMDeviceCollection> c;
        // The filter leaves out the inactive "line-out", which is why "headphones", though added
        // third, has index 1.
        EXPECT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, c.Out()), S_OK);
        Ref<IMMDevice> d;
        EXPECT_EQ(c->Item(index, d.Out()), S_OK);
        // The enumerator and the collection are released on return; the device lives on through
        // its own reference.
        return d;
    }
    static Ref<IAudioEndpointVolume> EndpointVolume(UINT index) {
        Ref<IAudioEndpointVolume> v;
        // The temporary device is released at the end of this statement, leaving `v` as the only
        // reference held here.
        EXPECT_EQ(Device(index)->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, v.OutVoid()), S_OK);
        return v;
    }
    static Ref<IAudioSessionManager> SessionManager(UINT index) {
        Ref<IAudioSessionManager> m;
        EXPECT_EQ(Device(index)->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, m.OutVoid()), S_OK);
        return m;
    }
    static Ref<IAudioSessionControl> SessionControl(UINT index) {
        Ref<IAudioSessionControl> s;
        // A null session GUID and zero flags select the default session. SimpleVolume passes the
        // same, so for one index both helpers reach the same session.
        EXPECT_EQ(SessionManager(index)->GetAudioSessionControl(nullptr, 0, s.Out()), S_OK);
        return s;
    }
    static Ref<ISimpleAudioVolume> SimpleVolume(UINT index) {
        Ref<ISimpleAudioVolume> s;
        EXPECT_EQ(SessionManager(index)->GetSimpleAudioVolume(nullptr, 0, s.Out()), S_OK);
        return s;
    }

private:
    std::size_t baseObjects_ = 0;
    std::size_t baseStrings_ = 0;
    std::size_t baseRegistrations_ = 0;
    std::size_t baseAllocations_ = 0;
};

}  // namespace simtest

#endif
