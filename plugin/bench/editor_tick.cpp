// The editor's per-tick conversion: a fresh 17-channel snapshot with its level reading into the
// "snapshot" record, plus the True Peak window's "ppm" record. Each tick is timed on its own; the
// counter p99_us is the 99th percentile over the run.

#include <benchmark/benchmark.h>

#include "SeventeenChannels.h"

#include "logic/editor/PeakWindowPayload.h"
#include "logic/editor/SnapshotPayload.h"
#include "json/SnapshotToJson.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

// The shared snapshot with a level reading and K-weighted loudness added.
kirvo::Snapshot seventeenChannelsWithLevels() {
    auto s = kirvo::bench::seventeenChannels();
    s.hasLevels = true;
    for (int c = 0; c < 17; ++c) {
        s.loudK.push_back(-23.5 - c);
        for (auto* v : {&s.lv.peak, &s.lv.rms, &s.lv.vu, &s.lv.ppm1, &s.lv.ppm2, &s.lv.kRms, &s.lv.kPeak, &s.lv.crest})
            v->push_back(-12.345678 * (c + 1) / 17);
    }
    return s;
}

void BM_EditorTickSnapshot17(benchmark::State& state) {
    const auto s = seventeenChannelsWithLevels();
    const std::vector<std::string> labels(17, "Ch");
    std::string snapshot, ppm;
    snapshot.reserve(kirvo::snapshotJsonCapacity(17));
    std::vector<double> ticks;
    ticks.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        kirvo::editor::snapshotPayloadJson(s, snapshot);
        kirvo::editor::ppmPayloadJson(s.tp, labels, ppm);
        benchmark::DoNotOptimize(snapshot.data());
        benchmark::DoNotOptimize(ppm.data());
        if (ticks.size() < ticks.capacity())
            ticks.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!ticks.empty()) {
        std::ranges::sort(ticks);
        state.counters["p99_us"] = ticks[ticks.size() * 99 / 100];
    }
}
BENCHMARK(BM_EditorTickSnapshot17);

} // namespace

BENCHMARK_MAIN();
