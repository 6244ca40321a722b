// What a volume command adds over its platform call, for the render (master) and the
// capture commands alike: each command is timed beside the bare IAudioEndpointVolume call it
// makes, on the same simulated endpoint, so that the library's share is the difference.
// A capture command must add no more than a render command does, and neither allocates:
// after the timed loop each benchmark makes kCountedCalls more calls and reports, as
// `allocations_per_call`, the library allocations the simulator's journal recorded.
//
// Run: build-test/bench/command_bench (--benchmark_repetitions=5 for a steadier figure).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>

#include "Sorbel.h"
#include "simulator.h"

namespace {

constexpr int kCountedCalls = 1000;

// Speakers and a microphone, both bound.
void BindBoth() {
    sim::Reset();
    sim::EndpointConfig speakers;
    speakers.id = "speakers";
    speakers.interfaceName = u"Speakers";
    speakers.deviceDesc = u"Realtek";
    sim::AddEndpoint(speakers);
    sim::EndpointConfig microphone = speakers;
    microphone.id = "microphone";
    microphone.interfaceName = u"Microphone";
    microphone.flow = eCapture;
    sim::AddEndpoint(microphone);
    sim::SetDefaultEndpoint("speakers");
    InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, nullptr, 0);
    InitializeCaptureEndPoint(0, nullptr, 0);
    sim::WaitForNotifications();
}

void Unbind() {
    Uninitialize();
    sim::WaitForNotifications();
}

// The endpoint volume of the active endpoint of `flow`, as the library activates it.
IAudioEndpointVolume* BareVolume(EDataFlow flow) {
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDeviceCollection* collection = nullptr;
    IMMDevice* device = nullptr;
    IAudioEndpointVolume* volume = nullptr;
    CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                     reinterpret_cast<void**>(&enumerator));
    enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection);
    collection->Item(0, &device);
    device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume));
    device->Release();
    collection->Release();
    enumerator->Release();
    return volume;
}

std::size_t AllocationsIn(const std::function<void()>& call) {
    sim::ClearJournal();
    for (int i = 0; i < kCountedCalls; ++i) call();
    std::size_t allocations = 0;
    for (const sim::JournalEntry& entry : sim::TakeJournal()) allocations += entry.op == sim::Op::Allocate ? 1 : 0;
    return allocations;
}

// The journal records every platform call; it is emptied between batches so that its growth
// is not timed.
template <class Call>
void Run(benchmark::State& state, Call call) {
    int batch = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call());
        if (++batch == 4096) {
            state.PauseTiming();
            sim::ClearJournal();
            batch = 0;
            state.ResumeTiming();
        }
    }
    state.counters["allocations_per_call"] =
        static_cast<double>(AllocationsIn([&] { call(); })) / static_cast<double>(kCountedCalls);
}

void Command(benchmark::State& state, INT (*command)()) {
    BindBoth();
    Run(state, command);
    Unbind();
}

void Bare(benchmark::State& state, EDataFlow flow, bool set) {
    BindBoth();
    IAudioEndpointVolume* volume = BareVolume(flow);
    const GUID context = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    float level = 0.0f;
    int step = 0;
    Run(state, [&] {
        return set ? volume->SetMasterVolumeLevelScalar(static_cast<float>(++step % 100) / 100.0f, &context)
                   : volume->GetMasterVolumeLevelScalar(&level);
    });
    volume->Release();
    Unbind();
}

UINT g_read = 0;
int g_step = 0;

void BM_GetMainVolume(benchmark::State& state) { Command(state, [] { return GetMainVolume(&g_read); }); }
void BM_GetCaptureVolume(benchmark::State& state) { Command(state, [] { return GetCaptureVolume(&g_read); }); }
void BM_SetMainVolume(benchmark::State& state) {
    Command(state, [] { return SetMainVolume(static_cast<UINT>(++g_step % 100)); });
}
void BM_SetCaptureVolume(benchmark::State& state) {
    Command(state, [] { return SetCaptureVolume(static_cast<UINT>(++g_step % 100)); });
}
void BM_BareGetRenderLevel(benchmark::State& state) { Bare(state, eRender, false); }
void BM_BareGetCaptureLevel(benchmark::State& state) { Bare(state, eCapture, false); }
void BM_BareSetRenderLevel(benchmark::State& state) { Bare(state, eRender, true); }
void BM_BareSetCaptureLevel(benchmark::State& state) { Bare(state, eCapture, true); }

BENCHMARK(BM_BareGetRenderLevel);
BENCHMARK(BM_GetMainVolume);
BENCHMARK(BM_BareGetCaptureLevel);
BENCHMARK(BM_GetCaptureVolume);
BENCHMARK(BM_BareSetRenderLevel);
BENCHMARK(BM_SetMainVolume);
BENCHMARK(BM_BareSetCaptureLevel);
BENCHMARK(BM_SetCaptureVolume);

}  // namespace

BENCHMARK_MAIN();
