// The synthetic source's tick: sines for every raw channel and one metering call, at 2 channels
// (2,048 frames, a 2-channel core) and at 32 raw channels (32,768 frames, a capture core that
// measures 2 of them, as the capture-selection self-test runs it); the tick period is 20 ms.
// And the lateness of a 60 Hz repeating timer on a serial queue thread (p50, p99).

#include "input/SyntheticSource.h"
#include "input/exec/RepeatingTimer.h"
#include "input/exec/SerialQueue.h"
#include "kmc/kmc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

kmc* coreFor(std::int64_t raw) {
    if (raw == 2) return kmc_create(2, "Ch1,Ch2", 48000);
    std::string labels;
    for (std::int64_t c = 0; c < raw; ++c) labels += (c > 0 ? ",Ch" : "Ch") + std::to_string(c + 1);
    const int indices[2] = {0, 1};
    return kmc_create_with_capture(static_cast<int>(raw), labels.c_str(), indices, 2, "Ch1,Ch2", 48000);
}

void syntheticTick(benchmark::State& state) {
    const std::int64_t raw = state.range(0);
    kirvo::SyntheticTones tones(raw, kirvo::SyntheticTones::framesFor(raw));
    kmc* core = coreFor(raw);
    for (auto _ : state) {
        tones.generate();
        kmc_process(core, tones.pointers.data(), static_cast<int>(raw), static_cast<int>(tones.frames));
    }
    kmc_destroy(core);
}
BENCHMARK(syntheticTick)->Arg(2)->Arg(32)->Unit(benchmark::kMillisecond);

void syntheticSines(benchmark::State& state) {
    const std::int64_t raw = state.range(0);
    kirvo::SyntheticTones tones(raw, kirvo::SyntheticTones::framesFor(raw));
    for (auto _ : state) {
        tones.generate();
        benchmark::DoNotOptimize(tones.buffers[0][0]);
    }
}
BENCHMARK(syntheticSines)->Arg(2)->Arg(32)->Unit(benchmark::kMillisecond);

// 120 ticks (2 s) of a 60 Hz timer; lateness = when the tick ran minus its deadline.
void timerLateness60Hz(benchmark::State& state) {
    using namespace std::chrono;
    const nanoseconds period = nanoseconds(1'000'000'000 / 60);
    constexpr int kTicks = 120;
    for (auto _ : state) {
        kirvo::ThreadSerialQueue queue("bench.timer");
        std::vector<double> latenessUs;
        latenessUs.reserve(kTicks);
        std::atomic<int> count{0};
        const nanoseconds first = queue.clock().now() + period;
        kirvo::RepeatingTimer timer(queue, period, period, [&] {
            const int k = count.load();
            if (k >= kTicks) return;
            const nanoseconds due = first + period * k;
            latenessUs.push_back(duration<double, std::micro>(queue.clock().now() - due).count());
            count.store(k + 1);
        });
        while (count.load() < kTicks) std::this_thread::sleep_for(milliseconds(5));
        timer.cancel();
        queue.sync([] {});
        std::sort(latenessUs.begin(), latenessUs.end());
        state.counters["p50_us"] = latenessUs[latenessUs.size() / 2];
        state.counters["p99_us"] = latenessUs[latenessUs.size() * 99 / 100];
    }
}
BENCHMARK(timerLateness60Hz)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
