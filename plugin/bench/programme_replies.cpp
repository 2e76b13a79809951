// Cost of building and writing the largest programme reply objects: a 256-row endpoint page with
// its basis, and a full history-statistics object. Target: under 1 ms each.
// And the work the copy replies do under the processor mutex: the statistics read of a 24-hour
// clock history (archived-history-statistics) and a 3,600 s radar drawn and written from a full
// revolution of rows (snapshot-clock). Target: under 30 ms each on one core.
//
// Run: kirvo_bench_programme_replies [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <string>

#include "../core/tests/clock/ClockTestSupport.h"
#include "logic/replies/EndpointWire.h"
#include "logic/replies/RadarWire.h"
#include "logic/replies/StatisticsWire.h"

namespace {

// The basis is filled once outside the loop, so an iteration covers only building the 256 rows,
// wrapping them with the basis and writing the whole object as text.
void endpointPage(benchmark::State& state) {
    kirvo::ProgrammeQuery::EndpointBasis basis;
    basis.hasHops = true;
    basis.sampleRate = 48000.0;
    basis.actualStep = 4800;
    basis.nextExpectedOrdinal = 1'000'000'000'000ull;
    for (auto _ : state) {
        kirvo::JsonValue::Array rows;
        rows.reserve(256);
        for (std::uint64_t i = 0; i < 256; ++i) {
            kirvo::ProgrammeQuery::EndpointPoint p;
            // The ordinals end just below nextExpectedOrdinal: row 0 gets 999,999,999,744 and row
            // 255 gets 999,999,999,999, so each one is written with twelve digits.
            p.ordinal = basis.nextExpectedOrdinal - 256 + i;
            p.epoch = 1;
            p.sequence = i;
            // Captures are contiguous steps of 4,800 frames, 0.1 s at 48 kHz: row 255 runs from
            // 1,224,000 to 1,228,800.
            p.captureBegin = static_cast<std::int64_t>(i) * 4800;
            p.captureEnd = p.captureBegin + 4800;
            // The values move with the row so that the rows differ: by row 255 the endpoints reach
            // -20.45 and -25.05.
            p.mEndpoint = -23.0 + 0.01 * static_cast<double>(i);
            p.sEndpoint = -22.5 - 0.01 * static_cast<double>(i);
            p.tpMaxDb = -1.0 - 0.001 * static_cast<double>(i);
            p.rmsDb = -20.125;
            p.hasM = p.hasS = p.hasTp = p.hasRms = p.hasRun = true;
            rows.push_back(kirvo::programmeWireEndpointRow(p));
        }
        kirvo::JsonValue::Object reply;
        reply.push_back({"rows", std::move(rows)});
        reply.push_back({"actualBasis", kirvo::programmeWireEndpointBasis(basis)});
        std::string text = kirvo::JsonValue(std::move(reply)).toJson();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(endpointPage)->Unit(benchmark::kMicrosecond);

// The snapshot is filled once with its values marked valid, and the loop then times building the
// reply fields and writing them as text.
void historyStatistics(benchmark::State& state) {
    kirvo::owner::StatisticsSnapshot s;
    s.integratedValid = s.lraValid = s.mMaxValid = s.sMaxValid = s.tpMaxValid = true;
    s.integrated = -23.1f;
    s.lra = 7.3f;
    s.lraLow = -30.2f;
    s.lraHigh = -22.9f;
    for (std::size_t k = 0; k < s.shortTermDistribution.size(); ++k)
        s.shortTermDistribution[k] = static_cast<std::uint32_t>(k * 1000);
    s.rawStatus = kirvo::owner::kStatisticsOk;
    s.plainRmsStatus = kirvo::owner::kStatisticsOk;
    s.raw.integratedValid = true;
    s.raw.integrated = -23.2f;
    s.plainRms.valid = true;
    s.plainRms.db = -19.7f;
    for (auto _ : state) {
        kirvo::JsonValue::Object reply;
        kirvo::historyStatisticsFieldsWire(reply, s, 3, 4);
        std::string text = kirvo::JsonValue(std::move(reply)).toJson();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(historyStatistics)->Unit(benchmark::kMicrosecond);

/// `hops` hops of epoch 1 through the history's own sink and drain.
std::unique_ptr<kirvo::owner::ClockHistory> clockHistory(std::uint32_t rows, std::uint64_t hops) {
    using namespace kirvo::owner::testing;
    // Hops go in by batches of at most 512, each drained before the next is fed, so the sink never
    // has to hold more than one batch. The min cuts the last batch short: 40,000 hops end with
    // 39,937 to 40,000.
    auto history = makeHistory(rows, true);
    for (std::uint64_t first = 1; first <= hops; first += 512) {
        feed(*history, 1, first, std::min(hops, first + 511), -23.0);
        drainAll(*history);
    }
    return history;
}

// At 0.1 s a hop, 864,000 hops make the 24 hours, far more than the 4,096 rows asked for. Feeding
// them happens before the loop and is not timed.
void archivedStatisticsUnderLock(benchmark::State& state) {
    const auto history = clockHistory(4096, 864'000);
    // One snapshot is reused by every iteration, so its allocation stays out of the figure.
    auto snapshot = std::make_unique<kirvo::owner::StatisticsSnapshot>();
    for (auto _ : state) {
        const std::int32_t code = history->historyStatistics(1, *snapshot);
        if (code != 0) state.SkipWithError("statistics refused");
        benchmark::DoNotOptimize(snapshot.get());
    }
}
BENCHMARK(archivedStatisticsUnderLock)->Unit(benchmark::kMillisecond);

void snapshotClockUnderLock(benchmark::State& state) {
    // A 3,600 s revolution at 0.1 s a hop needs 36,000 rows; feeding 40,000 hops passes that
    // number, so the radar is drawn from a full history.
    const auto history = clockHistory(36'000, 40'000);
    // The reference stays good through the loop because no hop is fed after this point.
    const kirvo::owner::ClockRow& newest = history->row(history->rowCount() - 1);
    for (auto _ : state) {
        auto radar = std::make_unique<kirvo::owner::ClockRadarResult>();
        if (!history->projectRadar_(3600, true, 1, 0, true, radar->radar)) state.SkipWithError("radar refused");
        // The projection is handed only the inner radar, so the fields about the newest row are
        // copied in here before the reply is built.
        radar->newestSequence = newest.sequence;
        radar->newestDisplayCounter = newest.displayCounter;
        radar->newestCaptureEnd = newest.captureEnd;
        kirvo::JsonValue::Object reply;
        kirvo::transportRadarWire(reply, *radar);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(snapshotClockUnderLock)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
