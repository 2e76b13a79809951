// The editor's per-tick conversion: a fresh 17-channel snapshot with its level reading into the
// "snapshot" record, plus the True Peak window's "ppm" record. Each tick is timed on its own; the
// counter p99_us is the 99th percentile over the run.

#include <benchmark/benchmark.h>

#include "logic/editor/PeakWindowPayload.h"
#include "logic/editor/SnapshotPayload.h"
#include "json/SnapshotToJson.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

kirvo::Snapshot seventeenChannels() {
    kirvo::Snapshot s;
    s.samples = 960, s.since = 480000, s.seconds = 10.0, s.running = true;
    s.m = -23.123456789, s.s = -22.98765, s.i = -23.0001, s.mMax = -18.5, s.sMax = -19.25, s.lra = 6.125;
    s.tpMaxDb = -0.987654321, s.corr = 0.5;
    const auto per = [](double base, int c) { return base * (c + 1) / 17; };
    s.hasLevels = true;
    for (int c = 0; c < 17; ++c) {
        s.peak.push_back(per(0.123456789, c)), s.tp.push_back(per(0.1334567, c)), s.rms.push_back(per(0.0712345, c));
        s.peakMax.push_back(-3.25 - c), s.tpMax.push_back(-3.0 - c), s.loudK.push_back(-23.5 - c);
        for (auto* v : {&s.lv.peak, &s.lv.rms, &s.lv.vu, &s.lv.ppm1, &s.lv.ppm2, &s.lv.kRms, &s.lv.kPeak, &s.lv.crest})
            v->push_back(per(-12.345678, c));
    }
    return s;
}

void BM_EditorTickSnapshot17(benchmark::State& state) {
    const auto s = seventeenChannels();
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
