// A host's view of a simulated audio system: a test sets up endpoints in a few lines,
// drives the library through its exports, and at the end the simulator's accounting must
// show nothing left behind.
#ifndef SORBEL_TESTS_FIXTURE_H
#define SORBEL_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Sorbel.h"
#include "simulator.h"

namespace sorbel_test {

inline sim::EndpointConfig Endpoint(const std::string& id, const std::u16string& interfaceName,
                                    const std::u16string& deviceDesc, float masterLevel = 1.0f,
                                    BOOL masterMute = FALSE) {
    sim::EndpointConfig config;
    config.id = id;
    config.interfaceName = interfaceName;
    config.deviceDesc = deviceDesc;
    config.masterLevel = masterLevel;
    config.masterMute = masterMute;
    return config;
}

// A window handle for PostMessageW; the simulator only records it.
inline HWND Window(std::uintptr_t n) { return reinterpret_cast<HWND>(n); }

inline std::u16string Text(const WCHAR* text) { return std::u16string(text); }

inline bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::equal(a.Data4, a.Data4 + 8, b.Data4);
}

// A GUID in registry form, for failure messages; "(none)" for a write without a context.
inline std::string GuidText(const std::optional<GUID>& guid) {
    if (!guid) return "(none)";
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid->Data1), guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1],
                  guid->Data4[2], guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
    return text;
}

inline void ExpectNothingLeft() {
    EXPECT_EQ(sim::LiveObjects(), 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::LivePropertyStrings(), 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::LiveRegistrations(), 0u) << sim::DescribeLive();
    EXPECT_EQ(sim::LiveAllocations(), 0u) << sim::DescribeLive();
}

// Journal entries of one operation, in order.
inline std::vector<sim::JournalEntry> CallsOf(sim::Op op) {
    std::vector<sim::JournalEntry> calls;
    for (const sim::JournalEntry& entry : sim::Journal())
        if (entry.op == op) calls.push_back(entry);
    return calls;
}

// Position of the first journal entry matching `op` and, when given, the object name;
// -1 when there is none.
inline int JournalIndex(sim::Op op, const std::string& objectPrefix = {}) {
    const std::vector<sim::JournalEntry> journal = sim::Journal();
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (journal[i].op == op && journal[i].object.rfind(objectPrefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

// The Unregister calls in the journal that the platform refused, for failure messages.
inline std::string RefusedUnregisterCalls() {
    std::string calls;
    for (const sim::JournalEntry& entry : sim::Journal()) {
        if (entry.op != sim::Op::UnregisterControlChangeNotify && entry.op != sim::Op::UnregisterAudioSessionNotification)
            continue;
        if (entry.result != E_INVALIDARG && entry.result != E_POINTER) continue;
        char callback[32];
        std::snprintf(callback, sizeof callback, "%p", entry.callback);
        calls += std::string(sim::OpName(entry.op)) + "(" + callback + ") on " + entry.object + "; ";
    }
    return calls.empty() ? "none left in the journal" : calls;
}

// The active render endpoint at `index` of a fresh listing, as the binder holds its bound
// endpoint: one reference, which the caller releases. Null when it cannot be had.
inline IMMDevice* DeviceAt(UINT index) {
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDeviceCollection* collection = nullptr;
    IMMDevice* device = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                   reinterpret_cast<void**>(&enumerator))) &&
        SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection)) &&
        FAILED(collection->Item(index, &device)) && device != nullptr) {
        device->Release();
        device = nullptr;
    }
    if (collection != nullptr) collection->Release();
    if (enumerator != nullptr) enumerator->Release();
    return device;
}

// Opens a sink's objects on the endpoint at `index` as the binder does, handing it the
// device; only the sink's own reference to the device stays. The sink's answer.
template <class Sink>
bool OpenSinkOn(Sink& sink, UINT index) {
    IMMDevice* device = DeviceAt(index);
    const bool opened = sink.OpenEndpointObjects(device);
    if (device != nullptr) device->Release();
    return opened;
}

// The standard system: speakers (the console default), headphones (the default of the two
// other roles), and neither listed nor default for playback, an active microphone between
// them and a disabled line out.
class SimulatedSystem : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        refusedUnregistrations_ = sim::RefusedUnregistrations();
        sim::AddEndpoint(Endpoint("speakers", u"Speakers", u"Realtek High Definition Audio", 0.8f));
        sim::EndpointConfig microphone = Endpoint("microphone", u"Microphone", u"USB Audio Device", 0.6f);
        microphone.flow = eCapture;
        sim::AddEndpoint(microphone);
        sim::AddEndpoint(Endpoint("headphones", u"Headphones", u"USB Audio Device", 0.5f));
        sim::EndpointConfig lineOut = Endpoint("line-out", u"Line Out", u"Realtek High Definition Audio");
        lineOut.active = false;
        sim::AddEndpoint(lineOut);
        sim::SetDefaultEndpoint("speakers");
        sim::SetDefaultEndpointForRole("headphones", eMultimedia);
        sim::SetDefaultEndpointForRole("headphones", eCommunications);
        sim::SetDefaultEndpointForRole("microphone", eConsole);
    }

    // Uninitialize must leave nothing: no object, string, registration or allocation; and
    // every sink was unregistered once, from the object it was registered with.
    void TearDown() override {
        EXPECT_EQ(Uninitialize(), SORBEL_RESULT_OK);
        sim::WaitForNotifications();
        ExpectNothingLeft();
        EXPECT_EQ(sim::RefusedUnregistrations(), refusedUnregistrations_)
            << "a sink was unregistered twice, with a stale pointer or from the wrong object: "
            << RefusedUnregisterCalls();
        sim::ClearFaults();
    }

private:
    std::size_t refusedUnregistrations_ = 0;
};

}  // namespace sorbel_test

#endif
