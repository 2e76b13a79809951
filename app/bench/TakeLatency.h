#pragma once

// The timed loop of the PCM pull benchmarks: each take's wall time, p50 and p99 of one take as
// counters and the decoded bytes per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace kirvo::bench {

/// Runs `take` (returning an optional window with `planar`) once per iteration; a failed take
/// ends the run with an error. `bytesPerTake` counts the decoded samples of one window.
template <class Take>
void timeTakes(benchmark::State& state, std::int64_t bytesPerTake, Take take) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto pcm = take();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!pcm) {
            state.SkipWithError("a take failed");
            return;
        }
        benchmark::DoNotOptimize(pcm->planar.data());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytesPerTake);
}

} // namespace kirvo::bench
