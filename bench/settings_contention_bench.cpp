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
// callbacks spent beyond their uncontended cost. The uncontended cost is the mean of the
// same run with a host thread that competes for the CPU but writes nothing; its maximum is
// printed too, to show what interrupts alone add to a callback.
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

struct Run {
    std::vector<std::uint32_t> times;
    std::uint64_t writes = 0;
    double wallNs = 0.0;
};

// Delivers for `seconds` while a host thread on the same CPU either replaces the event
// context in a loop or only counts.
Run RunWithHost(IAudioEndpointVolumeCallback* sink, double seconds, bool hostWrites) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> writes{0};
    std::thread host([&] {
        PinToCpu();
        std::uint32_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            ++n;
            if (hostWrites) SetNotifyGUID(Context(n));
            writes.store(n, std::memory_order_relaxed);
        }
    });
    Run run;
    const auto start = std::chrono::steady_clock::now();
    run.times = Deliver(sink, seconds);
    run.wallNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    stop.store(true);
    host.join();
    run.writes = hostWrites ? writes.load() : 0;
    return run;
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
        // The same run with a host thread that only burns CPU gives the uncontended cost:
        // the scheduler treats the callbacks alike, but no write can be in the way.
        const Run idle = RunWithHost(sink, 0.5, false);
        double idleSpent = 0.0;
        std::uint32_t idleMax = 0;
        for (std::uint32_t t : idle.times) {
            idleSpent += t;
            idleMax = std::max(idleMax, t);
        }
        const double uncontended = idle.times.empty() ? 0.0 : idleSpent / static_cast<double>(idle.times.size());

        Run run = RunWithHost(sink, seconds, true);
        std::vector<std::uint32_t>& times = run.times;
        double spent = 0.0;
        std::size_t slow = 0;
        for (std::uint32_t t : times) {
            spent += t;
            if (t >= 1000000u) ++slow;
        }
        const double lost = std::max(0.0, spent - uncontended * static_cast<double>(times.size()));
        const double lostPct = 100.0 * lost / run.wallNs;
        std::sort(times.begin(), times.end());
        const std::uint32_t maximum = times.empty() ? 0u : times.back();
        state.counters["callbacks"] = static_cast<double>(times.size());
        state.counters["host_writes"] = static_cast<double>(run.writes);
        state.counters["uncontended_ns"] = uncontended;
        state.counters["uncontended_max_ns"] = idleMax;
        state.counters["p50_ns"] = Percentile(times, 0.5);
        state.counters["p99_ns"] = Percentile(times, 0.99);
        state.counters["p999_ns"] = Percentile(times, 0.999);
        state.counters["max_ns"] = maximum;
        state.counters["ge_1ms"] = static_cast<double>(slow);
        state.counters["lost_pct"] = lostPct;
        std::printf("callbacks %zu, host writes %llu; callback CPU time uncontended %.0f ns, p50 %u ns, p99 %u ns, "
                    "p99.9 %u ns, max %u ns (uncontended max %u ns); %zu of 1 ms or more; "
                    "%.1f %% of the CPU lost to waiting\n",
                    times.size(), static_cast<unsigned long long>(run.writes), uncontended, Percentile(times, 0.5),
                    Percentile(times, 0.99), Percentile(times, 0.999), maximum, idleMax, slow, lostPct);
    }
    UninitializeEndPoint();
    Uninitialize();
}
BENCHMARK(BM_SettingsContentionOneCpu)->Arg(3)->ArgName("seconds")->Iterations(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
