// Cost of the level meter bank per channel-sample, next to the meter core's own process cost on
// the same blocks, and of the owner's whole audio-thread round (core + bank + snapshot + JSON).
//
// Counter "per_ch_sample" is the time per channel-sample (printed with an SI prefix, e.g. 4.1n
// = 4.1 ns). Run: kirvo_bench_level_bank [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "json/SnapshotToJson.h"
#include "levels/LevelBank.h"
#include "meter/MeterCore.h"

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kBlockFrames = 512;

// Programme-like input: a tone under noise, different in every channel.
struct Input {
    explicit Input(int channels) : storage(static_cast<std::size_t>(channels)), pointers(storage.size()) {
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (int c = 0; c < channels; ++c) {
            auto& ch = storage[static_cast<std::size_t>(c)];
            ch.resize(kBlockFrames);
            for (int i = 0; i < kBlockFrames; ++i) {
                ch[static_cast<std::size_t>(i)] =
                    0.3f * static_cast<float>(std::sin(2.0 * M_PI * (440.0 + 110.0 * c) * i / kSampleRate)) + noise(rng);
            }
            pointers[static_cast<std::size_t>(c)] = ch.data();
        }
    }
    std::vector<std::vector<float>> storage;
    std::vector<const float*> pointers;
};

void setChannelSampleCounters(benchmark::State& state, int channels) {
    const double perIteration = static_cast<double>(kBlockFrames) * channels;
    state.counters["per_ch_sample"] = benchmark::Counter(
        perIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlockFrames * channels);
}

void BM_MeterCoreProcess(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const Input in(channels);
    kirvo::MeterCore core(kSampleRate, channels);
    for (auto _ : state) {
        core.process(in.pointers.data(), kBlockFrames);
        benchmark::ClobberMemory();
    }
    setChannelSampleCounters(state, channels);
}

void BM_LevelBankProcess(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const Input in(channels);
    kirvo::LevelBank bank(kSampleRate, channels);
    for (auto _ : state) {
        bank.process(in.pointers.data(), kBlockFrames);
        benchmark::ClobberMemory();
    }
    setChannelSampleCounters(state, channels);
}

void BM_MeterCoreWithLevelBank(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const Input in(channels);
    kirvo::MeterCore core(kSampleRate, channels);
    kirvo::LevelBank bank(kSampleRate, channels);
    for (auto _ : state) {
        core.process(in.pointers.data(), kBlockFrames);
        bank.process(in.pointers.data(), kBlockFrames);
        benchmark::ClobberMemory();
    }
    setChannelSampleCounters(state, channels);
}

// One publication of an owner that reads every sampleRate/50 frames: snapshot, level read and
// the meter JSON written into a reserved string.
void BM_SnapshotWithLevelsToJson(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const Input in(channels);
    kirvo::MeterCore core(kSampleRate, channels);
    kirvo::LevelBank bank(kSampleRate, channels);
    kirvo::Snapshot snapshot;
    std::string text;
    text.reserve(8192);
    for (int i = 0; i < 200; ++i) {
        core.process(in.pointers.data(), kBlockFrames);
        bank.process(in.pointers.data(), kBlockFrames);
    }
    for (auto _ : state) {
        core.snapshot(snapshot);
        snapshot.hasLevels = true;
        bank.read(snapshot.lv);
        kirvo::snapshotToJson(snapshot, text);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["json_bytes"] = static_cast<double>(text.size());
}

BENCHMARK(BM_MeterCoreProcess)->Arg(1)->Arg(2)->Arg(6)->Arg(16);
BENCHMARK(BM_LevelBankProcess)->Arg(1)->Arg(2)->Arg(6)->Arg(16);
BENCHMARK(BM_MeterCoreWithLevelBank)->Arg(1)->Arg(2)->Arg(6)->Arg(16);
BENCHMARK(BM_SnapshotWithLevelsToJson)->Arg(2)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
