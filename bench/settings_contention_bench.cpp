// One CPU, two threads: the host's thread replaces the event context with SetNotifyGUID in
// a loop while a notification thread calls CMasterNotify::OnNotify in a loop. Both are
// pinned to the same CPU, so whenever the scheduler takes the host's thread off the CPU in
// the middle of a settings write, a callback that had to wait for that write would burn
// the rest of its time slice.
//
// The sink is bound without a master window, so OnNotify reads its settings and returns
// without a platform call: all of a callback's time is the library's own. The callback
// time is the notification thread's own CPU time inside OnNotify (time the scheduler gave
// the host's thread does not count), so it measures waiting, not being preempted.
//
// Run: build-test/bench/settings_contention_bench (it pins itself to CPU 0; the same as
// `taskset -c 0`). Counters: callbacks, host writes, the callback time at p50, p99, p99.9
// and max, callbacks of 1 ms or more, and lost_pct, the share of the run's CPU time that
// callbacks spent beyond their uncontended cost.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "Sorbel.h"
#include "core/context.h"
#include "notify/master_notify.h"
#include "simulator.h"

namespace {

constexpr int kCpu = 0;

bool PinToCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(kCpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

std::uint64_t ThreadCpuNs() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

GUID Context(std::uint32_t n) {
    GUID guid = {n, static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(n >> 16), {}};
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(n >> (8 * (i % 4)));
    return guid;
}

// Calls OnNotify until `seconds` have passed, recording the CPU time of each call.
std::vector<std::uint32_t> Deliver(IAudioEndpointVolumeCallback* sink, double seconds) {
    std::vector<std::uint32_t> times;
    times.reserve(1u << 23);
    AUDIO_VOLUME_NOTIFICATION_DATA data{};
    data.fMasterVolume = 0.5f;
    data.nChannels = 1;
    data.afChannelVolumes[0] = 0.5f;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i) {
            const std::uint64_t before = ThreadCpuNs();
            sink->OnNotify(&data);
            const std::uint64_t after = ThreadCpuNs();
            if (times.size() < times.capacity())
                times.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(after - before, UINT32_MAX)));
        }
    }
    return times;
}

std::uint32_t Percentile(std::vector<std::uint32_t> sorted, double p) {
    if (sorted.empty()) return 0;
    const std::size_t index = std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()));
    return sorted[index];
}

void BM_SettingsContentionOneCpu(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    if (!PinToCpu()) {
        state.SkipWithError("cannot pin to CPU 0");
        return;
    }
    sim::Reset();
    sim::EndpointConfig speakers;
    speakers.id = "speakers";
    speakers.interfaceName = u"Speakers";
    speakers.deviceDesc = u"Realtek High Definition Audio";
    sim::AddEndpoint(speakers);
    sim::SetDefaultEndpoint("speakers");
    if (InitializeEndPoint(0, SORBEL_APP_VOLUME_LINKED, nullptr, 0) != SORBEL_RESULT_OK) {
        state.SkipWithError("cannot bind the simulated endpoint");
        return;
    }
    IAudioEndpointVolumeCallback* sink = sorbel::g_volumeControl->masterNotify;

    for (auto _ : state) {
        // Uncontended cost first, with the host's thread idle.
        std::vector<std::uint32_t> alone = Deliver(sink, 0.3);
        std::sort(alone.begin(), alone.end());
        const std::uint32_t uncontended = Percentile(alone, 0.5);

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> writes{0};
        std::thread host([&] {
            PinToCpu();
            std::uint32_t n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                SetNotifyGUID(Context(++n));
                writes.store(n, std::memory_order_relaxed);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::uint32_t> times = Deliver(sink, seconds);
        const double wallNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        stop.store(true);
        host.join();

        double spent = 0.0;
        std::size_t slow = 0;
        for (std::uint32_t t : times) {
            spent += t;
            if (t >= 1000000u) ++slow;
        }
        const double lost = std::max(0.0, spent - static_cast<double>(uncontended) * static_cast<double>(times.size()));
        std::sort(times.begin(), times.end());
        state.counters["callbacks"] = static_cast<double>(times.size());
        state.counters["host_writes"] = static_cast<double>(writes.load());
        state.counters["uncontended_ns"] = uncontended;
        state.counters["p50_ns"] = Percentile(times, 0.5);
        state.counters["p99_ns"] = Percentile(times, 0.99);
        state.counters["p999_ns"] = Percentile(times, 0.999);
        state.counters["max_ns"] = times.empty() ? 0 : times.back();
        state.counters["ge_1ms"] = static_cast<double>(slow);
        state.counters["lost_pct"] = 100.0 * lost / wallNs;
        std::printf("callbacks %zu, host writes %llu; callback CPU time p50 %u ns, p99 %u ns, p99.9 %u ns, max %u ns; "
                    "%zu of 1 ms or more; %.1f %% of the CPU lost to waiting\n",
                    times.size(), static_cast<unsigned long long>(writes.load()), Percentile(times, 0.5),
                    Percentile(times, 0.99), Percentile(times, 0.999), times.empty() ? 0u : times.back(), slow,
                    100.0 * lost / wallNs);
    }
    UninitializeEndPoint();
    Uninitialize();
}
BENCHMARK(BM_SettingsContentionOneCpu)->Arg(3)->ArgName("seconds")->Iterations(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
