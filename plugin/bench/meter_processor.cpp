// Cost of the meter plug-in's metering path per block: 512-frame blocks at 48 kHz with the level
// meters on, a playing host position, 2 and 17 channels (the plug-in's widest layout).
//
// Counter: realtime (seconds of audio metered per second of one core's time).
// Run: kirvo_bench_meter_processor [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "logic/processor/MeterProcessorState.h"

namespace {

constexpr int kFrames = 512;
constexpr double kRate = 48000.0;

void meterProcessorBlocks(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    std::vector<std::string> labels;
    for (int c = 0; c < channels; ++c) labels.push_back("Ch" + std::to_string(c + 1));
    kirvo::plugin::MeterProcessorState meter;
    meter.setLevels(true, {});
    if (!meter.prepare(kRate, labels)) {
        state.SkipWithError("prepare failed");
        return;
    }
    std::vector<std::vector<float>> audio(static_cast<std::size_t>(channels), std::vector<float>(kFrames));
    std::vector<const float*> pointers;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < kFrames; ++i) audio[c][i] = 0.3f * static_cast<float>(std::sin(0.031 * i + c));
        pointers.push_back(audio[c].data());
    }
    kirvo::plugin::HostPosition host;
    host.position = true;
    host.hasSample = true;
    host.playing = true;
    for (auto _ : state) {
        meter.process(pointers.data(), channels, kFrames, host);
        host.sample += kFrames;
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(meterProcessorBlocks)->Arg(2)->Arg(17)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
